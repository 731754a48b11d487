// What the graphics driver shares with the other deliverables: the band, its
// device items and the page layout lent to the command generator, the command
// generator's eight exports, and the private escape codes with their records.
// Every record here crosses a library boundary, so its layout is fixed.
#pragma once

#include <cstddef>

#include <windef.h>
#include <winspool.h>

#include "raster/rotate.h"

// ---------------------------------------------------------------------------
// Device items: one piece of text in a resident, barcode or control font.

// type: the device-font id of the face the text was drawn in
#define ITEM_FONT1_FIRST 1      // resident font family 1, sizes by id
#define ITEM_FONT1_LAST 10
#define ITEM_FONT2_FIRST 11     // resident font family 2
#define ITEM_FONT2_LAST 20
#define ITEM_BARCODE_FIRST 100  // "Barcode1".."Barcode8": barcode slot type - 100
#define ITEM_BARCODE_LAST 107
#define ITEM_CODE2D_FIRST 150   // "2D-Code1".."2D-Code8": 2D-code slot type - 150
#define ITEM_CODE2D_LAST 157
#define ITEM_CONTROL 200        // "Control": one control command per character
#define ITEM_CONTROL_A 300      // "Control A": the character's command-table string

// style
#define ITEM_STYLE_ITALIC 0x1
#define ITEM_STYLE_BOLD 0x2
#define ITEM_STYLE_SINGLE_BYTE 0x8  // set on every resident-font run

typedef struct tagBandItem {
  USHORT type;
  USHORT style;
  ULONG dataOffset;  // of the item's bytes in the band's text buffer
  USHORT length;     // bytes
  USHORT reserved1;
  LONG x;            // left edge, dots, in band-surface coordinates
  LONG y;            // top edge
  LONG cx;
  LONG cy;
  USHORT codePage;   // 437 or 850 for resident-font text, else 0
  USHORT reserved2;
} BandItem;

static_assert(sizeof(BandItem) == 32);
static_assert(offsetof(BandItem, style) == 2 && offsetof(BandItem, dataOffset) == 4);
static_assert(offsetof(BandItem, length) == 8 && offsetof(BandItem, x) == 12 && offsetof(BandItem, y) == 16);
static_assert(offsetof(BandItem, cx) == 20 && offsetof(BandItem, cy) == 24 && offsetof(BandItem, codePage) == 28);

// ---------------------------------------------------------------------------
// One band as lent to CmndSendBand.

// flags
#define BAND_INFO_BLACK_WHITE 0x1  // only black and white drawn so far (not: blank)

typedef struct tagBandInfo {
  ULONG reserved;  // 0
  LONG lDelta;     // stride of the band bitmap in bytes
  SIZEL size;      // band bitmap size, pixels
  RECTL band;      // the band on the sheet
  RECTL dirty;     // union of what drawing touched, sheet coordinates
  ULONG flags;
} BandInfo;

static_assert(sizeof(BandInfo) == 52);
static_assert(offsetof(BandInfo, lDelta) == 4 && offsetof(BandInfo, size) == 8);
static_assert(offsetof(BandInfo, band) == 16 && offsetof(BandInfo, dirty) == 32 && offsetof(BandInfo, flags) == 48);

// ---------------------------------------------------------------------------
// The page layout, sent with ESCAPE_PAGE_INFO at the first band of every page.
// Pixels are at the x resolution unless stated; "requested" and "current" are
// the DEVMODE's two paper geometries.

// flags
#define PAGE_INFO_COMPUTED 0x80000000u
#define PAGE_INFO_SECOND_ROAD 0x00008000u  // never set by this driver

// rotationCode
#define PAGE_ROTATE_NONE 1
#define PAGE_ROTATE_90 2
#define PAGE_ROTATE_270 3
#define PAGE_ROTATE_180 4

#define PAGE_INFO_MAX_CELLS 16

