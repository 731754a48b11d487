// The command generator's per-job state and the services every stage of it
// writes through: the operation table, the output buffer and its flush, the
// command builder, the job and page sequences and the page files.
#pragma once

#include <cstddef>
#include <initializer_list>

#include <windows.h>
#include <winspool.h>

#include "dither_state.h"
#include "driver_interface.h"
#include "private_devmode.h"
#include "raster_state.h"
#include "settings_block.h"
#include "sheet_cells.h"

// outputFlags
#define OUT_STOP 0x2u          // sticky: nothing more is buffered or written
#define OUT_PRINTER 0x4u       // flushes go to the printer
#define OUT_PAGE_FILE 0x8u     // flushes go to the page file
#define OUT_COLLATED 0x10u     // copies are replayed collated
#define OUT_MIDDLE_PAGE 0x20u
#define OUT_FIRST_PAGE 0x40u
#define OUT_LAST_PAGE 0x80u
#define OUT_BACK_SIDE 0x200u   // even page of a two-sided sheet (paper mode 2)
#define OUT_JOB_LAST 0x800u    // last page of the job
#define OUT_POSITION (OUT_MIDDLE_PAGE | OUT_FIRST_PAGE | OUT_LAST_PAGE | OUT_JOB_LAST)

// textStyle: the printer's emphasis is not known (nothing sent on this page yet)
#define TEXT_STYLE_UNKNOWN 0x8000u

#define CMND_BLANK_LINE_SIZE 256
#define PAGE_FILE_HEADER_SIZE 2832  // the page's DEVMODE and four zero bytes

struct CmndExtPdev;

// One stage of the job; nonzero for success.
typedef WORD (*CommandOp)(CmndExtPdev* ext);

struct CommandOpTable {
  CommandOp docStart;
  CommandOp docEnd;
  CommandOp pageStart;
  CommandOp pageEnd;
  CommandOp firstBand;
  CommandOp band;
};

// The printer's operations.
extern const CommandOpTable EscPosOps;
// The band operation: prints the band in ext->band; 1 when it was printed.
WORD EscPosBand(CmndExtPdev* ext);

// The band being printed, as CmndSendBand received it.
struct BandRecord {
  BYTE* bits;
  BYTE* plane2;      // second plane of two-colour paper, set by the conversion
  LONG stride;
  SIZEL size;
  RECTL rect;        // the band on the page
  RECTL dirty;       // left edge on a multiple of 24
  BandItem* items;
  DWORD itemCount;
  DWORD itemIndex;   // next item of the row walk
  const BYTE* text;
  DWORD textLength;
  USHORT bitsPerPixel;
  USHORT counter;    // CmndSendBand calls of this page
};

// Writes bytes to the printer; FALSE unless all of them were taken.
typedef BOOL (*OutputWriteFn)(CmndExtPdev* ext, const void* data, DWORD length);
typedef HANDLE(WINAPI* RevertToSelfFn)(void);
typedef BOOL(WINAPI* ImpersonateFn)(HANDLE token);

struct CmndExtPdev {
  HANDLE hPrinter;
  PrivateDevmode devmode;
  PageInfoBlock pageInfo;
  SettingsBlock settings;
  DWORD jobId;
  DWORD outputFlags;
  LONG pageNumber;
  BYTE* outputBase;
  SIZEL pageSize;
  RECTL pageRect;
  BandRecord band;
  LONG verticalPos;
  LONG pageWidth;
  LONG pageHeight;
  USHORT textStyle;
  DWORD currentFont;
  DWORD currentHeightMul;
  DWORD currentWidthMul;
  USHORT currentCodeTable;
  DWORD outputCapacity;
  BYTE* outputPtr;
  DWORD outputUsed;
  LONG copies;
  HANDLE tempFile;
  char tempFolder[MAX_PATH];  // the job's own page-file folder, with its separator
  BYTE blankLine[CMND_BLANK_LINE_SIZE];
  LONG padMax;
  LONG padLeft;
  LONG padRight;
  DitherState dither;
  RasterState raster;
  RevertToSelfFn revertToSelf;
  ImpersonateFn impersonate;
  OutputWriteFn write;
  CommandOpTable ops;
  // Decided once at page 1 so that a later DEVMODE cannot strand held pages.
  BOOL holdPages;
  BOOL needPageFiles;
  BOOL reversePages;   // kept pages come out last page first
  BOOL jobFolderMade;  // tempFolder names a folder this job created
  SheetCells sheet;    // the N-up sheet being gathered
};

