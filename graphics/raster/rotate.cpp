// 1-bit rotation by 90 and 270 degrees, 8 x 8 pixels at a time: each source
// byte's nibbles are spread over the four bytes of a word and shifted in row by
// row, so one word holds four finished output bytes.
#include "rotate.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Blocks [k0, k1) of byte columns [bc0, bc1) with the nibble tables; Ccw is
// the 90-degree sense.
template <bool Ccw>
void RotateBlocks(BYTE* dst, std::ptrdiff_t dStride, const BYTE* src, std::ptrdiff_t sStride, LONG width,
                  LONG height, LONG k0, LONG k1, LONG bc0, LONG bc1) {
  const std::array<UINT, 16>& spread = Ccw ? kSpread : kSpreadReversed;
  const LONG byteCols = (width + 7) / 8;
  const LONG fullBlocks = height / 8;
  for (LONG k = k0; k < k1; ++k) {
    // Source rows of this block, in the order of the output bits (MSB first);
    // rows past the image read as white.
    const BYTE* rows[8];
    const bool partial = k >= fullBlocks;
    for (LONG m = 0; m < 8; ++m) {
      const LONG y = Ccw ? 8 * k + m : height - 1 - 8 * k - m;
      rows[m] = (y >= 0 && y < height) ? src + y * sStride : nullptr;
    }
    for (LONG bc = bc0; bc < bc1; ++bc) {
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

#if defined(__SSE2__)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KOLV_ROTATE_AVX2 1
#endif

// Four rounds of interleaving rows i and i + 8 transpose 16 x 16 bytes (in
// each 128-bit lane).
// Unrolled in full, so that the rows live in registers.
#define KOLV_TRANSPOSE16(unpacklo, unpackhi, a, b)      \
  _Pragma("GCC unroll 4") for (int round = 0; round < 4; ++round) { \
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i) {           \
      b[2 * i] = unpacklo(a[i], a[i + 8]);              \
      b[2 * i + 1] = unpackhi(a[i], a[i + 8]);          \
    }                                                   \
    std::memcpy(a, b, sizeof(a));                       \
  }

// One pair of blocks: 16 rows by the 16 byte columns from bc0; out[t][q]
// gets the two output bytes of pixel column t.
inline void PairSse2(const BYTE* const rows[16], LONG bc0, uint16_t out[128][4], LONG q) {
  __m128i a[16], b[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + bc0));
  KOLV_TRANSPOSE16(_mm_unpacklo_epi8, _mm_unpackhi_epi8, a, b)
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    __m128i v = a[j];
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) {
      // Pixel 8 * (bc0 + j) + s is the most significant bit of every byte.
      out[8 * j + s][q] = static_cast<uint16_t>(_mm_movemask_epi8(v));
      v = _mm_add_epi8(v, v);
    }
  }
}

#if KOLV_ROTATE_AVX2
bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// Pairs q and q + 1 side by side in the two lanes: one movemask gives the
// four output bytes of both.
__attribute__((target("avx2"))) void TwoPairsAvx2(const BYTE* const rows0[16], const BYTE* const rows1[16], LONG bc0,
                                                  uint16_t out[128][4], LONG q) {
  __m256i a[16], b[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
    a[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows0[i] + bc0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows1[i] + bc0)), 1);
  KOLV_TRANSPOSE16(_mm256_unpacklo_epi8, _mm256_unpackhi_epi8, a, b)
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    __m256i v = a[j];
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) {
      const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(v));
      std::memcpy(&out[8 * j + s][q], &bits, 4);
      v = _mm256_add_epi8(v, v);
    }
  }
}
#endif
#undef KOLV_TRANSPOSE16

