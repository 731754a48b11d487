// Engine surfaces as raster-engine bitmaps.
#pragma once

#include <winddi.h>

#include "bitmap_desc.h"

// Fills out from the surface: bits at the lowest address (pvBits), stride the
// absolute lDelta, flags 0. Returns 0 for a format the engine cannot read, else 1.
BOOL SurfaceToBitmapDesc(BitmapDesc* out, const SURFOBJ* surface);
