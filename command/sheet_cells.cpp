#include "sheet_cells.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cmnd_pdev.h"

namespace {

constexpr LONG kMaxSheetSide = 32767;

// The cell's corner on the sheet as the band stage sees the sheet: before the
// page is turned. The layout stores the corners turned with the page.
POINTL CellOrigin(const PageInfoBlock& p, int cell) {
  const LONG x = p.cells[cell].x, y = p.cells[cell].y;
  const LONG w = p.sheetPrintableWidth, h = p.sheetPrintableHeight;
  switch (p.rotationAngle) {
    case 90: return {w - y - p.cellWidth, x};
    case 270: return {y, h - x - p.cellHeight};
    case 180: return {w - x - p.cellWidth, h - y - p.cellHeight};
    default: return {x, y};
  }
}

bool Grow(BYTE** block, DWORD* capacity, size_t needed, size_t unit) {
  if (needed <= *capacity) return true;
  size_t want = std::max<size_t>(needed, static_cast<size_t>(*capacity) * 2);
  if (want > 0xFFFFFFFFu / unit) return false;
  auto* grown = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, want * unit));
  if (grown == nullptr) return false;
  if (*block != nullptr) {
    std::memcpy(grown, *block, static_cast<size_t>(*capacity) * unit);
    GlobalFree(*block);
  }
  *block = grown;
  *capacity = static_cast<DWORD>(want);
  return true;
}

void Unite(RECTL* into, const RECTL& r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (into->right <= into->left || into->bottom <= into->top) {
    *into = r;
    return;
  }
  into->left = std::min(into->left, r.left);
  into->top = std::min(into->top, r.top);
  into->right = std::max(into->right, r.right);
  into->bottom = std::max(into->bottom, r.bottom);
}

}  // namespace

BOOL SheetPages(const CmndExtPdev* ext) { return ext->pageInfo.pagesPerSheet > 1; }

USHORT SheetAngle(const CmndExtPdev* ext) {
  return SheetTurnAngle(ext->pageInfo.rotationAngle, ext->sheet.size.cx, ext->sheet.size.cy);
}

BOOL BeginSheetPage(CmndExtPdev* ext, BOOL* first) {
  SheetCells& s = ext->sheet;
  const PageInfoBlock& p = ext->pageInfo;
  const int cell = p.cellIndex >= 1 && p.cellIndex <= p.pagesPerSheet ? p.cellIndex - 1 : 0;
  *first = !s.active || cell == 0;
  if (*first) {
    FreeSheet(ext);
    const LONG w = p.sheetPrintableWidth, h = p.sheetPrintableHeight;
    const USHORT bpp = p.bitsPerPixel == 8 || p.bitsPerPixel == 24 ? p.bitsPerPixel : 1;
    if (w < 1 || h < 1 || w > kMaxSheetSide || h > kMaxSheetSide) return FALSE;
    const LONG stride = ((w * bpp + 31) / 32) * 4;
    s.bits = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, static_cast<size_t>(stride) * static_cast<size_t>(h)));
    if (s.bits == nullptr) return FALSE;
    std::memset(s.bits, 0xFF, static_cast<size_t>(stride) * static_cast<size_t>(h));  // white at every depth
    s.stride = stride;
    s.size = {w, h};
    s.bitsPerPixel = bpp;
    s.active = TRUE;
  }
  s.origin = CellOrigin(p, cell);
  return TRUE;
}

