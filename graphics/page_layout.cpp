// The page layout and band stepping.
#include "page_layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <winmath.h>

namespace {

constexpr DWORD kFlagsBWidthClipped = 0x20;        // user width clipped to the printable maximum
constexpr DWORD kFlagsBKeepPaper = 0x20000;        // paper code and user size kept by a merge
constexpr DWORD kFlagsBDeferScale = 0x80000;       // the scale is reported, not applied
constexpr DWORD kFlagsBScalePercent = 0x02000000;  // scalePercent is the scale
constexpr DWORD kFlagsCReverse2Up = 0x2000;        // 2-up: the second cell first
constexpr DWORD kFlagsCMirror = 0x40000;           // offsets negated

constexpr LONG kUserSize = 256;
constexpr LONG kSlipDpi = 72;
constexpr LONG kGapTenthsMm = 50;  // 5 mm between N-up cells

struct Grid {
  LONG columns, rows;
};

bool GridOf(USHORT pages, bool landscape, Grid* grid) {
  switch (pages) {
    case 1: *grid = {1, 1}; return true;
    case 2: *grid = landscape ? Grid{1, 2} : Grid{2, 1}; return true;
    case 4: *grid = {2, 2}; return true;
    default: return false;
  }
}

// The walk of an N-up order over the grid: by columns or by rows, and in
// which direction each axis runs.
struct Walk {
  bool byColumns, rightToLeft, bottomToTop;
};
constexpr Walk kWalks[8] = {
    {false, false, false},  // 0 rows top to bottom, each left to right
    {true, false, false},   // 1 columns left to right, each top to bottom
    {false, true, false},   // 2 rows top to bottom, right to left
    {true, true, false},    // 3 columns right to left, top to bottom
    {false, true, true},    // 4 rows bottom to top, right to left
    {false, false, true},   // 5 rows bottom to top, left to right
    {true, false, true},    // 6 columns left to right, bottom to top
    {true, true, true},     // 7 columns right to left, bottom to top
};

// An order chosen for the first page's orientation, seen from a page of the other one.
USHORT RemapOrder(USHORT order, USHORT firstOrientation, SHORT orientation) {
  if (firstOrientation == 0 || firstOrientation == static_cast<USHORT>(orientation) || order > 3) return order;
  static constexpr USHORT fromPortrait[4] = {6, 5, 1, 0};
  static constexpr USHORT fromLandscape[4] = {3, 2, 7, 4};
  return firstOrientation == 1 ? fromPortrait[order] : fromLandscape[order];
}

void PlaceCells(PageInfoBlock* b, const Grid& grid, const Walk& walk, bool reverse) {
  const LONG n = grid.columns * grid.rows;
  const LONG colStep = b->sheetPrintableWidth / grid.columns, rowStep = b->sheetPrintableHeight / grid.rows;
  const LONG inner = walk.byColumns ? grid.rows : grid.columns;
  for (LONG i = 0; i < n; ++i) {
    LONG col = walk.byColumns ? i / inner : i % inner;
    LONG row = walk.byColumns ? i % inner : i / inner;
    if (walk.rightToLeft) col = grid.columns - 1 - col;
    if (walk.bottomToTop) row = grid.rows - 1 - row;
    b->cells[reverse ? n - 1 - i : i] = {col * colStep, row * rowStep};
  }
}

// Turns the cell origins with the page (rotationAngle).
void RotateCells(PageInfoBlock* b, LONG n) {
  const LONG w = b->sheetPrintableWidth, h = b->sheetPrintableHeight;
  for (LONG i = 0; i < n; ++i) {
    const POINTL p = b->cells[i];
    switch (b->rotationAngle) {
      case 90: b->cells[i] = {p.y, w - p.x - b->cellWidth}; break;
      case 270: b->cells[i] = {h - p.y - b->cellHeight, p.x}; break;
      case 180: b->cells[i] = {w - p.x - b->cellWidth, h - p.y - b->cellHeight}; break;
      default: break;
    }
  }
}

// The move on an unturned sheet that becomes `move` once the sheet is turned
// by angle (as RotateBandRect turns it).
POINTL UnturnOnSheet(POINTL move, USHORT angle) {
  switch (angle) {
    case 90: return {-move.y, move.x};
    case 180: return {-move.x, -move.y};
    case 270: return {move.y, -move.x};
    default: return move;
  }
}

// a * 100 / b, or false when there is nothing to divide by.
bool Percent(LONG a, LONG b, LONG* out) {
  if (b <= 0) return false;
  *out = a * 100 / b;
  return true;
}

struct Area {
  LONG w, h;  // size of what is banded
  LONG c, d;  // its shift: 1-up pages stand at cell 0 plus the page offset
};

Area BandArea(const PageInfoBlock* b) {
  if (b->pagesPerSheet > 1) return {b->cellWidth, b->cellHeight, 0, 0};
  return {b->sheetPrintableWidth, b->sheetPrintableHeight, b->cells[0].x + b->offsetX, b->cells[0].y + b->offsetY};
}

}  // namespace

