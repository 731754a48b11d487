// Paths: building, enumeration, bounds and flattening of lines and Beziers.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine.h"

namespace kolv::eng {
namespace {
Registry& Paths() {
  static Registry r;
  return r;
}

using Record = PathImpl::Record;

void Recount(PathImpl* p) {
  ULONG curves = 0;
  bool bez = false, ints = true;
  for (const auto& s : p->subs) {
    for (size_t i = 1; i < s.pts.size(); ++i) {
      if (s.bez[i]) {
        bez = true;
        if ((i - 1) % 3 == 0) ++curves;
      } else {
        ++curves;
      }
    }
    for (const POINTFIX& q : s.pts) ints = ints && !(q.x & 15) && !(q.y & 15);
  }
  p->po.cCurves = curves;
  p->po.fl = (bez ? PO_BEZIERS : 0) | (ints ? PO_ALL_INTEGERS : 0);
}

PathImpl::Sub* Current(PathImpl* p) {
  if (p->subs.empty()) return nullptr;
  PathImpl::Sub* s = &p->subs.back();
  if (s->closed) {  // drawing on after a close starts a figure at its start
    POINTFIX start = s->pts.front();
    p->subs.emplace_back();
    s = &p->subs.back();
    s->pts.push_back(start);
    s->bez.push_back(0);
  }
  return s;
}

void Flatten(const PointD& p0, const PointD& p1, const PointD& p2, const PointD& p3, std::vector<PointD>& out) {
  // Chord error of n uniform steps is at most max|B''| / (8 n^2), and
  // max|B''| <= 6 max(|p0 - 2p1 + p2|, |p1 - 2p2 + p3|): keep it under 0.05 px.
  double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
  double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
  int n = static_cast<int>(std::ceil(std::sqrt(15.0 * std::max(d1, d2))));
  n = std::clamp(n, 1, 4096);
  for (int i = 1; i <= n; ++i) {
    double t = double(i) / n, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
    out.push_back({a * p0.x + b * p1.x + c * p2.x + e * p3.x, a * p0.y + b * p1.y + c * p2.y + e * p3.y});
  }
}
}  // namespace

PathImpl* PathFromObj(PATHOBJ* ppo) { return Paths().Has(ppo) ? reinterpret_cast<PathImpl*>(ppo) : nullptr; }

bool FlattenPath(PATHOBJ* ppo, std::vector<Polyline>& out) {
  PathImpl* p = PathFromObj(ppo);
  out.clear();
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto pd = [](POINTFIX q) { return PointD{q.x / 16.0, q.y / 16.0}; };
  for (const auto& s : p->subs) {
    if (s.pts.empty()) continue;
    Polyline pl;
    pl.closed = s.closed;
    pl.pts.reserve(s.pts.size());  // exact for lines; Beziers grow it
    pl.pts.push_back(pd(s.pts[0]));
    for (size_t i = 1; i < s.pts.size();) {
      if (s.bez[i] && i + 2 < s.pts.size()) {
        Flatten(pd(s.pts[i - 1]), pd(s.pts[i]), pd(s.pts[i + 1]), pd(s.pts[i + 2]), pl.pts);
        i += 3;
      } else {
        pl.pts.push_back(pd(s.pts[i]));
        ++i;
      }
    }
    out.push_back(std::move(pl));
  }
  return true;
}

}  // namespace kolv::eng

using namespace kolv::eng;

ENGAPI PATHOBJ* APIENTRY EngCreatePath(VOID) {
  auto* p = new (std::nothrow) PathImpl;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->po = PATHOBJ{PO_ALL_INTEGERS, 0};
  Paths().Add(p);
  return &p->po;
}

ENGAPI VOID APIENTRY EngDeletePath(PATHOBJ* ppo) {
  if (PathImpl* p = PathFromObj(ppo)) {
    Paths().Remove(p);
    delete p;
  }
}

ENGAPI BOOL APIENTRY PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx) {
  PathImpl* p = PathFromObj(ppo);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!p->subs.empty() && p->subs.back().pts.size() == 1 && !p->subs.back().closed) p->subs.pop_back();
  p->subs.emplace_back();
  p->subs.back().pts.push_back(ptfx);
  p->subs.back().bez.push_back(0);
  Recount(p);
  return TRUE;
}

