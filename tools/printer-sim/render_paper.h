// One station's paper: a strip of dots that grows as it is fed, cut into
// one picture per receipt (or per slip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Paper {
 public:
  // Longest piece the simulator keeps; a stream feeding beyond it is faulty.
  static constexpr int kMaxLength = 60000;

  explicit Paper(int width) : width_(width) {}

  int width() const { return width_; }
  // Dots fed so far on this piece: the picture's height.
  int length() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool Get(int x, int y) const;

  // Sets a dot; dots left or right of the paper, or beyond the longest
  // piece, fall off (false).
  bool Set(int x, int y);
  // Feeds the paper; false when the piece would grow beyond kMaxLength.
  bool Feed(int dots);
  // The picture as 8-bit gray rows (0 black), then a fresh piece.
  std::vector<uint8_t> Gray() const;
  void Reset();

 private:
  void Grow(int rows);

  int width_;
  int length_ = 0;
  std::vector<uint8_t> dots_;  // width_ bytes per row, 1 = black
};

}  // namespace sim
