// 1-bit rotation by 90 and 270 degrees, 8 x 8 pixels at a time: each source
// byte's nibbles are spread over the four bytes of a word and shifted in row by
// row, so one word holds four finished output bytes.
#include "rotate.h"

#include <array>
#include <cstddef>

namespace {

// Bit k of the nibble into bit 0 of byte k of the word.
constexpr std::array<UINT, 16> MakeSpread(bool reversed) {
  std::array<UINT, 16> t{};
  for (UINT n = 0; n < 16; ++n)
    for (UINT k = 0; k < 4; ++k)
      if (n & (1u << k)) t[n] |= 1u << (8 * (reversed ? 3 - k : k));
  return t;
}
constexpr std::array<UINT, 16> kSpread = MakeSpread(false);
constexpr std::array<UINT, 16> kSpreadReversed = MakeSpread(true);

inline void PutWord(BYTE* out, std::ptrdiff_t stride, UINT w) {
  out[0] = static_cast<BYTE>(w);
  out[stride] = static_cast<BYTE>(w >> 8);
  out[2 * stride] = static_cast<BYTE>(w >> 16);
  out[3 * stride] = static_cast<BYTE>(w >> 24);
}

// One pass over the 8-row blocks; Ccw is the 90-degree sense.
template <bool Ccw>
void RotateBlocks(BYTE* dst, std::ptrdiff_t dStride, const BYTE* src, std::ptrdiff_t sStride, LONG width,
                  LONG height) {
  const std::array<UINT, 16>& spread = Ccw ? kSpread : kSpreadReversed;
  const LONG byteCols = (width + 7) / 8;
  const LONG blocks = (height + 7) / 8;
  const LONG fullBlocks = height / 8;
  for (LONG k = 0; k < blocks; ++k) {
    // Source rows of this block, in the order of the output bits (MSB first);
    // rows past the image read as white.
    const BYTE* rows[8];
    const bool partial = k >= fullBlocks;
    for (LONG m = 0; m < 8; ++m) {
      const LONG y = Ccw ? 8 * k + m : height - 1 - 8 * k - m;
      rows[m] = (y >= 0 && y < height) ? src + y * sStride : nullptr;
    }
    for (LONG bc = 0; bc < byteCols; ++bc) {
      UINT hi = 0, lo = 0;
      for (LONG m = 0; m < 8; ++m) {
        const BYTE b = (!partial || rows[m]) ? rows[m][bc] : 0xFF;
        hi = (hi << 1) | spread[b >> 4];
        lo = (lo << 1) | spread[b & 0x0F];
      }
      BYTE* out = dst + (Ccw ? 8 * (byteCols - 1 - bc) : 8 * bc) * dStride + k;
      // 90: the low nibble gives the upper four rows; 270: the high nibble does.
      PutWord(out, dStride, Ccw ? lo : hi);
      PutWord(out + 4 * dStride, dStride, Ccw ? hi : lo);
    }
  }
}

}  // namespace

void RotateMonoBitmap90(BYTE* dst, LONG dstStride, const BYTE* src, LONG srcStride, LONG width, LONG height,
                        LONG angle) {
  if (!dst || !src || width <= 0 || height <= 0) return;
  if (angle == 90) RotateBlocks<true>(dst, dstStride, src, srcStride, width, height);
  else if (angle == 270) RotateBlocks<false>(dst, dstStride, src, srcStride, width, height);
}
