// Polygon filling: scan conversion at pixel centres with the alternate and
// winding rules, and EngFillPath.
#include <algorithm>
#include <cmath>

#include "engine.h"

namespace kolv::eng {
namespace {
struct Crossing {
  LONG x;  // first pixel whose centre is at or right of the edge
  int dir;
};

// Edges of shapes within reach (the usual case) run in 24.8 fixed point:
// each row the first pixel k right of the edge is ceil(N / D) kept as
// N = k D - r, 0 <= r < D, and stepped exactly, so a centre lying on an edge
// is decided by the rule and never by rounding. Points on the 1/16 grid are
// exact in it; others move by at most 1/512 pixel.
struct FixEdge {
  LONG row0, row1;  // rows whose centres the edge crosses: [row0, row1)
  int dir;
  LONG k;
  int64_t r, d, q, rem;
  LONG First() const { return k; }
  void Step() {
    k += LONG(q), r -= rem;
    if (r < 0) r += d, ++k;
  }
  void Skip(LONG rows) {
    for (LONG i = 0; i < rows; ++i) Step();
  }
};

// Beyond that reach, doubles: the crossing is estimated from x and settled on
// num = x * dy.
struct FloatEdge {
  LONG row0, row1;
  int dir;
  double num, dx, dy, x, dxdy;
  LONG First() const {
    constexpr double kFar = 1 << 29;  // crossings beyond any surface are clamped here
    if (!(std::fabs(x) < kFar)) return x < 0 ? -LONG(kFar) : LONG(kFar);
    LONG k = LONG(x + 0.5);  // ceil(x - 1/2) but on ties (and left of 0): settled below
    while ((k - 0.5) * dy >= num) --k;
    while ((k + 0.5) * dy < num) ++k;
    return k;
  }
  void Step() { num += dx, x += dxdy; }
  void Skip(LONG rows) { num += rows * dx, x += rows * dxdy; }
};

constexpr double kFixReach = double(1 << 21);  // pixels: keeps every product below 2^62

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  const int64_t q = a / b;
  return q - ((a % b) < 0);
}

// Rows whose centres lie in [top, bottom) of an edge, within the surface
// and a row either side.
bool RowSpan(double top, double bottom, LONG height, LONG& r0, LONG& r1) {
  const double a = std::max(std::ceil(top - 0.5), -1.0), b = std::min(std::ceil(bottom - 0.5), double(height) + 1);
  if (!(a < b)) return false;
  r0 = LONG(a), r1 = LONG(b);
  return true;
}

// To 1/256 pixel, halves away from zero (inline: no library call per point).
inline int64_t To24_8(double v) {
  const double d = v * 256;
  int64_t i = int64_t(d);
  if (d - double(i) >= 0.5) ++i;
  else if (d - double(i) <= -0.5) --i;
  return i;
}

bool MakeEdge(PointD a, PointD b, LONG height, FixEdge& e) {
  int64_t ax = To24_8(a.x), ay = To24_8(a.y), bx = To24_8(b.x), by = To24_8(b.y);
  if (ay == by) return false;
  e.dir = 1;
  if (ay > by) std::swap(ax, bx), std::swap(ay, by), e.dir = -1;
  // Rows whose centre 256 row + 128 lies in [ay, by).
  const int64_t r0 = std::max<int64_t>(-FloorDiv(128 - ay, 256), -1);
  const int64_t r1 = std::min<int64_t>(-FloorDiv(128 - by, 256), int64_t(height) + 1);
  if (r0 >= r1) return false;
  e.row0 = LONG(r0), e.row1 = LONG(r1);
  const int64_t dx = bx - ax, dy = by - ay;
  e.d = 256 * dy;
  const int64_t n = (ax - 128) * dy + (256 * r0 + 128 - ay) * dx;
  e.k = LONG(-FloorDiv(-n, e.d));
  e.r = int64_t(e.k) * e.d - n;
  const int64_t step = 256 * dx;
  e.q = FloorDiv(step, e.d);
  e.rem = step - e.q * e.d;
  return true;
}

bool MakeEdge(PointD a, PointD b, LONG height, FloatEdge& e) {
  if (a.y == b.y) return false;
  e.dir = 1;
  if (a.y > b.y) std::swap(a, b), e.dir = -1;
  if (!RowSpan(a.y, b.y, height, e.row0, e.row1)) return false;
  e.dx = b.x - a.x, e.dy = b.y - a.y;
  e.num = a.x * e.dy + (e.row0 + 0.5 - a.y) * e.dx;
  e.dxdy = e.dx / e.dy;
  e.x = a.x + (e.row0 + 0.5 - a.y) * e.dxdy;
  return true;
}

// Writes spans of one row. Solid fills that only set pixels (the usual
// case) go straight to the bits; everything else through FillSpan.
class SpanWriter {
 public:
  SpanWriter(SURFOBJ* so, const Pattern& pat, ULONG fg3, ULONG bg3) : so_(so), pat_(pat), fg3_(fg3), bg3_(bg3) {
    const ULONG fmt = so->iBitmapFormat;
    if (pat.solid && (fg3 == 0xF0 || fg3 == 0x00 || fg3 == 0xFF)) {
      const ULONG v = (fg3 == 0xF0 ? pat.color : fg3 == 0 ? 0 : 0xFFFFFFFF) & PixelMask(fmt);
      if (fmt == BMF_8BPP) byte_ = true, value_ = BYTE(v);
    }
  }
  void operator()(LONG y, LONG x0, LONG x1) const {
    if (byte_) std::memset(Row(so_, y) + x0, value_, size_t(x1 - x0));
    else FillSpan(so_, y, x0, x1, pat_, fg3_, bg3_);
  }

