// Path filling and stroking against an exact pixel-centre reference, cairo's
// aliased rasteriser and a Bresenham reference.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine_fixture.h"

namespace {

constexpr LONG W = 96, H = 80;

struct Mask {
  std::vector<BYTE> px = std::vector<BYTE>(W * H, 0);
  BYTE& at(LONG x, LONG y) { return px[y * W + x]; }
};

Mask FromSurface(const Bitmap& b) {
  Mask m;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) m.at(x, y) = b.get(x, y) ? 1 : 0;
  return m;
}

// Renders with cairo, aliased, into an A1 mask.
template <class Draw>
Mask Cairo(Draw draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A1, W, H);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  draw(cr);
  cairo_surface_flush(s);
  Mask m;
  const BYTE* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) {
      uint32_t word;
      std::memcpy(&word, d + y * stride + (x / 32) * 4, 4);
      m.at(x, y) = (word >> (x % 32)) & 1;  // A1 bits are in native 32-bit words
    }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return m;
}

PathPtr MakePath(const std::vector<POINTFIX>& pts, bool close) {
  PathPtr p(EngCreatePath());
  PATHOBJ_bMoveTo(p.get(), pts[0]);
  std::vector<POINTFIX> rest(pts.begin() + 1, pts.end());
  PATHOBJ_bPolyLineTo(p.get(), rest.data(), ULONG(rest.size()));
  if (close) PATHOBJ_bCloseFigure(p.get());
  return p;
}

// Exact pixel-centre reference in integers: the centre (x + 1/2, y + 1/2) is
// inside when the crossings of edges whose [top, bottom) holds its y, at or
// left of it, give an odd count (alternate) or a nonzero winding.
bool CentreInside(const std::vector<POINTFIX>& p, LONG px, LONG py, bool winding) {
  const int64_t cx = 16 * px + 8, cy = 16 * py + 8;
  int wind = 0, count = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    POINTFIX a = p[i], b = p[(i + 1) % p.size()];
    if (a.y == b.y) continue;
    int dir = 1;
    if (a.y > b.y) std::swap(a, b), dir = -1;
    if (cy < a.y || cy >= b.y) continue;
    const int64_t dy = b.y - a.y;
    if (int64_t(a.x) * dy + (cy - a.y) * int64_t(b.x - a.x) <= cx * dy) wind += dir, ++count;
  }
  return winding ? wind != 0 : (count & 1);
}

// Distance in pixels from the pixel's centre to the polygon's outline.
double CentreToOutline(const std::vector<POINTFIX>& p, LONG px, LONG py) {
  const double cx = px + 0.5, cy = py + 0.5;
  double best = 1e9;
  for (size_t i = 0; i < p.size(); ++i) {
    const double ax = p[i].x / 16.0, ay = p[i].y / 16.0;
    const double bx = p[(i + 1) % p.size()].x / 16.0, by = p[(i + 1) % p.size()].y / 16.0;
    const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
    const double t = l2 ? std::clamp(((cx - ax) * dx + (cy - ay) * dy) / l2, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(ax + t * dx - cx, ay + t * dy - cy));
  }
  return best;
}

// cairo's aliased rasteriser joins two spans of a row when the gap between
// them is at most about a pixel, so it fills pixels whose centre is outside.
bool CairoClosedGap(Mask& ours, Mask& cairo, LONG x, LONG y) {
  return cairo.at(x, y) && !ours.at(x, y) && x > 0 && x + 1 < W && ours.at(x - 1, y) && ours.at(x + 1, y);
}
// The same for a polygon: the centre lies in an outside stretch of its row
// shorter than two pixels between two crossings.
bool InShortGap(const std::vector<POINTFIX>& p, LONG px, LONG py, bool winding) {
  const double cy = py + 0.5, cx = px + 0.5;
  std::vector<std::pair<double, int>> xs;
  for (size_t i = 0; i < p.size(); ++i) {
    double ax = p[i].x / 16.0, ay = p[i].y / 16.0, bx = p[(i + 1) % p.size()].x / 16.0, by = p[(i + 1) % p.size()].y / 16.0;
    int dir = 1;
    if (ay > by) std::swap(ax, bx), std::swap(ay, by), dir = -1;
    if (ay == by || cy < ay || cy >= by) continue;
    xs.emplace_back(ax + (cy - ay) * (bx - ax) / (by - ay), dir);
  }
  std::sort(xs.begin(), xs.end());
  int wind = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    wind += winding ? xs[i].second : 1;
    const bool inside = winding ? wind != 0 : (wind & 1);
    if (!inside && xs[i].first <= cx && cx < xs[i + 1].first) return xs[i + 1].first - xs[i].first < 2;
  }
  return false;
}

