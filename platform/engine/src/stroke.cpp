// Stroking: cosmetic one-pixel lines by Bresenham (solid, alternate or
// styled), geometric wide lines built as polygons with joins and caps, and
// EngStrokeAndFillPath.
#include <algorithm>
#include <cmath>

#include "engine.h"

using namespace kolv::eng;

namespace {
constexpr double kPi = 3.14159265358979323846;

struct Plotter {
  SURFOBJ* so;
  const std::vector<RECTL>* clip;
  const Pattern* pat;
  ULONG fg3, bg3;
  void Plot(LONG x, LONG y, bool fore) const {
    ULONG rop = fore ? fg3 : bg3;
    if (rop == 0xAA) return;
    for (const RECTL& r : *clip)
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        FillSpan(so, y, x, x + 1, *pat, rop, rop);
        return;
      }
  }
};

// Which pixels of a styled cosmetic line are dashes: one style unit per pixel.
struct Styler {
  const LINEATTRS* la;
  ULONG pos = 0, total = 0;
  void Reset() { pos = 0; }
  bool Next() {
    bool on = true;
    if (la && (la->fl & LA_ALTERNATE)) on = (pos & 1) == 0;
    else if (la && (la->fl & LA_STYLED) && la->cstyle && la->pstyle) {
      ULONG sum = 0;
      for (ULONG i = 0; i < la->cstyle; ++i) sum += ULONG(std::max<LONG>(la->pstyle[i].l, 0));
      if (sum) {
        ULONG p = pos % sum, i = 0;
        while (p >= ULONG(std::max<LONG>(la->pstyle[i].l, 0))) p -= ULONG(std::max<LONG>(la->pstyle[i].l, 0)), ++i;
        on = (i % 2 == 0) != ((la->fl & LA_STARTGAP) != 0);
      }
    }
    ++pos;
    return on;
  }
};

// Pixels from a to b, b excluded. Along the major axis the minor coordinate
// is the exact line's value rounded half up: floor((2 i d + D) / 2D).
void Bresenham(LONG x0, LONG y0, LONG x1, LONG y1, const Plotter& pl, Styler& st) {
  const LONG dx = x1 - x0, dy = y1 - y0;
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const int64_t D = xMajor ? std::abs(dx) : std::abs(dy), d = xMajor ? dy : dx;
  const LONG step = (xMajor ? dx : dy) < 0 ? -1 : 1;
  if (D == 0) return;
  int64_t q = 0, r = D;  // num = 2 i d + D = q * 2D + r, 0 <= r < 2D
  for (int64_t i = 0; i < D; ++i) {
    const LONG major = LONG(i) * step;
    const LONG x = xMajor ? x0 + major : x0 + LONG(q), y = xMajor ? y0 + LONG(q) : y0 + major;
    pl.Plot(x, y, st.Next());
    r += 2 * d;
    if (r >= 2 * D) r -= 2 * D, ++q;
    else if (r < 0) r += 2 * D, --q;
  }
}

double SignedArea(const std::vector<PointD>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const PointD &u = p[i], &v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return a / 2;
}

struct WideBuilder {
  double hw;  // half width
  ULONG join, cap;
  double miter;
  std::vector<std::vector<PointD>> polys;

  void Add(std::vector<PointD> p) {
    if (p.size() < 3) return;
    if (SignedArea(p) < 0) std::reverse(p.begin(), p.end());  // one orientation: winding fill is the union
    polys.push_back(std::move(p));
  }
  void Circle(PointD c) {
    const int n = std::clamp(int(std::ceil(2 * kPi * hw / 0.5)), 8, 720);
    std::vector<PointD> p;
    for (int i = 0; i < n; ++i) p.push_back({c.x + hw * std::cos(2 * kPi * i / n), c.y + hw * std::sin(2 * kPi * i / n)});
    Add(std::move(p));
  }
  void Segment(PointD a, PointD b, bool extA, bool extB) {
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (len == 0) return;
    double ux = dx / len, uy = dy / len, nx = -uy * hw, ny = ux * hw;
    if (extA) a.x -= ux * hw, a.y -= uy * hw;
    if (extB) b.x += ux * hw, b.y += uy * hw;
    Add({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}});
  }
  void Join(PointD p, PointD prev, PointD next) {
    if (join == JOIN_ROUND) return Circle(p);
    double ax = p.x - prev.x, ay = p.y - prev.y, bx = next.x - p.x, by = next.y - p.y;
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    if (la == 0 || lb == 0) return;
    ax /= la, ay /= la, bx /= lb, by /= lb;
    const double cross = ax * by - ay * bx;
    if (std::fabs(cross) < 1e-12) return;  // straight on: the segments already meet
    // Outer side: offsets away from the turn.
    const double s = cross > 0 ? -1 : 1;
    PointD o1{p.x + s * -ay * hw, p.y + s * ax * hw}, o2{p.x + s * -by * hw, p.y + s * bx * hw};
    if (join == JOIN_MITER) {
      const double cosT = ax * bx + ay * by;  // angle between directions
      const double ratio = 1 / std::sqrt(std::max(1e-12, (1 + cosT) / 2));  // miter length / width
      if (ratio <= std::max(1.0, double(miter))) {
        const double mx = (o1.x - p.x) + (o2.x - p.x), my = (o1.y - p.y) + (o2.y - p.y);
        const double ml = std::hypot(mx, my);
        PointD tip{p.x + mx / ml * hw * ratio, p.y + my / ml * hw * ratio};
        Add({p, o1, tip, o2});
        return;
      }
    }
    Add({p, o1, o2});
  }
  void Polyline(const std::vector<PointD>& pts, bool closed) {
    std::vector<PointD> v;
    for (const PointD& q : pts)
      if (v.empty() || q.x != v.back().x || q.y != v.back().y) v.push_back(q);
    if (closed && v.size() > 1 && v.front().x == v.back().x && v.front().y == v.back().y) v.pop_back();
    if (v.size() == 1) {  // a dot: only caps that reach out give it area
      if (cap == ENDCAP_ROUND) Circle(v[0]);
      else if (cap == ENDCAP_SQUARE)
        Add({{v[0].x - hw, v[0].y - hw}, {v[0].x + hw, v[0].y - hw}, {v[0].x + hw, v[0].y + hw}, {v[0].x - hw, v[0].y + hw}});
      return;
    }
    const size_t n = v.size(), segs = closed ? n : n - 1;
    for (size_t i = 0; i < segs; ++i) {
      const bool first = !closed && i == 0, last = !closed && i == segs - 1;
      Segment(v[i], v[(i + 1) % n], first && cap == ENDCAP_SQUARE, last && cap == ENDCAP_SQUARE);
    }
    for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) Join(v[i], v[(i + n - 1) % n], v[(i + 1) % n]);
    if (!closed && cap == ENDCAP_ROUND) Circle(v.front()), Circle(v.back());
  }
};

