// The graphics driver's own bit-block transfer: any usual device-independent
// source into a 1-, 8- or 24-bit destination through a ROP3.
#pragma once

#include <windef.h>

#include "bitmap_desc.h"

// rop is a GDI raster-operation value; its bits 16-23 are the ROP3 code. The
// source rectangle counts rows from the top line whatever the storage order.
// palette: 32-bit BMP colour-table entries for 1-, 4-, 8-bit and RLE sources,
// covering every index the source can hold. Rectangles are right/bottom exclusive.
// No brush is given: codes that use the pattern see pattern bits of 0.
// Returns -1 for an unsupported destination, a bad descriptor, a size above
// BD_MAX_EXTENT or no memory; 0 when nothing remains after clipping; otherwise
// the number of destination rows processed.
LONG BlitRect(const BitmapDesc* dst, const BitmapDesc* src, const RECTL* dstRect, const RECTL* srcRect,
              const ULONG* palette, ULONG rop, const RECTL* clip);

// (x, y, w, h) against a width x height bitmap and the clip, if any.
BOOL ClipRect(RECTL* out, LONG x, LONG y, LONG w, LONG h, LONG width, LONG height, const RECTL* clip);

// An unscaled copy of w x h pixels: both rectangles shrink by the larger inset of each side.
BOOL ClipCopyRects(RECTL* dstOut, RECTL* srcOut, LONG dx, LONG dy, LONG sx, LONG sy, LONG w, LONG h, SIZEL dstSize,
                   SIZEL srcSize, const RECTL* clip);

// A scaled copy: destination columns and rows map to source pixel centres.
BOOL ClipStretchRects(RECTL* dstOut, RECTL* srcOut, LONG dx, LONG dy, LONG dw, LONG dh, SIZEL dstSize, LONG sx, LONG sy,
                      LONG sw, LONG sh, LONG srcWidth, LONG srcHeight, const RECTL* clip);

// Expands desc->size bytes of BI_RLE8 or BI_RLE4 data (by desc->compression) into
// the zero-filled output of desc->stride x desc->height bytes, rows in file order.
// Never reads or writes outside either; what the data leave undecoded stays 0.
BOOL DecodeRleRows(const BYTE* input, BYTE* output, const BitmapDesc* desc);
