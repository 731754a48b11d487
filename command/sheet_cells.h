// Pages of an N-up sheet: the graphics driver sends each page of a sheet as a
// page of its cell's size; they are gathered, each at its cell, into one page
// of the sheet's size, which prints when the sheet is full or the job ends.
#pragma once

#include <windows.h>

#include "driver_interface.h"

struct CmndExtPdev;

struct SheetCells {
  BOOL active;      // a sheet is being gathered
  BYTE* bits;       // the sheet at the bands' depth, white where nothing was drawn
  LONG stride;
  SIZEL size;
  USHORT bitsPerPixel;
  POINTL origin;    // the current page's cell on the sheet
  RECTL dirty;      // what the pages drew, on the sheet
  BandItem* items;  // the pages' device items, on the sheet
  DWORD itemCount;
  DWORD itemCapacity;
  BYTE* text;
  DWORD textLength;
  DWORD textCapacity;
};

// Whether the job's pages are laid out several to a sheet.
BOOL SheetPages(const CmndExtPdev* ext);
// The turn that brings the sheet onto the paper: the pages' own, or, when the
// sheet lies the other way (a 2-up sheet of portrait pages is wider than it
// is long, one of landscape pages longer than wide), the one that keeps the
// pages' top where the usual turn of such a sheet puts it.
USHORT SheetAngle(const CmndExtPdev* ext);
// A page of the sheet begins: the first of a sheet (answers TRUE in *first)
// allocates it; later pages only move to their cell. FALSE when memory runs out.
BOOL BeginSheetPage(CmndExtPdev* ext, BOOL* first);
// A band of the current page onto the sheet at its cell. FALSE when memory runs out.
BOOL GatherSheetBand(CmndExtPdev* ext, const BYTE* bits, const BandInfo* info, const BandItem* items,
                     DWORD itemCount, const BYTE* text, DWORD textLength);
// Whether the page just ended fills the sheet.
BOOL SheetFull(const CmndExtPdev* ext);
// Prints the gathered sheet as the page's one band, then lets it go; the
// band operation's answer (1 when nothing was gathered).
WORD PrintSheet(CmndExtPdev* ext);
void FreeSheet(CmndExtPdev* ext);
