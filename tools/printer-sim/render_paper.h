// One station's paper: a strip of dots that grows as it is fed, cut into
// one picture per receipt (or per slip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Ink of a dot: bit 0 the first colour (black), bit 1 the second (red, on
// two-colour paper). Both may be set where the two planes overlap.
enum : uint8_t { kInkBlack = 1, kInkRed = 2 };

class Paper {
 public:
  // Longest piece the simulator keeps; a stream feeding beyond it is faulty.
  static constexpr int kMaxLength = 60000;

  explicit Paper(int width) : width_(width) {}

  int width() const { return width_; }
  // Dots fed so far on this piece: the picture's height.
  int length() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool Get(int x, int y) const { return Ink(x, y) != 0; }
  uint8_t Ink(int x, int y) const;

  // Inks a dot; dots left or right of the paper, or beyond the longest
  // piece, fall off (false).
  bool Set(int x, int y, uint8_t ink = kInkBlack);
  // Feeds the paper; false when the piece would grow beyond kMaxLength.
  bool Feed(int dots);
  // The ink of every dot of the picture, rows top to bottom.
  std::vector<uint8_t> Inks() const;
  void Reset();

 private:
  void Grow(int rows);

  int width_;
  int length_ = 0;
  std::vector<uint8_t> dots_;  // width_ bytes per row, the ink of each dot
};

}  // namespace sim
