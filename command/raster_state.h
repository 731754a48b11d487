// Raster state that lasts for the whole job.
#pragma once

#include <windows.h>

#define RASTER_SLIP_SLOTS 8
#define RASTER_SLIP_SLOT_BYTES 56  // 448 dots, the slip's width

struct RasterState {
  BOOL serialPort;
  LONG pendingFeed;
  // Slip column lines: eight rows are gathered, then sent as columns.
  BYTE slipSlots[RASTER_SLIP_SLOTS][RASTER_SLIP_SLOT_BYTES];
  LONG slipSlotCount;
  BYTE slipColumns[RASTER_SLIP_SLOTS * RASTER_SLIP_SLOT_BYTES];
  USHORT slipColumnCount;
  BOOL slipLineRun;  // a run of column lines is on, at 8-dot line spacing
  // The page as its bands arrive: the first band's top row, and whether
  // anything was printed yet (top trimming holds until then).
  LONG pageOrigin;
  BOOL pagePrinted;
};
