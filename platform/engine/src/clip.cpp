// Clip objects: trivial, single-rectangle and rectangle-list regions, and
// their enumeration in batches.
#include <kengine.h>

#include <algorithm>
#include <new>

#include "engine.h"

namespace kolv::eng {
namespace {
Registry& Clips() {
  static Registry r;
  return r;
}

// Turns any set of rectangles into disjoint ones covering the same pixels:
// horizontal bands between the distinct top/bottom edges, each cut into the
// merged x intervals of the rectangles crossing it.
std::vector<RECTL> Disjoint(const RECTL* prcl, ULONG c) {
  std::vector<RECTL> in;
  for (ULONG i = 0; i < c; ++i)
    if (prcl[i].left < prcl[i].right && prcl[i].top < prcl[i].bottom) in.push_back(prcl[i]);
  std::vector<LONG> ys;
  for (const RECTL& r : in) ys.push_back(r.top), ys.push_back(r.bottom);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<RECTL> out;
  for (size_t b = 0; b + 1 < ys.size(); ++b) {
    LONG y0 = ys[b], y1 = ys[b + 1];
    std::vector<std::pair<LONG, LONG>> xs;
    for (const RECTL& r : in)
      if (r.top <= y0 && r.bottom >= y1) xs.emplace_back(r.left, r.right);
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i < xs.size();) {
      LONG l = xs[i].first, rr = xs[i].second;
      for (++i; i < xs.size() && xs[i].first <= rr; ++i) rr = std::max(rr, xs[i].second);
      out.push_back(RECTL{l, y0, rr, y1});
    }
  }
  return out;
}

ClipImpl* NewClip() {
  auto* c = new (std::nothrow) ClipImpl;
  if (!c) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  c->co = CLIPOBJ{};
  c->co.iMode = TC_RECTANGLES;
  Clips().Add(c);
  return c;
}
}  // namespace

ClipImpl* ClipFromObj(CLIPOBJ* pco) { return Clips().Has(pco) ? reinterpret_cast<ClipImpl*>(pco) : nullptr; }

bool ClipRects(CLIPOBJ* pco, const RECTL& area, std::vector<RECTL>& out) {
  out.clear();
  if (area.left >= area.right || area.top >= area.bottom) return true;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    out.push_back(area);
    return true;
  }
  RECTL r;
  if (pco->iDComplexity == DC_RECT) {
    if (Intersect(r, area, pco->rclBounds)) out.push_back(r);
    return true;
  }
  ClipImpl* c = ClipFromObj(pco);
  if (!c) {  // a complex region we cannot enumerate
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (const RECTL& cr : c->rects)
    if (Intersect(r, area, cr)) out.push_back(r);
  return true;
}

}  // namespace kolv::eng

using namespace kolv::eng;

CLIPOBJ* kolv::EngCreateClipRects(const RECTL* prcl, ULONG c) {
  ClipImpl* k = NewClip();
  if (!k) return nullptr;
  k->rects = Disjoint(prcl, prcl ? c : 0);
  RECTL b{0, 0, 0, 0};
  for (size_t i = 0; i < k->rects.size(); ++i) {
    const RECTL& r = k->rects[i];
    if (i == 0) b = r;
    b.left = std::min(b.left, r.left), b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right), b.bottom = std::max(b.bottom, r.bottom);
  }
  k->co.rclBounds = b;
  // An empty region is an empty rectangle: DC_RECT clips everything away.
  k->co.iDComplexity = k->rects.size() > 1 ? DC_COMPLEX : DC_RECT;
  k->co.iFComplexity = k->rects.size() > 1 ? FC_COMPLEX : FC_RECT;
  return &k->co;
}

CLIPOBJ* kolv::EngCreateClipTrivial() {
  ClipImpl* k = NewClip();
  if (!k) return nullptr;
  k->co.iDComplexity = DC_TRIVIAL;
  k->co.rclBounds = RECTL{LONG(0x80000000), LONG(0x80000000), 0x7FFFFFFF, 0x7FFFFFFF};
  return &k->co;
}

ENGAPI CLIPOBJ* APIENTRY EngCreateClip(VOID) { return kolv::EngCreateClipTrivial(); }

ENGAPI VOID APIENTRY EngDeleteClip(CLIPOBJ* pco) {
  if (ClipImpl* c = ClipFromObj(pco)) {
    Clips().Remove(c);
    delete c;
  }
}

ENGAPI ULONG APIENTRY CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) {
  ClipImpl* c = ClipFromObj(pco);
  if (!c || iType != CT_RECTANGLES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFF;
  }
  if (pco->iDComplexity == DC_COMPLEX) c->order = c->rects;
  else c->order.assign(1, pco->rclBounds);
  auto& o = c->order;
  // Stored order is right-down; the others reverse rows and/or columns.
  const bool up = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
  const bool left = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
  if (iDirection != CD_ANY && (up || left))
    std::stable_sort(o.begin(), o.end(), [&](const RECTL& a, const RECTL& b) {
      if (a.top != b.top) return up ? a.top > b.top : a.top < b.top;
      return left ? a.left > b.left : a.left < b.left;
    });
  c->next = 0;
  return cLimit && o.size() > cLimit ? 0xFFFFFFFF : static_cast<ULONG>(o.size());
}

ENGAPI BOOL APIENTRY CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
  ClipImpl* c = ClipFromObj(pco);
  if (!c || !pul || cj < sizeof(ENUMRECTS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (pul && cj >= sizeof(ULONG)) *pul = 0;
    return FALSE;
  }
  auto* er = reinterpret_cast<ENUMRECTS*>(pul);
  const size_t room = (cj - sizeof(ULONG)) / sizeof(RECTL);
  size_t n = std::min(room, c->order.size() - std::min(c->next, c->order.size()));
  RECTL* dst = er->arcl;
  for (size_t i = 0; i < n; ++i) dst[i] = c->order[c->next + i];
  c->next += n;
  er->c = static_cast<ULONG>(n);
  // The batch that empties the list says so itself: FALSE with rectangles.
  return c->next < c->order.size() ? TRUE : FALSE;
}
