#include "render_page.h"

#include <algorithm>

#include "render_font.h"

namespace sim {

const FontCells kReceiptCells = {{{12, 27, 12, 24}, {9, 27, 9, 17}}};
const FontCells kReceiptLargeCells = {{{13, 34, 12, 24}, {10, 34, 9, 17}}};
const FontCells kSlipCells = {{{7, 10, 7, 9}, {7, 10, 7, 9}}};

Station::Station(std::string p, int width, int spacing, const FontCells& c)
    : paper(width), prefix(std::move(p)), defaultLineSpacing(spacing), lineSpacing(spacing), cells(c) {}

bool Station::GlyphDot(const TextStyle& s, uint8_t code, int col, int row) const {
  const uint16_t* rows = GlyphRows(s.face, s.table, code);
  const FontCell& cell = Cell(s.face);
  if (!rows || col < 0 || row < 0 || row >= cell.glyphHeight || col >= 16) return false;
  const FontFace& f = kFaces[s.face];
  if (cell.glyphWidth == f.width && cell.glyphHeight == f.height) return rows[row] & (0x8000u >> col);
  // The slip head's smaller glyph: a dot where any dot of the glyph's area falls.
  if (col >= cell.glyphWidth) return false;
  const int x0 = col * f.width / cell.glyphWidth, x1 = std::max(x0 + 1, (col + 1) * f.width / cell.glyphWidth);
  const int y0 = row * f.height / cell.glyphHeight, y1 = std::max(y0 + 1, (row + 1) * f.height / cell.glyphHeight);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (rows[y] & (0x8000u >> x)) return true;
  return false;
}

void Station::Position(int x) {
  cursor_ = x;
  positioned_ = true;
}

bool Station::AddChar(uint8_t code, const TextStyle& style) {
  bool fitted = true;
  if (cursor_ + CharWidth(style) > paper.width() && !LineEmpty()) {
    PrintLine(0, lineSpacing, 0);
    fitted = false;
  }
  chars_.push_back({cursor_, code, style});
  cursor_ += CharWidth(style);
  right_ = std::max(right_, cursor_);
  return fitted;
}

void Station::Tab() {
  int step = Cell(0).width * 8;
  cursor_ = (cursor_ / step + 1) * step;
}

bool Station::AddBlock(DotBlock block) {
  bool fits = cursor_ + block.width <= paper.width();
  int w = block.width;
  blocks_.push_back({cursor_, std::move(block)});
  cursor_ += w;
  right_ = std::max(right_, cursor_);
  return fits;
}

int Station::StartX(int width, int align) const {
  if (positioned_) return cursor_;
  int room = std::max(0, paper.width() - width);
  return align == 1 ? room / 2 : align == 2 ? room : 0;
}

void Station::PrintLine(int align, int minFeed, int extraFeed) {
  int height = 0;
  for (const Char& c : chars_) height = std::max(height, CharHeight(c.style));
  for (const Block& b : blocks_) height = std::max(height, b.dots.height);
  int shift = 0;
  if (!positioned_ && !LineEmpty()) {
    int room = std::max(0, paper.width() - right_);
    shift = align == 1 ? room / 2 : align == 2 ? room : 0;
  }
  int top = paper.length();
  // Characters of different heights stand on one baseline at the bottom.
  for (const Char& c : chars_) {
    const FontCell& cell = Cell(c.style.face);
    int y0 = top + height - CharHeight(c.style);
    for (int r = 0; r < cell.glyphHeight; ++r) {
      for (int col = 0; col < 16; ++col) {
        // Emphasis doubles each dot one dot to the right.
        if (!GlyphDot(c.style, c.code, col, r) && !(c.style.bold && GlyphDot(c.style, c.code, col - 1, r))) continue;
        for (int dy = 0; dy < c.style.heightMul; ++dy)
          for (int dx = 0; dx < c.style.widthMul; ++dx)
            paper.Set(shift + c.x + col * c.style.widthMul + dx, y0 + r * c.style.heightMul + dy);
      }
    }
  }
  for (const Block& b : blocks_) {
    int y0 = top + height - b.dots.height;
    for (int y = 0; y < b.dots.height; ++y)
      for (int x = 0; x < b.dots.width; ++x)
        if (uint8_t ink = b.dots.Ink(x, y)) paper.Set(shift + b.x + x, y0 + y, ink);
  }
  paper.Feed(std::max(height, minFeed) + extraFeed);
  ClearLine();
}

bool Station::PrintBlock(const DotBlock& block, int align) {
  int x0 = StartX(block.width, align);
  int top = paper.length();
  for (int y = 0; y < block.height; ++y)
    for (int x = 0; x < block.width; ++x)
      if (uint8_t ink = block.Ink(x, y)) paper.Set(x0 + x, top + y, ink);
  paper.Feed(block.height);
  bool fits = x0 + block.width <= paper.width();
  ClearLine();
  return fits;
}

void Station::ClearLine() {
  chars_.clear();
  blocks_.clear();
  cursor_ = 0;
  positioned_ = false;
  right_ = 0;
}

}  // namespace sim

namespace sim {

DotBlock TextBlock(const std::string& text, const TextStyle& style) {
  DotBlock b;
  const FontFace& f = kFaces[style.face];
  b.Resize(static_cast<int>(text.size()) * f.width * style.widthMul, f.height * style.heightMul);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint16_t* rows = GlyphRows(style.face, style.table, static_cast<uint8_t>(text[i]));
    if (!rows) continue;
    int x0 = static_cast<int>(i) * f.width * style.widthMul;
    for (int r = 0; r < f.height; ++r)
      for (int col = 0; col < f.width; ++col)
        if (rows[r] & (0x8000u >> col))
          for (int dy = 0; dy < style.heightMul; ++dy)
            for (int dx = 0; dx < style.widthMul; ++dx)
              b.Set(x0 + col * style.widthMul + dx, r * style.heightMul + dy);
  }
  return b;
}

}  // namespace sim
