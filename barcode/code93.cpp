// Code 93 with the full-ASCII shift characters and its two check characters.
#include <vector>

#include "linear.h"
#include "linear_tables.h"
#include "render.h"

namespace {

// The modulo-47 check of `values`, weights 1 to `maxWeight` from the rightmost.
int Code93Check(const std::vector<int>& values, int maxWeight) {
  int sum = 0;
  int weight = 1;
  for (size_t i = values.size(); i-- > 0;) {
    sum += weight * values[i];
    weight = weight == maxWeight ? 1 : weight + 1;
  }
  return sum % 47;
}

// The text of a byte: control characters show as the solid block and a letter.
void AppendCode93Text(std::string& text, uint8_t c) {
  if (c >= 0x20) {
    text += static_cast<char>(c);
  } else {
    text += '\xFE';
    text += c == 0 ? 'U' : c <= 0x1A ? static_cast<char>('A' + c - 1) : static_cast<char>('A' + c - 0x1B);
  }
}

}  // namespace

int32_t RenderCode93(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  std::vector<int> values;
  values.reserve(static_cast<size_t>(length) * 2 + 2);
  LinearSymbol symbol;
  symbol.text += '\xFF';  // the start character
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = request.data[i];
    if (c >= 128) return kBcBadData;
    values.push_back(kCode93Ascii[c].first);
    if (kCode93Ascii[c].second >= 0) values.push_back(kCode93Ascii[c].second);
    AppendCode93Text(symbol.text, c);
  }
  symbol.text += '\xFF';  // the stop character
  values.push_back(Code93Check(values, 20));
  values.push_back(Code93Check(values, 15));

  const int32_t n = request.moduleWidth;
  symbol.quiet = 51;  // fixed, whatever the module width
  symbol.runs.reserve(values.size() * 6 + 8);
  auto draw = [&symbol, n](uint16_t pattern) {
    for (int b = 8; b >= 0; --b) {
      if ((pattern >> b) & 1) symbol.Bar(n);
      else symbol.Space(n);
    }
  };
  draw(kCode93Patterns[kCode93StartStop]);
  for (int v : values) draw(kCode93Patterns[v]);
  draw(kCode93Patterns[kCode93StartStop]);
  symbol.Bar(n);  // termination bar
  return RenderLinear(request, info, image, symbol);
}
