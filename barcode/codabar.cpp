// Codabar: seven elements per character and a narrow gap after each; the data
// carry their own start and stop letters A to D.
#include "linear.h"
#include "linear_tables.h"
#include "render.h"

namespace {

bool IsStartStop(uint8_t c) { return c >= 'A' && c <= 'D'; }

// MeasureCodabar: the symbol's width from its wide and narrow elements and the
// gaps, one per character.
int32_t MeasureCodabar(const CharIndex& index, const uint8_t* data, int32_t length, int32_t narrow, int32_t wide) {
  int32_t wides = 0, narrows = 0;
  for (int32_t i = 0; i < length; ++i) {
    const int p = kCodabarPatterns[index.of[data[i]]];
    const int w = __builtin_popcount(static_cast<unsigned>(p));
    wides += w;
    narrows += 7 - w;
  }
  return wide * wides + narrow * (narrows + length);
}

}  // namespace

int32_t RenderCodabar(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  const uint8_t* data = request.data;
  static const CharIndex index(kCodabarChars);
  for (int32_t i = 0; i < length; ++i) {
    if (index.of[data[i]] < 0) return kBcBadData;
    // Only the first and the last character may be a start/stop letter, and they must be.
    const bool end = i == 0 || i == length - 1;
    if (IsStartStop(data[i]) != end) return kBcBadData;
  }

  const int32_t n = request.moduleWidth;
  const int32_t narrow = NarrowDots(n), wide = WideDots(n);
  LinearSymbol symbol;
  symbol.quiet = 3 * wide + 4 * narrow;
  symbol.text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  symbol.runs.reserve(static_cast<size_t>(length) * 8);
  for (int32_t i = 0; i < length; ++i) {
    symbol.Elements(kCodabarPatterns[index.of[data[i]]], 7, narrow, wide);
    symbol.Space(narrow);
  }
  symbol.width = MeasureCodabar(index, data, length, narrow, wide);
  return RenderLinear(request, info, image, symbol);
}
