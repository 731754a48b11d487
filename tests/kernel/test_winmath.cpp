// MulDiv rounding and failure cases, and rectangle arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "winmath.h"

namespace {

TEST(MulDiv, RoundsHalfAwayFromZeroAndFailsWithMinusOne) {
  struct Case {
    int a, b, c, want;
  };
  const Case cases[] = {
      {5, 1, 2, 3},      {-5, 1, 2, -3},   {5, -1, 2, -3},  {5, 1, -2, -3},   {-5, -1, -2, -3},
      {7, 1, 2, 4},      {3, 1, 4, 1},     {1, 1, 4, 0},    {1, 1, 3, 0},     {2, 1, 3, 1},
      {-2, 1, 3, -1},    {-1, 1, 3, 0},    {0, 100, 7, 0},  {100, 200, 254, 79},  // 0.1 mm to dots: 78.74
      {127, 200, 254, 100},                                                       // exactly 100
      // The product needs 64 bits.
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
      {INT_MIN, 1, 1, INT_MIN},
      {INT_MIN, -1, 2, 1073741824},
      {65536, 65536, 65536, 65536},
      {1000000, 1000000, 1000, 1000000000},
      // Failures: a zero divisor, or a result outside 32 bits.
      {1, 1, 0, -1},
      {0, 0, 0, -1},
      {INT_MAX, 2, 1, -1},
      {INT_MIN, -1, 1, -1},
      {INT_MIN, 2, 1, -1},
      {65536, 65536, 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << " * " << c.b << " / " << c.c;
  }
}

// Rounding half away from zero written independently, with 128-bit numbers:
// sign * floor((2|n| + |d|) / 2|d|).
int Reference(int a, int b, int c) {
  if (c == 0) return -1;
  __int128 n = static_cast<__int128>(a) * b;
  __int128 d = c;
  bool negative = (n < 0) != (d < 0);
  if (n < 0) n = -n;
  if (d < 0) d = -d;
  __int128 q = (2 * n + d) / (2 * d);
  if (negative) q = -q;
  return q < INT_MIN || q > INT_MAX ? -1 : static_cast<int>(q);
}

TEST(MulDiv, AgreesWithAnIndependentReference) {
  std::mt19937 random(20240317);
  std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> small(-3000, 3000);
  for (int i = 0; i < 200000; ++i) {
    int a = i % 2 ? any(random) : small(random);
    int b = i % 3 ? small(random) : any(random);
    int c = i % 5 ? small(random) : any(random);
    ASSERT_EQ(MulDiv(a, b, c), Reference(a, b, c)) << a << " * " << b << " / " << c;
  }
}

bool Same(const RECT& r, LONG l, LONG t, LONG rr, LONG b) {
  return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

TEST(Rect, IntersectAndUnion) {
  struct Case {
    RECT a, b;
    BOOL intersects;
    RECT intersection;
    BOOL unionOk;
    RECT unionRect;
  };
  const RECT none{0, 0, 0, 0};
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, TRUE, {5, 5, 10, 10}, TRUE, {0, 0, 20, 20}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, TRUE, {2, 3, 4, 5}, TRUE, {0, 0, 10, 10}},
      // Touching edges do not overlap: right and bottom are exclusive.
      {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, none, TRUE, {0, 0, 20, 10}},
      {{0, 0, 10, 10}, {0, 10, 10, 20}, FALSE, none, TRUE, {0, 0, 10, 20}},
      {{-5, -5, -1, -1}, {1, 1, 5, 5}, FALSE, none, TRUE, {-5, -5, 5, 5}},
      // An empty source is ignored by the union and voids the intersection.
      {{3, 3, 3, 9}, {0, 0, 10, 10}, FALSE, none, TRUE, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, {20, 20, 10, 10}, FALSE, none, TRUE, {0, 0, 10, 10}},
      {{5, 5, 5, 5}, {7, 7, 1, 1}, FALSE, none, FALSE, none},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    RECT out{99, 99, 99, 99};
    EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), c.intersects) << i;
    EXPECT_TRUE(EqualRect(&out, &c.intersection)) << i;
    out = RECT{99, 99, 99, 99};
    EXPECT_EQ(UnionRect(&out, &c.a, &c.b), c.unionOk) << i;
    EXPECT_TRUE(EqualRect(&out, &c.unionRect)) << i;
    // Both are symmetric.
    EXPECT_EQ(IntersectRect(&out, &c.b, &c.a), c.intersects) << i;
    EXPECT_EQ(UnionRect(&out, &c.b, &c.a), c.unionOk) << i;
  }
  // The destination may be one of the sources.
  RECT r{0, 0, 4, 4};
  const RECT other{2, 2, 8, 8};
  EXPECT_TRUE(UnionRect(&r, &r, &other));
  EXPECT_TRUE(Same(r, 0, 0, 8, 8));
  EXPECT_TRUE(IntersectRect(&r, &other, &r));
  EXPECT_TRUE(Same(r, 2, 2, 8, 8));
}

TEST(Rect, SmallHelpers) {
  RECT r;
  ASSERT_TRUE(SetRect(&r, 1, 2, 11, 22));
  EXPECT_FALSE(IsRectEmpty(&r));
  EXPECT_TRUE(PtInRect(&r, POINT{1, 2}));
  EXPECT_TRUE(PtInRect(&r, POINT{10, 21}));
  EXPECT_FALSE(PtInRect(&r, POINT{11, 5}));
  EXPECT_FALSE(PtInRect(&r, POINT{5, 22}));
  EXPECT_FALSE(PtInRect(&r, POINT{0, 5}));
  ASSERT_TRUE(OffsetRect(&r, -1, 3));
  EXPECT_TRUE(Same(r, 0, 5, 10, 25));
  ASSERT_TRUE(InflateRect(&r, 2, -3));
  EXPECT_TRUE(Same(r, -2, 8, 12, 22));
  RECT copy;
  ASSERT_TRUE(CopyRect(&copy, &r));
  EXPECT_TRUE(EqualRect(&copy, &r));
  ASSERT_TRUE(SetRectEmpty(&copy));
  EXPECT_TRUE(IsRectEmpty(&copy));
  EXPECT_FALSE(EqualRect(&copy, &r));
  // Inverted rectangles are empty.
  SetRect(&r, 10, 0, 0, 10);
  EXPECT_TRUE(IsRectEmpty(&r));
  // Coordinates wrap around at 32 bits instead of overflowing.
  SetRect(&r, INT_MAX - 1, 0, INT_MAX, 1);
  ASSERT_TRUE(OffsetRect(&r, 2, 0));
  EXPECT_EQ(r.left, INT_MIN);
  // NULL pointers are refused, and a NULL rectangle has no area.
  EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
  EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
  EXPECT_FALSE(InflateRect(nullptr, 1, 1));
  EXPECT_FALSE(CopyRect(&r, nullptr));
  EXPECT_FALSE(EqualRect(&r, nullptr));
  EXPECT_FALSE(PtInRect(nullptr, POINT{0, 0}));
  EXPECT_TRUE(IsRectEmpty(nullptr));
  EXPECT_FALSE(IntersectRect(&r, nullptr, &r));
  EXPECT_FALSE(UnionRect(nullptr, &r, &r));
}

}  // namespace
