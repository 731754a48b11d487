// What one station prints: its paper, the line being composed (text and
// bit-image columns wait there until a line end prints them) and blocks of
// dots (raster, barcodes, stored images) printed at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render_paper.h"

namespace sim {

struct DotBlock {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> dots;  // width x height, the ink of each dot (0 white)
  void Resize(int w, int h) {
    width = w;
    height = h;
    dots.assign(static_cast<size_t>(w) * h, 0);
  }
  void Set(int x, int y, uint8_t ink = kInkBlack) { dots[static_cast<size_t>(y) * width + x] |= ink; }
  bool Get(int x, int y) const { return Ink(x, y) != 0; }
  uint8_t Ink(int x, int y) const { return dots[static_cast<size_t>(y) * width + x]; }
};

struct TextStyle {
  int face = 0;   // 0 font A, 1 font B
  int table = 0;  // 0 code page 437, 1 code page 850
  int widthMul = 1;
  int heightMul = 1;
  bool bold = false;
};

// The place one resident-font character takes on a station's line at 1 x 1:
// the cell the line advances by and the glyph dots drawn from its top left.
struct FontCell {
  int width;
  int height;
  int glyphWidth;
  int glyphHeight;
};

// The receipt head prints font A 12 x 24 and font B 9 x 17 in cells 27 dots
// high, or, set to its larger size, in 13 x 34 and 10 x 34 cells; the slip
// head at 72 dpi prints both as 7 x 9 dots in 7 x 10 cells. Per face A, B.
using FontCells = std::array<FontCell, 2>;
extern const FontCells kReceiptCells, kReceiptLargeCells, kSlipCells;

class Station {
 public:
  Station(std::string prefix, int width, int lineSpacing, const FontCells& cells = kReceiptCells);

  Paper paper;
  const std::string prefix;  // "receipt" or "slip"
  int pictures = 0;          // pictures written so far
  const int defaultLineSpacing;
  int lineSpacing;
  const FontCells& cells;

  const FontCell& Cell(int face) const { return cells[face]; }
  // Whether the glyph has a dot at (col, row) of its cell's glyph area at 1 x 1.
  bool GlyphDot(const TextStyle& s, uint8_t code, int col, int row) const;

  bool LineEmpty() const { return chars_.empty() && blocks_.empty(); }
  // Sets where the next character or block of the line starts (ESC $).
  void Position(int x);
  // Adds a character; false when it did not fit on the line and the line
  // was printed first (the printer wraps).
  bool AddChar(uint8_t code, const TextStyle& style);
  // Skips to the next tab stop (every 8 characters of font A).
  void Tab();
  // Adds a bit-image block to the line.
  bool AddBlock(DotBlock block);
  // Prints the line, then feeds at least minFeed dots in all (a line end
  // feeds the line spacing; ESC J feeds its own amount after the line).
  void PrintLine(int align, int minFeed, int extraFeed);
  // Prints a block of dots at once at the line's start position or at the
  // alignment, and feeds its height; false when it is wider than the paper
  // from there (the part that fits is printed).
  bool PrintBlock(const DotBlock& block, int align);
  // Feeds the paper; false when the piece grew too long.
  bool Feed(int dots) { return paper.Feed(dots); }

 private:
  struct Char {
    int x;
    uint8_t code;
    TextStyle style;
  };
  struct Block {
    int x;
    DotBlock dots;
  };
  int StartX(int width, int align) const;
  void ClearLine();
  int CharWidth(const TextStyle& s) const { return Cell(s.face).width * s.widthMul; }
  int CharHeight(const TextStyle& s) const { return Cell(s.face).height * s.heightMul; }

  std::vector<Char> chars_;
  std::vector<Block> blocks_;
  int cursor_ = 0;
  bool positioned_ = false;
  int right_ = 0;  // right edge of what the line holds
};

}  // namespace sim

namespace sim {

// A line of text drawn into a block (barcode human-readable text).
DotBlock TextBlock(const std::string& text, const TextStyle& style);

}  // namespace sim
