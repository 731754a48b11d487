#include "render_paper.h"

#include <algorithm>

namespace sim {

uint8_t Paper::Ink(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0) return 0;
  size_t i = static_cast<size_t>(y) * width_ + x;
  return i < dots_.size() ? dots_[i] : 0;
}

void Paper::Grow(int rows) {
  size_t need = static_cast<size_t>(rows) * width_;
  if (dots_.size() < need) dots_.resize(need, 0);
}

bool Paper::Set(int x, int y, uint8_t ink) {
  if (x < 0 || x >= width_ || y < 0 || y >= kMaxLength) return false;
  Grow(y + 1);
  dots_[static_cast<size_t>(y) * width_ + x] |= ink;
  return true;
}

bool Paper::Feed(int dots) {
  if (dots <= 0) return true;
  if (length_ + dots > kMaxLength) {
    length_ = kMaxLength;
    return false;
  }
  length_ += dots;
  return true;
}

std::vector<uint8_t> Paper::Inks() const {
  std::vector<uint8_t> inks(static_cast<size_t>(length_) * width_, 0);
  std::copy_n(dots_.begin(), std::min(inks.size(), dots_.size()), inks.begin());
  return inks;
}

void Paper::Reset() {
  length_ = 0;
  dots_.clear();
}

}  // namespace sim
