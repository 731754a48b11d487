// Raster state that lasts for the whole job.
#pragma once

#include <windows.h>

struct RasterState {
  BOOL serialPort;
  LONG pendingFeed;
};
