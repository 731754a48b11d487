// Surfaces, run-length sources, palettes and clip objects, checked against
// the bitmap layout rules and the RLE encoding written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine_fixture.h"

namespace {

struct Layout {
  ULONG fmt;
  int bpp;
};

TEST(Surface, LayoutOfEveryFormatTopDownAndBottomUp) {
  const Layout formats[] = {{BMF_1BPP, 1}, {BMF_4BPP, 4}, {BMF_8BPP, 8}, {BMF_16BPP, 16}, {BMF_24BPP, 24}, {BMF_32BPP, 32}};
  const LONG cx = 13, cy = 5;
  for (const Layout& f : formats)
    for (FLONG fl : {FLONG(BMF_TOPDOWN), FLONG(0)}) {
      Bitmap b(cx, cy, f.fmt, fl);
      ASSERT_TRUE(b.so) << f.bpp;
      const LONG stride = (f.bpp * cx + 31) / 32 * 4;  // rows are DWORD aligned
      EXPECT_EQ(b.so->cjBits, ULONG(stride * cy));
      EXPECT_EQ(b.so->iBitmapFormat, f.fmt);
      EXPECT_EQ(b.so->iType, STYPE_BITMAP);
      EXPECT_EQ(b.so->sizlBitmap.cx, cx);
      BYTE* bits = static_cast<BYTE*>(b.so->pvBits);
      if (fl & BMF_TOPDOWN) {
        EXPECT_EQ(b.so->lDelta, stride);
        EXPECT_EQ(b.so->pvScan0, bits);
      } else {
        EXPECT_EQ(b.so->lDelta, -stride);  // row 0 is the last in memory
        EXPECT_EQ(b.so->pvScan0, bits + (cy - 1) * stride);
      }
      EXPECT_TRUE(std::all_of(bits, bits + b.so->cjBits, [](BYTE v) { return v == 0; }));
    }
}

TEST(Surface, CallersMemoryAndStride) {
  std::vector<BYTE> mem(40 * 4, 0x55);
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{10, 4}, 40, BMF_24BPP, BMF_TOPDOWN, mem.data()));
  ASSERT_TRUE(h);
  SURFOBJ* so = EngLockSurface(h);
  ASSERT_TRUE(so);
  EXPECT_EQ(so->pvBits, mem.data());
  EXPECT_EQ(so->lDelta, 40);
  RECTL r{2, 1, 4, 3};
  ASSERT_TRUE(EngEraseSurface(so, &r, 0x0000FF));  // red: bytes red, green, blue
  EXPECT_EQ(mem[40 + 6], 0xFF);
  EXPECT_EQ(mem[40 + 7], 0x00);
  EXPECT_EQ(mem[40 + 8], 0x00);
  EXPECT_EQ(mem[40 + 5], 0x55);  // outside the rectangle: untouched
  EXPECT_EQ(mem[3 * 40 + 6], 0x55);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(h));
  EXPECT_EQ(mem[40 + 6], 0xFF);  // the caller's memory outlives the surface

  // Caller's rows shorter than the width: refused. Without bits the engine
  // picks a stride that fits; the user-memory and no-zero flags allocate too.
  EXPECT_EQ(EngCreateBitmap(SIZEL{10, 4}, 20, BMF_24BPP, 0, mem.data()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  Bitmap own(10, 4, BMF_24BPP, BMF_TOPDOWN | BMF_NOZEROINIT | BMF_USERMEM, 32);
  ASSERT_TRUE(own.so);
  EXPECT_EQ(own.so->lDelta, 32);
  std::memset(own.so->pvBits, 0xFF, own.so->cjBits);  // all of it is ours to write
  EXPECT_EQ(own.get(9, 3), 0xFFFFFFu);
}

TEST(Surface, BadArgumentsAndStaleHandles) {
  EXPECT_EQ(EngCreateBitmap(SIZEL{0, 4}, 0, BMF_8BPP, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap(SIZEL{4, -1}, 0, BMF_8BPP, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap(SIZEL{4, 4}, 0, 99, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap(SIZEL{4, 4}, 0, BMF_8RLE, 0, nullptr), nullptr);  // RLE needs its data
  EXPECT_EQ(EngCreateBitmap(SIZEL{0x7FFFFFFF, 0x7FFFFFFF}, 0, BMF_32BPP, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));

  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{8, 8}, 0, BMF_1BPP, 0, nullptr));
  ASSERT_TRUE(h);
  EXPECT_FALSE(EngAssociateSurface(h, nullptr, 0x80000000u));  // unknown hook bit
  EXPECT_TRUE(EngAssociateSurface(h, reinterpret_cast<HDEV>(0x1234), HOOK_BITBLT));
  EXPECT_TRUE(EngMarkBandingSurface(h));
  SURFOBJ* so = EngLockSurface(h);
  ASSERT_TRUE(so);
  EXPECT_EQ(so->hdev, reinterpret_cast<HDEV>(0x1234));
  EXPECT_EQ(so->hsurf, h);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(h));
  EXPECT_FALSE(EngDeleteSurface(h));
  EXPECT_EQ(EngLockSurface(h), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(EngAssociateSurface(h, nullptr, 0));
  EXPECT_FALSE(EngMarkBandingSurface(h));
}

// A caller that halves its band height until a bitmap can be made.
TEST(Surface, SizeLimitFailsCreationUntilTheBandFits) {
  kolv::EngSetBitmapLimit(64 * 1024);
  LONG cy = 1000, tries = 0;
  HBITMAP hb = nullptr;
  for (; cy > 0 && !hb; cy /= 2, ++tries) {
    hb = EngCreateBitmap(SIZEL{576, cy}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);  // 1728 bytes a row
    if (!hb) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    }
  }
  kolv::EngSetBitmapLimit(0);
  ASSERT_TRUE(hb);
  EXPECT_EQ(tries, 6);  // 1000, 500, 250, 125 and 62 rows fail; 31 fit
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hb));
  EXPECT_EQ(so->sizlBitmap.cy, 31);
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(hb));
  HBITMAP big = EngCreateBitmap(SIZEL{576, 1000}, 0, BMF_24BPP, 0, nullptr);  // no limit again
  EXPECT_TRUE(big);
  EngDeleteSurface(reinterpret_cast<HSURF>(big));
}

