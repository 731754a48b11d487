// Stretching blits: nearest source pixel at each destination pixel centre,
// mirrored by inverted rectangles, halftoned when the target is 1 bit.
#include <algorithm>

#include "engine.h"

using namespace kolv::eng;

namespace {
struct Axis {
  LONG d0, dn, s0, sn;
  bool mirror;
};
Axis MakeAxis(LONG da, LONG db, LONG sa, LONG sb) {
  Axis a;
  a.d0 = std::min(da, db), a.dn = std::abs(db - da);
  a.s0 = std::min(sa, sb), a.sn = std::abs(sb - sa);
  a.mirror = (db < da) != (sb < sa);
  return a;
}
// Source coordinate whose pixel holds the centre of destination pixel d.
LONG MapCentre(const Axis& a, LONG d) {
  LONG i = d - a.d0;
  if (a.mirror) i = a.dn - 1 - i;
  return a.s0 + static_cast<LONG>((2 * int64_t(i) + 1) * a.sn / (2 * int64_t(a.dn)));
}
}  // namespace

ENGAPI BOOL APIENTRY EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                   XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                   RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) {
  Decoded dec;
  SURFOBJ* src = nullptr;
  if (!Drawable(psoDest) || !prclDest || !prclSrc || !PlainSource(psoSrc, dec, &src) || iMode < BLACKONWHITE ||
      iMode > HALFTONE || (psoMask && (psoMask->iBitmapFormat != BMF_1BPP || !Drawable(psoMask)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Axis ax = MakeAxis(prclDest->left, prclDest->right, prclSrc->left, prclSrc->right);
  const Axis ay = MakeAxis(prclDest->top, prclDest->bottom, prclSrc->top, prclSrc->bottom);
  if (ax.dn == 0 || ay.dn == 0 || ax.sn == 0 || ay.sn == 0) return TRUE;
  RECTL area{ax.d0, ay.d0, ax.d0 + ax.dn, ay.d0 + ay.dn};
  if (!Intersect(area, area, SurfaceRect(psoDest))) return TRUE;
  std::vector<RECTL> rects;
  if (!ClipRects(pco, area, rects)) return FALSE;

  const ULONG dfmt = psoDest->iBitmapFormat;
  const Conv conv = MakeConv(src->iBitmapFormat, dfmt, pxlo);
  const bool halftone = iMode == HALFTONE && dfmt == BMF_1BPP;
  const Palette* dpal = DestPalette(pxlo);
  const ULONG white = RgbToRaw(0xFFFFFF, dfmt, dpal), black = RgbToRaw(0, dfmt, dpal);
  const POINTL ht = pptlHTOrg ? *pptlHTOrg : POINTL{0, 0};
  const POINTL mo = pptlMask ? *pptlMask : POINTL{0, 0};
  std::vector<LONG> cols(ax.dn);
  for (LONG i = 0; i < ax.dn; ++i) cols[i] = MapCentre(ax, ax.d0 + i);
  for (const RECTL& r : rects) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      const LONG sy = MapCentre(ay, y);
      if (sy < 0 || sy >= src->sizlBitmap.cy) continue;
      const LONG my = mo.y + sy - ay.s0;
      for (LONG x = r.left; x < r.right; ++x) {
        const LONG sx = cols[x - ax.d0];
        if (sx < 0 || sx >= src->sizlBitmap.cx) continue;
        if (psoMask) {
          const LONG mx = mo.x + sx - ax.s0;
          if (mx < 0 || my < 0 || mx >= psoMask->sizlBitmap.cx || my >= psoMask->sizlBitmap.cy ||
              !GetPixel(psoMask, mx, my))
            continue;
        }
        const ULONG raw = GetPixel(src, sx, sy);
        ULONG v;
        if (halftone) v = HalftoneBit(Gray(conv.ToRgb(raw)), x - ht.x, y - ht.y) ? white : black;
        else v = conv.ToDst(raw);
        SetPixel(psoDest, x, y, v);
      }
    }
  }
  return TRUE;
}
