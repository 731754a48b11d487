// The driver's DEVMODE: the public DEVMODEW (220 bytes) followed by 2608
// private bytes. It travels with every job and is stored by the spooler, so
// its layout is fixed byte for byte.
#pragma once

#include <cstddef>

#include "custom_paper.h"
#include "model_desc.h"
#include "settings_block.h"
#include "windows.h"
#include "winspool.h"

#ifndef DM_BITSPERPEL
#define DM_BITSPERPEL 0x00040000u
#endif

#define DEVMODE_SPEC_VERSION 0x401
#define DEVMODE_DRIVER_VERSION 0x317
#define DEVMODE_DRIVER_EXTRA 2608
#define PRIVATE_DEVMODE_SIZE 2828
#define DEVMODE_SIGNATURE 0xABCDABCDu
#define DEVMODE_DEFAULT_FIELDS 0x04058B03u  // the fields the driver supports
#define USER_PAPER_SIZE 256                 // DMPAPER_USER

// flagsA
#define DMA_EMF_JOURNAL 0x10u
// flagsB
#define DMB_USER_SIZE_OUT_OF_RANGE 0x10u
#define DMB_WIDTH_CLIPPED 0x20u
#define DMB_STAMP 0x800u
#define DMB_KEEP_PAGES 0x1000u
#define DMB_KEEP_PAPER_CODE 0x20000u
#define DMB_SCALE_100 0x02000000u
#define DMB_EXTENDED_MODE 0x04000000u
#define DMB_ICM 0x08000000u
#define DMB_FIT_WIDTH 0x10000000u
#define DMB_PARTIAL_CUT 0x20000000u
// flagsC
#define DMC_PAPER_MODE 0x1000u
#define DMC_BIT13 0x2000u
#define DMC_DEVICE_FONTS 0x04000000u

// Paper geometry, held twice: as requested and as in use.
struct PaperMetrics {
  LONG width;  // 0.1 mm
  LONG length;
  LONG marginLeft;  // 0.1 mm
  LONG marginTop;
  LONG marginRight;
  LONG marginBottom;
  LONG printableWidthDots;
  LONG printableLengthDots;
  LONG lineWidthDots[2];
};
static_assert(sizeof(PaperMetrics) == 40);
static_assert(offsetof(PaperMetrics, marginLeft) == 8 && offsetof(PaperMetrics, marginBottom) == 20);
static_assert(offsetof(PaperMetrics, printableWidthDots) == 24 && offsetof(PaperMetrics, lineWidthDots) == 32);

// A registered barcode (kinds 0-8).
struct BarcodeSlot {
  char name[32];  // empty: offered only as "Barcode%d"
  SHORT type;     // -1 none
  WORD flags;     // bit 0 hexadecimal data, bit 1 quiet zones
  SHORT rotation;
  SHORT moduleWidth;
  SHORT height;        // bar height in dots, 1-255
  SHORT textPosition;  // 0 none, 1 above, 2 below, 3 both
  SHORT textFont;      // 1: the second text font
  SHORT reserved46;
};
static_assert(sizeof(BarcodeSlot) == 48);
static_assert(offsetof(BarcodeSlot, type) == 32 && offsetof(BarcodeSlot, flags) == 34);
static_assert(offsetof(BarcodeSlot, rotation) == 36 && offsetof(BarcodeSlot, moduleWidth) == 38);
static_assert(offsetof(BarcodeSlot, height) == 40 && offsetof(BarcodeSlot, textPosition) == 42);
static_assert(offsetof(BarcodeSlot, textFont) == 44);

// A registered 2D code (9 QR Code, 10 PDF417, 11 GS1 DataBar, 12 Data Matrix).
struct Code2DSlot {
  char name[32];
  SHORT type;  // -1 none
  WORD flags;
  SHORT rotation;
  SHORT paramA;
  SHORT paramB;
  SHORT paramC;
  SHORT paramD;
  SHORT paramE;
};
static_assert(sizeof(Code2DSlot) == 48);
static_assert(offsetof(Code2DSlot, type) == 32 && offsetof(Code2DSlot, paramA) == 38);
static_assert(offsetof(Code2DSlot, paramE) == 46);

#define SYMBOL_SLOT_FLAG_HEX 0x1u
#define SYMBOL_SLOT_FLAG_QUIET_ZONE 0x2u
#define SYMBOL_SLOT_COUNT 8

