// Hooked drawing forwarded to the engine on the band surface. Whatever may
// have been drawn is added to the band's dirty rectangle, so that the command
// generator never skips rows that hold something.
#include "drawing.h"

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

void Touch(SURFOBJ* pso, const RECTL* rect, CLIPOBJ* pco) {
  if (GraphicsPdev* pdev = DrawingPdev(pso)) AccumulateDirtyRect(pdev, rect, pco);
}

// Paths may reach anywhere inside the clip (wide pens, caps): the clip's
// bounds, or the band, stand for them.
void TouchClip(SURFOBJ* pso, CLIPOBJ* pco) {
  GraphicsPdev* pdev = DrawingPdev(pso);
  if (!pdev) return;
  AccumulateDirtyRect(pdev, &pdev->bandClip, pco);
}

}  // namespace


BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                              XLATEOBJ* pxlo, ULONG iHatch) {
  return FALSE;  // the engine realizes brushes on its own bitmaps
}

BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4) {
  Touch(psoTrg, prclTrg, pco);
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          POINTL* pptlSrc) {
  Touch(psoDest, prclDest, pco);
  return EngCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}

BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode) {
  Touch(psoDest, prclDest, pco);
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
}

BOOL APIENTRY DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                            RECTL* prclSrc, BLENDOBJ* pBlendObj) {
  Touch(psoDest, prclDest, pco);
  return EngAlphaBlend(psoDest, psoSrc, pco, pxlo, prclDest, prclSrc, pBlendObj);
}

BOOL APIENTRY DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  TouchClip(pso, pco);
  return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL APIENTRY DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                          FLONG flOptions) {
  TouchClip(pso, pco);
  return EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                   FLONG flOptions) {
  TouchClip(pso, pco);
  return EngStrokeAndFillPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill,
                              flOptions);
}

BOOL APIENTRY DrvQueryDeviceSupport(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn,
                                    PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  return FALSE;  // no JPEG or PNG pass-through
}

