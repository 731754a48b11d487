// The graphics driver's per-device state and the operations that the driver
// functions share: set-up and teardown of a PDEV, the device description for
// GDI, the band palette and surface, document control and the binding of the
// command generator.
#pragma once

#include <windows.h>
#include <winddi.h>
#include <winspool.h>

#include "barcode_binding.h"
#include "custom_paper.h"
#include "driver_interface.h"
#include "model_desc.h"
#include "page_layout.h"
#include "private_devmode.h"
#include "settings_block.h"

#define PDEV_MAGIC 0x44534332u

// flags
#define PDEV_IN_DOCUMENT 0x4u
#define PDEV_STICKY_FAILURE 0x8u      // the rest of the job is not produced
#define PDEV_BLACK_WHITE 0x800u       // the band holds only black and white so far
#define PDEV_CONTINUES_DOC 0x100000u  // continues a document after DrvResetPDEV

#define SPOOL_BUFFER_SIZE 4096u
#define BAND_ITEM_CAPACITY 2048u
#define BAND_ITEM_BLOCK_SIZE 0x10000u
#define BAND_TEXT_CAPACITY 0x10000u

struct BandPalette {
  ULONG grayFlag;
  ULONG colorCount;  // 1 << depth
  ULONG* entries;    // heap; NULL for 24 bpp
  HPALETTE palette;
  ULONG whiteValue;  // the pixel value that erases a band
  USHORT entryCount;
};

// The command generator while it is bound; all zero otherwise.
struct CommandBinding {
  HMODULE module;
  PFN_CmndEnableExtPDEV enableExtPdev;
  PFN_CmndDisableExtPDEV disableExtPdev;
  PFN_CmndStartDoc startDoc;
  PFN_CmndEndDoc endDoc;
  PFN_CmndStartPage startPage;
  PFN_CmndEndPage endPage;
  PFN_CmndSendBand sendBand;
  PFN_CmndExtEscape extEscape;
  CmndExtPdev* ext;
  HANDLE printer;
  BYTE* outputBuffer;  // CMND_OUTPUT_BUFFER_SIZE bytes, GlobalAlloc'd
};

// The band's device items. The blocks are GlobalAlloc'd, not taken from the
// PDEV's heap, because a reset hands them on to the next PDEV.
struct BandItemBuffers {
  BandItem* items;
  ULONG capacity;
  ULONG count;
  BYTE* text;
  ULONG textCapacity;
  ULONG textUsed;
};

struct SpoolBuffer {
  ULONG capacity;
  BYTE* next;
  ULONG used;
  BYTE bytes[SPOOL_BUFFER_SIZE];
};

struct GraphicsPdev {
  DWORD magic;
  HANDLE heap;
  HANDLE printer;
  HMODULE module;
  ULONGLONG pageValue;
  ModelDesc* modelDesc;
  SettingsBlock settings;
  HDEV hdev;
  BandPalette palette;
  HSURF surface;
  CustomPaperList customPapers;
  WCHAR modulePath[MAX_PATH];
  CommandBinding command;
  BarcodeBinding barcode;
  char* documentName;
  WCHAR* deviceName;
  DWORD flags;
  LONG pageNumber;
  DWORD jobId;
  SIZEL pageSize;
  RECTL bandRect;
  RECTL bandClip;
  RECTL dirtyRect;
  LONG bandIndex;
  PrivateDevmode devmode;
  PrivateDevmode* devmodePtr;
  PageInfoBlock pageInfo;
  SpoolBuffer spool;
  ULONG deviceFontCount;
  void* deviceFonts;
  XFORMOBJ* fontXform;  // the transform of the font last queried for its data
  BandItemBuffers items;
  void* fontSubstitution;  // "TTFontSubTable", GlobalAlloc'd, or NULL
  ULONG fontSubstitutionSize;  // bytes read into it
  DWORD textFlags;             // TEXT_* of text_out.h, for the string being output
  // The depth the band is drawn at (1, 8 or 24), fixed at set-up, and the
  // depth of the surface in force (0 without one).
  USHORT bandDepth;
  USHORT surfaceDepth;
  DWORD magic2;
};

