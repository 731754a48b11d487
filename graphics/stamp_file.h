// Reading a stamp bitmap file (BMP with the 40-byte information header).
#pragma once

#include <cstddef>

#include <windows.h>

#include "bitmap_desc.h"

struct StampImage {
  BitmapDesc desc;      // the pixels, inside the file buffer
  LONG width;           // pixels
  LONG height;          // rows, whatever the storage order
  ULONG palette[256];   // the colour table of 1- to 8-bit and RLE images
};

// Checks a whole stamp file held in file (size bytes) and describes its
// pixels; lightens them in place toward white by density (0 white, 100 as
// stored). FALSE when it is not a BMP, or its header is damaged or names data
// beyond the end of the file: then there is no stamp.
BOOL ReadStampFile(BYTE* file, size_t size, int density, StampImage* out);

// The whole file named by path (capacity characters, read up to its NUL or
// its end), GlobalAlloc'd (size bytes, at least one allocated), or NULL when
// it is not a regular file or cannot be read.
BYTE* ReadWholeStampFile(const WCHAR* path, size_t capacity, DWORD* size);
