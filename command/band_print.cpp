// The band operation: item sort, conversion, trimming and the row walk.
//
// A page may come in several bands. Rows are addressed from each band's
// first row and placed on the page by its turned rectangle; the paper's
// position on the page is verticalPos, in rows from the top of the page's
// first band, so white rows between bands are fed, rows already covered by a
// printed item are not sent again, top trimming holds until the page's first
// printed row and bottom trimming acts only where nothing follows.
#include "band_print.h"

#include <algorithm>
#include <cstring>

#include "dither.h"
#include "raster_forms.h"
#include "stamp_file.h"
#include "stamp_layout.h"

namespace {

constexpr BYTE ESC = 0x1B;
constexpr WORD kTrimTop = 0x1, kTrimBottom = 0x2;

bool IsCode(USHORT type) {
  return (type >= ITEM_BARCODE_FIRST && type <= ITEM_BARCODE_LAST) ||
         (type >= ITEM_CODE2D_FIRST && type <= ITEM_CODE2D_LAST);
}
bool IsFontText(USHORT type) { return type >= ITEM_FONT1_FIRST && type <= ITEM_FONT2_LAST; }
bool IsText(USHORT type) { return IsFontText(type) || type == ITEM_CONTROL || type == ITEM_CONTROL_A; }

bool Before(const BandItem* a, const BandItem* b) { return a->y != b->y ? a->y < b->y : a->x < b->x; }

WORD Trim(const CmndExtPdev* ext) {
  return ext->devmode.dm.dmYResolution == SLIP_Y_RESOLUTION ? ext->devmode.trimBlankRowsSlip
                                                            : ext->devmode.trimBlankRows;
}

SIZEL TurnedPage(const CmndExtPdev* ext) { return {ext->pageWidth, ext->pageHeight}; }

ItemPrinterFn itemPrinter = nullptr;

// The stamp's place in the band's printer frame, as the driver drew it:
// FALSE when there is none to be found (file unreadable, no usable image).
BOOL StampRows(const CmndExtPdev* ext, const RECTL& bandRect, RECTL* out, BOOL* tiled) {
  const PrivateDevmode* dm = &ext->devmode;
  DWORD size = 0;
  BYTE* file = ReadWholeStampFile(dm->stampPath, sizeof dm->stampPath / sizeof(WCHAR), &size);
  if (file == nullptr) return FALSE;
  StampImage image;
  StampPlacement place;
  const BOOL found = ReadStampFile(file, size, 100, &image) &&
                     PlaceStamp(dm, ext->pageSize, image.width, image.height, &place);
  GlobalFree(file);
  if (!found) return FALSE;
  const RECTL drawn = {place.x, place.y, place.x + place.width, place.y + place.height};
  RotateBandRect(out, &drawn, TurnedPage(ext), ext->pageInfo.rotationAngle);
  OffsetRect(out, -bandRect.left, -bandRect.top);
  *tiled = place.tiled;
  return TRUE;
}

// A page whose blank bottom is trimmed would lose a stamp drawn below its
// printed rows [first, end): the stamp's rows are laid over the printed ones
// (a dot wins), at their foot or, for a stamp of the middle row, from their
// middle. Only a page in one band holds both; rows outside the plane merge
// nothing.
void MergeStamp(const CmndExtPdev* ext, const ConvertedBand& cb, WORD trim, LONG first, LONG end) {
  const PrivateDevmode* dm = &ext->devmode;
  // An N-up sheet holds each page's own stamp, drawn at its cell.
  if (!(trim & kTrimBottom) || !(dm->flagsB & DMB_STAMP) || dm->stampScale == 0 || SheetPages(ext)) return;
  const RECTL& band = ext->band.rect;
  if (ext->band.counter > 1 || band.right - band.left < ext->pageSize.cx || band.bottom - band.top < ext->pageSize.cy)
    return;
  RECTL stamp;
  BOOL tiled = FALSE;
  if (!StampRows(ext, cb.rect, &stamp, &tiled) || tiled) return;
  const LONG o = stamp.top, b = stamp.bottom - stamp.top;
  if (o < end) return;  // it prints where it was drawn
  const LONG rows = end - first;
  const bool middle = dm->stampPosition >= 4 && dm->stampPosition <= 6;
  const bool lowest = dm->stampPosition >= 7 && dm->stampPosition <= 9;
  LONG to = b < rows ? (middle ? rows / 2 : rows - b) : 1;
  LONG from = o, count = b;
  if ((trim & kTrimTop) && b >= rows) {
    // A stamp taller than a top-trimmed page: a third of it, from its middle
    // (middle row) or its lower half (bottom row).
    count = b / 3;
    from = o + (middle ? b / 3 : lowest ? b / 2 : 0);
  }
  to += first;
  const BandPlanes& p = cb.planes;
  if (count <= 0 || from < 0 || to < 0 || from > p.height - count || to > p.height - count) return;
  // Top-down, so a destination reaching into the stamp reads its rows first.
  for (LONG k = 0; k < count; ++k) {
    BYTE* dst = p.planes[0] + static_cast<size_t>(to + k) * p.stride;
    const BYTE* src = p.planes[0] + static_cast<size_t>(from + k) * p.stride;
    for (LONG i = 0; i < p.stride; ++i) dst[i] &= src[i];
  }
}

}  // namespace

