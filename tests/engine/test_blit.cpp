// Blits against plain per-pixel references: ROP4 on every target depth,
// the ROP3 truth table, stretching, halftoning and alpha blending.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"

namespace {

// Result of a ROP3 on one pixel, looked up bit by bit from the code.
ULONG RefRop(ULONG rop3, ULONG p, ULONG s, ULONG d, int bits) {
  ULONG r = 0;
  for (int b = 0; b < bits; ++b) {
    int idx = ((p >> b) & 1) * 4 + ((s >> b) & 1) * 2 + ((d >> b) & 1);
    r |= ((rop3 >> idx) & 1) << b;
  }
  return r;
}

bool InRects(LONG x, LONG y, const std::vector<RECTL>& rs) {
  for (const RECTL& r : rs)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

class Rop4Random : public ::testing::TestWithParam<ULONG> {};

TEST_P(Rop4Random, EqualsPerPixelReference) {
  const ULONG fmt = GetParam();
  std::mt19937 rng(1234 + fmt);
  const LONG W = 61, H = 37;
  Bitmap dst(W, H, fmt), ref(W, H, fmt), src(W + 9, H + 7, fmt, 0), mask(W + 5, H + 5, BMF_1BPP), pat(8, 8, fmt);
  ASSERT_TRUE(dst.so && src.so && mask.so && pat.so);
  src.randomize(rng), mask.randomize(rng), pat.randomize(rng);
  kolv::BrushSpec spec;
  spec.kind = kolv::BrushKind::Pattern;
  spec.pattern = pat.so;
  spec.targetFormat = fmt;
  BrushPtr brush(kolv::EngCreateBrush(spec));
  ASSERT_TRUE(brush);
  const int bits = dst.bpp();
  // Overlapping clip rectangles: every pixel must still be drawn once.
  std::vector<RECTL> clipRects = {{3, 2, 40, 20}, {20, 10, 58, 35}, {0, 30, 10, 37}};
  ClipPtr clip(kolv::EngCreateClipRects(clipRects.data(), ULONG(clipRects.size())));
  for (int iter = 0; iter < 60; ++iter) {
    dst.randomize(rng);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) ref.put(x, y, dst.get(x, y));
    const ULONG rop4 = rng() & 0xFFFF;
    RECTL rc{LONG(rng() % 20), LONG(rng() % 12), 0, 0};
    rc.right = rc.left + 1 + LONG(rng() % (W - rc.left));
    rc.bottom = rc.top + 1 + LONG(rng() % (H - rc.top));
    POINTL sp{LONG(rng() % 9), LONG(rng() % 7)}, mp{LONG(rng() % 5), LONG(rng() % 5)}, org{LONG(rng() % 8), LONG(rng() % 8)};
    CLIPOBJ* pco = iter % 3 == 0 ? nullptr : clip.get();
    ASSERT_TRUE(EngBitBlt(dst.so, src.so, mask.so, pco, nullptr, &rc, &sp, &mp, brush.get(), &org, rop4))
        << std::hex << rop4;
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        ULONG want = ref.get(x, y);
        bool inside = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom && (!pco || InRects(x, y, clipRects));
        if (inside) {
          ULONG s = src.get(sp.x + x - rc.left, sp.y + y - rc.top);
          ULONG m = mask.get(mp.x + x - rc.left, mp.y + y - rc.top);
          ULONG p = pat.get(((x - org.x) % 8 + 8) % 8, ((y - org.y) % 8 + 8) % 8);
          want = RefRop(m ? (rop4 & 0xFF) : (rop4 >> 8), p, s, want, bits);
        }
        ASSERT_EQ(dst.get(x, y), want) << "rop4 " << std::hex << rop4 << std::dec << " at " << x << "," << y;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, Rop4Random, ::testing::Values(ULONG(BMF_1BPP), ULONG(BMF_8BPP), ULONG(BMF_24BPP)));

TEST(Rop3, EveryCodeMatchesItsTruthTable) {
  // P = 0xF0, S = 0xCC, D = 0xAA in every byte leaves the code itself.
  Bitmap src(4, 1, BMF_8BPP), dst(4, 1, BMF_8BPP);
  BRUSHOBJ solid{0xF0, nullptr, 0};  // a bare brush as a driver would pass it
  std::memset(src.row(0), 0xCC, 4);
  for (ULONG k = 0; k < 256; ++k) {
    std::memset(dst.row(0), 0xAA, 4);
    RECTL rc{0, 0, 4, 1};
    POINTL sp{0, 0};
    ASSERT_TRUE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &rc, &sp, nullptr, &solid, nullptr, k | k << 8));
    for (int x = 0; x < 4; ++x) ASSERT_EQ(dst.get(x, 0), k);
  }
}

