#include "surface_desc.h"

BOOL SurfaceToBitmapDesc(BitmapDesc* out, const SURFOBJ* surface) {
  if (!out || !surface) return 0;
  USHORT bits;
  ULONG compression = BD_COMPRESSION_NONE;
  switch (surface->iBitmapFormat) {
    case BMF_1BPP: bits = 1; break;
    case BMF_4BPP: bits = 4; break;
    case BMF_8BPP: bits = 8; break;
    case BMF_16BPP: bits = 16; break;
    case BMF_24BPP: bits = 24; break;
    case BMF_32BPP: bits = 32; break;
    case BMF_4RLE: bits = 4, compression = BD_COMPRESSION_RLE4; break;
    case BMF_8RLE: bits = 8, compression = BD_COMPRESSION_RLE8; break;
    default: return 0;
  }
  out->width = surface->sizlBitmap.cx;
  out->height = surface->sizlBitmap.cy;
  out->bitsPerPixel = bits;
  out->compression = compression;
  out->bits = static_cast<BYTE*>(surface->pvBits);
  out->size = surface->cjBits;
  // Written as a negation of the unsigned value so that no lDelta can overflow.
  out->stride = surface->lDelta < 0 ? static_cast<LONG>(0u - static_cast<ULONG>(surface->lDelta)) : surface->lDelta;
  out->flags = 0;
  return 1;
}