void SetItemPrinter(ItemPrinterFn printer) { itemPrinter = printer; }

void SortBandItems(BandItem** items, LONG first, LONG last) {
  if (items == nullptr || last <= first) return;
  std::stable_sort(items + first, items + last + 1, Before);
}

BOOL ConvertBand(CmndExtPdev* ext, ConvertedBand* out) {
  const BandRecord& band = ext->band;
  const LONG angle = ext->pageInfo.rotationAngle;
  const BandBits bits{band.bits, band.stride, band.rect.right - band.rect.left, band.rect.bottom - band.rect.top,
                      band.bitsPerPixel};
  if (!ConvertBandBits(&bits, angle, static_cast<LONG>(ext->devmode.dm.dmDitherType), ext->devmode.colorMode == 3,
                       &ext->dither, &out->planes))
    return FALSE;
  RotateBandRect(&out->rect, &band.rect, TurnedPage(ext), angle);
  RotateBandRect(&out->dirty, &band.dirty, TurnedPage(ext), angle);
  ext->band.plane2 = out->planes.planes[1];
  return TRUE;
}

LONG PrintItemsAtRow(CmndExtPdev* ext, BandItem* const* items, LONG count, LONG index, DWORD typeMask) {
  if (index >= count || items[index] == nullptr) return 0;
  const LONG row = items[index]->y;
  LONG height = 0;
  for (LONG i = index; i < count && items[i] != nullptr && items[i]->y == row; ++i) {
    const BandItem* item = items[i];
    const bool code = IsCode(item->type), text = IsText(item->type);
    if (!((code && (typeMask & ITEM_MASK_CODES)) || (text && (typeMask & ITEM_MASK_TEXT)))) continue;
    // An item whose bytes lie outside the band's text is refused.
    if (static_cast<size_t>(item->dataOffset) + item->length > ext->band.textLength || ext->band.text == nullptr)
      continue;
    const ItemPrinterFn print = itemPrinter != nullptr ? itemPrinter : PrintItem;
    if (!print(ext, item, ext->band.text + item->dataOffset)) continue;  // refused: passed over
    if (code || IsFontText(item->type)) height = std::max(height, item->cy);
  }
  return height;
}

