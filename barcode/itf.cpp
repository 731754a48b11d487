// Interleaved 2 of 5 (ISO/IEC 16390): digit pairs, the first digit in the bars
// and the second in the spaces.
#include "linear.h"
#include "linear_tables.h"
#include "render.h"

namespace {

// The start (four narrow elements) or the stop (wide bar, narrow space, narrow
// bar, narrow space).
void DrawItfGuard(LinearSymbol& symbol, bool stop, int32_t narrow, int32_t wide) {
  symbol.Bar(stop ? wide : narrow);
  symbol.Space(narrow);
  symbol.Bar(narrow);
  symbol.Space(narrow);
}

}  // namespace

int32_t RenderItf(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  for (int32_t i = 0; i < length; ++i) {
    if (request.data[i] < '0' || request.data[i] > '9') return kBcBadData;
  }
  LinearSymbol symbol;
  if (length % 2 == 1) symbol.text += '0';
  symbol.text.append(reinterpret_cast<const char*>(request.data), static_cast<size_t>(length));

  const int32_t n = request.moduleWidth;
  const int32_t narrow = NarrowDots(n), wide = WideDots(n);
  symbol.quiet = 10 * narrow;
  symbol.runs.reserve(symbol.text.size() * 5 + 8);
  DrawItfGuard(symbol, false, narrow, wide);
  for (size_t i = 0; i < symbol.text.size(); i += 2) {
    const uint8_t bars = kItfPatterns[symbol.text[i] - '0'];
    const uint8_t spaces = kItfPatterns[symbol.text[i + 1] - '0'];
    for (int e = 4; e >= 0; --e) {
      symbol.Bar((bars >> e) & 1 ? wide : narrow);
      symbol.Space((spaces >> e) & 1 ? wide : narrow);
    }
  }
  DrawItfGuard(symbol, true, narrow, wide);
  return RenderLinear(request, info, image, symbol);
}