PixelGeometry GeometryToPixels(const LayoutPaper* paper, LONG dpi, BOOL exchange) {
  LayoutPaper p = *paper;
  if (exchange) {
    std::swap(p.width, p.length);
    std::swap(p.printableWidthDots, p.printableLengthDots);
    std::swap(p.marginLeft, p.marginTop);
    std::swap(p.marginRight, p.marginBottom);
  }
  PixelGeometry g{};
  g.marginLeftPx = MulDiv(p.marginLeft, dpi, 254);
  g.marginTopPx = MulDiv(p.marginTop, dpi, 254);
  g.marginRightPx = MulDiv(p.marginRight, dpi, 254);
  g.marginBottomPx = MulDiv(p.marginBottom, dpi, 254);
  g.marginLeft = p.marginLeft;
  g.marginTop = p.marginTop;
  g.marginRight = p.marginRight;
  g.marginBottom = p.marginBottom;
  g.widthPx = p.printableWidthDots + g.marginLeftPx + g.marginRightPx;
  g.lengthPx = p.printableLengthDots + g.marginTopPx + g.marginBottomPx;
  g.width = p.width;
  g.length = p.length;
  g.printableWidthPx = p.printableWidthDots;
  g.printableLengthPx = p.printableLengthDots;
  g.printableWidth = p.width - p.marginLeft - p.marginRight;
  g.printableLength = p.length - p.marginTop - p.marginBottom;
  return g;
}

