// Band conversion: 1-bit bands turned with the block rotation or reversed,
// gray and colour bands gathered row by row in printer orientation and
// dithered.
#include "band_convert.h"

#include <cstring>

#include "dither.h"
#include "rotate.h"

namespace {

// Bit order of a nibble reversed.
constexpr BYTE kNibbleReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

inline BYTE ReverseBits(BYTE b) {
  return static_cast<BYTE>(kNibbleReversed[b & 0x0F] << 4 | kNibbleReversed[b >> 4]);
}

inline size_t Bytes(LONG stride, LONG rows) { return static_cast<size_t>(stride) * static_cast<size_t>(rows); }

BYTE* AllocPlanes(size_t bytes) { return static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes ? bytes : 1)); }

// A 1-bit band turned upside down: rows last to first, pixels right to left.
// When the width is not a whole number of bytes the reversed row is moved
// left by the padding so that the picture starts at pixel 0 and the padding
// comes out white at the right.
void Turn180(const BandBits* band, BandPlanes* out) {
  const LONG nb = (band->width + 7) / 8;
  const int shift = static_cast<int>(nb * 8 - band->width);
  for (LONG y = 0; y < band->height; ++y) {
    const BYTE* src = band->bits + static_cast<ptrdiff_t>(band->height - 1 - y) * band->stride;
    BYTE* dst = out->planes[0] + Bytes(out->stride, y);
    for (LONG i = 0; i < nb; ++i) dst[i] = ReverseBits(src[nb - 1 - i]);
    if (shift == 0) continue;
    for (LONG i = 0; i < nb; ++i) {
      const BYTE next = i + 1 < nb ? dst[i + 1] : 0xFF;
      dst[i] = static_cast<BYTE>(dst[i] << shift | next >> (8 - shift));
    }
  }
}

// The source pixel that lands on output pixel (x, y) of a band turned by angle.
inline const BYTE* SourcePixel(const BandBits* band, LONG angle, LONG x, LONG y, LONG bpp) {
  LONG sx = x, sy = y;
  switch (angle) {
    case 90: sx = band->width - 1 - y, sy = x; break;    // the right edge becomes the top
    case 270: sx = y, sy = band->height - 1 - x; break;  // the bottom edge becomes the left
    case 180: sx = band->width - 1 - x, sy = band->height - 1 - y; break;
    default: break;
  }
  return band->bits + static_cast<ptrdiff_t>(sy) * band->stride + static_cast<ptrdiff_t>(sx) * bpp;
}

}  // namespace

BOOL ConvertBandBits(const BandBits* band, LONG angle, LONG ditherType, BOOL twoColour, DitherState* dither,
                     BandPlanes* out) {
  std::memset(out, 0, sizeof(*out));
  if (band == nullptr || band->bits == nullptr || band->width < 0 || band->height < 0 || dither == nullptr)
    return FALSE;
  std::memset(dither, 0, sizeof(*dither));
  if (angle != 90 && angle != 180 && angle != 270) angle = 0;
  const bool turned = angle == 90 || angle == 270;
  out->width = turned ? band->height : band->width;
  out->height = turned ? band->width : band->height;
  out->planeCount = 1;

  if (band->bitsPerPixel == 1) {
    if (angle == 0) {
      out->planes[0] = const_cast<BYTE*>(band->bits);
      out->stride = band->stride;
      return TRUE;
    }
    out->stride = (out->width + 7) / 8;
    if (turned) {
      // The block rotation covers the width rounded up to whole bytes; the
      // rows that rounding adds come first at 90 and last at 270.
      const LONG wp = (band->width + 7) & ~7L;
      out->storage = AllocPlanes(Bytes(out->stride, wp));
      if (out->storage == nullptr) return FALSE;
      std::memset(out->storage, 0xFF, Bytes(out->stride, wp));
      if (band->width > 0 && band->height > 0)
        RotateMonoBitmap90(out->storage, out->stride, band->bits, band->stride, band->width, band->height, angle);
      out->planes[0] = out->storage + (angle == 90 ? Bytes(out->stride, wp - band->width) : 0);
    } else {
      out->storage = AllocPlanes(Bytes(out->stride, out->height));
      if (out->storage == nullptr) return FALSE;
      out->planes[0] = out->storage;
      Turn180(band, out);
    }
    return TRUE;
  }

  if (band->bitsPerPixel != 8 && band->bitsPerPixel != 24) return FALSE;
  const LONG bpp = band->bitsPerPixel / 8;
  out->stride = (out->width + 7) / 8;
  out->planeCount = twoColour ? 2 : 1;
  const size_t planeBytes = Bytes(out->stride, out->height);
  out->storage = AllocPlanes(planeBytes * static_cast<size_t>(out->planeCount));
  if (out->storage == nullptr) return FALSE;
  out->planes[0] = out->storage;
  out->planes[1] = twoColour ? out->storage + planeBytes : nullptr;

  BYTE* gather = AllocPlanes(static_cast<size_t>(out->width) * static_cast<size_t>(bpp));
  if (gather == nullptr || !InitDither(dither, ditherType, twoColour, out->width, out->height, bpp, out->planes[0],
                                       out->planes[1], out->stride)) {
    if (gather != nullptr) GlobalFree(gather);
    FreeDither(dither);
    FreeBandPlanes(out);
    return FALSE;
  }
  for (LONG y = 0; y < out->height; ++y) {
    const BYTE* row;
    if (angle == 0) {
      row = band->bits + static_cast<ptrdiff_t>(y) * band->stride;
    } else {
      for (LONG x = 0; x < out->width; ++x) std::memcpy(gather + x * bpp, SourcePixel(band, angle, x, y, bpp), bpp);
      row = gather;
    }
    if (ditherType == DITHER_DIFFUSION) {
      DiffuseRow(dither, row, y);
    } else {
      DitherRow(dither, row, y);
    }
  }
  if (ditherType == DITHER_DIFFUSION) FinishDiffusion(dither);
  GlobalFree(gather);
  FreeDither(dither);
  return TRUE;
}

void FreeBandPlanes(BandPlanes* planes) {
  if (planes == nullptr) return;
  if (planes->storage != nullptr) GlobalFree(planes->storage);
  std::memset(planes, 0, sizeof(*planes));
}

BOOL IsBlankRow(const BYTE* row, LONG widthPixels) {
  if (row == nullptr) return FALSE;
  const LONG whole = widthPixels / 8;
  for (LONG i = 0; i < whole; ++i)
    if (row[i] != 0xFF) return FALSE;
  const int rest = static_cast<int>(widthPixels % 8);
  if (rest == 0) return TRUE;
  const BYTE mask = static_cast<BYTE>(0xFF00u >> rest);
  return (row[whole] & mask) == mask ? TRUE : FALSE;
}

void TrimBlankRows(const BandPlanes* p, LONG* top, LONG* bottom) {
  auto blank = [p](LONG y) {
    for (LONG i = 0; i < p->planeCount; ++i)
      if (!IsBlankRow(p->planes[i] + Bytes(p->stride, y), p->width)) return false;
    return true;
  };
  LONG t = *top < 0 ? 0 : *top, b = *bottom > p->height ? p->height : *bottom;
  while (t < b && blank(t)) ++t;
  while (b > t && blank(b - 1)) --b;
  *top = t;
  *bottom = b;
}