struct PrivateDevmode {
  DEVMODEW dm;
  BYTE reserved220[4];
  DWORD signature;  // DEVMODE_SIGNATURE: the private part is present
  DWORD flagsA;
  DWORD flagsB;
  WORD pagesPerSheet;  // 1, 2 or 4
  WORD pageOrder;      // 0-7
  WORD scalePercent;
  WORD paperCode;  // 650-661, 700 and above, or 256 for a user size
  BYTE reserved244[6];
  WORD stampPosition;  // 1-9, 10 tiled
  WORD stampScale;
  BYTE reserved254[2];
  WORD stampDensity;
  WCHAR stampPath[263];
  PaperMetrics requestedPaper;
  PaperMetrics currentPaper;
  WORD colorMode;  // 1 monochrome, 3 two-colour paper
  BYTE reserved866[6];
  BarcodeSlot barcodeSlots[SYMBOL_SLOT_COUNT];
  Code2DSlot code2DSlots[SYMBOL_SLOT_COUNT];
  DWORD flagsC;
  SHORT reserved1644;
  BYTE reserved1646[6];
  SHORT offsetX;  // mm
  SHORT offsetY;
  WORD paperMode;  // 1-4
  WORD rotation;   // 0, 90, 180, 270
  WORD unitsInch;  // 0 mm, 1 inch
  BYTE reserved1662[4];
  WORD drawer1Events;
  BYTE reserved1668[2];
  WORD drawer2Events;
  BYTE reserved1672[6];
  WORD cutFeedCode;  // high byte feed, low byte cut; 0xFFFF user-defined
  WORD userCutFeedCode;
  WORD feedLength[4];  // 0.1 mm
  WORD userCommandMask;
  char userCommands[8][130];
  WORD trimBlankRows;  // 1 top, 2 bottom
  WORD trimBlankRowsSlip;
  SHORT logoAlign[6];
  SHORT logoKey1[6];
  SHORT logoKey2[6];
  WORD logoOff[6];
  WORD logoDoubleWidth[6];
  WORD logoDoubleHeight[6];
  DWORD flagsD;
  WORD modelCode;
  BYTE reserved2814[10];
  WORD customWidth;  // the last user size, 0.1 mm
  WORD customLength;
};
static_assert(sizeof(PrivateDevmode) == PRIVATE_DEVMODE_SIZE);
static_assert(offsetof(PrivateDevmode, dm.dmSpecVersion) == 64 && offsetof(PrivateDevmode, dm.dmDriverExtra) == 70);
static_assert(offsetof(PrivateDevmode, dm.u.s.dmOrientation) == 76 && offsetof(PrivateDevmode, dm.u.s.dmPaperSize) == 78);
static_assert(offsetof(PrivateDevmode, dm.u.s.dmPaperLength) == 80 && offsetof(PrivateDevmode, dm.u.s.dmPaperWidth) == 82);
static_assert(offsetof(PrivateDevmode, dm.u.s.dmScale) == 84 && offsetof(PrivateDevmode, dm.u.s.dmCopies) == 86);
static_assert(offsetof(PrivateDevmode, dm.u.s.dmDefaultSource) == 88);
static_assert(offsetof(PrivateDevmode, dm.u.s.dmPrintQuality) == 90 && offsetof(PrivateDevmode, dm.dmDuplex) == 94);
static_assert(offsetof(PrivateDevmode, dm.dmTTOption) == 98 && offsetof(PrivateDevmode, dm.dmCollate) == 100);
static_assert(offsetof(PrivateDevmode, dm.dmICMIntent) == 192 && offsetof(PrivateDevmode, dm.dmMediaType) == 196);
static_assert(offsetof(PrivateDevmode, dm.dmDitherType) == 200);
static_assert(offsetof(PrivateDevmode, signature) == 224 && offsetof(PrivateDevmode, flagsA) == 228);
static_assert(offsetof(PrivateDevmode, flagsB) == 232 && offsetof(PrivateDevmode, pagesPerSheet) == 236);
static_assert(offsetof(PrivateDevmode, pageOrder) == 238 && offsetof(PrivateDevmode, scalePercent) == 240);
static_assert(offsetof(PrivateDevmode, paperCode) == 242 && offsetof(PrivateDevmode, stampPosition) == 250);
static_assert(offsetof(PrivateDevmode, stampScale) == 252 && offsetof(PrivateDevmode, stampDensity) == 256);
static_assert(offsetof(PrivateDevmode, stampPath) == 258 && offsetof(PrivateDevmode, requestedPaper) == 784);
static_assert(offsetof(PrivateDevmode, currentPaper) == 824 && offsetof(PrivateDevmode, colorMode) == 864);
static_assert(offsetof(PrivateDevmode, barcodeSlots) == 872 && offsetof(PrivateDevmode, code2DSlots) == 1256);
static_assert(offsetof(PrivateDevmode, flagsC) == 1640 && offsetof(PrivateDevmode, reserved1644) == 1644);
static_assert(offsetof(PrivateDevmode, offsetX) == 1652 && offsetof(PrivateDevmode, offsetY) == 1654);
static_assert(offsetof(PrivateDevmode, paperMode) == 1656 && offsetof(PrivateDevmode, rotation) == 1658);
static_assert(offsetof(PrivateDevmode, unitsInch) == 1660 && offsetof(PrivateDevmode, drawer1Events) == 1666);
static_assert(offsetof(PrivateDevmode, drawer2Events) == 1670 && offsetof(PrivateDevmode, cutFeedCode) == 1678);
static_assert(offsetof(PrivateDevmode, userCutFeedCode) == 1680 && offsetof(PrivateDevmode, feedLength) == 1682);
static_assert(offsetof(PrivateDevmode, userCommandMask) == 1690 && offsetof(PrivateDevmode, userCommands) == 1692);
static_assert(offsetof(PrivateDevmode, trimBlankRows) == 2732 && offsetof(PrivateDevmode, trimBlankRowsSlip) == 2734);
static_assert(offsetof(PrivateDevmode, logoAlign) == 2736 && offsetof(PrivateDevmode, logoKey1) == 2748);
static_assert(offsetof(PrivateDevmode, logoKey2) == 2760 && offsetof(PrivateDevmode, logoOff) == 2772);
static_assert(offsetof(PrivateDevmode, logoDoubleWidth) == 2784 && offsetof(PrivateDevmode, logoDoubleHeight) == 2796);
static_assert(offsetof(PrivateDevmode, flagsD) == 2808 && offsetof(PrivateDevmode, modelCode) == 2812);
static_assert(offsetof(PrivateDevmode, customWidth) == 2824 && offsetof(PrivateDevmode, customLength) == 2826);

