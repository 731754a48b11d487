// 1-bit rotation of a 576 x 2000 band against a memcpy of the same bytes,
// alternating, median of the rounds; checked first against a plain
// bit-by-bit rotation.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_pair.h"
#include "rotate.h"

namespace {

constexpr int kWidth = 576, kHeight = 2000;
// Each source row packs 576 bits into 72 bytes; each destination row holds 2000 bits, rounded up
// to 250 bytes, and there are 576 of them.
constexpr int kSrcStride = kWidth / 8, kDstStride = (kHeight + 7) / 8;

void RotateBitByBit(BYTE* dst, const BYTE* src, int angle) {
  // The destination must start zeroed, because the loop below only ORs in the set bits.
  std::memset(dst, 0, static_cast<std::size_t>(kDstStride) * kWidth);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (!((src[y * kSrcStride + x / 8] >> (7 - x % 8)) & 1)) continue;
      // At 90 degrees, source column x becomes row 575 - x and row y becomes column y; any other
      // angle maps to row x, column 1999 - y. For example, pixel (0, 0) lands at row 575, column 0
      // at 90 degrees.
      const int row = angle == 90 ? kWidth - 1 - x : x, col = angle == 90 ? y : kHeight - 1 - y;
      dst[row * kDstStride + col / 8] |= static_cast<BYTE>(0x80 >> (col % 8));
    }
}

}  // namespace

int main() {
  // A fixed seed gives the same band on every run.
  std::mt19937 rng(1);
  std::vector<BYTE> src(static_cast<std::size_t>(kSrcStride) * kHeight), dst(static_cast<std::size_t>(kDstStride) * kWidth),
      ref(dst.size()), copy(src.size());
  for (auto& b : src) b = static_cast<BYTE>(rng());

  for (int angle : {90, 270}) {
    // Results are checked before any timing, so a wrong rotation stops the program with status 1.
    RotateMonoBitmap90(dst.data(), kDstStride, src.data(), kSrcStride, kWidth, kHeight, angle);
    RotateBitByBit(ref.data(), src.data(), angle);
    if (dst != ref) {
      std::printf("bench_rotate: results differ at %d degrees\n", angle);
      return 1;
    }
    const PairTiming t = Alternate(
        9, 100, [&] { RotateMonoBitmap90(dst.data(), kDstStride, src.data(), kSrcStride, kWidth, kHeight, angle); },
        [&] {
          std::memcpy(copy.data(), src.data(), src.size());
          // The empty asm with a memory clobber keeps the compiler from dropping a copy that is
          // never read.
          asm volatile("" : : "r"(copy.data()) : "memory");
        });
    char what[64];
    std::snprintf(what, sizeof what, "rotate %d x %d by %d", kWidth, kHeight, angle);
    PrintPair(what, t, "memcpy", 20.0);
  }
  return 0;
}
