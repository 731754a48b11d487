// The recording command generator's log of a printed page: little-endian
// fields of its records and the band's pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../graphics/fixtures/reccmnd/reccmnd_log.h"

namespace recpage {

inline int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline int16_t I16(const std::vector<uint8_t>& b, size_t at) {
  int16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(I16(b, at)); }

// One band as logged: dark pixels at 1, 8 or 24 bits per pixel.
struct Band {
  int width = 0, height = 0, stride = 0, bpp = 0;
  std::vector<uint8_t> bits;
  bool Dark(int x, int y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) return false;
    const uint8_t* row = bits.data() + static_cast<size_t>(y) * stride;
    if (bpp == 1) return !(row[x / 8] & (0x80 >> (x % 8)));  // a set bit is white
    if (bpp == 8) return row[x] < 128;
    return row[3 * x] < 128;
  }
};

inline Band ReadBand(const reccmnd::Call& c) {
  Band b;
  auto info = reccmnd::Bytes(c["info"]);
  b.stride = I32(info, 4);
  b.width = I32(info, 8);
  b.height = I32(info, 12);
  b.bpp = b.stride * 8 / b.width >= 24 ? 24 : b.stride * 8 / b.width >= 8 ? 8 : 1;
  b.bits = reccmnd::Bytes(c["bits"]);
  return b;
}

}  // namespace recpage
