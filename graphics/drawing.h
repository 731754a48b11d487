// The drawing entry points: drawing goes to the engine on the band surface,
// and whatever may have been drawn grows the band's dirty rectangle.
#pragma once

#include <winddi.h>

struct GraphicsPdev;

// The PDEV behind a hooked surface, or NULL; the last error is left alone.
GraphicsPdev* DrawingPdev(SURFOBJ* pso);

// The bounding rectangle of a clip object: 1 with the bounds written out,
// 0 for a trivial clip (no rectangle).
int ClipObjBounds(CLIPOBJ* pco, RECTL* out);

// The colour adjustment used wherever GDI supplies none.
inline constexpr COLORADJUSTMENT DefaultColorAdjustment = {24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};

// The road of a blit: 0 refused (no destination, invalid PDEV, a device
// source), 3 a destination that is not a bitmap, 1 the engine on the band.
int UseOwnRendering(SURFOBJ* dst, SURFOBJ* src);

// Clears the band's black-and-white flag when the call's source or brush
// may bring any colour but 0 and 0xFFFFFF.
void UpdateMonoBandFlag(GraphicsPdev* pdev, SURFOBJ* src, BRUSHOBJ* pbo, XLATEOBJ* pxlo, BYTE rop3);

// The pixels a path's points cover, one more all round (right and bottom
// exclusive). Strokes add their reach on top.
void PathBounds(PATHOBJ* ppo, RECTL* out);

BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                              XLATEOBJ* pxlo, ULONG iHatch);
BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4);
BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          POINTL* pptlSrc);
BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode);
BOOL APIENTRY DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                            RECTL* prclSrc, BLENDOBJ* pBlendObj);
BOOL APIENTRY DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL APIENTRY DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                          FLONG flOptions);
BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                   FLONG flOptions);
BOOL APIENTRY DrvQueryDeviceSupport(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn,
                                    PVOID pvIn, ULONG cjOut, PVOID pvOut);
