// Hooked drawing forwarded to the engine on the band surface. Whatever may
// have been drawn is added to the band's dirty rectangle, so that the command
// generator never skips rows that hold something, and any colour other than
// black and white ends the band's black-and-white state.
#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pdev.h"

GraphicsPdev* DrawingPdev(SURFOBJ* pso) {
  if (!pso || !pso->dhpdev) return nullptr;
  auto* pdev = reinterpret_cast<GraphicsPdev*>(pso->dhpdev);
  return pdev->magic == PDEV_MAGIC && pdev->magic2 == PDEV_MAGIC ? pdev : nullptr;
}

int ClipObjBounds(CLIPOBJ* pco, RECTL* out) {
  if (!pco || !out) return 0;
  switch (pco->iDComplexity) {
    case DC_RECT:
      *out = pco->rclBounds;
      return 1;
    case DC_COMPLEX: {
      CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
      RECTL all = {0, 0, 0, 0};
      struct {
        ULONG c;
        RECTL r;
      } one;
      BOOL more;
      do {
        one.c = 0;
        more = CLIPOBJ_bEnum(pco, sizeof one, reinterpret_cast<ULONG*>(&one));
        if (one.c) UnionRect(&all, &all, &one.r);
      } while (more);
      *out = all;
      return 1;
    }
    default:
      return 0;
  }
}