BOOL GatherSheetBand(CmndExtPdev* ext, const BYTE* bits, const BandInfo* info, const BandItem* items,
                     DWORD itemCount, const BYTE* text, DWORD textLength) {
  SheetCells& s = ext->sheet;
  if (!s.active) return FALSE;
  const LONG dx = s.origin.x + info->band.left, dy = s.origin.y + info->band.top;
  // The band's pixels, cut to the sheet and to the band's own size.
  const LONG w = std::min(info->band.right - info->band.left, info->size.cx);
  const LONG h = std::min(info->band.bottom - info->band.top, info->size.cy);
  if (bits != nullptr) {
    for (LONG y = std::max<LONG>(0, -dy); y < h && y + dy < s.size.cy; ++y) {
      const BYTE* src = bits + static_cast<ptrdiff_t>(y) * info->lDelta;
      BYTE* dst = s.bits + static_cast<size_t>(y + dy) * s.stride;
      const LONG x0 = std::max<LONG>(0, -dx), x1 = std::min(w, s.size.cx - dx);
      if (x1 <= x0) continue;
      if (s.bitsPerPixel == 1) {
        for (LONG x = x0; x < x1; ++x) {
          const BYTE bit = static_cast<BYTE>(0x80 >> ((x + dx) % 8));
          if (src[x / 8] & (0x80 >> (x % 8))) dst[(x + dx) / 8] |= bit;
          else dst[(x + dx) / 8] &= static_cast<BYTE>(~bit);
        }
      } else {
        const LONG n = s.bitsPerPixel / 8;
        std::memcpy(dst + static_cast<size_t>(x0 + dx) * n, src + static_cast<size_t>(x0) * n,
                    static_cast<size_t>(x1 - x0) * n);
      }
    }
  }
  RECTL dirty = {info->dirty.left + s.origin.x, info->dirty.top + s.origin.y, info->dirty.right + s.origin.x,
                 info->dirty.bottom + s.origin.y};
  Unite(&s.dirty, dirty);
  if (items == nullptr || itemCount == 0) return TRUE;
  if (!Grow(reinterpret_cast<BYTE**>(&s.items), &s.itemCapacity, static_cast<size_t>(s.itemCount) + itemCount,
            sizeof(BandItem)) ||
      !Grow(&s.text, &s.textCapacity, static_cast<size_t>(s.textLength) + textLength, 1)) {
    return FALSE;
  }
  if (text != nullptr && textLength > 0) std::memcpy(s.text + s.textLength, text, textLength);
  for (DWORD i = 0; i < itemCount; ++i) {
    BandItem item = items[i];
    // An item whose bytes lie outside its band's text keeps an offset that
    // lies outside the sheet's too, so that it is refused there as well.
    item.dataOffset = uint64_t{item.dataOffset} + item.length <= textLength ? item.dataOffset + s.textLength : 0xFFFFFFFFu;
    item.x += dx;
    item.y += dy;
    s.items[s.itemCount++] = item;
  }
  s.textLength += textLength;
  return TRUE;
}

BOOL SheetFull(const CmndExtPdev* ext) { return ext->pageInfo.cellIndex >= ext->pageInfo.pagesPerSheet; }

WORD PrintSheet(CmndExtPdev* ext) {
  SheetCells& s = ext->sheet;
  if (!s.active) return 1;
  BandRecord& band = ext->band;
  band = {};
  band.bits = s.bits;
  band.stride = s.stride;
  band.size = s.size;
  band.rect = {0, 0, s.size.cx, s.size.cy};
  band.dirty = s.dirty;
  band.dirty.left = band.dirty.left / 24 * 24;
  band.items = s.items;
  band.itemCount = s.itemCount;
  band.text = s.text;
  band.textLength = s.textLength;
  band.counter = 1;
  // The band stage turns the sheet, not the pages on it, and places the
  // items on the turned sheet: its printable area is the turned sheet's, or
  // the items of every cell but the first would fall outside it.
  PageInfoBlock& p = ext->pageInfo;
  const USHORT pageAngle = p.rotationAngle;
  const LONG pageWidth = p.sheetPrintableWidth, pageHeight = p.sheetPrintableHeight;
  p.rotationAngle = SheetAngle(ext);
  p.sheetPrintableWidth = ext->pageWidth;
  p.sheetPrintableHeight = ext->pageHeight;
  WORD result = ext->ops.firstBand && ext->ops.firstBand(ext) ? 1 : 0;
  if (result) result = ext->ops.band ? ext->ops.band(ext) : 0;
  p.rotationAngle = pageAngle;
  p.sheetPrintableWidth = pageWidth;
  p.sheetPrintableHeight = pageHeight;
  band.bits = nullptr;
  band.items = nullptr;
  band.text = nullptr;
  FreeSheet(ext);
  return result;
}

void FreeSheet(CmndExtPdev* ext) {
  SheetCells& s = ext->sheet;
  if (s.bits) GlobalFree(s.bits);
  if (s.items) GlobalFree(s.items);
  if (s.text) GlobalFree(s.text);
  s = {};
}