// Star-shaped polygons in general position (no vertex at a half pixel) and
// self-intersecting ones, under both fill rules. The exact reference decides.
// cairo's aliased mask must agree except where its own sampling differs from
// the pixel centre: centres within 1/64 px of the outline (it samples rows at
// y + 127/256 and rounds edges to 1/256), and the short gaps it closes.
TEST(FillPath, RandomPolygonsEqualPixelCentreReferenceAndCairo) {
  std::mt19937 rng(77);
  BRUSHOBJ ink{255, nullptr, 0};
  for (int iter = 0; iter < 300; ++iter) {
    const bool winding = iter % 2, star = iter % 3 != 2;
    std::vector<POINTFIX> pts(3 + rng() % 8);
    std::vector<double> ang(pts.size());
    for (auto& a : ang) a = (rng() % 6283) / 1000.0;
    if (star) std::sort(ang.begin(), ang.end());
    for (size_t i = 0; i < pts.size(); ++i) {
      const double r = 8 + rng() % 30;
      FIX x = FIX((W / 2 + r * std::cos(ang[i])) * 16), y = FIX((H / 2 + r * std::sin(ang[i])) * 16);
      if ((x & 15) == 8) ++x;
      if ((y & 15) == 8) ++y;
      pts[i] = POINTFIX{x, y};
    }
    Bitmap dst(W, H, BMF_8BPP);
    PathPtr path = MakePath(pts, true);
    ASSERT_TRUE(EngFillPath(dst.so, path.get(), nullptr, &ink, nullptr, R2_COPYPEN | R2_COPYPEN << 8,
                            winding ? FP_WINDINGMODE : FP_ALTERNATEMODE));
    Mask want = Cairo([&](cairo_t* cr) {
      cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_move_to(cr, pts[0].x / 16.0, pts[0].y / 16.0);
      for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x / 16.0, pts[i].y / 16.0);
      cairo_close_path(cr);
      cairo_fill(cr);
    });
    Mask got = FromSurface(dst);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        ASSERT_EQ(got.at(x, y), CentreInside(pts, x, y, winding) ? 1 : 0) << "polygon " << iter << " at " << x << "," << y;
        if (got.at(x, y) == want.at(x, y) || (want.at(x, y) && InShortGap(pts, x, y, winding))) continue;
        ASSERT_LT(CentreToOutline(pts, x, y), 1.0 / 64) << "polygon " << iter << " at " << x << "," << y;
      }
  }
}

// Vertices and edges exactly on pixel centres: the top and left edges are
// inside, the bottom and right ones outside, so abutting shapes never overlap.
TEST(FillPath, CentresOnTheOutlineFollowTopLeftRule) {
  BRUSHOBJ ink{0x40, nullptr, 0};
  Bitmap dst(W, H, BMF_8BPP);
  auto fix = [](double v) { return FIX(v * 16); };
  // Two triangles sharing the diagonal, and a square beside them, abutting.
  const std::vector<std::vector<POINTFIX>> shapes = {
      {{fix(10.5), fix(10.5)}, {fix(30.5), fix(10.5)}, {fix(30.5), fix(30.5)}},
      {{fix(10.5), fix(10.5)}, {fix(30.5), fix(30.5)}, {fix(10.5), fix(30.5)}},
      {{fix(30.5), fix(10.5)}, {fix(40.5), fix(10.5)}, {fix(40.5), fix(30.5)}, {fix(30.5), fix(30.5)}}};
  for (const auto& s : shapes) {
    PathPtr path = MakePath(s, true);
    ASSERT_TRUE(EngFillPath(dst.so, path.get(), nullptr, &ink, nullptr, R2_XORPEN, FP_ALTERNATEMODE));
  }
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x)
      ASSERT_EQ(dst.get(x, y), x >= 10 && x < 40 && y >= 10 && y < 30 ? 0x40u : 0u) << x << "," << y;
}