// 1 when the record, its printer and its DEVMODE copy are usable.
WORD ValidateExtPdev(CmndExtPdev* ext);
// The DEVMODE copy's public part (clamped in place).
BOOL DevmodeUsable(CmndExtPdev* ext);
BOOL HasPrivateDevmode(const CmndExtPdev* ext);

// ---------------------------------------------------------------------------
// Output: bytes are gathered in the caller's buffer and flushed to the printer
// or to the page file. Both answer 1 or 0.
WORD WriteOutput(CmndExtPdev* ext, const void* data, DWORD length);
WORD FlushOutput(CmndExtPdev* ext);

// One printer command, built from typed parts and sent as a whole. Every byte
// is sent as given, zero bytes included; data parts go straight through
// WriteOutput, so nothing is ever cut short.
class CommandBytes {
 public:
  explicit CommandBytes(CmndExtPdev* ext) : ext_(ext) {}
  CommandBytes(const CommandBytes&) = delete;
  CommandBytes& operator=(const CommandBytes&) = delete;

  CommandBytes& Byte(BYTE value);
  CommandBytes& Bytes(std::initializer_list<BYTE> values);
  CommandBytes& Word(WORD value);   // little-endian
  CommandBytes& Dword(DWORD value); // little-endian
  CommandBytes& Text(const char* text, size_t length);
  CommandBytes& Data(const void* data, size_t length);
  // The command's byte count, or -1 when ext is NULL or a write failed.
  int Send();

 private:
  bool Spill();

  CmndExtPdev* ext_;
  BYTE buffer_[64] = {};
  size_t used_ = 0;
  size_t sent_ = 0;
  bool failed_ = false;
};

// A fixed command: its byte count, or -1.
int EmitCommand(CmndExtPdev* ext, std::initializer_list<BYTE> bytes);

// ---------------------------------------------------------------------------
// Job and page sequences. Events are the bits of the DEVMODE's event masks.
#define EVENT_JOB_START 0x1
#define EVENT_PAGE_START 0x2
#define EVENT_PAGE_END 0x4
#define EVENT_JOB_END 0x8
#define EVENT_SLIP_JOB_START 0x10
#define EVENT_SLIP_PAGE_START 0x20
#define EVENT_SLIP_PAGE_END 0x40
#define EVENT_SLIP_JOB_END 0x80

#define PRINTER_TYPE_DUAL_STATION 8
#define SLIP_Y_RESOLUTION 72
#define USER_FEED_SOURCE 700

BOOL IsSlipJob(const CmndExtPdev* ext);
// ESC J in steps of at most 255 dots; track counts the feed on the page and
// applies the blank-row trimming.
void FeedDots(CmndExtPdev* ext, LONG dots, BOOL track);
BOOL LastOrBack(CmndExtPdev* ext);
void UserCommand(CmndExtPdev* ext, DWORD event);
void Drawer(CmndExtPdev* ext, DWORD event);
void CutAndFeed(CmndExtPdev* ext, DWORD event);
void PaperMode(CmndExtPdev* ext, DWORD event);
void NvLogo(CmndExtPdev* ext, DWORD event);
void JobStartSequence(CmndExtPdev* ext);
void PageStartSequence(CmndExtPdev* ext);
void PageEndSequence(CmndExtPdev* ext);
void JobEndSequence(CmndExtPdev* ext);
// The page-position flags of page `page` of a job of `lastPage` pages
// (0: the last page is not known yet).
void SetPagePosition(CmndExtPdev* ext, LONG page, LONG lastPage);

// ---------------------------------------------------------------------------
// Page files: copies, collation and pages held for their position.
BOOL HoldPages(const CmndExtPdev* ext);
BOOL NeedPageFiles(const CmndExtPdev* ext);
void StartPageFile(CmndExtPdev* ext);
void EndPageFile(CmndExtPdev* ext);
void ReplayCopies(CmndExtPdev* ext);
// The page's DEVMODE restored, framed by the page sequences, flushed.
BOOL ReplayPage(CmndExtPdev* ext, const BYTE* file, DWORD size);
// buffer holds MAX_PATH characters; FALSE when the name does not fit.
BOOL PageFileName(const CmndExtPdev* ext, LONG page, char* buffer);
// Closes and removes whatever page files and job folder are left.
void RemovePageFiles(CmndExtPdev* ext);
