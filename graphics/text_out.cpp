// Text drawn by the engine on the band until device-font text is built.
#include "text_out.h"

#include "drawing.h"
#include "pdev.h"

BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  if (GraphicsPdev* pdev = DrawingPdev(pso)) {
    if (pstro) AccumulateDirtyRect(pdev, &pstro->rclBkGround, pco);
    if (prclOpaque) AccumulateDirtyRect(pdev, prclOpaque, pco);
  }
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

