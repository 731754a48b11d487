// Printing one band: its items sorted, its bits brought upright, blank rows
// trimmed at the top and bottom of the page, and the walk down its rows that
// hands runs of raster rows and the items of each row to the printer.
#pragma once

#include "band_convert.h"
#include "cmnd_pdev.h"

// Item types that count in a row's printed height.
#define ITEM_MASK_CODES 0x1u  // barcodes and 2D codes
#define ITEM_MASK_TEXT 0x2u   // resident-font text, "Control" and "Control A"

// One device item to the printer; nonzero when it was printed.
WORD PrintItem(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes);
// The item printer the row walk calls (PrintItem unless replaced, for tests
// of the walk; NULL puts PrintItem back).
typedef WORD (*ItemPrinterFn)(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes);
void SetItemPrinter(ItemPrinterFn printer);

// Orders the item pointers by ascending y, then x.
void SortBandItems(BandItem** items, LONG first, LONG last);

// The band in printer orientation with its rectangles turned with the page.
struct ConvertedBand {
  BandPlanes planes;
  RECTL rect;   // the band on the page
  RECTL dirty;
};
BOOL ConvertBand(CmndExtPdev* ext, ConvertedBand* out);

// Prints the items of the sorted list from *index that stand on the row of
// the item there and are of the mask's types; answers the largest height
// among those printed of the types that count (0 when none).
LONG PrintItemsAtRow(CmndExtPdev* ext, BandItem* const* items, LONG count, LONG index, DWORD typeMask);

BOOL PrintBand(CmndExtPdev* ext, BandItem** sortedItems, LONG itemCount);
