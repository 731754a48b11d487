// The engine's clipping rules, case by case, with expectations worked out by
// hand from the rules (insets for copies, pixel centres for stretches).
#include <gtest/gtest.h>

#include <cstdint>

#include "raster_engine.h"

namespace {

bool Same(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ClipRect, Cases) {
  const RECTL clip{2, 1, 5, 10}, far{100, 100, 200, 200};
  struct C {
    LONG x, y, w, h, W, H;
    const RECTL* clip;
    BOOL ok;
    RECTL want;
  } cases[] = {
      {-3, -2, 10, 5, 8, 8, nullptr, TRUE, {0, 0, 7, 3}},
      {-3, -2, 10, 5, 8, 8, &clip, TRUE, {2, 1, 5, 3}},
      {8, 0, 4, 4, 8, 8, nullptr, FALSE, {}},
      {0, 0, 0, 4, 8, 8, nullptr, FALSE, {}},
      {0, 0, 4, 4, 8, 8, &far, FALSE, {}},
      {INT32_MAX - 10, 0, 1000, 4, 100, 8, nullptr, FALSE, {}},  // x + w must not wrap
      {-5, -5, 3, 3, 8, 8, nullptr, FALSE, {}},
  };
  for (const C& c : cases) {
    RECTL r{};
    ASSERT_EQ(ClipRect(&r, c.x, c.y, c.w, c.h, c.W, c.H, c.clip), c.ok) << c.x << "," << c.y;
    if (c.ok) {
      EXPECT_TRUE(Same(r, c.want)) << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    }
  }
}

TEST(ClipCopyRects, LargerInsetOnEachSide) {
  const RECTL clip{0, 1, 10, 2};
  struct C {
    LONG dx, dy, sx, sy, w, h;
    SIZEL dstSize, srcSize;
    const RECTL* clip;
    BOOL ok;
    RECTL wantDst, wantSrc;
  } cases[] = {
      {-2, 0, 0, 0, 5, 3, {10, 10}, {5, 3}, nullptr, TRUE, {0, 0, 3, 3}, {2, 0, 5, 3}},
      {0, 0, -1, 0, 4, 3, {10, 10}, {3, 3}, nullptr, TRUE, {1, 0, 4, 3}, {0, 0, 3, 3}},
      {0, 0, 2, 0, 4, 3, {10, 10}, {4, 3}, nullptr, TRUE, {0, 0, 2, 3}, {2, 0, 4, 3}},
      {0, 0, 0, 0, 4, 3, {10, 10}, {4, 3}, &clip, TRUE, {0, 1, 4, 2}, {0, 1, 4, 2}},
      {0, 0, 5, 0, 4, 3, {10, 10}, {4, 3}, nullptr, FALSE, {}, {}},
      {0, 0, -3, 0, 4, 3, {2, 10}, {4, 3}, nullptr, FALSE, {}, {}},  // visible parts do not meet
      {0, 0, 0, 0, 32768, 3, {10, 10}, {4, 3}, nullptr, FALSE, {}, {}},
  };
  for (const C& c : cases) {
    RECTL d{}, s{};
    ASSERT_EQ(ClipCopyRects(&d, &s, c.dx, c.dy, c.sx, c.sy, c.w, c.h, c.dstSize, c.srcSize, c.clip), c.ok)
        << c.dx << "," << c.sx;
    if (!c.ok) continue;
    EXPECT_TRUE(Same(d, c.wantDst)) << d.left << " " << d.top << " " << d.right << " " << d.bottom;
    EXPECT_TRUE(Same(s, c.wantSrc)) << s.left << " " << s.top << " " << s.right << " " << s.bottom;
  }
}

TEST(ClipStretchRects, PixelCentreMapping) {
  struct C {
    LONG dx, dw, sx, sw, SW;
    BOOL ok;
    LONG dl, dr, sl, sr;
  } cases[] = {
      {0, 2, 0, 4, 4, TRUE, 0, 2, 1, 4},      // 4 -> 2 takes columns 1 and 3
      {-2, 4, 0, 2, 2, TRUE, 0, 2, 1, 2},     // left of the bitmap: only the visible half
      {0, 4, -1, 4, 2, TRUE, 1, 3, 0, 2},     // source starts left of its bitmap
      {0, 4, 5, 4, 4, FALSE, 0, 0, 0, 0},     // nothing maps inside the source
      {0, 8, 0, 3, 3, TRUE, 0, 8, 0, 3},
      {0, 32767, 0, 32767, 32767, TRUE, 0, 10, 0, 10},
      {0, 65536, 0, 2, 2, FALSE, 0, 0, 0, 0},  // once wrapped to 0 and divided by it
      {0, 32768, 0, 2, 2, FALSE, 0, 0, 0, 0},
      {0, 4, 0, 0, 2, FALSE, 0, 0, 0, 0},
  };
  for (const C& c : cases) {
    RECTL d{}, s{};
    // Columns on the x axis; rows as a plain 1:1 band of 3.
    ASSERT_EQ(ClipStretchRects(&d, &s, c.dx, 0, c.dw, 3, SIZEL{10, 10}, c.sx, 0, c.sw, 3, c.SW, 3, nullptr), c.ok)
        << c.dx << " " << c.dw << " " << c.sx << " " << c.sw;
    if (!c.ok) continue;
    EXPECT_EQ(d.left, c.dl);
    EXPECT_EQ(d.right, c.dr);
    EXPECT_EQ(s.left, c.sl);
    EXPECT_EQ(s.right, c.sr);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.bottom, 3);
  }
}

TEST(ClipStretchRects, RowsFollowTheSameRule) {
  RECTL d{}, s{};
  // 2 source rows stretched over 6, the first 2 above the bitmap: rows 2..5 remain.
  ASSERT_TRUE(ClipStretchRects(&d, &s, 0, -2, 3, 6, SIZEL{3, 10}, 0, 0, 3, 2, 3, 2, nullptr));
  EXPECT_EQ(d.top, 0);
  EXPECT_EQ(d.bottom, 4);
  EXPECT_EQ(s.top, 0);  // row 0 of the clip: (2 * 2 + 1) * 2 / 12 = 0
  EXPECT_EQ(s.bottom, 2);
}

}  // namespace
