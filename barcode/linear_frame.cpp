#include <cstdlib>
#include <cstring>

#include "hri.h"
#include "hri_fonts.h"
#include "linear.h"

namespace {

// Sets dots x to x + k - 1 of a row, most significant bit first.
void SetDots(uint8_t* row, int32_t x, int32_t k) {
  const int32_t end = x + k;
  for (; x < end && (x & 7); ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  if (x + 8 <= end) {
    const int32_t bytes = (end - x) >> 3;
    std::memset(row + (x >> 3), 0xFF, static_cast<size_t>(bytes));
    x += bytes * 8;
  }
  for (; x < end; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

void LinearSymbol::Bar(int32_t dots) {
  if (runs.size() % 2 == 1) runs.back() += dots;
  else runs.push_back(dots);
  width += dots;
}

void LinearSymbol::Space(int32_t dots) {
  if (runs.empty()) runs.push_back(0);
  if (runs.size() % 2 == 0) runs.back() += dots;
  else runs.push_back(dots);
  width += dots;
}

void LinearSymbol::Modules(const char* pattern, int32_t n) {
  for (const char* p = pattern; *p; ++p) {
    if (*p == '1') Bar(n);
    else Space(n);
  }
}

void LinearSymbol::Elements(uint32_t wide, int count, int32_t narrow, int32_t wideDots) {
  for (int i = 0; i < count; ++i) {
    const int32_t dots = (wide >> (count - 1 - i)) & 1 ? wideDots : narrow;
    if (i % 2 == 0) Bar(dots);
    else Space(dots);
  }
}

int32_t RenderLinear(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image,
                     const LinearSymbol& symbol) {
  const bool quiet = request.quietZone == 1;
  const int32_t bars = symbol.width + (quiet ? 2 * symbol.quiet : 0);
  const bool textAbove = request.hriPosition == 1 || request.hriPosition == 3;
  const bool textBelow = request.hriPosition == 2 || request.hriPosition == 3;

  int32_t width = bars;
  int32_t textRows = 0;
  if (request.hriPosition != 0) {
    const HriFont* font = HriFontFor(request.hriFont);
    // A character without a glyph is refused before anything is drawn.
    if (!font || !HriTextDrawable(symbol.text)) return kBcBadData;
    const int32_t textWidth = font->cellWidth * static_cast<int32_t>(std::strlen(symbol.text.c_str()));
    if (textWidth > width) width = textWidth;
    textRows = font->cellHeight;
  }
  const int32_t offset = (width - bars) / 2;
  const int32_t barRows = request.barHeight;
  const int32_t height = barRows + (textAbove ? textRows : 0) + (textBelow ? textRows : 0);
  const int32_t stride = (width + 7) / 8;
  if (info) {
    info->width = width;
    info->height = height;
    info->byteSize = stride * height;
  }
  if (!image) return kBcOk;

  uint8_t* row = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride), 1));
  if (!row) return kBcNoFit;
  uint8_t* out = image;
  int32_t stripBytes = 0, stripWidth = 0, stripHeight = 0;
  if (textAbove) {
    if (!DrawHriText(request, symbol.text.c_str(), width, out, &stripBytes, &stripWidth, &stripHeight)) {
      std::free(row);
      return kBcBadData;
    }
    out += stripBytes;
  }
  if (symbol.failsWhileDrawing) {
    std::free(row);
    return kBcBadData;
  }
  int32_t x = offset + (quiet ? symbol.quiet : 0);
  for (size_t i = 0; i < symbol.runs.size(); x += symbol.runs[i], ++i) {
    if (i % 2 == 0) SetDots(row, x, symbol.runs[i]);
  }
  for (int32_t y = 0; y < barRows; ++y, out += stride) std::memcpy(out, row, static_cast<size_t>(stride));
  std::free(row);
  if (textBelow &&
      !DrawHriText(request, symbol.text.c_str(), width, out, &stripBytes, &stripWidth, &stripHeight)) {
    return kBcBadData;
  }
  return kBcOk;
}