// Cuts a polyline into its dashes (lengths in device units).
std::vector<std::vector<PointD>> Dashes(const std::vector<PointD>& pts, bool closed, const std::vector<double>& style,
                                        bool startGap) {
  std::vector<PointD> v = pts;
  if (closed && !v.empty()) v.push_back(v.front());
  std::vector<std::vector<PointD>> out;
  double total = 0;
  for (double s : style) total += s;
  if (total <= 0) {
    out.push_back(v);
    return out;
  }
  size_t idx = 0;
  double left = style[0];
  bool on = !startGap;
  std::vector<PointD> cur;
  if (on && !v.empty()) cur.push_back(v[0]);
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    PointD a = v[i];
    const PointD b = v[i + 1];
    double seg = std::hypot(b.x - a.x, b.y - a.y);
    while (seg > left) {
      const double t = left / seg;
      PointD m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) {
        cur.push_back(m);
        out.push_back(cur);
        cur.clear();
      } else {
        cur.assign(1, m);
      }
      on = !on;
      seg -= left;
      a = m;
      idx = (idx + 1) % style.size();
      left = style[idx];
    }
    left -= seg;
    if (on) cur.push_back(b);
  }
  if (on && cur.size() > 1) out.push_back(cur);
  return out;
}

bool Stroke(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* org, LINEATTRS* la,
            MIX mix) {
  std::vector<Polyline> lines;
  Pattern pat;
  const ULONG fg2 = mix & 0xFF, bg2 = (mix >> 8) & 0xFF ? (mix >> 8) & 0xFF : fg2;
  if (!Drawable(pso) || !pbo || fg2 < R2_BLACK || fg2 > R2_WHITE || bg2 > R2_WHITE || !FlattenPath(ppo, lines) ||
      !MakePattern(pbo, org, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<RECTL> clip;
  if (!ClipRects(pco, SurfaceRect(pso), clip)) return false;
  const ULONG fg3 = Rop2ToRop3(fg2), bg3 = Rop2ToRop3(bg2);
  if (!la || !(la->fl & LA_GEOMETRIC)) {
    Plotter pl{pso, &clip, &pat, fg3, bg3};
    Styler st{la};
    for (const auto& l : lines) {
      st.Reset();
      std::vector<POINTL> q;
      for (const PointD& p : l.pts) q.push_back({LONG(std::floor(p.x + 0.5)), LONG(std::floor(p.y + 0.5))});
      if (l.closed && q.size() > 1) q.push_back(q.front());
      for (size_t i = 0; i + 1 < q.size(); ++i) Bresenham(q[i].x, q[i].y, q[i + 1].x, q[i + 1].y, pl, st);
    }
    return true;
  }
  // Geometric widths and style lengths are in world units: scale them as the
  // transform scales areas.
  double scale = 1;
  if (pxo) {
    XFORML xf;
    if (XformGet(pxo, &xf) != 0xFFFFFFFF) scale = std::sqrt(std::fabs(double(xf.eM11) * xf.eM22 - double(xf.eM12) * xf.eM21));
  }
  const double width = double(la->elWidth.e) * scale;
  if (!(width > 0) || !std::isfinite(width)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  WideBuilder wb{width / 2, la->iJoin, la->iEndCap, la->eMiterLimit, {}};
  std::vector<double> style;
  if ((la->fl & LA_STYLED) && la->pstyle)
    for (ULONG i = 0; i < la->cstyle; ++i) style.push_back(std::max(0.0, double(la->pstyle[i].e) * scale));
  for (const auto& l : lines) {
    if (style.empty()) {
      wb.Polyline(l.pts, l.closed);
      continue;
    }
    for (const auto& d : Dashes(l.pts, l.closed, style, (la->fl & LA_STARTGAP) != 0)) wb.Polyline(d, false);
  }
  FillPolygons(pso, wb.polys, true, clip, pat, fg3, fg3);
  return true;
}
}  // namespace

ENGAPI BOOL APIENTRY EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  return Stroke(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix) ? TRUE : FALSE;
}

ENGAPI BOOL APIENTRY EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                          BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                                          POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions) {
  // One ROP2 applies to the pen and the brush alike; the outline is drawn last.
  if (!EngFillPath(pso, ppo, pco, pboFill, pptlBrushOrg, mixFill, flOptions)) return FALSE;
  return Stroke(pso, ppo, pco, pxo, pboStroke, pptlBrushOrg, plineattrs, mixFill & 0xFF) ? TRUE : FALSE;
}