// Pointers are refused when NULL or the sentinel -1.
inline bool NullOrSentinel(const void* p) {
  return p == nullptr || p == reinterpret_cast<const void*>(static_cast<intptr_t>(-1));
}

// True when the DEVMODE carries this driver's private part.
inline bool HasPrivatePart(const DEVMODEW* dm) {
  return dm->dmDriverExtra == DEVMODE_DRIVER_EXTRA &&
         reinterpret_cast<const PrivateDevmode*>(dm)->signature == DEVMODE_SIGNATURE;
}

// Strings of a private part from outside must end inside their fields.
inline void TerminatePrivateStrings(PrivateDevmode* pd) {
  pd->stampPath[262] = 0;
  for (auto& command : pd->userCommands) command[sizeof command - 1] = 0;
  for (auto& slot : pd->barcodeSlots) slot.name[sizeof slot.name - 1] = 0;
  for (auto& slot : pd->code2DSlots) slot.name[sizeof slot.name - 1] = 0;
}

// Every DEVMODE argument below is a whole 2828-byte buffer unless it says
// otherwise. withPrivate 0 (the printer interface's variant) leaves the
// private part alone.
BOOL DefaultDevmode(DEVMODEW* devmode, LPCWSTR printerName, const SettingsBlock* settings, const ModelDesc* desc,
                    HANDLE printer, BOOL withPrivate = TRUE);
void DefaultBarcodeSlots(DEVMODEW* devmode);
// 1 usable after clamping, 0 unusable.
BOOL ValidatePublicDevmode(DEVMODEW* devmode);
// 1 valid after clamping, 0 invalid.
BOOL ValidatePrivateDevmode(DEVMODEW* devmode);
// Derives the dependent fields and the paper geometry.
BOOL FixupDevmode(DEVMODEW* devmode, const SettingsBlock* settings, const ModelDesc* desc,
                  const CustomPaperList* customPapers, BOOL withPrivate = TRUE);
// Copies between DEVMODE versions and sizes (any DEVMODE, not only ours);
// the bytes copied, or -1.
LONG CopyDevmode(const DEVMODEW* source, DEVMODEW* destination);
