// Rotation of 1-bit bitmaps (bit 7 leftmost, rows top-down) by 90 or 270 degrees.
#pragma once

#include <windef.h>

// The source counts as Wp = width rounded up to 8 pixels wide. The destination
// holds Wp rows of dstStride bytes, each covering height rounded up to 8 pixels;
// the columns of a last partial block of source rows come out as 1 bits.
// 90: source (x, y) goes to column y of row Wp - 1 - x (the right edge becomes the top).
// 270: source (x, y) goes to column height - 1 - y of row x (the bottom edge becomes the left).
void RotateMonoBitmap90(BYTE* dst, LONG dstStride, const BYTE* src, LONG srcStride, LONG width, LONG height,
                        LONG angle);
