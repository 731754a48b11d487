// The raster engine's own description of a bitmap. The caller fills it and
// owns what it points to.
#pragma once

#include <windef.h>

// compression
#define BD_COMPRESSION_NONE 0u
#define BD_COMPRESSION_RLE8 1u
#define BD_COMPRESSION_RLE4 2u
#define BD_COMPRESSION_BITFIELDS 3u  // read like BD_COMPRESSION_NONE

// flags
#define BD_BOTTOMUP 0x0001      // the first stored row is the bottom line
#define BD_RGB565 0x0020        // 16-bit pixels are 5-6-5, else 5-5-5
#define BD_MULTIPLY 0x0300      // on a source: ROP3 0x88 multiplies instead

// Row buffers of the engine once held 16-bit byte counts; sizes above this are refused.
#define BD_MAX_EXTENT 32767

typedef struct tagBitmapDesc {
  LONG width;          // pixels per row
  LONG height;         // rows
  USHORT bitsPerPixel; // 1, 4, 8, 16, 24 or 32
  ULONG compression;   // BD_COMPRESSION_*
  BYTE* bits;          // the first stored row
  ULONG size;          // bytes of pixel data (the input length of RLE data)
  LONG stride;         // bytes from one stored row to the next (of the decoded rows for RLE)
  USHORT flags;        // BD_*
} BitmapDesc;
