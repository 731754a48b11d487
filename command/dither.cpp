// Threshold, ordered and Floyd-Steinberg dithering of one band into its planes.
#include "dither.h"

#include <cstring>
#include <utility>

#include <winmath.h>

namespace {

inline void SetDot(BYTE* plane, LONG stride, LONG x, LONG y) {
  plane[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x >> 3)] &=
      static_cast<BYTE>(~(0x80u >> (x & 7)));
}

inline LONG SourceValue(const DitherState* d, const BYTE* pixels, LONG x) {
  return d->bytesPerPixel == 3 ? GrayOf(pixels + 3 * x) : pixels[x];
}

// Each plane's values of one source row into its part of a diffusion row.
void LoadRow(DitherState* d, SHORT* row, const BYTE* pixels) {
  for (LONG p = 0; p < d->planeCount; ++p) {
    SHORT* values = row + p * d->width;
    for (LONG x = 0; x < d->width; ++x)
      values[x] = static_cast<SHORT>(PlaneValue(d->planes[p].mode, SourceValue(d, pixels, x)));
  }
}

// Prints row y from `current`, spreading each pixel's error to the right and
// into `next` (none below the last row).
void OutputRow(DitherState* d, LONG y, SHORT* current, SHORT* next) {
  const LONG w = d->width;
  for (LONG p = 0; p < d->planeCount; ++p) {
    SHORT* cur = current + p * w;
    SHORT* below = next != nullptr ? next + p * w : nullptr;
    for (LONG x = 0; x < w; ++x) {
      const LONG v = cur[x];
      const bool dot = v < 128;
      const LONG e = dot ? v : v - 255;
      if (dot) SetDot(d->planes[p].bits, d->stride, x, y);
      if (x + 1 < w) cur[x + 1] = static_cast<SHORT>(cur[x + 1] + e * 7 / 16);
      if (below != nullptr) {
        if (x > 0) below[x - 1] = static_cast<SHORT>(below[x - 1] + 3 * e / 16);
        below[x] = static_cast<SHORT>(below[x] + 5 * e / 16);
        if (x + 1 < w) below[x + 1] = static_cast<SHORT>(below[x + 1] + e / 16);
      }
    }
  }
}

}  // namespace

LONG PlaneValue(LONG mode, LONG c) {
  switch (mode) {
    case PLANE_BLACK: return c < 80 ? MulDiv(c, 255, 79) : 255;
    case PLANE_COLOUR: return c < 79 ? 0 : MulDiv(c - 79, 255, 176);
    default: return c;
  }
}

BOOL InitDither(DitherState* d, LONG ditherType, BOOL two, LONG width, LONG height, LONG bytesPerPixel,
                BYTE* plane1, BYTE* plane2, LONG stride) {
  std::memset(d, 0, sizeof(*d));
  d->ditherType = ditherType;
  d->planeCount = two ? 2 : 1;
  d->planes[0] = {two ? PLANE_BLACK : PLANE_SINGLE, plane1};
  d->planes[1] = {two ? PLANE_COLOUR : 0, two ? plane2 : nullptr};
  d->stride = stride;
  d->width = width;
  d->height = height;
  d->bytesPerPixel = bytesPerPixel;
  const size_t planeBytes = static_cast<size_t>(stride) * static_cast<size_t>(height > 0 ? height : 0);
  for (LONG p = 0; p < d->planeCount; ++p) std::memset(d->planes[p].bits, 0xFF, planeBytes);
  if (ditherType != DITHER_DIFFUSION || width <= 0) return TRUE;
  d->kernel = 1;  // Floyd-Steinberg
  d->diffusionBytesPerPixel = bytesPerPixel;
  d->rowCount = 2;
  const size_t rowValues = static_cast<size_t>(d->planeCount) * static_cast<size_t>(width);
  d->rowBuffer = static_cast<SHORT*>(GlobalAlloc(GPTR, 2 * rowValues * sizeof(SHORT)));
  if (d->rowBuffer == nullptr) return FALSE;
  d->rows[0] = d->rowBuffer;
  d->rows[1] = d->rowBuffer + rowValues;
  return TRUE;
}

void DitherRow(DitherState* d, const BYTE* pixels, LONG y) {
  const LONG type = d->ditherType;
  if (type != DITHER_ORDERED_4X4 && type != DITHER_ORDERED_8X8 && type != DITHER_THRESHOLD) return;
  // Each output row's thresholds repeat every 8 pixels: one lookup row.
  BYTE thresholds[8];
  for (LONG x = 0; x < 8; ++x)
    thresholds[x] = type == DITHER_THRESHOLD    ? 127
                    : type == DITHER_ORDERED_4X4 ? kDitherMatrix4[(x & 3) * 4 + (y & 3)]
                                                 : kDitherMatrix8[(x & 7) * 8 + (y & 7)];
  for (LONG p = 0; p < d->planeCount; ++p) {
    const LONG mode = d->planes[p].mode;
    BYTE* out = d->planes[p].bits + static_cast<size_t>(y) * static_cast<size_t>(d->stride);
    for (LONG x0 = 0; x0 < d->width; x0 += 8) {
      const LONG n = d->width - x0 < 8 ? d->width - x0 : 8;
      BYTE dots = 0;
      for (LONG k = 0; k < n; ++k) {
        LONG c = SourceValue(d, pixels, x0 + k);
        if (mode != PLANE_SINGLE) c = PlaneValue(mode, c);
        dots |= static_cast<BYTE>((c <= thresholds[k]) << (7 - k));
      }
      out[x0 >> 3] &= static_cast<BYTE>(~dots);
    }
  }
}

void DiffuseRow(DitherState* d, const BYTE* pixels, LONG r) {
  if (d->rowBuffer == nullptr) return;
  if (r == 0) {
    LoadRow(d, d->rows[0], pixels);
    return;
  }
  if (r >= 2) std::swap(d->rows[0], d->rows[1]);
  LoadRow(d, d->rows[1], pixels);
  OutputRow(d, r - 1, d->rows[0], d->rows[1]);
}

void FinishDiffusion(DitherState* d) {
  if (d->rowBuffer == nullptr || d->height <= 0) return;
  // A one-row band never moved its row out of the current buffer.
  if (d->height >= 2) std::swap(d->rows[0], d->rows[1]);
  OutputRow(d, d->height - 1, d->rows[0], nullptr);
}

void FreeDither(DitherState* d) {
  if (d->rowBuffer != nullptr) GlobalFree(d->rowBuffer);
  std::memset(d, 0, sizeof(*d));
}
