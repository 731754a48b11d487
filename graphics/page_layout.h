// The page layout: from the job's DEVMODE, the page GDI draws on, the sheet,
// the N-up cells, scaling, the page offset and the rotation, kept in the
// PageInfoBlock; and the stepping of the band rectangle over a page in the
// direction the rotation demands.
#pragma once

#include "driver_interface.h"

// One paper geometry of the DEVMODE (its requested or current paper), in the
// fields the layout reads.
typedef struct tagLayoutPaper {
  LONG width;                // 0.1 mm
  LONG length;
  LONG marginLeft;           // 0.1 mm
  LONG marginTop;
  LONG marginRight;
  LONG marginBottom;
  LONG printableWidthDots;
  LONG printableLengthDots;
} LayoutPaper;

// The DEVMODE fields the layout reads, public part first.
typedef struct tagPageLayoutInput {
  SHORT orientation;         // dmOrientation: 1 portrait, 2 landscape
  SHORT paperSize;           // dmPaperSize
  SHORT scale;               // dmScale, percent
  SHORT printQuality;        // dmPrintQuality: the x resolution
  SHORT yResolution;         // dmYResolution
  DWORD bitsPerPel;          // dmBitsPerPel
  DWORD flagsB;
  DWORD flagsC;
  USHORT pagesPerSheet;      // 1, 2 or 4
  USHORT pageOrder;          // 0-7
  USHORT scalePercent;
  USHORT paperCode;
  USHORT colorMode;
  USHORT rotation;           // 0, 90, 180 or 270
  SHORT offsetX;             // mm
  SHORT offsetY;
  LayoutPaper requestedPaper;
  LayoutPaper currentPaper;
} PageLayoutInput;

// A paper geometry in pixels at one resolution, both directions at that dpi.
typedef struct tagPixelGeometry {
  LONG marginLeftPx, marginTopPx, marginRightPx, marginBottomPx;
  LONG marginLeft, marginTop, marginRight, marginBottom;  // 0.1 mm
  LONG widthPx, lengthPx;                                 // printable dots plus margins
  LONG width, length;                                     // 0.1 mm
  LONG printableWidthPx, printableLengthPx;
  LONG printableWidth, printableLength;                   // 0.1 mm
} PixelGeometry;

// With exchange the paper is taken turned: widths with lengths, the left
// margin with the top, the right with the bottom.
PixelGeometry GeometryToPixels(const LayoutPaper* paper, LONG dpi, BOOL exchange);

// Recomputes everything up to the document state (sheetCount on), which it
// keeps, as does pageActive. 0 for a layout that cannot be made: no input or
// block, an N-up count other than 1, 2, 4, an order above 7, or a paper with
// no printable area where the scale is taken from it.
BOOL ComputePageInfo(const PageLayoutInput* in, PageInfoBlock* block);
// Zeroes the whole block, document state included, then computes it.
BOOL ResetPageInfo(const PageLayoutInput* in, PageInfoBlock* block);
// Page bookkeeping at the first band of a page: counts sheets and pages and
// fixes the document's first orientation. The caller sends the block to the
// command generator (ESCAPE_PAGE_INFO) after it.
BOOL NextPageCell(const PageLayoutInput* in, PageInfoBlock* block);

// The area that is banded: a cell for N-up, the sheet's printable area for 1-up.
SIZEL PageAreaSize(const PageInfoBlock* block);
// The first band of a page on a band surface of bandSize pixels; marks the page active.
BOOL FirstBandRect(PageInfoBlock* block, RECTL* band, SIZEL bandSize);
// Steps to the next band: 1 while there is one, -1 when the page is done
// (the rectangle is emptied and the page no longer active).
LONG NextBandRect(PageInfoBlock* block, RECTL* band, SIZEL bandSize);