// Run-length sources decoded through a copy into a plain surface. The
// streams follow the bitmap-file encoding: (count, value) runs; escapes
// 0,0 end of line, 0,1 end of bitmap, 0,2,dx,dy delta, 0,n absolute runs
// padded to a 16-bit boundary; rows bottom-up unless the bitmap is top-down.
struct RleCase {
  const char* name;
  ULONG fmt;
  FLONG fl;
  std::vector<BYTE> data;
  std::vector<const char*> rows;  // expected indexes, top row first; '.' never written (0)
};

TEST(Surface, RunLengthSourcesDecode) {
  const std::vector<RleCase> cases = {
      {"rle8 bottom-up",
       BMF_8RLE,
       0,
       {3, 1, 2, 2, 0, 0,            // bottom row: 1 1 1 2 2
        0, 3, 4, 5, 6, 0, 1, 7, 0, 0,  // absolute 4 5 6 (padded), then 7
        0, 2, 2, 0, 1, 3, 0, 1},     // delta two right, a 3, end of bitmap
       {"..3..", "4567.", "11122"}},
      {"rle8 top-down, runs cut at the edge",
       BMF_8RLE,
       BMF_TOPDOWN,
       {9, 5, 0, 0, 0, 2, 1, 1, 2, 8, 0, 1},  // a run longer than the row; delta
       {"55555", ".....", ".88.."}},
      {"rle4 bottom-up",
       BMF_4RLE,
       0,
       {5, 0x12, 0, 0,                 // 1 2 1 2 1
        0, 3, 0xAB, 0xC0, 0, 0,        // absolute A B C
        0, 2, 4, 0, 1, 0xF0, 0, 1},    // delta to the last column, an F
       {"....F", "ABC..", "12121"}},
      {"truncated stream",
       BMF_8RLE,
       0,
       {2, 9, 0, 4, 1, 2},  // an absolute run that is cut off: decoding stops
       {".....", ".....", "99..."}},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> data = c.data;
    HSURF h = reinterpret_cast<HSURF>(
        EngCreateBitmap(SIZEL{5, 3}, LONG(data.size()), c.fmt, c.fl, data.data()));
    ASSERT_TRUE(h);
    SURFOBJ* src = EngLockSurface(h);
    Bitmap dst(5, 3, c.fmt == BMF_4RLE ? BMF_4BPP : BMF_8BPP);  // same depth: indexes copy as they are
    std::memset(dst.so->pvBits, 0xEE, dst.so->cjBits);
    RECTL r{0, 0, 5, 3};
    POINTL p{0, 0};
    ASSERT_TRUE(EngCopyBits(dst.so, src, nullptr, nullptr, &r, &p));
    for (LONG y = 0; y < 3; ++y)
      for (LONG x = 0; x < 5; ++x) {
        const char ch = c.rows[y][x];
        const ULONG want = ch == '.' ? 0 : ch <= '9' ? ULONG(ch - '0') : ULONG(ch - 'A' + 10);
        EXPECT_EQ(dst.get(x, y), want) << x << "," << y;
      }
    EngUnlockSurface(src);
    EngDeleteSurface(h);
  }
}