BOOL ComputePageInfo(const PageLayoutInput* in, PageInfoBlock* b) {
  if (!in || !b) return FALSE;
  const bool landscape = in->orientation == 2;
  Grid grid;
  if (!GridOf(in->pagesPerSheet, landscape, &grid)) return FALSE;
  const LONG n = in->pagesPerSheet;
  if (n > 1 && in->pageOrder > 7) return FALSE;

  const LONG dpi = in->printQuality;
  const LONG gap = MulDiv(kGapTenthsMm, dpi, 254);
  const bool square = grid.columns == grid.rows;
  const bool swapped = landscape != !square;
  const PixelGeometry r = GeometryToPixels(&in->requestedPaper, dpi, landscape);
  const bool sameAsRequested =
      in->paperSize == static_cast<LONG>(in->paperCode) && in->paperCode != kUserSize && swapped == landscape;
  const PixelGeometry c = sameAsRequested ? r : GeometryToPixels(&in->currentPaper, dpi, swapped);

  // Everything up to the document state is recomputed; a page being banded stays active.
  const USHORT active = b->pageActive;
  std::memset(b, 0, offsetof(PageInfoBlock, sheetCount));
  b->pageActive = active;

  b->sheetSwapped = swapped ? 1 : 0;
  b->sheetWidth = c.widthPx;
  b->sheetHeight = c.lengthPx;
  b->sheetPrintableWidth = c.printableWidthPx;
  b->sheetPrintableHeight = c.printableLengthPx;
  b->sheetLeft = c.marginLeftPx;
  b->sheetTop = c.marginTopPx;

  switch (in->rotation) {
    case 90: b->rotationCode = PAGE_ROTATE_90, b->rotationAngle = 270; break;
    case 180: b->rotationCode = PAGE_ROTATE_180, b->rotationAngle = 180; break;
    case 270: b->rotationCode = PAGE_ROTATE_270, b->rotationAngle = 90; break;
    default: b->rotationCode = PAGE_ROTATE_NONE, b->rotationAngle = 0; break;
  }
  b->pagesPerSheet = static_cast<USHORT>(n);

  // Offsets in mm, given on the paper: +x to the right of the roll, +y down
  // it. A 1-up page is shifted before the band stage turns it, so its shift
  // is the offset turned back by the page's turn; on a sheet turned on its
  // side they turn with it.
  const POINTL offset = {MulDiv(in->offsetX * 10, dpi, 254), MulDiv(in->offsetY * 10, dpi, 254)};
  b->offsetX = offset.x;
  b->offsetY = offset.y;
  if (n == 1) {
    const POINTL shift = UnturnOnSheet(offset, b->rotationAngle);
    b->offsetX = shift.x;
    b->offsetY = shift.y;
  } else if (const bool turned = (b->firstOrientation == 0 && landscape) || b->firstOrientation == 2;
             turned == square) {
    const LONG x = b->offsetX;
    b->offsetX = b->offsetY;
    b->offsetY = -x;
  }

  // The scale percent replaces the computed scale. A 1-up page then takes the
  // sheet's printable area as it is; N-up pages still get their cells, or
  // every page of a sheet would land on the first cell.
  const bool percent = (in->flagsB & kFlagsBScalePercent) != 0;
  LONG sx = 100;
  if (percent && n == 1) {
    sx = in->scalePercent;
    b->cellWidth = c.printableWidthPx;
    b->cellHeight = c.printableLengthPx;
  } else {
    LONG a = 100, bb = 100;
    bool scaled = true;
    if (n > 1) {
      b->cellWidth = (b->sheetPrintableWidth - gap * (grid.columns - 1)) / grid.columns;
      b->cellHeight = (b->sheetPrintableHeight - gap * (grid.rows - 1)) / grid.rows;
      if (b->cellWidth <= 0 || b->cellHeight <= 0) return FALSE;
      if (percent) {
        a = bb = in->scalePercent;
      } else if (!Percent(b->cellWidth, r.printableWidthPx, &a) || !Percent(b->cellHeight, r.printableLengthPx, &bb)) {
        return FALSE;
      }
    } else {
      b->cellWidth = c.printableWidthPx;
      b->cellHeight = c.printableLengthPx;
      if (!(in->flagsB & (kFlagsBWidthClipped | kFlagsBKeepPaper))) {
        scaled = false;
      } else if (in->yResolution == kSlipDpi) {
        if (!Percent(b->cellWidth, r.printableWidthPx, &a) || !Percent(b->cellHeight, r.printableLengthPx, &bb))
          return FALSE;
      } else {
        if (!Percent(in->currentPaper.width, in->requestedPaper.width, &a)) return FALSE;
        bb = a;
      }
    }
    if (scaled) {
      sx = std::min(a, bb);
      if (sx != 100) {
        // A page scaled by a percent may not fit its cell: it is cut to the
        // cell rather than spread over the next one.
        const LONG w = MulDiv(r.printableWidthPx, sx, 100), h = MulDiv(r.printableLengthPx, sx, 100);
        b->cellWidth = percent ? std::min(b->cellWidth, w) : w;
        b->cellHeight = percent ? std::min(b->cellHeight, h) : h;
      }
    }

    if (n > 1) {
      Walk walk = kWalks[0];
      bool reverse = false;
      if (n == 2) {
        reverse = (in->flagsC & kFlagsCReverse2Up) != 0;
      } else {
        walk = kWalks[RemapOrder(in->pageOrder, b->firstOrientation, in->orientation)];
      }
      PlaceCells(b, grid, walk, reverse);
      // The offset is given on the paper: the cells move by it turned back
      // from the way the sheet stands on the roll, before the page rotation
      // turns them with the sheet. (The stored offset keeps the page's own
      // turn, which 1-up bands follow; a sheet may stand turned otherwise.)
      const USHORT stands = SheetTurnAngle(b->rotationAngle, b->sheetPrintableWidth, b->sheetPrintableHeight);
      POINTL f = UnturnOnSheet(offset, stands);
      if ((b->firstOrientation == 0 && (in->flagsC & kFlagsCMirror)) || b->mirror) f = {-f.x, -f.y};
      for (LONG i = 0; i < n; ++i) b->cells[i].x += f.x, b->cells[i].y += f.y;
      RotateCells(b, n);
    }
  }

  if (in->flagsB & kFlagsBDeferScale) {
    b->appliedScale = static_cast<USHORT>(sx);
    sx = 100;
  } else {
    b->appliedScale = 100;
  }
  const LONG sy = sx;

  // GDI's page is the requested page scaled to its cell, at every resolution:
  // unscaled it would be larger than the cell and printed cut to it.
  b->horzSize = r.printableWidth;
  b->vertSize = r.printableLength;
  const LONG yDpi = in->yResolution == kSlipDpi ? kSlipDpi : dpi;
  b->dpiX = MulDiv(dpi, sx, 100);
  b->dpiY = MulDiv(yDpi, sy, 100);
  b->physWidth = MulDiv(r.widthPx, sx, 100);
  b->physOffsetX = MulDiv(r.marginLeftPx, sx, 100);
  b->horzRes = MulDiv(r.printableWidthPx, sx, 100);
  b->physHeight = MulDiv(r.lengthPx, sy, 100);
  b->physOffsetY = MulDiv(r.marginTopPx, sy, 100);
  b->vertRes = MulDiv(r.printableLengthPx, sy, 100);

  // A scale of 0 or less means nothing; applied it would leave GDI a resolution of 0.
  if (in->scale != 100 && in->scale > 0) {
    b->horzSize = MulDiv(b->horzSize, in->scale, 100);
    b->vertSize = MulDiv(b->vertSize, in->scale, 100);
    b->dpiX = MulDiv(b->dpiX, in->scale, 100);
    b->dpiY = MulDiv(b->dpiY, in->scale, 100);
  }

  b->flags = PAGE_INFO_COMPUTED;
  b->bitsPerPixel = static_cast<USHORT>(in->bitsPerPel);
  b->colorMode = in->colorMode;
  return TRUE;
}