TEST(FillPath, ClipAndMixApply) {
  Bitmap dst(W, H, BMF_8BPP);
  BRUSHOBJ ink{0x0F, nullptr, 0};
  PathPtr path = MakePath({{0, 0}, {W * 16, 0}, {W * 16, H * 16}, {0, H * 16}}, true);
  RECTL rects[2] = {{10, 10, 20, 20}, {15, 15, 30, 25}};
  ClipPtr clip(kolv::EngCreateClipRects(rects, 2));
  ASSERT_TRUE(EngFillPath(dst.so, path.get(), clip.get(), &ink, nullptr, R2_XORPEN, FP_ALTERNATEMODE));
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) {
      bool in = (x >= 10 && x < 20 && y >= 10 && y < 20) || (x >= 15 && x < 30 && y >= 15 && y < 25);
      ASSERT_EQ(dst.get(x, y), in ? 0x0Fu : 0u) << x << "," << y;  // XOR once: overlap not doubled
    }
}

// The exact line rounded half up along the minor axis, end point excluded.
std::vector<POINTL> RefLine(POINTL a, POINTL b) {
  std::vector<POINTL> out;
  const LONG dx = b.x - a.x, dy = b.y - a.y, D = std::max(std::abs(dx), std::abs(dy));
  for (LONG i = 0; i < D; ++i) {
    const double t = double(i) / D;
    (void)t;
    // floor(i d / D + 1/2) in integers
    auto rnd = [&](LONG d) { int64_t n = 2 * int64_t(i) * d + D; return LONG(n >= 0 ? n / (2 * D) : -((-n + 2 * D - 1) / (2 * D))); };
    out.push_back({a.x + rnd(dx), a.y + rnd(dy)});
  }
  return out;
}

TEST(StrokePath, CosmeticLinesEqualBresenham) {
  std::mt19937 rng(5);
  BRUSHOBJ ink{1, nullptr, 0};
  for (int iter = 0; iter < 300; ++iter) {
    POINTL a{LONG(rng() % W), LONG(rng() % H)}, b{LONG(rng() % W), LONG(rng() % H)};
    Bitmap dst(W, H, BMF_1BPP);
    PathPtr path = MakePath({{a.x * 16, a.y * 16}, {b.x * 16, b.y * 16}}, false);
    ASSERT_TRUE(EngStrokePath(dst.so, path.get(), nullptr, nullptr, &ink, nullptr, nullptr, R2_COPYPEN));
    Mask want;
    for (POINTL p : RefLine(a, b)) want.at(p.x, p.y) = 1;
    Mask got = FromSurface(dst);
    ASSERT_EQ(got.px, want.px) << a.x << "," << a.y << " -> " << b.x << "," << b.y;
  }
}

TEST(StrokePath, AlternateStyleLightsEveryOtherPixel) {
  Bitmap dst(W, H, BMF_8BPP);
  BRUSHOBJ ink{200, nullptr, 0};
  LINEATTRS la{LA_ALTERNATE, JOIN_ROUND, ENDCAP_ROUND, {}, 0, 0, nullptr, {}};
  PathPtr path = MakePath({{16, 16 * 5}, {16 * 41, 16 * 5}}, false);
  ASSERT_TRUE(EngStrokePath(dst.so, path.get(), nullptr, nullptr, &ink, nullptr, &la, R2_COPYPEN | R2_NOP << 8));
  for (LONG x = 1; x < 41; ++x) EXPECT_EQ(dst.get(x, 5), (x - 1) % 2 ? 0u : 200u) << x;
}

// Every pixel where the two masks differ has a pixel of the other mask's
// value within one pixel in the first. One-pixel gaps that cairo closes are
// its rasteriser's, not a geometric difference.
int FarDifferences(Mask& a, Mask& b, bool aIsCairo = false) {
  int far = 0;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      if (aIsCairo && CairoClosedGap(b, a, x, y)) continue;
      bool near = false;
      for (LONG j = -1; j <= 1 && !near; ++j)
        for (LONG i = -1; i <= 1 && !near; ++i) {
          LONG u = x + i, v = y + j;
          near = u >= 0 && v >= 0 && u < W && v < H && a.at(u, v) == b.at(x, y);
        }
      far += !near;
    }
  return far;
}