typedef struct tagPageInfoBlock {
  LONG physOffsetX;           // requested paper's left margin (GDI ptlPhysOffset)
  LONG physOffsetY;
  LONG physWidth;             // requested paper's whole size (GDI szlPhysSize)
  LONG physHeight;
  LONG horzRes;               // the page GDI draws on
  LONG vertRes;
  LONG horzSize;              // requested printable size, 0.1 mm
  LONG vertSize;
  LONG dpiX;
  LONG dpiY;
  LONG cellWidth;             // one N-up cell, or the page
  LONG cellHeight;
  LONG sheetLeft;             // current paper: margins, whole and printable size
  LONG sheetTop;
  LONG sheetWidth;
  LONG sheetHeight;
  LONG sheetPrintableWidth;
  LONG sheetPrintableHeight;
  USHORT sheetSwapped;        // the sheet's width and length were exchanged
  USHORT pagesPerSheet;       // 1, 2 or 4
  POINTL cells[PAGE_INFO_MAX_CELLS];  // cell origins on the sheet; unused ones 0
  LONG offsetX;               // page offset, pixels
  LONG offsetY;
  USHORT pageActive;          // a page is being banded
  USHORT reserved1;
  ULONG flags;
  USHORT colorMode;
  USHORT appliedScale;        // percent
  USHORT bitsPerPixel;        // band depth 1, 8 or 24
  USHORT rotationAngle;       // 0, 270 (page rotation 90), 180, 90 (page rotation 270)
  USHORT rotationCode;        // PAGE_ROTATE_*
  // Document state: kept when the layout is recomputed.
  USHORT sheetCount;          // sheets begun
  USHORT pagesLaidOut;        // pages laid out since the layout began
  USHORT cellIndex;           // pages placed on the current sheet
  USHORT firstOrientation;    // dmOrientation of the first page, 0 before it
  USHORT sheetOrientation;    // 1 or 2, fixed at the first page
  USHORT mirror;
  USHORT reserved2;
} PageInfoBlock;

static_assert(sizeof(PageInfoBlock) == 244);
static_assert(offsetof(PageInfoBlock, horzRes) == 16 && offsetof(PageInfoBlock, horzSize) == 24);
static_assert(offsetof(PageInfoBlock, dpiX) == 32 && offsetof(PageInfoBlock, cellWidth) == 40);
static_assert(offsetof(PageInfoBlock, sheetLeft) == 48 && offsetof(PageInfoBlock, sheetWidth) == 56);
static_assert(offsetof(PageInfoBlock, sheetPrintableWidth) == 64 && offsetof(PageInfoBlock, sheetPrintableHeight) == 68);
static_assert(offsetof(PageInfoBlock, sheetSwapped) == 72 && offsetof(PageInfoBlock, pagesPerSheet) == 74);
static_assert(offsetof(PageInfoBlock, cells) == 76 && offsetof(PageInfoBlock, offsetX) == 204);
static_assert(offsetof(PageInfoBlock, offsetY) == 208 && offsetof(PageInfoBlock, pageActive) == 212);
static_assert(offsetof(PageInfoBlock, flags) == 216 && offsetof(PageInfoBlock, colorMode) == 220);
static_assert(offsetof(PageInfoBlock, appliedScale) == 222 && offsetof(PageInfoBlock, bitsPerPixel) == 224);
static_assert(offsetof(PageInfoBlock, rotationAngle) == 226 && offsetof(PageInfoBlock, rotationCode) == 228);
static_assert(offsetof(PageInfoBlock, sheetCount) == 230 && offsetof(PageInfoBlock, pagesLaidOut) == 232);
static_assert(offsetof(PageInfoBlock, cellIndex) == 234 && offsetof(PageInfoBlock, firstOrientation) == 236);
static_assert(offsetof(PageInfoBlock, sheetOrientation) == 238 && offsetof(PageInfoBlock, mirror) == 240);

// A band or dirty rectangle turned with its page. W x H is the page after the
// turn (the caller exchanges them for 90 and 270); angle is the block's
// rotationAngle. Any other angle copies. dst may be src.
inline void RotateBandRect(RECTL* dst, const RECTL* src, SIZEL pageSize, LONG angle) {
  const LONG w = pageSize.cx, h = pageSize.cy;
  const RECTL s = *src;
  switch (angle) {
    case 90: *dst = {s.top, h - s.right, s.bottom, h - s.left}; break;
    case 180: *dst = {w - s.right, h - s.bottom, w - s.left, h - s.top}; break;
    case 270: *dst = {w - s.bottom, s.left, w - s.top, s.right}; break;
    default: *dst = s; break;
  }
}

// How a sheet of N-up cells (width x height before any turn) stands on the
// roll. A sheet shaped as its pages turns with them. One shaped the other way
// (portrait pages side by side, landscape pages one above the other) turns a
// quarter from the pages' turn, the way that takes each shape's usual turn to
// the other's: upright pages (0) lay their wide sheet as a landscape page
// usually lies (270), and landscape pages at 270 stand their tall sheet
// upright (0); the pages' other turn (180, 90) turns the sheet half round.
inline USHORT SheetTurnAngle(USHORT rotationAngle, LONG width, LONG height) {
  const bool side = rotationAngle == 90 || rotationAngle == 270;
  const bool wide = width > height;
  return wide != side ? static_cast<USHORT>((630 - rotationAngle % 360) % 360) : rotationAngle;
}

// ---------------------------------------------------------------------------
// Private escapes.