BOOL ResetPageInfo(const PageLayoutInput* in, PageInfoBlock* block) {
  if (!block) return FALSE;
  std::memset(block, 0, sizeof(*block));
  return ComputePageInfo(in, block);
}

BOOL NextPageCell(const PageLayoutInput* in, PageInfoBlock* b) {
  if (!in || !b) return FALSE;
  // The counters stop at their top rather than wrap: a wrapped pagesLaidOut
  // would start the document's layout again in mid-document.
  if (b->cellIndex == 0 && b->sheetCount < 0xFFFF) ++b->sheetCount;
  b->pageActive = 1;
  if (b->pagesLaidOut == 0) {
    const bool square = b->pagesPerSheet != 2;
    const bool landscape = in->orientation == 2;
    b->firstOrientation = static_cast<USHORT>(in->orientation);
    b->sheetOrientation = square != landscape ? 1 : 2;
    b->mirror = (in->flagsC & kFlagsCMirror) ? 1 : 0;
  }
  ++b->cellIndex;
  if (b->pagesLaidOut < 0xFFFF) ++b->pagesLaidOut;
  return TRUE;
}

SIZEL PageAreaSize(const PageInfoBlock* block) {
  const Area a = BandArea(block);
  return {a.w, a.h};
}

BOOL FirstBandRect(PageInfoBlock* b, RECTL* band, SIZEL bandSize) {
  if (!b || !band) return FALSE;
  b->pageActive = 1;
  const Area a = BandArea(b);
  if (b->rotationCode == PAGE_ROTATE_270 || b->rotationCode == PAGE_ROTATE_180) {
    band->right = a.w - a.c;
    band->bottom = a.h - a.d;
    band->left = std::max(band->right - bandSize.cx, -a.c);
    band->top = std::max(band->bottom - bandSize.cy, -a.d);
  } else {
    band->left = -a.c;
    band->top = -a.d;
    band->right = std::min(bandSize.cx - a.c, a.w - a.c);
    band->bottom = std::min(bandSize.cy - a.d, a.h - a.d);
  }
  return TRUE;
}

LONG NextBandRect(PageInfoBlock* b, RECTL* band, SIZEL bandSize) {
  if (!b || !band) return -1;
  const Area a = BandArea(b);
  bool done;
  // A band surface without extent in the stepping direction would never
  // reach the end of the page: the page ends instead.
  switch (b->rotationCode) {
    case PAGE_ROTATE_90:  // rightwards
      band->left = band->right;
      band->right = std::min(band->right + bandSize.cx, a.w - a.c);
      done = band->left >= a.w - a.c || bandSize.cx <= 0;
      break;
    case PAGE_ROTATE_270:  // leftwards
      band->right = band->left;
      band->left = std::max(band->left - bandSize.cx, -a.c);
      done = band->right <= -a.c || bandSize.cx <= 0;
      break;
    case PAGE_ROTATE_180:  // upwards
      band->bottom = band->top;
      band->top = std::max(band->top - bandSize.cy, -a.d);
      done = band->bottom <= -a.d || bandSize.cy <= 0;
      break;
    default:  // downwards
      band->top = band->bottom;
      band->bottom = std::min(band->bottom + bandSize.cy, a.h - a.d);
      done = band->top >= a.h - a.d || bandSize.cy <= 0;
      break;
  }
  if (!done) return 1;
  *band = {0, 0, 0, 0};
  b->pageActive = 0;
  return -1;
}
