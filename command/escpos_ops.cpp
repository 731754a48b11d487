// The printer's operation table: what each event of the job produces.
#include "cmnd_pdev.h"

namespace {

WORD DocStart(CmndExtPdev* ext) {
  if (!ValidateExtPdev(ext)) return 0;
  JobStartSequence(ext);
  return 1;
}

WORD PageStart(CmndExtPdev* ext) {
  if (!ValidateExtPdev(ext)) return 0;
  if (ext->outputFlags & OUT_STOP) return 0;
  // The previous page is finished with the number and position it was begun with.
  if (ext->pageNumber > 1) {
    --ext->pageNumber;
    EndPageFile(ext);
    ++ext->pageNumber;
  }
  SetPagePosition(ext, ext->pageNumber, 0);
  StartPageFile(ext);
  if (ext->outputFlags & OUT_STOP) return 0;
  if (ext->outputFlags & OUT_PRINTER) PageStartSequence(ext);
  return (ext->outputFlags & OUT_STOP) ? 0 : 1;
}

WORD PageEnd(CmndExtPdev* ext) {
  if (!ValidateExtPdev(ext)) return 0;
  if (ext->outputFlags & OUT_PRINTER) PageEndSequence(ext);
  return 1;
}

WORD FirstBand(CmndExtPdev* ext) {
  if (!ValidateExtPdev(ext)) return 0;
  ext->band.bitsPerPixel = ext->pageInfo.bitsPerPixel;
  return 1;
}

WORD DocEnd(CmndExtPdev* ext) {
  if (NullOrSentinel(ext)) return 0;
  // Held pages are printed and every page file removed even when this
  // DEVMODE is unusable; only the closing commands depend on it.
  const bool usable = ValidateExtPdev(ext) != 0;
  if (ext->pageNumber > 0) {
    SetPagePosition(ext, ext->pageNumber, ext->pageNumber);
    EndPageFile(ext);
    ReplayCopies(ext);
  }
  RemovePageFiles(ext);
  ext->outputFlags = (ext->outputFlags & ~OUT_PAGE_FILE) | OUT_PRINTER;
  if (usable) JobEndSequence(ext);
  FlushOutput(ext);
  return (ext->outputFlags & OUT_STOP) ? 0 : 1;
}

}  // namespace

const CommandOpTable EscPosOps = {DocStart, DocEnd, PageStart, PageEnd, FirstBand, EscPosBand};