TEST(BitBlt, OverlappingCopyOnOneSurfaceReadsTheOldPixels) {
  Bitmap b(16, 4, BMF_8BPP);
  for (LONG x = 0; x < 16; ++x) b.put(x, 0, x);
  RECTL rc{2, 0, 16, 1};
  POINTL sp{0, 0};
  ASSERT_TRUE(EngCopyBits(b.so, b.so, nullptr, nullptr, &rc, &sp));
  for (LONG x = 2; x < 16; ++x) EXPECT_EQ(b.get(x, 0), ULONG(x - 2));
}

// Full-width copies (a band out of a taller bitmap, a whole surface onto
// itself shifted down) on both row orders, with a width that ends mid-byte.
TEST(BitBlt, FullWidthRowCopiesOnBothRowOrders) {
  std::mt19937 rng(8);
  for (ULONG fmt : {ULONG(BMF_1BPP), ULONG(BMF_24BPP)})
    for (FLONG fl : {FLONG(BMF_TOPDOWN), FLONG(0)}) {
      const LONG W = 13, H = 9;
      Bitmap src(W, 20, fmt, fl), dst(W, H, fmt, fl);
      src.randomize(rng), dst.randomize(rng);
      std::vector<ULONG> old;
      for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x) old.push_back(dst.get(x, y));
      RECTL rc{0, 2, W, 7};
      POINTL sp{0, 11};
      ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, nullptr, &rc, &sp));
      for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x) {
          const ULONG want = y >= 2 && y < 7 ? src.get(x, y + 9) : old[size_t(y * W + x)];
          ASSERT_EQ(dst.get(x, y), want) << fmt << " " << x << "," << y;
        }
      // Onto itself, three rows down: every row is read before it is written.
      Bitmap self(W, H, fmt, fl);
      self.randomize(rng);
      std::vector<ULONG> before;
      for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x) before.push_back(self.get(x, y));
      RECTL down{0, 3, W, H};
      POINTL top{0, 0};
      ASSERT_TRUE(EngCopyBits(self.so, self.so, nullptr, nullptr, &down, &top));
      for (LONG y = 0; y < H; ++y)
        for (LONG x = 0; x < W; ++x)
          ASSERT_EQ(self.get(x, y), before[size_t((y >= 3 ? y - 3 : y) * W + x)]) << fmt << " " << x << "," << y;
    }
}

TEST(BitBlt, BadArgumentsFail) {
  Bitmap dst(8, 8, BMF_8BPP);
  RECTL rc{0, 0, 8, 8};
  SetLastError(0);
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &rc, nullptr, nullptr, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(GetLastError(), ULONG(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &rc, nullptr, nullptr, nullptr, nullptr, 0xAACC));
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &rc, nullptr, nullptr, nullptr, nullptr, 0xF0F0));
}

TEST(StretchBlt, NearestNeighbourAtPixelCentresAndMirroring) {
  Bitmap src(3, 2, BMF_8BPP), dst(7, 5, BMF_8BPP);
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 3; ++x) src.put(x, y, 10 * y + x + 1);
  RECTL d{0, 0, 7, 5}, s{0, 0, 3, 2};
  ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  for (LONG y = 0; y < 5; ++y)
    for (LONG x = 0; x < 7; ++x) {
      LONG sx = LONG(std::floor((x + 0.5) * 3 / 7)), sy = LONG(std::floor((y + 0.5) * 2 / 5));
      EXPECT_EQ(dst.get(x, y), src.get(sx, sy)) << x << "," << y;
    }
  RECTL mirrored{7, 0, 0, 5};  // an inverted destination flips the picture
  ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &mirrored, &s, nullptr, COLORONCOLOR));
  for (LONG x = 0; x < 7; ++x) EXPECT_EQ(dst.get(x, 0), src.get(LONG(std::floor((6 - x + 0.5) * 3 / 7)), 0));
}

