// Code 128 (ISO/IEC 15417) from symbol values: the callers choose the sets.
#include "hri.h"
#include "linear.h"
#include "linear_tables.h"
#include "render.h"

int32_t RenderCode128(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  const uint8_t* data = request.data;
  for (int32_t i = 0; i < length; ++i) {
    if (data[i] > 105 || (i > 0 && data[i] >= 103)) return kBcBadData;
  }
  const bool hasStart = data[0] >= 103;
  const int32_t n = request.moduleWidth;
  LinearSymbol symbol;
  symbol.quiet = 10 * n >= 21 ? 10 * n : 21;
  symbol.text = BuildCode128Text(data, length);
  symbol.runs.reserve(static_cast<size_t>(length + 3) * 6);

  auto draw = [&symbol, n](int value) {
    const char* w = kCode128Widths[value];
    for (int e = 0; w[e]; ++e) {
      if (e % 2 == 0) symbol.Bar((w[e] - '0') * n);
      else symbol.Space((w[e] - '0') * n);
    }
  };
  const int start = hasStart ? data[0] : 105;
  draw(start);
  int32_t check = start;
  int32_t weight = 1;
  for (int32_t i = hasStart ? 1 : 0; i < length; ++i, ++weight) {
    draw(data[i]);
    check = (check + weight * data[i]) % 103;
  }
  draw(check);
  draw(kCode128Stop);
  return RenderLinear(request, info, image, symbol);
}