 private:
  SURFOBJ* so_;
  const Pattern& pat_;
  ULONG fg3_, bg3_;
  bool byte_ = false;
  BYTE value_ = 0;
};

template <class E>
void Scan(SURFOBJ* so, const std::vector<std::vector<PointD>>& polys, bool winding, const std::vector<RECTL>& clip,
          const Pattern& pat, ULONG fg3, ULONG bg3) {
  std::vector<E> edges;
  size_t points = 0;
  for (const auto& poly : polys) points += poly.size();
  edges.reserve(points);
  for (const auto& poly : polys) {
    const size_t n = poly.size();
    E e;
    for (size_t i = 0; i < n && n > 1; ++i)
      if (MakeEdge(poly[i], poly[(i + 1) % n], so->sizlBitmap.cy, e)) edges.push_back(e);
  }
  if (edges.empty() || clip.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const E& a, const E& b) { return a.row0 < b.row0; });
  LONG top = clip[0].top, bottom = clip[0].bottom;
  for (const RECTL& r : clip) top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
  const SpanWriter write(so, pat, fg3, bg3);
  const RECTL* const clips = clip.data();
  const size_t nclip = clip.size();
  // At most every edge is active at once: room for all, no growth in the loop.
  std::vector<E> activeBuf(edges.size());
  std::vector<Crossing> xsBuf(edges.size());
  E* const active = activeBuf.data();
  Crossing* const xs = xsBuf.data();
  size_t nactive = 0, next = 0;
  const size_t nedges = edges.size();
  for (LONG row = std::max(edges[0].row0, top); row < bottom; ++row) {
    for (; next < nedges && edges[next].row0 <= row; ++next) {
      if (edges[next].row1 <= row) continue;
      E& e = active[nactive++] = edges[next];
      e.Skip(row - e.row0);  // edges starting above the clip catch up
    }
    if (nactive == 0) {
      if (next >= nedges) break;
      row = std::max(row, edges[next].row0 - 1);
      continue;
    }
    if (nactive == 2 && nclip == 1) {
      // Two edges (a convex stretch): between them is inside under either
      // rule, row after row until one ends or another edge starts.
      E& a = active[0];
      E& b = active[1];
      LONG end = std::min({a.row1, b.row1, bottom});
      if (next < nedges) end = std::min(end, edges[next].row0);
      const LONG left = clips[0].left, right = clips[0].right;
      for (; row < end; ++row) {
        LONG x0 = a.First(), x1 = b.First();
        a.Step(), b.Step();
        if (x0 > x1) std::swap(x0, x1);
        x0 = std::max(x0, left), x1 = std::min(x1, right);
        if (x0 < x1) write(row, x0, x1);
      }
      nactive = 0;
      if (a.row1 > row) active[nactive++] = a;
      if (b.row1 > row) active[nactive++] = b;
      --row;  // the loop steps on to `end`
      continue;
    }
    // Crossings of this row in x order (few per row: insertion sort), while
    // finished edges leave and the rest step on.
    size_t keep = 0;
    for (size_t i = 0; i < nactive; ++i) {
      E& e = active[i];
      const Crossing c{e.First(), e.dir};
      size_t j = i;
      for (; j > 0 && xs[j - 1].x > c.x; --j) xs[j] = xs[j - 1];
      xs[j] = c;
      e.Step();
      if (e.row1 > row + 1) {
        if (keep != i) active[keep] = e;
        ++keep;
      }
    }
    const size_t nxs = nactive;
    nactive = keep;
    int wind = 0;
    for (size_t i = 0; i + 1 < nxs; ++i) {
      wind += winding ? xs[i].dir : 1;
      const bool inside = winding ? wind != 0 : (wind & 1);
      if (!inside || xs[i].x >= xs[i + 1].x) continue;
      if (nclip == 1) {  // one clip rectangle: rows outside it were never scanned
        const LONG l = std::max(xs[i].x, clips[0].left), rr = std::min(xs[i + 1].x, clips[0].right);
        if (l < rr) write(row, l, rr);
        continue;
      }
      for (size_t c = 0; c < nclip; ++c) {
        const RECTL& r = clips[c];
        if (row < r.top || row >= r.bottom) continue;
        const LONG l = std::max(xs[i].x, r.left), rr = std::min(xs[i + 1].x, r.right);
        if (l < rr) write(row, l, rr);
      }
    }
  }
}
}  // namespace

