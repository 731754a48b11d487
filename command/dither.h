// Colour and gray to 1-bit planes: threshold, ordered and error-diffusion
// dithering by the DEVMODE's dither type, with the black and colour planes of
// two-colour paper. In every plane a set bit is white, bit 7 the leftmost pixel.
#pragma once

#include <windows.h>

#include "dither_state.h"

// dmDitherType values that are acted on; any other leaves the planes white.
#define DITHER_DIFFUSION 5
#define DITHER_ORDERED_4X4 257
#define DITHER_ORDERED_8X8 258
#define DITHER_THRESHOLD 260

// DitherPlane.mode
#define PLANE_BLACK 1   // black plane of two-colour paper
#define PLANE_COLOUR 2  // colour plane of two-colour paper
#define PLANE_SINGLE 3

// The ordered-dither thresholds, indexed (x mod n) * n + (y mod n).
extern const BYTE kDitherMatrix4[16];
extern const BYTE kDitherMatrix8[64];

// Gray of a 24-bit pixel taken as R, G, B in memory order.
inline LONG GrayOf(const BYTE* rgb) { return (5 * rgb[0] + 9 * rgb[1] + 2 * rgb[2]) >> 4; }
// A pixel value as the plane of `mode` sees it.
LONG PlaneValue(LONG mode, LONG c);

// Sets up one band's conversion: planes of width x height pixels (stride
// bytes a row, set white here), the black and colour planes when two is set,
// else one; sources of bytesPerPixel 1 (gray) or 3. The diffusion rows are
// allocated for type 5: FALSE when they cannot be.
BOOL InitDither(DitherState* d, LONG ditherType, BOOL two, LONG width, LONG height, LONG bytesPerPixel,
                BYTE* plane1, BYTE* plane2, LONG stride);
// Output row y from `width` source pixels (types 257, 258, 260).
void DitherRow(DitherState* d, const BYTE* pixels, LONG y);
// Source row r of the band (type 5); rows are fed in order 0..height-1 and
// each call prints the row above it; FinishDiffusion prints the last.
void DiffuseRow(DitherState* d, const BYTE* pixels, LONG r);
void FinishDiffusion(DitherState* d);
// Frees the diffusion rows and clears the state.
void FreeDither(DitherState* d);
