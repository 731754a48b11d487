#define ZX_USE_UTF8 1
#include "decode.h"

#include <cstdio>

#include <ZXing/ReadBarcode.h>

namespace bctest {

Decoded DecodeMono(const uint8_t* image, int width, int height, ZXing::BarcodeFormats formats, int margin,
                   int scale, bool pure, bool allowErrors) {
  int w = (width + 2 * margin) * scale;
  int h = (height + 2 * margin) * scale;
  std::vector<uint8_t> lum(static_cast<size_t>(w) * h, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!Dot(image, width, x, y)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        uint8_t* row = &lum[static_cast<size_t>((y + margin) * scale + dy) * w];
        for (int dx = 0; dx < scale; ++dx) row[(x + margin) * scale + dx] = 0;
      }
    }
  }
  ZXing::DecodeHints hints;
  hints.setFormats(formats);
  hints.setTryHarder(true);
  hints.setTryRotate(false);
  hints.setIsPure(pure);
  hints.setReturnErrors(allowErrors);
  hints.setReturnCodabarStartEnd(true);
  auto result = ZXing::ReadBarcode(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum), hints);
  Decoded d;
  d.ok = result.isValid() || (allowErrors && result.format() != ZXing::BarcodeFormat::None);
  d.error = static_cast<bool>(result.error());
  if (d.ok) {
    d.text = result.text();
    d.bytes.assign(result.bytes().begin(), result.bytes().end());
    d.ecLevel = result.ecLevel();
    d.format = ZXing::ToString(result.format());
  }
  return d;
}

bool WritePbm(const std::string& path, const uint8_t* image, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P4\n%d %d\n", width, height);
  size_t stride = (width + 7) / 8;
  bool ok = std::fwrite(image, 1, stride * height, f) == stride * height;
  return std::fclose(f) == 0 && ok;
}

}  // namespace bctest
