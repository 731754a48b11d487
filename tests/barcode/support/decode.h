// Outside readers for the barcode tests: a 1-bit image (1 = dark, MSB first,
// rows of ceil(width / 8) bytes) decoded by zxing-cpp in process, and a PBM
// writer so a person can look at what was drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ZXing/BarcodeFormat.h>

namespace bctest {

struct Decoded {
  bool ok = false;
  std::string text;            // as zxing reports it (UTF-8)
  std::vector<uint8_t> bytes;  // the raw content bytes
  std::string ecLevel;
  std::string format;
  bool error = false;          // only with allowErrors: the symbol failed a check
};

// Decodes the image with a white margin of `margin` dots around it, scaled up by
// `scale` (zxing wants a few pixels per module). `formats` limits the search.
// Codabar results keep their start and stop letters. With `allowErrors` a
// symbol that fails its check is still returned (ok set, `error` set too).
Decoded DecodeMono(const uint8_t* image, int width, int height, ZXing::BarcodeFormats formats,
                   int margin = 20, int scale = 1, bool pure = false, bool allowErrors = false);

// Writes a plain P4 PBM (1 = black, the same bit order as the library's images).
bool WritePbm(const std::string& path, const uint8_t* image, int width, int height);

// Reads the dot at (x, y).
inline bool Dot(const uint8_t* image, int width, int x, int y) {
  int stride = (width + 7) / 8;
  return (image[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace bctest
