// Polygon filling: scan conversion at pixel centres with the alternate and
// winding rules, and EngFillPath.
#include <algorithm>
#include <cmath>

#include "engine.h"

namespace kolv::eng {
namespace {
struct Edge {
  double x, dxdy;  // x at the current row's centre, step per row
  LONG row0, row1;  // rows whose centres the edge crosses: [row0, row1)
  int dir;
};
}  // namespace

void FillPolygons(SURFOBJ* so, const std::vector<std::vector<PointD>>& polys, bool winding,
                  const std::vector<RECTL>& clip, const Pattern& pat, ULONG fg3, ULONG bg3) {
  std::vector<Edge> edges;
  for (const auto& poly : polys) {
    const size_t n = poly.size();
    for (size_t i = 0; i < n && n > 1; ++i) {
      PointD a = poly[i], b = poly[(i + 1) % n];
      if (a.y == b.y || !std::isfinite(a.x + a.y + b.x + b.y)) continue;
      int dir = 1;
      if (a.y > b.y) std::swap(a, b), dir = -1;
      // A pixel row is inside the edge when its centre y + 0.5 is in [top, bottom).
      double r0 = std::ceil(a.y - 0.5), r1 = std::ceil(b.y - 0.5);
      r0 = std::max(r0, -1.0), r1 = std::min(r1, double(so->sizlBitmap.cy) + 1);
      if (r0 >= r1) continue;
      Edge e;
      e.dxdy = (b.x - a.x) / (b.y - a.y);
      e.row0 = LONG(r0), e.row1 = LONG(r1);
      e.x = a.x + (r0 + 0.5 - a.y) * e.dxdy;
      e.dir = dir;
      edges.push_back(e);
    }
  }
  if (edges.empty() || clip.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.row0 < b.row0; });
  LONG top = clip[0].top, bottom = clip[0].bottom;
  for (const RECTL& r : clip) top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
  std::vector<Edge> active;
  std::vector<std::pair<double, int>> xs;
  size_t next = 0;
  LONG row = std::max(edges[0].row0, top);
  for (; row < bottom; ++row) {
    while (next < edges.size() && edges[next].row0 <= row) {
      Edge e = edges[next++];
      if (e.row1 <= row) continue;
      e.x += (row - e.row0) * e.dxdy;  // edges starting above the clip catch up
      active.push_back(e);
    }
    active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge& e) { return e.row1 <= row; }),
                 active.end());
    if (active.empty()) {
      if (next >= edges.size()) break;
      row = std::max(row, edges[next].row0 - 1);
      continue;
    }
    xs.clear();
    for (Edge& e : active) {
      xs.emplace_back(e.x, e.dir);
      e.x += e.dxdy;
    }
    std::sort(xs.begin(), xs.end());
    int wind = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      wind += winding ? xs[i].second : 1;
      const bool inside = winding ? wind != 0 : (wind & 1);
      if (!inside) continue;
      // Pixels whose centre x + 0.5 lies in [xa, xb).
      const double xa = std::ceil(xs[i].first - 0.5), xb = std::ceil(xs[i + 1].first - 0.5);
      for (const RECTL& r : clip) {
        if (row < r.top || row >= r.bottom) continue;
        const double l = std::max(xa, double(r.left)), rr = std::min(xb, double(r.right));
        if (l < rr) FillSpan(so, row, LONG(l), LONG(rr), pat, fg3, bg3);
      }
    }
  }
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
  for (auto& l : lines) polys.push_back(std::move(l.pts));  // every figure is closed for filling
  FillPolygons(pso, polys, (flOptions & FP_WINDINGMODE) != 0, clip, pat, Rop2ToRop3(fg2), Rop2ToRop3(bg2));
  return TRUE;
}
