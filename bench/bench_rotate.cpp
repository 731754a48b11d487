// 1-bit rotation of a 576 x 2000 band: the block rotation against a plain
// bit-by-bit rotation and against a memcpy of the band, in the same process.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "rotate.h"

namespace {

constexpr int kWidth = 576, kHeight = 2000;
constexpr int kSrcStride = kWidth / 8, kDstStride = (kHeight + 7) / 8;

void RotateBitByBit(BYTE* dst, const BYTE* src, int angle) {
  std::memset(dst, 0, static_cast<std::size_t>(kDstStride) * kWidth);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (!((src[y * kSrcStride + x / 8] >> (7 - x % 8)) & 1)) continue;
      const int row = angle == 90 ? kWidth - 1 - x : x, col = angle == 90 ? y : kHeight - 1 - y;
      dst[row * kDstStride + col / 8] |= static_cast<BYTE>(0x80 >> (col % 8));
    }
}

template <typename F>
double Seconds(int reps, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

}  // namespace

int main() {
  std::mt19937 rng(1);
  std::vector<BYTE> src(static_cast<std::size_t>(kSrcStride) * kHeight), dst(static_cast<std::size_t>(kDstStride) * kWidth),
      ref(dst.size()), copy(src.size());
  for (auto& b : src) b = static_cast<BYTE>(rng());

  for (int angle : {90, 270}) {
    RotateMonoBitmap90(dst.data(), kDstStride, src.data(), kSrcStride, kWidth, kHeight, angle);
    RotateBitByBit(ref.data(), src.data(), angle);
    if (dst != ref) {
      std::printf("bench_rotate: results differ at %d degrees\n", angle);
      return 1;
    }
    const double fast = Seconds(200, [&] {
      RotateMonoBitmap90(dst.data(), kDstStride, src.data(), kSrcStride, kWidth, kHeight, angle);
    });
    const double slow = Seconds(10, [&] { RotateBitByBit(ref.data(), src.data(), angle); });
    const double mem = Seconds(2000, [&] {
      std::memcpy(copy.data(), src.data(), src.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    });
    std::printf("rotate %d x %d by %3d: %8.1f us; bit-by-bit %8.1f us (%.1fx faster); memcpy %6.1f us (%.1fx memcpy)\n",
                kWidth, kHeight, angle, fast * 1e6, slow * 1e6, slow / fast, mem * 1e6, fast / mem);
  }
  return 0;
}