// Two whole blocks (16 source rows) by 16 byte columns at a time: the 16 x 16
// bytes are transposed in registers, so each vector holds one byte column of
// the 16 rows, and each of its 8 pixel columns is one movemask, two finished
// output bytes. Rows are loaded in the order the output bits want them (the
// first row of a block in bit 7), so no bit reversal is needed. Up to four
// such pairs are gathered before storing, so each output row gets 8 bytes at
// once and its cache line is visited a quarter as often.
template <bool Ccw>
void RotateWide(BYTE* dst, std::ptrdiff_t dStride, const BYTE* src, std::ptrdiff_t sStride, LONG width,
                LONG height, LONG pairs) {
  const LONG byteCols = (width + 7) / 8;
  const LONG chunks = (byteCols + 15) / 16;
  for (LONG p0 = 0; p0 < pairs; p0 += 4) {
    const LONG group = pairs - p0 < 4 ? pairs - p0 : 4;
    const BYTE* rows[4][16];
    for (LONG q = 0; q < group; ++q) {
      const LONG k = 2 * (p0 + q);  // first of the two blocks: output bytes k and k + 1
      for (LONG i = 0; i < 16; ++i) {
        // Vector byte i feeds output bit i % 8 of byte k + i / 8, i.e. block row m = 7 - i % 8.
        const LONG m = 8 * (i / 8) + 7 - i % 8;
        const LONG y = Ccw ? 8 * k + m : height - 1 - 8 * k - m;
        rows[q][i] = src + y * sStride;
      }
    }
    for (LONG c = 0; c < chunks; ++c) {
      // The last chunk ends at the last byte column, overlapping the one
      // before when the columns are not a multiple of 16: the overlap is
      // written twice with the same bytes.
      const LONG bc0 = c + 1 < chunks ? 16 * c : byteCols - 16;
      alignas(32) uint16_t out[128][4];  // [pixel column in the chunk][pair]
      LONG q = 0;
#if KOLV_ROTATE_AVX2
      if (HaveAvx2())
        for (; q + 1 < group; q += 2) TwoPairsAvx2(rows[q], rows[q + 1], bc0, out, q);
#endif
      for (; q < group; ++q) PairSse2(rows[q], bc0, out, q);
      const std::ptrdiff_t first = 8 * static_cast<std::ptrdiff_t>(bc0);
      for (int t = 0; t < 128; ++t) {
        const std::ptrdiff_t x = first + t;
        BYTE* row = dst + (Ccw ? 8 * byteCols - 1 - x : x) * dStride + 2 * p0;
        if (group == 4) std::memcpy(row, out[t], 8);
        else std::memcpy(row, out[t], 2 * static_cast<size_t>(group));
      }
    }
  }
}
#endif

template <bool Ccw>
void Rotate(BYTE* dst, std::ptrdiff_t dStride, const BYTE* src, std::ptrdiff_t sStride, LONG width, LONG height) {
  const LONG byteCols = (width + 7) / 8;
  const LONG blocks = (height + 7) / 8;
  LONG wideBlocks = 0, wideCols = 0;
#if defined(__SSE2__)
  // Only whole blocks take the vector path; a last partial block reads white.
  const LONG pairs = (height / 8) / 2;
  if (pairs > 0 && byteCols >= 16) {
    RotateWide<Ccw>(dst, dStride, src, sStride, width, height, pairs);
    wideBlocks = 2 * pairs;
    wideCols = byteCols;
  }
#endif
  // What the vector path left: the columns right of it in its blocks, then all
  // columns of the remaining blocks.
  if (wideCols < byteCols) RotateBlocks<Ccw>(dst, dStride, src, sStride, width, height, 0, wideBlocks, wideCols, byteCols);
  RotateBlocks<Ccw>(dst, dStride, src, sStride, width, height, wideBlocks, blocks, 0, byteCols);
}

}  // namespace

void RotateMonoBitmap90(BYTE* dst, LONG dstStride, const BYTE* src, LONG srcStride, LONG width, LONG height,
                        LONG angle) {
  if (!dst || !src || width <= 0 || height <= 0) return;
  if (angle == 90) Rotate<true>(dst, dstStride, src, srcStride, width, height);
  else if (angle == 270) Rotate<false>(dst, dstStride, src, srcStride, width, height);
}
