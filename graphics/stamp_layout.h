// Where the stamp bitmap goes on a page: its size from the page and the
// image, its corner from the position code, and the tiles of a tiled stamp.
// The driver draws it there; the command generator finds it there again when
// it moves the stamp into a trimmed page.
#pragma once

#include <windows.h>

#include "private_devmode.h"

#define STAMP_POSITION_TILED 10
#define STAMP_MAX_EXTENT 32767
#define STAMP_LANDSCAPE 2  // dmOrientation: scaled by the page height

struct StampPlacement {
  LONG x;  // the corner of the stamp (of the first tile when tiled), page pixels
  LONG y;
  LONG width;
  LONG height;
  BOOL tiled;
};

// The density in force: 0 (white) to 100 (as stored).
inline int StampDensity(const PrivateDevmode* dm) { return dm->stampDensity > 100 ? 100 : dm->stampDensity; }

// The placement on a page of page.cx x page.cy pixels of an image of
// imageWidth x imageHeight pixels. FALSE when the DEVMODE asks for no stamp,
// the image is empty or the stamp would be less than 1 or more than 32767
// pixels on a side.
inline BOOL PlaceStamp(const PrivateDevmode* dm, SIZEL page, LONG imageWidth, LONG imageHeight,
                       StampPlacement* out) {
  if (!(dm->flagsB & DMB_STAMP) || dm->stampScale == 0 || imageWidth < 1 || imageHeight < 1) return FALSE;
  const LONG cx = page.cx, cy = page.cy;
  LONG w, h;
  if (dm->dm.u.s.dmOrientation == STAMP_LANDSCAPE) {
    h = MulDiv(cy, dm->stampScale, 100);
    w = MulDiv(imageWidth, h, imageHeight);
  } else {
    w = MulDiv(cx, dm->stampScale, 100);
    h = MulDiv(imageHeight, w, imageWidth);
  }
  if (w < 1 || h < 1 || w > STAMP_MAX_EXTENT || h > STAMP_MAX_EXTENT) return FALSE;
  // An unknown position is the first cell.
  const int position = dm->stampPosition >= 1 && dm->stampPosition <= STAMP_POSITION_TILED ? dm->stampPosition : 1;
  LONG x = 0, y = 0;
  if (position != STAMP_POSITION_TILED) {
    const int column = (position - 1) % 3, row = (position - 1) / 3;
    x = column == 0 ? 0 : column == 1 ? (cx - w) / 2 : cx - w;
    y = row == 0 ? 0 : row == 1 ? (cy - h) / 2 : cy - h;
  }
  // A stamp that reaches the bottom of a page whose blank bottom is trimmed
  // moves up, so that it stays within the printed part.
  const LONG limit = dm->rotation == 90 || dm->rotation == 270 ? cx - 10 : cy;
  const WORD trim = dm->dm.dmYResolution == 72 ? dm->trimBlankRowsSlip : dm->trimBlankRows;
  if (limit - y <= h && (trim & 0x2)) y -= 2 * h;
  *out = {x, y, w, h, position == STAMP_POSITION_TILED};
  return TRUE;
}

// Calls each(RECTL) with the unclipped rectangle of every tile in turn: the
// stamp alone, or rows of tiles from the corner until the page is covered.
template <class F>
void ForEachStampTile(const StampPlacement& p, SIZEL page, F each) {
  LONG x = p.x, y = p.y;
  for (;;) {
    const RECTL tile = {x, y, x + p.width, y + p.height};
    each(tile);
    if (!p.tiled) return;
    if (tile.right < page.cx) {
      x = tile.right;
    } else if (tile.bottom < page.cy) {
      x = 0;
      y = tile.bottom;
    } else {
      return;
    }
  }
}
