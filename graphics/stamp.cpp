// The stamp: a BMP file scaled into a white working surface of the stamp's
// size, then put onto the band once, or tiled over the page.
#include "stamp.h"

#include <cstring>

#include "drawing.h"
#include "pdev.h"
#include "raster_engine.h"
#include "stamp_file.h"
#include "stamp_layout.h"
#include "surface_desc.h"

namespace {

// The white 24-bit working surface of the stamp's size, locked.
struct WorkSurface {
  HSURF handle = nullptr;
  SURFOBJ* so = nullptr;
  ~WorkSurface() {
    if (so) EngUnlockSurface(so);
    if (handle) EngDeleteSurface(handle);
  }
  bool Create(HDEV hdev, LONG w, LONG h) {
    const LONG stride = (3 * w + 3) & ~3;
    handle = reinterpret_cast<HSURF>(
        EngCreateBitmap(SIZEL{w, h}, stride, BMF_24BPP, BMF_TOPDOWN | BMF_NOZEROINIT | BMF_USERMEM, nullptr));
    if (!handle || !EngAssociateSurface(handle, hdev, 0) || !(so = EngLockSurface(handle))) return false;
    std::memset(so->pvBits, 0xFF, static_cast<size_t>(stride) * static_cast<size_t>(h));
    return true;
  }
};

}  // namespace

BOOL DrawStamp(GraphicsPdev* pdev, SURFOBJ* band) {
  const PrivateDevmode* dm = &pdev->devmode;
  if (!(dm->flagsB & DMB_STAMP) || dm->stampScale == 0) return FALSE;
  const SIZEL page = pdev->pageSize;
  DWORD size = 0;
  BYTE* file = ReadWholeStampFile(dm->stampPath, sizeof dm->stampPath / sizeof(WCHAR), &size);
  if (!file) return FALSE;

  BOOL result = TRUE;
  StampImage image;
  StampPlacement place;
  if (ReadStampFile(file, size, StampDensity(dm), &image) &&
      PlaceStamp(dm, page, image.width, image.height, &place)) {
    WorkSurface work;
    BitmapDesc dst;
    if (!work.Create(pdev->hdev, place.width, place.height) || !SurfaceToBitmapDesc(&dst, work.so)) {
      result = FALSE;
    } else {
      const RECTL whole = {0, 0, place.width, place.height};
      const RECTL source = {0, 0, image.width, image.height};
      if (BlitRect(&dst, &image.desc, &whole, &source, image.palette, SRCCOPY, nullptr) >= 0) {
        // Page coordinates move to the band's: the band holds bandRect of the page.
        const LONG dx = -pdev->bandRect.left, dy = -pdev->bandRect.top;
        CLIPOBJ clip = {0, {dx, dy, page.cx + dx, page.cy + dy}, DC_RECT, FC_RECT, TC_RECTANGLES, OC_BANK_CLIP};
        COLORADJUSTMENT ca = DefaultColorAdjustment;
        POINTL origin = {0, 0};
        const ULONG mode = band->iBitmapFormat == BMF_1BPP ? HALFTONE : COLORONCOLOR;
        ForEachStampTile(place, page, [&](RECTL tile) {
          RECTL src = whole;
          if (tile.right > page.cx) {
            src.right -= MulDiv(place.width, tile.right - page.cx, place.width);
            tile.right = page.cx;
          }
          if (tile.bottom > page.cy) {
            src.bottom -= MulDiv(place.height, tile.bottom - page.cy, place.height);
            tile.bottom = page.cy;
          }
          if (src.right <= 0 || src.bottom <= 0) return;
          RECTL onBand = {tile.left + dx, tile.top + dy, tile.right + dx, tile.bottom + dy};
          EngStretchBlt(band, work.so, nullptr, &clip, nullptr, &ca, &origin, &onBand, &src, nullptr, mode);
        });
      }
    }
  }
  GlobalFree(file);
  return result;
}
