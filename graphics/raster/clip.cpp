// Clipping of the raster engine's rectangles against bitmaps and a clip.
// Coordinates are combined in 64 bits so that no sum can wrap.
#include <algorithm>
#include <cstdint>

#include "raster_engine.h"

namespace {

inline bool ExtentOk(LONG v) { return v > 0 && v <= BD_MAX_EXTENT; }

// Destination columns map to the source column under their pixel centre. With
// every extent within BD_MAX_EXTENT the products stay within 32 bits, so the
// 16-bit operand rule of the old engine changes nothing.
inline int64_t MapCoord(int64_t i, int64_t d0, int64_t dExtent, int64_t s0, int64_t sExtent) {
  return s0 + ((2 * (i - d0) + 1) * sExtent) / (2 * dExtent);
}

// Narrows [lo, hi) of destination positions to those whose source lies in
// [0, limit); returns the source span in [sLo, sHi).
bool MapAxis(LONG& lo, LONG& hi, LONG& sLo, LONG& sHi, LONG d0, LONG dExtent, LONG s0, LONG sExtent, LONG limit) {
  LONG first = lo;
  while (first < hi && MapCoord(first, d0, dExtent, s0, sExtent) < 0) ++first;
  if (first == hi) return false;
  LONG last = hi - 1;
  while (last >= first && MapCoord(last, d0, dExtent, s0, sExtent) >= limit) --last;
  if (last < first) return false;
  sLo = static_cast<LONG>(MapCoord(first, d0, dExtent, s0, sExtent));
  sHi = static_cast<LONG>(MapCoord(last, d0, dExtent, s0, sExtent) + 1);
  lo = first;
  hi = last + 1;
  return sLo < sHi;
}

}  // namespace

BOOL ClipRect(RECTL* out, LONG x, LONG y, LONG w, LONG h, LONG width, LONG height, const RECTL* clip) {
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(int64_t{x} + w, width), bottom = std::min<int64_t>(int64_t{y} + h, height);
  if (clip) {
    left = std::max<int64_t>(left, clip->left);
    top = std::max<int64_t>(top, clip->top);
    right = std::min<int64_t>(right, clip->right);
    bottom = std::min<int64_t>(bottom, clip->bottom);
  }
  if (left >= right || top >= bottom) return FALSE;
  // Non-empty means every edge lies within [0, width] x [0, height].
  *out = RECTL{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
  return TRUE;
}

BOOL ClipCopyRects(RECTL* dstOut, RECTL* srcOut, LONG dx, LONG dy, LONG sx, LONG sy, LONG w, LONG h, SIZEL dstSize,
                   SIZEL srcSize, const RECTL* clip) {
  if (!ExtentOk(w) || !ExtentOk(h)) return FALSE;
  RECTL d, s;
  if (!ClipRect(&d, dx, dy, w, h, dstSize.cx, dstSize.cy, clip)) return FALSE;
  if (!ClipRect(&s, sx, sy, w, h, srcSize.cx, srcSize.cy, nullptr)) return FALSE;
  // Each side takes the larger of the two insets.
  auto near = [](LONG& dEdge, LONG& sEdge, LONG d0, LONG s0) {
    const int64_t di = int64_t{dEdge} - d0, si = int64_t{sEdge} - s0;
    if (di < si) dEdge = static_cast<LONG>(d0 + si);
    else sEdge = static_cast<LONG>(s0 + di);
  };
  auto far = [](LONG& dEdge, LONG& sEdge, int64_t d1, int64_t s1) {
    const int64_t di = d1 - dEdge, si = s1 - sEdge;
    if (di < si) dEdge = static_cast<LONG>(d1 - si);
    else sEdge = static_cast<LONG>(s1 - di);
  };
  near(d.left, s.left, dx, sx);
  near(d.top, s.top, dy, sy);
  far(d.right, s.right, int64_t{dx} + w, int64_t{sx} + w);
  far(d.bottom, s.bottom, int64_t{dy} + h, int64_t{sy} + h);
  if (d.left >= d.right || d.top >= d.bottom || s.left >= s.right || s.top >= s.bottom) return FALSE;
  *dstOut = d;
  *srcOut = s;
  return TRUE;
}

BOOL ClipStretchRects(RECTL* dstOut, RECTL* srcOut, LONG dx, LONG dy, LONG dw, LONG dh, SIZEL dstSize, LONG sx, LONG sy,
                      LONG sw, LONG sh, LONG srcWidth, LONG srcHeight, const RECTL* clip) {
  if (!ExtentOk(dw) || !ExtentOk(dh) || !ExtentOk(sw) || !ExtentOk(sh)) return FALSE;
  RECTL d, s;
  if (!ClipRect(&d, dx, dy, dw, dh, dstSize.cx, dstSize.cy, clip)) return FALSE;
  if (!MapAxis(d.left, d.right, s.left, s.right, dx, dw, sx, sw, srcWidth)) return FALSE;
  if (!MapAxis(d.top, d.bottom, s.top, s.bottom, dy, dh, sy, sh, srcHeight)) return FALSE;
  *dstOut = d;
  *srcOut = s;
  return TRUE;
}