namespace {

constexpr ROP4 kRopSourceCopy = 0xCCCC;
constexpr ROP4 kRopSourceCopyMasked = 0xCCAA;
constexpr BYTE kRop3SourceCopy = 0xCC;

bool Invalid(const void* p) { return !p || reinterpret_cast<intptr_t>(p) == -1; }

bool BlackOrWhite(ULONG color) { return color == 0 || color == 0xFFFFFF; }

bool Sticky(const GraphicsPdev* pdev) { return (pdev->flags & PDEV_STICKY_FAILURE) != 0; }

bool OneBitBand(const GraphicsPdev* pdev) {
  return (pdev->surfaceDepth ? pdev->surfaceDepth : pdev->pageInfo.bitsPerPixel) == 1;
}

// The PDEV of a drawing surface, validated; NULL with the error of the
// validation. keepError: the caller reports no error code of its own.
GraphicsPdev* ValidDrawingPdev(SURFOBJ* pso, bool keepError = false) {
  const DWORD saved = GetLastError();
  GraphicsPdev* pdev = pso ? reinterpret_cast<GraphicsPdev*>(pso->dhpdev) : nullptr;
  if (pdev && (pdev->magic != PDEV_MAGIC || pdev->magic2 != PDEV_MAGIC)) pdev = nullptr;
  if (!pdev || !ValidatePdev(pdev)) {
    SetLastError(keepError ? saved : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return pdev;
}

// The first steps shared by the blits. Returns nullptr when the call ends
// here, with *result what it returns.
GraphicsPdev* BlitFrame(SURFOBJ* dst, SURFOBJ* src, BOOL* result) {
  *result = FALSE;
  if (UseOwnRendering(dst, src) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dst->iType != STYPE_BITMAP) return nullptr;
  GraphicsPdev* pdev = reinterpret_cast<GraphicsPdev*>(dst->dhpdev);
  if (Sticky(pdev)) {
    *result = TRUE;
    return nullptr;
  }
  return pdev;
}

// Whether some of rect lies in the band; it grows the dirty rectangle.
bool InBand(GraphicsPdev* pdev, const RECTL* rect, CLIPOBJ* pco) { return AccumulateDirtyRect(pdev, rect, pco); }

// Half the painted width of a stroke beyond its centre line, in pixels.
double StrokeReach(XFORMOBJ* pxo, const LINEATTRS* la) {
  if (!la) return 0.5;
  if (!(la->fl & LA_GEOMETRIC)) return std::max<LONG>(la->elWidth.l, 1) / 2.0;
  double scale = 1;
  XFORML xf;
  if (pxo && XFORMOBJ_iGetXform(pxo, &xf) != 0xFFFFFFFF)
    scale = std::sqrt(std::fabs(double(xf.eM11) * xf.eM22 - double(xf.eM12) * xf.eM21));
  double half = std::fabs(double(la->elWidth.e)) * scale / 2;
  if (!std::isfinite(half)) return 0;
  double factor = 1;
  if (la->iJoin == JOIN_MITER) factor = std::max(factor, double(la->eMiterLimit));
  if (la->iEndCap == ENDCAP_SQUARE) factor = std::max(factor, std::sqrt(2.0));
  if (!std::isfinite(factor)) factor = 1;
  return half * factor;
}

LONG Saturate(double v) {
  if (!(v > -2147483647.0)) return -2147483647;
  if (v > 2147483647.0) return 2147483647;
  return static_cast<LONG>(v);
}

// The path's bounds grown by what its stroke paints beyond them.
void StrokedBounds(PATHOBJ* ppo, XFORMOBJ* pxo, const LINEATTRS* la, bool stroke, RECTL* out) {
  PathBounds(ppo, out);
  if (!stroke) return;
  const double reach = std::ceil(StrokeReach(pxo, la));
  out->left = Saturate(out->left - reach);
  out->top = Saturate(out->top - reach);
  out->right = Saturate(out->right + reach);
  out->bottom = Saturate(out->bottom + reach);
}

void UpdateForBrush(GraphicsPdev* pdev, const BRUSHOBJ* pbo) {
  if (pbo && !BlackOrWhite(pbo->iSolidColor)) pdev->flags &= ~PDEV_BLACK_WHITE;
}

}  // namespace

int UseOwnRendering(SURFOBJ* dst, SURFOBJ* src) {
  if (!dst) return 0;
  if (!ValidDrawingPdev(dst)) return 0;
  if (src && src->iType == STYPE_DEVICE) return 0;
  if (dst->iType != STYPE_BITMAP) return 3;
  return 1;
}

void UpdateMonoBandFlag(GraphicsPdev* pdev, SURFOBJ* src, BRUSHOBJ* pbo, XLATEOBJ* pxlo, BYTE rop3) {
  if (!pdev || !(pdev->flags & PDEV_BLACK_WHITE)) return;
  const bool usesSource = (((rop3 >> 2) ^ rop3) & 0x33) != 0;
  const bool usesPattern = (rop3 & 0x0F) != (rop3 >> 4);
  if (usesSource) {
    const bool mono = src && src->iBitmapFormat == BMF_1BPP && pxlo && (pxlo->flXlate & XO_TABLE) &&
                      pxlo->pulXlate && pxlo->cEntries >= 2 && BlackOrWhite(pxlo->pulXlate[0]) &&
                      BlackOrWhite(pxlo->pulXlate[1]);
    if (!mono) {
      pdev->flags &= ~PDEV_BLACK_WHITE;
      return;
    }
  }
  if (usesPattern) UpdateForBrush(pdev, pbo);
}

void PathBounds(PATHOBJ* ppo, RECTL* out) {
  RECTFX fx = {0, 0, 0, 0};
  PATHOBJ_vGetBounds(ppo, &fx);
  // One pixel around the points: a pixel whose centre the edge only grazes.
  out->left = (fx.xLeft >> 4) - 1;
  out->top = (fx.yTop >> 4) - 1;
  out->right = (fx.xRight >> 4) + 2;
  out->bottom = (fx.yBottom >> 4) + 2;
}

BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                              XLATEOBJ* pxlo, ULONG iHatch) {
  if (!ValidDrawingPdev(psoTarget)) return FALSE;
  return FALSE;  // the engine realizes brushes on its own bitmaps
}

BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4) {
  if (Invalid(psoTrg) || Invalid(prclTrg)) return FALSE;
  BOOL result;
  GraphicsPdev* pdev = BlitFrame(psoTrg, psoSrc, &result);
  if (!pdev) return result;
  const bool sourceCopy = rop4 == kRopSourceCopy || rop4 == kRopSourceCopyMasked;
  if (sourceCopy && !pptlSrc) return FALSE;
  if (!InBand(pdev, prclTrg, pco)) return TRUE;
  UpdateMonoBandFlag(pdev, psoSrc, pbo, pxlo, static_cast<BYTE>(rop4));
  if (rop4 == kRopSourceCopy && OneBitBand(pdev)) {
    // A picture copied onto a 1-bit band is halftoned, as a stretched one is.
    RECTL src = {pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclTrg->right - prclTrg->left),
                 pptlSrc->y + (prclTrg->bottom - prclTrg->top)};
    COLORADJUSTMENT ca = DefaultColorAdjustment;
    POINTL origin = {0, 0};
    return EngStretchBlt(psoTrg, psoSrc, nullptr, pco, pxlo, &ca, &origin, prclTrg, &src, nullptr, HALFTONE);
  }
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          POINTL* pptlSrc) {
  BOOL result;
  GraphicsPdev* pdev = BlitFrame(psoDest, psoSrc, &result);
  if (!pdev) return result;
  if (!prclDest || !InBand(pdev, prclDest, pco)) return TRUE;
  UpdateMonoBandFlag(pdev, psoSrc, nullptr, pxlo, kRop3SourceCopy);
  return EngCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}

BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode) {
  BOOL result;
  GraphicsPdev* pdev = BlitFrame(psoDest, psoSrc, &result);
  if (!pdev) return result;
  if (!prclDest || !InBand(pdev, prclDest, pco)) return TRUE;
  UpdateMonoBandFlag(pdev, psoSrc, nullptr, pxlo, kRop3SourceCopy);
  COLORADJUSTMENT ca = DefaultColorAdjustment;
  // The band decides the mode: 1-bit bands are halftoned, deeper bands keep
  // their colours for the command generator's own dithering.
  const ULONG mode = OneBitBand(pdev) ? HALFTONE : COLORONCOLOR;
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca ? pca : &ca, pptlHTOrg, prclDest, prclSrc, pptlMask,
                       mode);
}

BOOL APIENTRY DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                            RECTL* prclSrc, BLENDOBJ* pBlendObj) {
  BOOL result;
  GraphicsPdev* pdev = BlitFrame(psoDest, psoSrc, &result);
  if (!pdev) return result;
  if (!prclDest || !InBand(pdev, prclDest, pco)) return TRUE;
  UpdateMonoBandFlag(pdev, psoSrc, nullptr, pxlo, kRop3SourceCopy);
  return EngAlphaBlend(psoDest, psoSrc, pco, pxlo, prclDest, prclSrc, pBlendObj);
}

BOOL APIENTRY DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  GraphicsPdev* pdev = ValidDrawingPdev(pso);
  if (!pdev) return FALSE;
  if (Sticky(pdev) || !ppo) return TRUE;
  RECTL bounds;
  StrokedBounds(ppo, pxo, plineattrs, true, &bounds);
  if (!InBand(pdev, &bounds, pco)) return TRUE;
  UpdateForBrush(pdev, pbo);
  return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL APIENTRY DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                          FLONG flOptions) {
  GraphicsPdev* pdev = ValidDrawingPdev(pso, true);
  if (!pdev) return FALSE;
  if (Sticky(pdev) || !ppo) return TRUE;
  RECTL bounds;
  StrokedBounds(ppo, nullptr, nullptr, false, &bounds);
  if (!InBand(pdev, &bounds, pco)) return TRUE;
  UpdateForBrush(pdev, pbo);
  return EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                   FLONG flOptions) {
  GraphicsPdev* pdev = ValidDrawingPdev(pso, true);
  if (!pdev) return FALSE;
  if (Sticky(pdev) || !ppo) return TRUE;
  RECTL bounds;
  StrokedBounds(ppo, pxo, plineattrs, true, &bounds);
  if (!InBand(pdev, &bounds, pco)) return TRUE;
  UpdateForBrush(pdev, pboFill);
  UpdateForBrush(pdev, pboStroke);
  return EngStrokeAndFillPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill,
                              flOptions);
}

BOOL APIENTRY DrvQueryDeviceSupport(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn,
                                    PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  // No JPEG or PNG pass-through, and no other query is known.
  if (pso && ValidDrawingPdev(pso) && iType != QDS_CHECKJPEGFORMAT && iType != QDS_CHECKPNGFORMAT)
    SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
