#include "render_paper.h"

#include <algorithm>

namespace sim {

bool Paper::Get(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0) return false;
  size_t i = static_cast<size_t>(y) * width_ + x;
  return i < dots_.size() && dots_[i] != 0;
}

void Paper::Grow(int rows) {
  size_t need = static_cast<size_t>(rows) * width_;
  if (dots_.size() < need) dots_.resize(need, 0);
}

bool Paper::Set(int x, int y) {
  if (x < 0 || x >= width_ || y < 0 || y >= kMaxLength) return false;
  Grow(y + 1);
  dots_[static_cast<size_t>(y) * width_ + x] = 1;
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

std::vector<uint8_t> Paper::Gray() const {
  std::vector<uint8_t> gray(static_cast<size_t>(length_) * width_, 255);
  size_t n = std::min(gray.size(), dots_.size());
  for (size_t i = 0; i < n; ++i)
    if (dots_[i]) gray[i] = 0;
  return gray;
}

void Paper::Reset() {
  length_ = 0;
  dots_.clear();
}

}  // namespace sim
