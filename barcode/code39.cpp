// Code 39 (ISO/IEC 16388): nine elements per character, three wide, and a
// narrow gap after each; asterisks frame the data.
#include "linear.h"
#include "linear_tables.h"
#include "render.h"

int32_t RenderCode39(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  const uint8_t* data = request.data;
  static const CharIndex index(kCode39Chars);
  for (int32_t i = 0; i < length; ++i) {
    if (index.of[data[i]] < 0) return kBcBadData;
  }

  LinearSymbol symbol;
  if (data[0] != '*') symbol.text += '*';
  symbol.text.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  // A lone asterisk is both the leading and the trailing one.
  const bool loneAsterisk = length == 1 && data[0] == '*';
  if (!loneAsterisk && data[length - 1] != '*') symbol.text += '*';

  const int32_t n = request.moduleWidth;
  const int32_t narrow = NarrowDots(n), wide = WideDots(n);
  symbol.quiet = 10 * narrow;
  symbol.runs.reserve(symbol.text.size() * 10);
  for (char c : symbol.text) {
    symbol.Elements(kCode39Patterns[index.of[static_cast<uint8_t>(c)]], 9, narrow, wide);
    symbol.Space(narrow);
  }
  return RenderLinear(request, info, image, symbol);
}
