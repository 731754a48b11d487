// Bit-block transfers: every ROP4 over source, pattern and mask, with a
// straight copy path for plain SRCCOPY between surfaces of one format.
#include <algorithm>

#include "engine.h"

using namespace kolv::eng;

namespace {

// A source that shares memory with the target is read from a snapshot, so
// overlapping copies read the pixels as they were before the call.
struct Snapshot {
  SURFOBJ so{};
  AlignedBits bits;
};
SURFOBJ* Detach(SURFOBJ* src, const SURFOBJ* trg, Snapshot& snap) {
  if (!src || src->pvBits != trg->pvBits || !src->pvBits) return src;
  const size_t stride = static_cast<size_t>(std::abs(src->lDelta));
  const size_t n = stride * src->sizlBitmap.cy;
  snap.bits = AllocBits(n, false);
  if (!snap.bits) throw std::bad_alloc();
  BYTE* low = static_cast<BYTE*>(src->pvScan0) + (src->lDelta < 0 ? src->lDelta * (src->sizlBitmap.cy - 1) : 0);
  std::memcpy(snap.bits.get(), low, n);
  snap.so = *src;
  snap.so.pvBits = snap.bits.get();
  snap.so.pvScan0 = snap.bits.get() + (static_cast<BYTE*>(src->pvScan0) - low);
  return &snap.so;
}

void CopyRowSame(const SURFOBJ* dst, const SURFOBJ* src, LONG y, LONG x0, LONG x1, LONG sx0, LONG sy) {
  const int bpp = Bpp(dst->iBitmapFormat);
  if (bpp >= 8) {
    const int bp = bpp / 8;
    std::memcpy(Row(dst, y) + size_t(x0) * bp, Row(src, sy) + size_t(sx0) * bp, size_t(x1 - x0) * bp);
    return;
  }
  if (bpp == 1 && ((x0 - sx0) & 7) == 0 && x1 - x0 >= 16) {
    // Same bit phase: whole bytes in the middle, masked bytes at the ends.
    LONG a = (x0 + 7) & ~7, b = x1 & ~7;
    for (LONG x = x0; x < a; ++x) SetPixel(dst, x, y, GetPixel(src, sx0 + x - x0, sy));
    std::memcpy(Row(dst, y) + a / 8, Row(src, sy) + (sx0 + a - x0) / 8, size_t(b - a) / 8);
    for (LONG x = b; x < x1; ++x) SetPixel(dst, x, y, GetPixel(src, sx0 + x - x0, sy));
    return;
  }
  for (LONG x = x0; x < x1; ++x) SetPixel(dst, x, y, GetPixel(src, sx0 + x - x0, sy));
}

// Full-width rows of two surfaces laid out alike are one block of memory:
// one move instead of a call per row (a band copy is exactly this).
bool CopyWholeRows(const SURFOBJ* dst, const SURFOBJ* src, const RECTL& r, LONG sx0, LONG sy0) {
  if (r.left != 0 || sx0 != 0 || r.right != dst->sizlBitmap.cx || dst->lDelta != src->lDelta) return false;
  const size_t rowBytes = (size_t(Bpp(dst->iBitmapFormat)) * size_t(r.right) + 7) / 8;
  const LONG rows = r.bottom - r.top, delta = dst->lDelta;
  const size_t n = size_t(rows - 1) * size_t(std::abs(delta)) + rowBytes;  // no padding past the last row
  const LONG firstD = delta > 0 ? r.top : r.bottom - 1, firstS = delta > 0 ? sy0 : sy0 + rows - 1;
  std::memmove(Row(dst, firstD), Row(src, firstS), n);
  return true;
}

}  // namespace

ENGAPI BOOL APIENTRY EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                               RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo,
                               POINTL* pptlBrush, ROP4 rop4) {
  if (!Drawable(psoTrg) || !prclTrg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONG fg = rop4 & 0xFF, bg = (rop4 >> 8) & 0xFF;
  const bool useMask = fg != bg;
  const bool useSrc = RopUsesSrc(fg) || RopUsesSrc(bg);
  const bool usePat = RopUsesPat(fg) || RopUsesPat(bg);
  RECTL trg{std::min(prclTrg->left, prclTrg->right), std::min(prclTrg->top, prclTrg->bottom),
            std::max(prclTrg->left, prclTrg->right), std::max(prclTrg->top, prclTrg->bottom)};
  POINTL sp{0, 0}, mp{0, 0};
  Decoded dec;
  Snapshot snap;
  SURFOBJ* src = nullptr;
  if (useSrc) {
    if (!psoSrc || !pptlSrc || !PlainSource(psoSrc, dec, &src)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    src = Detach(src, psoTrg, snap);
    sp = *pptlSrc;
  }
  if (useMask) {
    // The brush carries no mask of its own here, so a masked ROP needs one.
    if (!psoMask || psoMask->iBitmapFormat != BMF_1BPP || !Drawable(psoMask)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (pptlMask) mp = *pptlMask;
  }
  Pattern pat;
  if (usePat && (!pbo || !MakePattern(pbo, pptlBrush, pat))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only pixels that have a source and a mask pixel are drawn.
  RECTL area;
  if (!Intersect(area, trg, SurfaceRect(psoTrg))) return TRUE;
  if (src) {
    RECTL s{trg.left - sp.x, trg.top - sp.y, 0, 0};
    s.right = s.left + src->sizlBitmap.cx, s.bottom = s.top + src->sizlBitmap.cy;
    if (!Intersect(area, area, s)) return TRUE;
  }
  if (useMask) {
    RECTL m{trg.left - mp.x, trg.top - mp.y, 0, 0};
    m.right = m.left + psoMask->sizlBitmap.cx, m.bottom = m.top + psoMask->sizlBitmap.cy;
    if (!Intersect(area, area, m)) return TRUE;
  }
  std::vector<RECTL> rects;
  if (!ClipRects(pco, area, rects)) return FALSE;
  const ULONG dfmt = psoTrg->iBitmapFormat, pmask = PixelMask(dfmt);
  Conv conv;
  if (src) conv = MakeConv(src->iBitmapFormat, dfmt, pxlo);
  const bool plainCopy = !useMask && fg == 0xCC && conv.identity;
  for (const RECTL& r : rects) {
    if (plainCopy && CopyWholeRows(psoTrg, src, r, sp.x + r.left - trg.left, sp.y + r.top - trg.top)) continue;
    for (LONG y = r.top; y < r.bottom; ++y) {
      const LONG sy = sp.y + y - trg.top, my = mp.y + y - trg.top;
      if (plainCopy) {
        CopyRowSame(psoTrg, src, y, r.left, r.right, sp.x + r.left - trg.left, sy);
        continue;
      }
      if (!useSrc && !useMask) {
        FillSpan(psoTrg, y, r.left, r.right, pat, fg, fg);
        continue;
      }
      for (LONG x = r.left; x < r.right; ++x) {
        const ULONG s = src ? conv.ToDst(GetPixel(src, sp.x + x - trg.left, sy)) : 0;
        const ULONG rop = useMask ? (GetPixel(psoMask, mp.x + x - trg.left, my) ? fg : bg) : fg;
        const ULONG p = usePat ? pat.At(x, y) : 0;
        SetPixel(psoTrg, x, y, Rop3(rop, p, s, GetPixel(psoTrg, x, y)) & pmask);
      }
    }
  }
  return TRUE;
}

ENGAPI BOOL APIENTRY EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                 RECTL* prclDest, POINTL* pptlSrc) {
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
}
