// Alpha blending: constant and per-pixel (premultiplied) source-over.
#include <algorithm>

#include "engine.h"

using namespace kolv::eng;

namespace {
LONG MapNearest(LONG d0, LONG dn, LONG s0, LONG sn, LONG d) {
  return s0 + static_cast<LONG>((2 * int64_t(d - d0) + 1) * sn / (2 * int64_t(dn)));
}
inline ULONG Div255(ULONG v) { return (v + 127) / 255; }
}  // namespace

ENGAPI BOOL APIENTRY EngAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                   RECTL* prclDest, RECTL* prclSrc, BLENDOBJ* pBlendObj) {
  Decoded dec;
  SURFOBJ* src = nullptr;
  if (!Drawable(psoDest) || !prclDest || !prclSrc || !pBlendObj || !PlainSource(psoSrc, dec, &src) ||
      pBlendObj->BlendFunction.BlendOp != AC_SRC_OVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BLENDFUNCTION bf = pBlendObj->BlendFunction;
  const bool perPixel = (bf.AlphaFormat & AC_SRC_ALPHA) != 0;
  if (perPixel && src->iBitmapFormat != BMF_32BPP) {  // only 32-bit pixels carry alpha
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECTL d = *prclDest, s = *prclSrc;
  if (d.right <= d.left || d.bottom <= d.top || s.right <= s.left || s.bottom <= s.top || s.left < 0 ||
      s.top < 0 || s.right > src->sizlBitmap.cx || s.bottom > src->sizlBitmap.cy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL area;
  if (!Intersect(area, d, SurfaceRect(psoDest))) return TRUE;
  std::vector<RECTL> rects;
  if (!ClipRects(pco, area, rects)) return FALSE;
  const ULONG dfmt = psoDest->iBitmapFormat;
  const Conv conv = MakeConv(src->iBitmapFormat, dfmt, pxlo);
  const Palette* dpal = DestPalette(pxlo);
  const ULONG sca = bf.SourceConstantAlpha;
  for (const RECTL& r : rects)
    for (LONG y = r.top; y < r.bottom; ++y) {
      const LONG sy = MapNearest(d.top, d.bottom - d.top, s.top, s.bottom - s.top, y);
      for (LONG x = r.left; x < r.right; ++x) {
        const LONG sx = MapNearest(d.left, d.right - d.left, s.left, s.right - s.left, x);
        const ULONG raw = GetPixel(src, sx, sy);
        const COLORREF sc = conv.ToRgb(raw);
        const COLORREF dc = RawToRgb(GetPixel(psoDest, x, y), dfmt, dpal);
        // Premultiplied source-over: D = S * sca + D * (1 - Sa * sca).
        const ULONG sa = perPixel ? Div255((raw >> 24) * sca) : sca;
        auto ch = [&](ULONG sv, ULONG dv) {
          ULONG srcPart = Div255(sv * sca);
          return std::min<ULONG>(255, srcPart + Div255(dv * (255 - sa)));
        };
        const COLORREF out = RGB(ch(GetRValue(sc), GetRValue(dc)), ch(GetGValue(sc), GetGValue(dc)),
                                 ch(GetBValue(sc), GetBValue(dc)));
        SetPixel(psoDest, x, y, RgbToRaw(out, dfmt, dpal));
      }
    }
  return TRUE;
}