TEST(StretchBlt, ColourToGrayAndToMono) {
  // 24-bit pixels are the bytes red, green, blue.
  Bitmap src(2, 1, BMF_24BPP), gray(2, 1, BMF_8BPP), mono(2, 1, BMF_1BPP);
  BYTE* r = src.row(0);
  const BYTE px[6] = {200, 100, 50, 255, 255, 255};
  std::memcpy(r, px, 6);
  RECTL d{0, 0, 2, 1}, s{0, 0, 2, 1};
  ASSERT_TRUE(EngStretchBlt(gray.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  EXPECT_EQ(gray.get(0, 0), ULONG((5 * 200 + 9 * 100 + 2 * 50) / 16));
  EXPECT_EQ(gray.get(1, 0), 255u);
  ASSERT_TRUE(EngStretchBlt(mono.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  EXPECT_EQ(mono.get(0, 0), 0u);  // not pure white: black without halftoning
  EXPECT_EQ(mono.get(1, 0), 1u);
}

TEST(StretchBlt, HalftonedGrayRampKeepsItsMean) {
  Bitmap src(256, 1, BMF_24BPP), dst(256, 64, BMF_1BPP);
  for (LONG x = 0; x < 256; ++x) src.put(x, 0, ULONG(x) * 0x010101);
  RECTL d{0, 0, 256, 64}, s{0, 0, 256, 1};
  POINTL ht{0, 0};
  ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, &ht, &d, &s, nullptr, HALFTONE));
  double total = 0;
  for (LONG x0 = 0; x0 < 256; x0 += 32) {
    double white = 0, gray = 0;
    for (LONG x = x0; x < x0 + 32; ++x) {
      gray += x / 255.0 * 64;
      for (LONG y = 0; y < 64; ++y) white += dst.get(x, y);
    }
    EXPECT_NEAR(white / (32 * 64), gray / (32 * 64), 0.02) << "columns from " << x0;
    total += white;
  }
  EXPECT_NEAR(total / (256 * 64), 0.5, 0.02);
  for (LONG y = 0; y < 64; ++y) {
    EXPECT_EQ(dst.get(0, y), 0u);
    EXPECT_EQ(dst.get(255, y), 1u);
  }
}

TEST(AlphaBlend, ConstantAndPerPixelSourceOver) {
  Bitmap src(2, 1, BMF_32BPP), dst(2, 1, BMF_24BPP);
  src.put(0, 0, 0x00000000u | 200);             // red 200, alpha ignored without AC_SRC_ALPHA
  src.put(1, 0, (128u << 24) | (64u << 8));     // premultiplied green 64 at alpha 128
  for (LONG x = 0; x < 2; ++x) dst.put(x, 0, 0xFFFFFF);
  RECTL d{0, 0, 1, 1}, s{0, 0, 1, 1};
  BLENDOBJ konst{{AC_SRC_OVER, 0, 128, 0}};
  ASSERT_TRUE(EngAlphaBlend(dst.so, src.so, nullptr, nullptr, &d, &s, &konst));
  const BYTE* p = dst.row(0);
  EXPECT_NEAR(p[0], 200 * 128 / 255.0 + 255 * 127 / 255.0, 1);
  EXPECT_NEAR(p[1], 255 * 127 / 255.0, 1);
  RECTL d2{1, 0, 2, 1}, s2{1, 0, 2, 1};
  BLENDOBJ perPixel{{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}};
  ASSERT_TRUE(EngAlphaBlend(dst.so, src.so, nullptr, nullptr, &d2, &s2, &perPixel));
  EXPECT_NEAR(p[3], 255 * 127 / 255.0, 1);
  EXPECT_NEAR(p[4], 64 + 255 * 127 / 255.0, 1);
  BLENDOBJ bad{{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}};
  Bitmap src24(1, 1, BMF_24BPP);
  EXPECT_FALSE(EngAlphaBlend(dst.so, src24.so, nullptr, nullptr, &d, &s, &bad));  // no alpha channel
}

}  // namespace
