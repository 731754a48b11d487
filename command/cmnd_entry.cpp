// The eight exports the graphics driver resolves by name: one CmndExtPdev per
// job, the job's events handed to the operation table, and the escapes that
// bring the settings and the page layout.
#include <cstring>

#include "cmnd_pdev.h"

namespace {

// A write the printer took only in part lost the rest of the job.
BOOL WritePrinterAll(CmndExtPdev* ext, const void* data, DWORD length) {
  DWORD written = 0;
  if (!WritePrinter(ext->hPrinter, const_cast<void*>(data), length, &written)) return FALSE;
  return written == length ? TRUE : FALSE;
}

bool Usable(const CmndExtPdev* ext) { return !NullOrSentinel(ext); }

LONG ClampPad(LONG dots) {
  const LONG bytes = dots / 8;
  if (bytes < 0) return 0;
  return bytes > CMND_BLANK_LINE_SIZE ? CMND_BLANK_LINE_SIZE : bytes;
}

// The gathered N-up sheet printed as one page.
WORD EndSheet(CmndExtPdev* ext) {
  const WORD printed = PrintSheet(ext);
  const WORD ended = ext->ops.pageEnd ? ext->ops.pageEnd(ext) : 0;
  ext->band.counter = 0;
  return printed && ended ? 1 : 0;
}

}  // namespace

BOOL HasPrivateDevmode(const CmndExtPdev* ext) { return HasPrivatePart(&ext->devmode.dm) ? TRUE : FALSE; }

BOOL DevmodeUsable(CmndExtPdev* ext) {
  if (!Usable(ext)) return FALSE;
  return ValidatePublicDevmode(&ext->devmode.dm);
}

WORD ValidateExtPdev(CmndExtPdev* ext) {
  if (!Usable(ext) || NullOrSentinel(ext->hPrinter)) return 0;
  if (!ValidatePublicDevmode(&ext->devmode.dm)) return 0;
  if (HasPrivateDevmode(ext) && !ValidatePrivateDevmode(&ext->devmode.dm)) return 0;
  return 1;
}

extern "C" {

KOLV_EXPORT CmndExtPdev* WINAPI CmndEnableExtPDEV(const DEVMODEW* devmode, HANDLE printer, BYTE* outputBuffer) {
  auto* ext = static_cast<CmndExtPdev*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(CmndExtPdev)));
  if (!ext) return nullptr;
  ext->hPrinter = printer;
  ext->write = WritePrinterAll;
  ext->outputBase = ext->outputPtr = outputBuffer;
  ext->outputCapacity = CMND_OUTPUT_BUFFER_SIZE;
  ext->outputUsed = 0;
  ext->outputFlags = OUT_PRINTER;
  ext->pageNumber = 0;
  ext->textStyle = 0;
  ext->tempFile = INVALID_HANDLE_VALUE;
  if (devmode) std::memcpy(&ext->devmode, devmode, sizeof(PrivateDevmode));
  ext->ops = EscPosOps;
  return ext;
}

KOLV_EXPORT WORD WINAPI CmndDisableExtPDEV(CmndExtPdev* ext) {
  if (!Usable(ext)) return 0;
  // A job ended without CmndEndDoc leaves nothing behind either.
  FreeSheet(ext);
  RemovePageFiles(ext);
  GlobalFree(ext);
  return 1;
}

KOLV_EXPORT WORD WINAPI CmndStartDoc(CmndExtPdev* ext, const DEVMODEW* devmode, LPCSTR documentName, DWORD jobId) {
  if (!Usable(ext)) return 0;
  ext->jobId = jobId;
  return 1;
}

KOLV_EXPORT WORD WINAPI CmndEndDoc(CmndExtPdev* ext) {
  if (!Usable(ext) || !ext->ops.docEnd) return 0;
  // A sheet the document did not fill prints with the pages it has.
  const WORD sheet = ext->sheet.active ? EndSheet(ext) : 1;
  return ext->ops.docEnd(ext) && sheet ? 1 : 0;
}

