// The colour-to-1-bit conversion of one band, set up per band and cleared
// after it.
#pragma once

#include <windows.h>

struct DitherPlane {
  LONG mode;  // 1 black plane of two-colour paper, 2 colour plane, 3 single plane
  BYTE* bits;
};

struct DitherState {
  LONG ditherType;
  LONG planeCount;
  DitherPlane planes[2];
  LONG stride;
  LONG width;
  LONG height;
  LONG bytesPerPixel;
  // Error diffusion
  LONG kernel;
  LONG diffusionBytesPerPixel;
  LONG rowCount;
  SHORT* rowBuffer;
  SHORT* rows[2];  // current row, next row
};