TEST(Palette, IndexedSourceThroughTranslationOntoEveryTarget) {
  ULONG colors[4] = {0x000000, 0xFFFFFF, 0x0000FF, 0x808080};  // black, white, red, gray
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 4, colors, 0, 0, 0);
  ASSERT_TRUE(pal);
  XLATEOBJ* xlo = kolv::EngCreateXlate(pal, nullptr);
  ASSERT_TRUE(xlo);
  EXPECT_TRUE(xlo->flXlate & XO_TABLE);
  EXPECT_EQ(XLATEOBJ_cGetPalette(xlo, XO_SRCPALETTE, 0, nullptr), 4u);
  ULONG got[4] = {};
  EXPECT_EQ(XLATEOBJ_cGetPalette(xlo, XO_SRCPALETTE, 4, got), 4u);
  EXPECT_TRUE(std::equal(got, got + 4, colors));
  EXPECT_TRUE(EngDeletePalette(pal));  // the translation keeps its own copy
  EXPECT_FALSE(EngDeletePalette(pal));

  Bitmap src(4, 1, BMF_8BPP);
  for (LONG x = 0; x < 4; ++x) src.put(x, 0, ULONG(x));
  struct Want {
    ULONG fmt;
    ULONG px[4];
  };
  // 24 bits: bytes red, green, blue; 8 bits: (5R + 9G + 2B) / 16; 1 bit:
  // white only for pure white.
  const Want wants[] = {{BMF_24BPP, {0x000000, 0xFFFFFF, 0x0000FF, 0x808080}},
                        {BMF_8BPP, {0, 255, 5 * 255 / 16, 128}},
                        {BMF_1BPP, {0, 1, 0, 0}}};
  for (const Want& w : wants) {
    Bitmap dst(4, 1, w.fmt);
    RECTL r{0, 0, 4, 1};
    POINTL p{0, 0};
    ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, xlo, &r, &p));
    for (LONG x = 0; x < 4; ++x) EXPECT_EQ(dst.get(x, 0), w.px[x]) << w.fmt << " " << x;
  }
  kolv::EngDeleteXlate(xlo);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, colors, 0, 0, 0), nullptr);
  EXPECT_EQ(EngCreatePalette(0x4000, 0, nullptr, 0, 0, 0), nullptr);
}

// Enumerates a clip object completely with room for `room` rectangles per
// call, keeping the rectangles of the call that answers FALSE too.
std::vector<RECTL> EnumAll(CLIPOBJ* co, ULONG room, ULONG dir, std::vector<ULONG>* batches = nullptr) {
  std::vector<ULONG> buf(1 + 4 * room);
  std::vector<RECTL> out;
  CLIPOBJ_cEnumStart(co, FALSE, CT_RECTANGLES, dir, 0);
  BOOL more;
  int guard = 0;
  do {
    more = CLIPOBJ_bEnum(co, ULONG(buf.size() * sizeof(ULONG)), buf.data());
    auto* er = reinterpret_cast<ENUMRECTS*>(buf.data());
    EXPECT_LE(er->c, room);
    if (batches) batches->push_back(er->c);
    for (ULONG i = 0; i < er->c; ++i) out.push_back(er->arcl[i]);
  } while (more && ++guard < 1000);
  return out;
}