void FillPolygons(SURFOBJ* so, const std::vector<std::vector<PointD>>& polys, bool winding,
                  const std::vector<RECTL>& clip, const Pattern& pat, ULONG fg3, ULONG bg3) {
  bool nearby = true;
  for (const auto& poly : polys)
    for (const PointD& p : poly) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;  // no sensible outline
      nearby = nearby && std::fabs(p.x) < kFixReach && std::fabs(p.y) < kFixReach;
    }
  if (nearby) Scan<FixEdge>(so, polys, winding, clip, pat, fg3, bg3);
  else Scan<FloatEdge>(so, polys, winding, clip, pat, fg3, bg3);
}

}  // namespace kolv::eng

using namespace kolv::eng;

ENGAPI BOOL APIENTRY EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                 MIX mix, FLONG flOptions) {
  std::vector<Polyline> lines;
  Pattern pat;
  const ULONG fg2 = mix & 0xFF, bg2 = (mix >> 8) & 0xFF ? (mix >> 8) & 0xFF : fg2;
  if (!Drawable(pso) || !pbo || fg2 < R2_BLACK || fg2 > R2_WHITE || bg2 > R2_WHITE ||
      !(flOptions & (FP_ALTERNATEMODE | FP_WINDINGMODE)) || !FlattenPath(ppo, lines) ||
      !MakePattern(pbo, pptlBrushOrg, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<RECTL> clip;
  if (!ClipRects(pco, SurfaceRect(pso), clip)) return FALSE;
  std::vector<std::vector<PointD>> polys;
  polys.reserve(lines.size());
  for (auto& l : lines) polys.push_back(std::move(l.pts));  // every figure is closed for filling
  FillPolygons(pso, polys, (flOptions & FP_WINDINGMODE) != 0, clip, pat, Rop2ToRop3(fg2), Rop2ToRop3(bg2));
  return TRUE;
}
