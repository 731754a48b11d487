// A received band brought into printer orientation as one or two 1-bit
// planes (set bit white, bit 7 leftmost), and the blank-row tests on them.
#pragma once

#include <windows.h>

#include "dither_state.h"

// The band bitmap as the graphics driver rendered it: 1, 8 or 24 bits a pixel.
struct BandBits {
  const BYTE* bits;
  LONG stride;
  LONG width;   // pixels, the band rectangle's
  LONG height;
  LONG bitsPerPixel;
};

// The band in printer orientation.
struct BandPlanes {
  BYTE* planes[2];  // the first (black or only) plane; the colour plane of two-colour paper
  LONG planeCount;
  LONG stride;      // bytes a row
  LONG width;       // pixels
  LONG height;      // rows
  BYTE* storage;    // what FreeBandPlanes frees; NULL when the planes are the received band
};

// Converts a band turned by rotationAngle (0, 90, 180, 270: the page info's
// rotationAngle, the angle the band is turned by to stand upright) with the
// dither type for 8 and 24 bits a pixel; two-colour paper gets two planes.
// A 1-bit band at angle 0 is used as it is. FALSE when memory runs out or the
// band cannot be converted; nothing is left allocated then.
BOOL ConvertBandBits(const BandBits* band, LONG rotationAngle, LONG ditherType, BOOL twoColour,
                     DitherState* dither, BandPlanes* out);
void FreeBandPlanes(BandPlanes* planes);

// 1 when every one of the row's widthPixels pixels is white; a NULL row is not blank.
BOOL IsBlankRow(const BYTE* row, LONG widthPixels);
// Narrows the rows [*top, *bottom) of the planes to those from the first to
// the last row with a dot (in either plane); no dot at all leaves *bottom = *top.
void TrimBlankRows(const BandPlanes* planes, LONG* top, LONG* bottom);