static BOOL AddPoints(PATHOBJ* ppo, POINTFIX* pptfx, ULONG c, bool bez) {
  PathImpl* p = PathFromObj(ppo);
  if (!p || (c && !pptfx) || (bez && c % 3)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PathImpl::Sub* s = Current(p);
  if (!s) {  // no current position: drawing starts at the origin
    PATHOBJ_bMoveTo(ppo, POINTFIX{0, 0});
    s = &p->subs.back();
  }
  s->pts.insert(s->pts.end(), pptfx, pptfx + c);
  s->bez.insert(s->bez.end(), c, bez ? 1 : 0);
  Recount(p);
  return TRUE;
}

ENGAPI BOOL APIENTRY PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) {
  return AddPoints(ppo, pptfx, cptfx, false);
}

ENGAPI BOOL APIENTRY PATHOBJ_bPolyBezierTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) {
  return AddPoints(ppo, pptfx, cptfx, true);
}

ENGAPI BOOL APIENTRY PATHOBJ_bCloseFigure(PATHOBJ* ppo) {
  PathImpl* p = PathFromObj(ppo);
  if (!p || p->subs.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  p->subs.back().closed = true;
  return TRUE;
}

ENGAPI VOID APIENTRY PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  PathImpl* p = PathFromObj(ppo);
  if (!p) return;
  p->recs.clear();
  p->nextRec = 0;
  p->enumStarted = true;
  auto& recs = p->recs;
  // One record per run of lines or of Beziers; a subpath's first record
  // carries its start point.
  for (const auto& s : p->subs) {
    size_t first = recs.size();
    for (size_t i = 0; i < s.pts.size();) {
      Record r;
      r.flags = 0;
      if (i == 0) {
        r.flags |= PD_BEGINSUBPATH | PD_RESETSTYLE;
        r.pts.push_back(s.pts[0]);
        ++i;
      }
      if (i < s.pts.size()) {
        const BYTE kind = s.bez[i];
        if (kind) r.flags |= PD_BEZIERS;
        if (kind && i == 1 && r.pts.size() == 1) {
          // A Bezier run after the start point: the start stays its own record.
          r.flags &= ~PD_BEZIERS;
          recs.push_back(r);
          r = Record{PD_BEZIERS, {}};
        }
        while (i < s.pts.size() && s.bez[i] == kind) r.pts.push_back(s.pts[i++]);
      }
      recs.push_back(std::move(r));
    }
    if (recs.size() > first) {
      recs.back().flags |= PD_ENDSUBPATH;
      if (s.closed) recs.back().flags |= PD_CLOSEFIGURE;
    }
  }
}

ENGAPI BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  PathImpl* p = PathFromObj(ppo);
  if (!p || !ppd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!p->enumStarted) PATHOBJ_vEnumStart(ppo);
  if (p->nextRec >= p->recs.size()) {
    *ppd = PATHDATA{0, 0, nullptr};
    return FALSE;
  }
  Record& r = p->recs[p->nextRec++];
  ppd->flags = r.flags;
  ppd->count = static_cast<ULONG>(r.pts.size());
  ppd->pptfx = r.pts.data();
  return p->nextRec < p->recs.size() ? TRUE : FALSE;
}

ENGAPI VOID APIENTRY PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) {
  if (!prectfx) return;
  *prectfx = RECTFX{0, 0, 0, 0};
  PathImpl* p = PathFromObj(ppo);
  if (!p) return;
  bool any = false;
  for (const auto& s : p->subs)
    for (const POINTFIX& q : s.pts) {
      if (!any) {
        *prectfx = RECTFX{q.x, q.y, q.x, q.y};
        any = true;
      }
      prectfx->xLeft = std::min(prectfx->xLeft, q.x), prectfx->yTop = std::min(prectfx->yTop, q.y);
      prectfx->xRight = std::max(prectfx->xRight, q.x), prectfx->yBottom = std::max(prectfx->yBottom, q.y);
    }
}