KOLV_EXPORT WORD WINAPI CmndStartPage(CmndExtPdev* ext, const DEVMODEW* devmode, SIZEL pageSize,
                                      const RECTL* pageRect, ULONGLONG pageValue) {
  if (!Usable(ext)) return 0;
  // Several pages to a sheet: the sheet is the printed page, begun by its
  // first page; a sheet left unfilled when a new one begins prints first.
  const bool sheets = SheetPages(ext);
  if (ext->sheet.active && (!sheets || ext->pageInfo.cellIndex <= 1) && !EndSheet(ext)) return 0;
  if (sheets) {
    BOOL first = FALSE;
    if (!BeginSheetPage(ext, &first)) return 0;
    if (!first) return 1;
    pageSize = ext->sheet.size;
    pageRect = nullptr;
  }
  const RECTL whole = {0, 0, pageSize.cx, pageSize.cy};
  if (!pageRect) pageRect = &whole;
  if (devmode) std::memcpy(&ext->devmode, devmode, sizeof(PrivateDevmode));
  ext->pageSize = pageSize;
  ++ext->pageNumber;
  ext->pageRect = *pageRect;
  ext->verticalPos = 0;
  const USHORT angle = sheets ? SheetAngle(ext) : ext->pageInfo.rotationAngle;
  const bool turned = angle == 90 || angle == 270;
  ext->pageWidth = turned ? pageSize.cy : pageSize.cx;
  ext->pageHeight = turned ? pageSize.cx : pageSize.cy;
  // The blank line holds 256 bytes: wider offsets from a DEVMODE are cut to it.
  ext->padLeft = ClampPad(ext->devmode.currentPaper.lineWidthDots[0]);
  ext->padRight = ClampPad(ext->devmode.currentPaper.lineWidthDots[1]);
  ext->padMax = ext->padLeft > ext->padRight ? ext->padLeft : ext->padRight;
  std::memset(ext->blankLine, 0, static_cast<size_t>(ext->padMax));
  // Every page, live or replayed later from its file, in another order or
  // repeated, sends its own text state: none is assumed from the page before.
  ext->currentCodeTable = 0xFFFF;
  ext->currentFont = 0;
  ext->currentWidthMul = ext->currentHeightMul = 0;
  ext->textStyle = TEXT_STYLE_UNKNOWN;
  if (ext->pageNumber == 1 && ext->ops.docStart) ext->ops.docStart(ext);
  return ext->ops.pageStart ? ext->ops.pageStart(ext) : 0;
}

KOLV_EXPORT WORD WINAPI CmndEndPage(CmndExtPdev* ext) {
  if (!Usable(ext)) return 0;
  if (ext->sheet.active) {
    if (!SheetFull(ext)) return 1;
    return EndSheet(ext);
  }
  const WORD result = ext->ops.pageEnd ? ext->ops.pageEnd(ext) : 0;
  ext->band.counter = 0;
  return result;
}

KOLV_EXPORT WORD WINAPI CmndSendBand(CmndExtPdev* ext, BYTE* bits, const BandInfo* info, BandItem* items,
                                     DWORD itemCount, const BYTE* text, DWORD textLength) {
  if (!Usable(ext) || !info) return 0;
  if (ext->sheet.active) return GatherSheetBand(ext, bits, info, items, itemCount, text, textLength) ? 1 : 0;
  BandRecord& band = ext->band;
  band.bits = bits;
  band.plane2 = nullptr;
  band.stride = info->lDelta;
  band.size = info->size;
  band.rect = info->band;
  band.dirty = info->dirty;
  band.dirty.left = band.dirty.left / 24 * 24;
  band.items = items;
  band.itemCount = itemCount;
  band.itemIndex = 0;
  band.text = text;
  band.textLength = textLength;
  ++band.counter;
  if (band.counter == 1 && (!ext->ops.firstBand || !ext->ops.firstBand(ext))) return 0;
  return ext->ops.band ? ext->ops.band(ext) : 0;
}

KOLV_EXPORT WORD WINAPI CmndExtEscape(CmndExtPdev* ext, DWORD code, DWORD size, const void* data) {
  if (!Usable(ext)) return 0;
  switch (code) {
    case ESCAPE_PAGE_INFO:
      if (!data || size != sizeof(PageInfoBlock)) return 0;
      std::memcpy(&ext->pageInfo, data, sizeof(PageInfoBlock));
      return 1;
    case ESCAPE_SETTINGS_BLOCK:
      if (!data || size != sizeof(SettingsBlock)) return 0;
      std::memcpy(&ext->settings, data, sizeof(SettingsBlock));
      return 1;
    default:
      return 1;
  }
}

}  // extern "C"