// DrvEscape codes of this driver (from applications, the printer interface and
// the monitor), besides the system's QUERYESCSUPPORT (8) and SETCOPYCOUNT (17)
#define ESC_SET_PAGE_VALUE 15002          // 8 bytes, passed to every CmndStartPage
#define ESC_PASSTHROUGH 15004             // bytes straight to the printer
#define ESC_GET_DEVMODE 15007
#define ESC_TEST_PRINT_BEGIN 15008
#define ESC_TEST_PRINT_END 15009
#define ESC_GET_LOG_SETTINGS 15010        // out: LogSettings
#define ESC_TEST_PRINT_DEVICE_TEXT 15011  // in: TestItemRecord

// CmndExtEscape codes (from the graphics driver to the command generator)
#define ESCAPE_PAGE_INFO 16002         // PageInfoBlock, 244 bytes
#define ESCAPE_SETTINGS_CHANGED 16003  // 4-byte change mask after a PDEV reset
#define ESCAPE_SETTINGS_BLOCK 16004    // SettingsBlock, 26808 bytes

typedef struct tagLogSettings {
  USHORT logLevelMask;
  USHORT logFileCount;
  WCHAR logFolder[MAX_PATH];  // with its trailing backslash, NUL-terminated
} LogSettings;

static_assert(sizeof(LogSettings) == 524 && offsetof(LogSettings, logFolder) == 4);

typedef struct tagTestItemRecord {
  USHORT type;  // device-font id
  USHORT reserved1;
  LONG x;
  LONG y;
  CHAR data[MAX_PATH];
  USHORT length;
  USHORT reserved2;
  LONG cx;
  LONG cy;
} TestItemRecord;

static_assert(sizeof(TestItemRecord) == 284);
static_assert(offsetof(TestItemRecord, x) == 4 && offsetof(TestItemRecord, data) == 12);
static_assert(offsetof(TestItemRecord, length) == 272 && offsetof(TestItemRecord, cx) == 276);
static_assert(offsetof(TestItemRecord, cy) == 280);

// ---------------------------------------------------------------------------
// The command generator's exports, resolved by name. Statuses are 16-bit,
// nonzero for success; CmndEnableExtPDEV answers the job's state or NULL.
// The DEVMODEs are whole driver DEVMODEs (public part plus private bytes).

#define CMND_OUTPUT_BUFFER_SIZE 0xFFFF  // lent to CmndEnableExtPDEV for the job

// The command generator's per-job state; opaque to the graphics driver.
struct CmndExtPdev;

extern "C" {
struct CmndExtPdev* WINAPI CmndEnableExtPDEV(const DEVMODEW* devmode, HANDLE printer, BYTE* outputBuffer);
WORD WINAPI CmndDisableExtPDEV(struct CmndExtPdev* ext);
WORD WINAPI CmndStartDoc(struct CmndExtPdev* ext, const DEVMODEW* devmode, LPCSTR documentName, DWORD jobId);
WORD WINAPI CmndEndDoc(struct CmndExtPdev* ext);
// pageRect NULL means (0, 0, pageSize.cx, pageSize.cy); pageValue is the
// ESC_SET_PAGE_VALUE bytes.
WORD WINAPI CmndStartPage(struct CmndExtPdev* ext, const DEVMODEW* devmode, SIZEL pageSize, const RECTL* pageRect,
                          ULONGLONG pageValue);
WORD WINAPI CmndEndPage(struct CmndExtPdev* ext);
// bits is the band surface's first scan line. The command generator may
// change both bits and items during the call (it merges the stamp into the
// bits and moves items above the band down to row 0).
WORD WINAPI CmndSendBand(struct CmndExtPdev* ext, BYTE* bits, const BandInfo* info, BandItem* items, DWORD itemCount,
                         const BYTE* text, DWORD textLength);
WORD WINAPI CmndExtEscape(struct CmndExtPdev* ext, DWORD code, DWORD size, const void* data);
}

typedef struct CmndExtPdev*(WINAPI* PFN_CmndEnableExtPDEV)(const DEVMODEW*, HANDLE, BYTE*);
typedef WORD(WINAPI* PFN_CmndDisableExtPDEV)(struct CmndExtPdev*);
typedef WORD(WINAPI* PFN_CmndStartDoc)(struct CmndExtPdev*, const DEVMODEW*, LPCSTR, DWORD);
typedef WORD(WINAPI* PFN_CmndEndDoc)(struct CmndExtPdev*);
typedef WORD(WINAPI* PFN_CmndStartPage)(struct CmndExtPdev*, const DEVMODEW*, SIZEL, const RECTL*, ULONGLONG);
typedef WORD(WINAPI* PFN_CmndEndPage)(struct CmndExtPdev*);
typedef WORD(WINAPI* PFN_CmndSendBand)(struct CmndExtPdev*, BYTE*, const BandInfo*, BandItem*, DWORD, const BYTE*,
                                       DWORD);
typedef WORD(WINAPI* PFN_CmndExtEscape)(struct CmndExtPdev*, DWORD, DWORD, const void*);
