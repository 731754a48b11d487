// Engine controls for the GDI layer and for tests (platform-internal; the
// package never includes this). The driver interface documents how drivers
// use these objects, not how the engine's caller builds them: these calls do.
#pragma once
#include <cstddef>

#include "winddi.h"

namespace kolv {

// Bitmaps whose bits would exceed this many bytes fail to be created (0: no
// limit), so callers' fallbacks for a failed surface can be exercised.
void EngSetBitmapLimit(size_t bytes);

// The drawing calls a driver hooked on its surface (EngAssociateSurface's
// flags), so GDI calls the driver where it hooked and the engine elsewhere.
// FALSE for a handle that is not a surface.
BOOL EngGetSurfaceHooks(HSURF hsurf, FLONG* pflHooks);

// A translation from pixels of a surface with hpalSrc to pixels of one with
// hpalDst. Either palette may be NULL: the surface format then decides
// (24/32 bpp bytes red, green, blue; 16 bpp 5-5-5; 8 bpp gray; 1 bpp black
// and white; 4 bpp the 16 gray levels).
XLATEOBJ* EngCreateXlate(HPALETTE hpalSrc, HPALETTE hpalDst);
void EngDeleteXlate(XLATEOBJ* pxlo);

// Clip regions: the rectangles' union (no rectangles: nothing is visible).
// One rectangle gives DC_RECT, more give DC_COMPLEX.
CLIPOBJ* EngCreateClipRects(const RECTL* prcl, ULONG c);
// A clip object that clips nothing (DC_TRIVIAL).
CLIPOBJ* EngCreateClipTrivial();

// Brushes realized for one target format and palette (NULL palette: the
// format's own). Solid colours that the target cannot show exactly become an
// ordered 8x8 halftone on 1-bit targets.
enum class BrushKind { Solid, Hatch, Pattern };
struct BrushSpec {
  BrushKind kind = BrushKind::Solid;
  COLORREF color = 0;      // solid colour, or the hatch lines
  COLORREF backColor = 0xFFFFFF;  // between hatch lines
  ULONG hatch = 0;         // HS_*
  SURFOBJ* pattern = nullptr;     // pattern brushes: any source format
  XLATEOBJ* patternXlate = nullptr;
  ULONG targetFormat = BMF_24BPP;
  HPALETTE targetPalette = nullptr;
};
BRUSHOBJ* EngCreateBrush(const BrushSpec& spec);
void EngDeleteBrush(BRUSHOBJ* pbo);

// An affine transform (device = M * point + offset).
XFORMOBJ* EngCreateXform(const XFORML& xf);
void EngDeleteXform(XFORMOBJ* pxo);

// A TrueType face (any FreeType face file) realized at an em height in
// pixels, or a device font described by its IFIMETRICS.
FONTOBJ* EngCreateTrueTypeFont(const char* path, LONG emPixels, FLONG flSim = 0);
FONTOBJ* EngCreateDeviceFont(ULONG iFace, const IFIMETRICS* pifi, const XFORML& xf);
void EngDeleteFont(FONTOBJ* pfo);

// A string laid out in a font from origin (the first glyph's baseline
// point). dx: advances in pixels, NULL for the font's own (default
// placement). allAtOnce puts every position into pgp; otherwise STROBJ_bEnum
// hands them out in batches of `batch` glyphs.
STROBJ* EngCreateString(FONTOBJ* pfo, const WCHAR* text, ULONG count, POINTL origin, const LONG* dx,
                        bool allAtOnce, ULONG batch = 16);
void EngDeleteString(STROBJ* pstro);

}  // namespace kolv