TEST(Clip, ComplexRegionEnumeratesDisjointRectanglesInBatches) {
  const RECTL in[] = {{10, 10, 40, 20}, {30, 15, 60, 35}, {5, 30, 20, 50}, {50, 40, 55, 45}, {12, 12, 14, 14}};
  ClipPtr clip(kolv::EngCreateClipRects(in, 5));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->iDComplexity, DC_COMPLEX);
  EXPECT_EQ(clip->rclBounds.left, 5);
  EXPECT_EQ(clip->rclBounds.top, 10);
  EXPECT_EQ(clip->rclBounds.right, 60);
  EXPECT_EQ(clip->rclBounds.bottom, 50);
  const ULONG count = CLIPOBJ_cEnumStart(clip.get(), FALSE, CT_RECTANGLES, CD_ANY, 0);
  ASSERT_GT(count, 2u);
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip.get(), FALSE, CT_RECTANGLES, CD_ANY, count - 1), 0xFFFFFFFFu);  // over the limit

  // One rectangle a call (the graphics driver's 20-byte buffer), and three.
  std::vector<ULONG> batches;
  std::vector<RECTL> one = EnumAll(clip.get(), 1, CD_ANY), three = EnumAll(clip.get(), 3, CD_ANY, &batches);
  EXPECT_EQ(one.size(), count);
  ASSERT_EQ(three.size(), count);
  for (size_t i = 0; i + 1 < batches.size(); ++i) EXPECT_EQ(batches[i], 3u);
  EXPECT_GT(batches.back(), 0u);  // the FALSE answer carries the last rectangles
  // The rectangles cover exactly the union, each pixel once.
  std::vector<int> cover(70 * 60, 0);
  for (const RECTL& r : one)
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) ++cover[y * 70 + x];
  for (LONG y = 0; y < 60; ++y)
    for (LONG x = 0; x < 70; ++x) {
      bool inside = false;
      for (const RECTL& r : in) inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      ASSERT_EQ(cover[y * 70 + x], inside ? 1 : 0) << x << "," << y;
    }
  // Directions: rows bottom to top and right to left.
  std::vector<RECTL> up = EnumAll(clip.get(), 2, CD_LEFTUP);
  ASSERT_EQ(up.size(), count);
  for (size_t i = 1; i < up.size(); ++i) {
    EXPECT_GE(up[i - 1].top, up[i].top);
    if (up[i - 1].top == up[i].top) {
      EXPECT_GT(up[i - 1].left, up[i].left);
    }
  }
  // A buffer without room for one rectangle is refused.
  ULONG small[2];
  EXPECT_FALSE(CLIPOBJ_bEnum(clip.get(), sizeof small, small));
}

TEST(Clip, SingleRectangleEmptyAndTrivialRegions) {
  RECTL r{3, 4, 9, 7};
  ClipPtr rect(kolv::EngCreateClipRects(&r, 1));
  EXPECT_EQ(rect->iDComplexity, DC_RECT);
  std::vector<RECTL> got = EnumAll(rect.get(), 1, CD_RIGHTDOWN);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].left, 3);
  EXPECT_EQ(got[0].bottom, 7);
  ClipPtr none(kolv::EngCreateClipRects(nullptr, 0));
  EXPECT_EQ(none->iDComplexity, DC_RECT);
  ClipPtr trivial(kolv::EngCreateClipTrivial());
  EXPECT_EQ(trivial->iDComplexity, DC_TRIVIAL);

  Bitmap dst(12, 10, BMF_8BPP);
  RECTL all{0, 0, 12, 10};
  BRUSHOBJ ink{9, nullptr, 0};
  ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, none.get(), nullptr, &all, nullptr, nullptr, &ink, nullptr, 0xF0F0));
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 12; ++x) ASSERT_EQ(dst.get(x, y), 0u);  // nothing visible
  ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, trivial.get(), nullptr, &all, nullptr, nullptr, &ink, nullptr, 0xF0F0));
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 12; ++x) ASSERT_EQ(dst.get(x, y), 9u);
}

// The clip record a driver builds on the stack (no engine object behind it).
TEST(Clip, BareRectangleFromADriverClipsEveryCall) {
  CLIPOBJ bare{0, RECTL{2, 3, 7, 6}, DC_RECT, FC_RECT, TC_RECTANGLES, OC_BANK_CLIP};
  auto inBare = [](LONG x, LONG y) { return x >= 2 && x < 7 && y >= 3 && y < 6; };
  RECTL all{0, 0, 10, 8};
  Bitmap a(10, 8, BMF_8BPP), s(10, 8, BMF_8BPP);
  std::memset(s.so->pvBits, 0x77, s.so->cjBits);
  POINTL p0{0, 0};
  ASSERT_TRUE(EngCopyBits(a.so, s.so, &bare, nullptr, &all, &p0));
  Bitmap b(10, 8, BMF_8BPP);
  RECTL src{0, 0, 5, 4};
  ASSERT_TRUE(EngStretchBlt(b.so, s.so, nullptr, &bare, nullptr, nullptr, &p0, &all, &src, nullptr, COLORONCOLOR));
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 10; ++x) {
      ASSERT_EQ(a.get(x, y), inBare(x, y) ? 0x77u : 0u) << x << "," << y;
      ASSERT_EQ(b.get(x, y), inBare(x, y) ? 0x77u : 0u) << x << "," << y;
    }
  // A complex region the engine did not make cannot be enumerated: refused.
  CLIPOBJ complex = bare;
  complex.iDComplexity = DC_COMPLEX;
  EXPECT_FALSE(EngCopyBits(a.so, s.so, &complex, nullptr, &all, &p0));
}

}  // namespace