TEST(StrokePath, WideLinesStayWithinOnePixelOfCairo) {
  std::mt19937 rng(11);
  BRUSHOBJ ink{255, nullptr, 0};
  const ULONG joins[] = {JOIN_ROUND, JOIN_BEVEL, JOIN_MITER};
  const ULONG caps[] = {ENDCAP_ROUND, ENDCAP_SQUARE, ENDCAP_BUTT};
  const cairo_line_join_t cj[] = {CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_MITER};
  const cairo_line_cap_t cc[] = {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_BUTT};
  for (int iter = 0; iter < 90; ++iter) {
    const int j = iter % 3, c = (iter / 3) % 3;
    const bool closed = iter % 7 == 0;
    const float width = 2.0f + float(rng() % 80) / 10;
    std::vector<POINTFIX> pts(2 + rng() % 4);
    for (auto& p : pts) p = POINTFIX{FIX(160 + rng() % ((W - 20) * 16)), FIX(160 + rng() % ((H - 20) * 16))};
    Bitmap dst(W, H, BMF_8BPP);
    PathPtr path = MakePath(pts, closed);
    LINEATTRS la{LA_GEOMETRIC, joins[j], caps[c], {}, 10.0f, 0, nullptr, {}};
    la.elWidth.e = width;
    ASSERT_TRUE(EngStrokePath(dst.so, path.get(), nullptr, nullptr, &ink, nullptr, &la, R2_COPYPEN));
    Mask want = Cairo([&](cairo_t* cr) {
      cairo_set_line_width(cr, width);
      cairo_set_line_join(cr, cj[j]);
      cairo_set_line_cap(cr, cc[c]);
      cairo_set_miter_limit(cr, 10.0);
      cairo_move_to(cr, pts[0].x / 16.0, pts[0].y / 16.0);
      for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x / 16.0, pts[i].y / 16.0);
      if (closed) cairo_close_path(cr);
      cairo_stroke(cr);
    });
    Mask got = FromSurface(dst);
    ASSERT_EQ(FarDifferences(got, want), 0) << "stroke " << iter;
    ASSERT_EQ(FarDifferences(want, got, true), 0) << "stroke " << iter;
  }
}

TEST(Path, BeziersFlattenInsideTheirHullAndBoundsCoverPoints) {
  PathPtr p(EngCreatePath());
  PATHOBJ_bMoveTo(p.get(), POINTFIX{16 * 10, 16 * 60});
  POINTFIX bez[3] = {{16 * 20, 16 * 5}, {16 * 70, 16 * 5}, {16 * 80, 16 * 60}};
  ASSERT_TRUE(PATHOBJ_bPolyBezierTo(p.get(), bez, 3));
  EXPECT_FALSE(PATHOBJ_bPolyBezierTo(p.get(), bez, 2));  // Beziers come in threes
  PATHOBJ_bCloseFigure(p.get());
  EXPECT_TRUE(p->fl & PO_BEZIERS);
  RECTFX b;
  PATHOBJ_vGetBounds(p.get(), &b);
  EXPECT_EQ(b.xLeft, 16 * 10);
  EXPECT_EQ(b.yTop, 16 * 5);
  EXPECT_EQ(b.xRight, 16 * 80);
  EXPECT_EQ(b.yBottom, 16 * 60);
  // Records: the start point, then the Bezier run closing the figure.
  PATHOBJ_vEnumStart(p.get());
  PATHDATA pd;
  EXPECT_TRUE(PATHOBJ_bEnum(p.get(), &pd));
  EXPECT_EQ(pd.count, 1u);
  EXPECT_TRUE(pd.flags & PD_BEGINSUBPATH);
  EXPECT_FALSE(PATHOBJ_bEnum(p.get(), &pd));
  EXPECT_EQ(pd.count, 3u);
  EXPECT_TRUE((pd.flags & PD_BEZIERS) && (pd.flags & PD_CLOSEFIGURE));
  Bitmap dst(W, H, BMF_8BPP);
  BRUSHOBJ ink{255, nullptr, 0};
  ASSERT_TRUE(EngFillPath(dst.so, p.get(), nullptr, &ink, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
  Mask want = Cairo([&](cairo_t* cr) {
    cairo_move_to(cr, 10, 60);
    cairo_curve_to(cr, 20, 5, 70, 5, 80, 60);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
  Mask got = FromSurface(dst);
  EXPECT_EQ(FarDifferences(got, want), 0);
  EXPECT_EQ(FarDifferences(want, got), 0);
}

}  // namespace