// Process-wide state (driver_entry.cpp).
extern HMODULE g_module;
extern CRITICAL_SECTION g_dataFileLock;
extern CRITICAL_SECTION g_glyphSetLock;

// pdev.cpp
BOOL ValidatePdev(GraphicsPdev* pdev);
BOOL SetupPdev(GraphicsPdev* pdev, DEVMODEW* callerDevmode, LPCWSTR deviceName);
void FreePdev(GraphicsPdev* pdev);
BOOL FlushSpoolBuffer(GraphicsPdev* pdev);
// The PDEV behind a surface that GDI hands in, or NULL (ERROR_INVALID_PARAMETER).
GraphicsPdev* PdevOf(SURFOBJ* pso);
GraphicsPdev* PdevOf(DHPDEV dhpdev);
// The layout's view of the PDEV's DEVMODE.
PageLayoutInput LayoutInput(const PrivateDevmode* devmode);
// ComputePageInfo of the PDEV's DEVMODE; the band depth follows the surface
// in force, so a recomputed block never describes bits the band does not have.
BOOL RecomputePageInfo(GraphicsPdev* pdev, BOOL reset);

// devinfo.cpp
ULONG HypotCeil(ULONG a, ULONG b);
BOOL FillGdiInfo(GraphicsPdev* pdev, ULONG size, GDIINFO* out);
BOOL FillDevInfo(GraphicsPdev* pdev, ULONG size, DEVINFO* out);

// surface.cpp
BOOL CreateBandPalette(GraphicsPdev* pdev, BandPalette* palette, BOOL color, HANDLE heap);
void DeleteBandPalette(GraphicsPdev* pdev);
// Erases the whole band surface to the palette's white value.
void EraseBand(GraphicsPdev* pdev, SURFOBJ* pso);

// command_binding.cpp
BOOL BindCommandDll(CommandBinding* binding, LPCWSTR modulePath, HANDLE printer);
// Ends the job in the command generator (CmndEndDoc, CmndDisableExtPDEV) and
// unloads it; the binding is zeroed. Answers whether both calls succeeded.
BOOL ReleaseCommandDll(CommandBinding* binding);
// After a failed call: releases the binding and sets the sticky failure.
BOOL FailCommandCall(GraphicsPdev* pdev);

// document.cpp
BOOL AccumulateDirtyRect(GraphicsPdev* pdev, const RECTL* rect, CLIPOBJ* clip);
void FreeBandItems(BandItemBuffers* items);
BOOL CompareForReset(PrivateDevmode* oldDevmode, PageInfoBlock* oldBlock, PrivateDevmode* newDevmode,
                     PageInfoBlock* newBlock, CommandBinding* binding);
// The document part of DrvResetPDEV: the new PDEV takes over the document.
void MoveDocumentState(GraphicsPdev* oldPdev, GraphicsPdev* newPdev);

// Driver functions (the table of driver_entry.cpp).
DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* devmode, LPWSTR logAddress, ULONG patternCount, HSURF* patterns,
                              ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                              LPWSTR deviceName, HANDLE printer);
VOID APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID APIENTRY DrvDisablePDEV(DHPDEV dhpdev);
HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev);
VOID APIENTRY DrvDisableSurface(DHPDEV dhpdev);
BOOL APIENTRY DrvResetPDEV(DHPDEV oldPdev, DHPDEV newPdev);
ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG mode, ULONG rgb, ULONG* dither);
ULONG APIENTRY DrvEscape(SURFOBJ* pso, ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out);
BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR documentName, DWORD jobId);
BOOL APIENTRY DrvStartPage(SURFOBJ* pso);
BOOL APIENTRY DrvStartBanding(SURFOBJ* pso, POINTL* origin);
BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* origin);
BOOL APIENTRY DrvSendPage(SURFOBJ* pso);
BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG flags);