BOOL PrintBand(CmndExtPdev* ext, BandItem** items, LONG itemCount) {
  // Everything that can fail is done before the band's first byte.
  if (!ReadRasterPort(ext)) return FALSE;
  ConvertedBand cb{};
  if (!ConvertBand(ext, &cb)) return FALSE;
  const BandPlanes& p = cb.planes;
  const WORD trim = Trim(ext);
  RasterState& rs = ext->raster;
  if (ext->band.counter <= 1) {
    rs.pageOrigin = cb.rect.top;
    rs.pagePrinted = FALSE;
  }
  // Paper row of the band's first row.
  const LONG base = cb.rect.top - rs.pageOrigin;

  // Items into the band's printer frame: turned with the page, rows from the
  // band's first row. An item above its band came with an earlier band.
  LONG live = 0;
  for (LONG i = 0; i < itemCount; ++i) {
    BandItem* item = items[i];
    if (item == nullptr) continue;
    RECTL r{item->x + ext->band.rect.left, item->y + ext->band.rect.top, item->x + ext->band.rect.left + item->cx,
            item->y + ext->band.rect.top + item->cy};
    RotateBandRect(&r, &r, TurnedPage(ext), ext->pageInfo.rotationAngle);
    LONG y = r.top - cb.rect.top;
    if (y >= p.height) continue;  // comes with a later band
    if (y < 0) {
      if (ext->band.counter > 1) continue;
      y = 0;  // above the page: its top row
    }
    item->x = r.left - cb.rect.left;
    item->y = y;
    item->cx = r.right - r.left;
    item->cy = r.bottom - r.top;
    items[live++] = item;
  }
  itemCount = live;
  SortBandItems(items, 0, itemCount - 1);

  LONG first = 0, end = p.height;
  if (trim != 0) {
    LONG top = std::max<LONG>(cb.dirty.top - cb.rect.top, 0), bottom = std::min<LONG>(cb.dirty.bottom - cb.rect.top, p.height);
    if (bottom < top) bottom = top;
    TrimBlankRows(&p, &top, &bottom);
    // Rows with items count as printed rows.
    bool none = top == bottom;
    for (LONG i = 0; i < itemCount; ++i) {
      top = none ? items[i]->y : std::min(top, items[i]->y);
      bottom = none ? items[i]->y + 1 : std::max(bottom, items[i]->y + 1);
      none = false;
    }
    if (trim & kTrimTop) first = none ? p.height : top;
    if (trim & kTrimBottom) end = bottom;
  }
  MergeStamp(ext, cb, trim, first, end);

  // Moves the paper to the band's row `row`: white rows are fed (dropped at
  // the top of a trimmed page); answers the first row not yet covered.
  auto reach = [&](LONG row) {
    const LONG gap = base + row - ext->verticalPos;
    if (gap > 0) {
      if ((trim & kTrimTop) && !rs.pagePrinted) {
        ext->verticalPos += gap;
      } else {
        FeedDots(ext, gap, TRUE);
      }
      return row;
    }
    return row - gap;
  };

  LONG index = 0;
  for (LONG cur = first; cur < end;) {
    while (index < itemCount && items[index]->y < cur) ++index;
    if (index < itemCount && items[index]->y == cur) {
      // Item pass: rows of items until one starts below what the printed ones cover.
      reach(cur);
      LONG spanBottom = cur;
      do {
        const LONG row = items[index]->y;
        const LONG h1 = PrintItemsAtRow(ext, items, itemCount, index, ITEM_MASK_CODES);
        const LONG h2 = PrintItemsAtRow(ext, items, itemCount, index, ITEM_MASK_TEXT);
        if (h2 > 0) EmitCommand(ext, {ESC, 'J', 0x00});
        spanBottom = std::max(spanBottom, row + std::max(h1, h2));
        while (index < itemCount && items[index]->y == row) ++index;
      } while (index < itemCount && items[index]->y < spanBottom);
      if (spanBottom > cur) {
        // The printer fed the printed lines' height: the rows under them are not sent.
        ext->verticalPos = std::max(ext->verticalPos, base + spanBottom);
        rs.pagePrinted = TRUE;
        cur = spanBottom;
      }
      continue;
    }
    const LONG stop = std::min(index < itemCount ? items[index]->y : end, end);
    const LONG from = std::max(reach(cur), cur);
    if (from < stop) {
      PrintRasterRows(ext, p.planes[0], p.planes[1], stop - from, p.width, p.stride, from);
      rs.pagePrinted = TRUE;
    }
    cur = std::max(stop, from);
  }
  // Without bottom trimming the band's white rows below are fed.
  if (!(trim & kTrimBottom)) {
    const LONG rest = base + p.height - ext->verticalPos;
    if (rest > 0) FeedDots(ext, rest, TRUE);
  }
  ext->band.plane2 = nullptr;
  FreeBandPlanes(&cb.planes);
  return (ext->outputFlags & OUT_STOP) ? FALSE : TRUE;
}

WORD EscPosBand(CmndExtPdev* ext) {
  if (!ValidateExtPdev(ext) || ext->band.bits == nullptr) return 0;
  const LONG count = static_cast<LONG>(ext->band.items != nullptr ? ext->band.itemCount : 0);
  // The band's items are worked on in a copy of their own, through pointers.
  const size_t bytes = static_cast<size_t>(count) * (sizeof(BandItem) + sizeof(BandItem*)) + sizeof(BandItem*);
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
  BOOL ok = FALSE;
  if (block != nullptr) {
    auto* copies = reinterpret_cast<BandItem*>(block);
    auto** sorted = reinterpret_cast<BandItem**>(block + static_cast<size_t>(count) * sizeof(BandItem));
    for (LONG i = 0; i < count; ++i) {
      copies[i] = ext->band.items[i];
      sorted[i] = &copies[i];
    }
    sorted[count] = nullptr;
    ok = PrintBand(ext, sorted, count);
    GlobalFree(block);
  }
  // A band that could not be printed ends the job: nothing more is sent.
  if (!ok) ext->outputFlags |= OUT_STOP;
  return ok ? 1 : 0;
}
