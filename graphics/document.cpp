// Documents, pages and bands: the band stepping over each page, the device
// items and dirty rectangle of a band, and the calls into the command
// generator that turn every band into printer commands.
#include <algorithm>
#include <cstring>

#include "drawing.h"
#include "pdev.h"
#include "stamp.h"

namespace {

constexpr DWORD kFlagsBKeepPages = 0x1000;
constexpr DWORD kFlagsCReverse2Up = 0x2000;

bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

void Offset(RECTL* r, LONG dx, LONG dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

RECTL ClipOf(const RECTL& band) { return {0, 0, band.right - band.left, band.bottom - band.top}; }

// The command generator is told the depth of the bits it is lent, whatever
// the layout was last computed from.
void SyncDepth(GraphicsPdev* pdev) {
  if (pdev->surfaceDepth) pdev->pageInfo.bitsPerPixel = pdev->surfaceDepth;
}

bool AllocateBandItems(BandItemBuffers* items) {
  FreeBandItems(items);
  items->items = static_cast<BandItem*>(GlobalAlloc(GMEM_FIXED, BAND_ITEM_BLOCK_SIZE));
  if (!items->items) return false;
  items->text = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, BAND_TEXT_CAPACITY));
  if (!items->text) {
    FreeBandItems(items);
    return false;
  }
  items->capacity = BAND_ITEM_CAPACITY;
  items->textCapacity = BAND_TEXT_CAPACITY;
  return true;
}

// The document name in the ANSI code page, on the PDEV's heap, or NULL.
char* AnsiName(HANDLE heap, LPCWSTR name) {
  if (!name) return nullptr;
  const int n = WideCharToMultiByte(GetACP(), 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  auto* out = static_cast<char*>(HeapAlloc(heap, 0, static_cast<SIZE_T>(n)));
  if (out && WideCharToMultiByte(GetACP(), 0, name, -1, out, n, nullptr, nullptr) != n) {
    HeapFree(heap, 0, out);
    out = nullptr;
  }
  return out;
}

// The first band of the document: bind the command generator and start its job.
BOOL StartCommandJob(GraphicsPdev* pdev) {
  CommandBinding& c = pdev->command;
  if (!BindCommandDll(&c, pdev->modulePath, pdev->printer)) {
    pdev->flags |= PDEV_STICKY_FAILURE;
    return FALSE;
  }
  c.printer = pdev->printer;
  c.ext = c.enableExtPdev(&pdev->devmode.dm, pdev->printer, c.outputBuffer);
  if (!c.ext) return FailCommandCall(pdev);
  c.extEscape(c.ext, ESCAPE_SETTINGS_BLOCK, SETTINGS_BLOCK_SIZE, &pdev->settings);
  if (!(pdev->pageInfo.flags & PAGE_INFO_COMPUTED)) RecomputePageInfo(pdev, FALSE);
  pdev->pageInfo.sheetCount = 0;
  pdev->pageInfo.pagesLaidOut = 0;
  pdev->pageInfo.cellIndex = 0;
  if (!c.startDoc(c.ext, &pdev->devmode.dm, pdev->documentName, pdev->jobId)) return FailCommandCall(pdev);
  return TRUE;
}

// A new band in place: cleared to white with the page's stamp under it,
// nothing drawn, only black and white.
void BeginBand(GraphicsPdev* pdev, SURFOBJ* pso) {
  pdev->bandClip = ClipOf(pdev->bandRect);
  EraseBand(pdev, pso);
  DrawStamp(pdev, pso);
  pdev->dirtyRect = {0, 0, 0, 0};
}

}  // namespace

void FreeBandItems(BandItemBuffers* items) {
  if (items->items) GlobalFree(items->items);
  if (items->text) GlobalFree(items->text);
  *items = {};
}

BOOL AccumulateDirtyRect(GraphicsPdev* pdev, const RECTL* rect, CLIPOBJ* clip) {
  if (!pdev || !rect) return FALSE;
  RECTL r = {std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
             std::max(rect->left, rect->right), std::max(rect->top, rect->bottom)};
  RECTL bounds;
  if (ClipObjBounds(clip, &bounds) && !IntersectRect(&r, &r, &bounds)) return FALSE;
  if (!IntersectRect(&r, &r, &pdev->bandClip)) return FALSE;
  if (Empty(pdev->dirtyRect)) pdev->dirtyRect = r;
  else UnionRect(&pdev->dirtyRect, &pdev->dirtyRect, &r);
  return TRUE;
}

BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR documentName, DWORD jobId) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev) return FALSE;
  pdev->flags |= PDEV_IN_DOCUMENT;
  if (pdev->flags & PDEV_CONTINUES_DOC) return TRUE;
  pdev->pageNumber = 1;
  pdev->jobId = jobId;
  if (pdev->documentName) HeapFree(pdev->heap, 0, pdev->documentName);
  pdev->documentName = AnsiName(pdev->heap, documentName);
  return AllocateBandItems(&pdev->items);
}

BOOL APIENTRY DrvStartPage(SURFOBJ* pso) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev || (pdev->flags & PDEV_STICKY_FAILURE)) return FALSE;
  pdev->flags &= ~PDEV_CONTINUES_DOC;
  return TRUE;
}

BOOL APIENTRY DrvStartBanding(SURFOBJ* pso, POINTL* origin) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev) return FALSE;
  if (!origin) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A document after an ended one finds its layout zeroed: the page and its
  // bands are laid out from a computed block.
  if (!(pdev->pageInfo.flags & PAGE_INFO_COMPUTED)) RecomputePageInfo(pdev, FALSE);
  pdev->pageSize = PageAreaSize(&pdev->pageInfo);
  FirstBandRect(&pdev->pageInfo, &pdev->bandRect, pso->sizlBitmap);
  BeginBand(pdev, pso);
  pdev->flags |= PDEV_BLACK_WHITE;
  pdev->bandIndex = 0;
  if (pdev->pageNumber == 1 && !pdev->command.module && !(pdev->flags & PDEV_STICKY_FAILURE) &&
      !StartCommandJob(pdev)) {
    return FALSE;
  }
  *origin = {pdev->bandRect.left, pdev->bandRect.top};
  return TRUE;
}

BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* origin) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev) return FALSE;
  if (!origin) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CommandBinding& c = pdev->command;
  PageInfoBlock& page = pdev->pageInfo;
  if (!Empty(pdev->dirtyRect)) Offset(&pdev->dirtyRect, pdev->bandRect.left, pdev->bandRect.top);

  if (pdev->bandIndex == 0) {
    const PageLayoutInput in = LayoutInput(pdev->devmodePtr);
    NextPageCell(&in, &page);
    SyncDepth(pdev);
    if (c.module) {
      c.extEscape(c.ext, ESCAPE_PAGE_INFO, sizeof(PageInfoBlock), &page);
      const RECTL pageRect = {0, 0, pdev->pageSize.cx, pdev->pageSize.cy};
      if (!c.startPage(c.ext, &pdev->devmode.dm, pdev->pageSize, &pageRect, pdev->pageValue)) {
        return FailCommandCall(pdev);
      }
    }
  }

  BandInfo info{};
  info.lDelta = pso->lDelta;
  info.size = pso->sizlBitmap;
  info.band = pdev->bandRect;
  info.dirty = pdev->dirtyRect;
  if (page.pagesPerSheet <= 1) {
    const LONG dx = page.cells[0].x + page.offsetX, dy = page.cells[0].y + page.offsetY;
    Offset(&info.band, dx, dy);
    if (!Empty(info.dirty)) Offset(&info.dirty, dx, dy);
  }
  info.flags = (pdev->flags & PDEV_BLACK_WHITE) ? BAND_INFO_BLACK_WHITE : 0;
  if (c.module && !c.sendBand(c.ext, static_cast<BYTE*>(pso->pvScan0), &info, pdev->items.items,
                              pdev->items.count, pdev->items.text, pdev->items.textUsed)) {
    return FailCommandCall(pdev);
  }
  pdev->items.count = 0;
  pdev->items.textUsed = 0;

  if (NextBandRect(&page, &pdev->bandRect, pso->sizlBitmap) < 0) {
    if (c.module && !c.endPage(c.ext)) return FailCommandCall(pdev);
    if (page.cellIndex >= page.pagesPerSheet) page.cellIndex = 0;
    *origin = {-1, -1};
    ++pdev->pageNumber;
    pdev->bandIndex = 0;
  } else {
    ++pdev->bandIndex;
    *origin = {pdev->bandRect.left, pdev->bandRect.top};
    BeginBand(pdev, pso);
  }
  pdev->flags |= PDEV_BLACK_WHITE;
  return TRUE;
}

BOOL APIENTRY DrvSendPage(SURFOBJ* pso) { return PdevOf(pso) != nullptr; }

BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG flags) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev) return FALSE;
  BOOL ok = ReleaseCommandDll(&pdev->command);
  if (!ok) pdev->flags |= PDEV_STICKY_FAILURE;
  pdev->pageInfo = {};
  FlushSpoolBuffer(pdev);
  FreeBandItems(&pdev->items);
  pdev->flags &= ~(PDEV_IN_DOCUMENT | PDEV_CONTINUES_DOC);
  // A write or a command-generator call that failed anywhere in the job
  // makes the whole job a failure for the application.
  return ok && !(pdev->flags & PDEV_STICKY_FAILURE);
}

BOOL CompareForReset(PrivateDevmode* oldDm, PageInfoBlock* oldBlock, PrivateDevmode* newDm, PageInfoBlock* newBlock,
                     CommandBinding* binding) {
  if (oldBlock->pagesLaidOut == 0) return TRUE;
  newBlock->sheetCount = oldBlock->sheetCount;
  newBlock->pagesLaidOut = oldBlock->pagesLaidOut;
  newBlock->cellIndex = oldBlock->cellIndex;
  newBlock->firstOrientation = oldBlock->firstOrientation;
  newBlock->sheetOrientation = oldBlock->sheetOrientation;
  newBlock->mirror = oldBlock->mirror;

  const DEVMODEW &o = oldDm->dm, &n = newDm->dm;
  DWORD mask = 0;
  if (o.dmDuplex != n.dmDuplex) mask |= 0x101;
  if (o.u.s.dmCopies != n.u.s.dmCopies) mask |= 0x81;
  if ((oldDm->flagsB ^ newDm->flagsB) & kFlagsBKeepPages) mask |= 0x801;
  if (o.dmCollate != n.dmCollate) mask |= 0x1001;
  const bool nUp = oldBlock->pagesPerSheet > 1;
  if (nUp && oldBlock->cellIndex != 0) {
    if (oldDm->paperCode != newDm->paperCode) mask |= 0x5;
    if (o.dmMediaType != n.dmMediaType) mask |= 0x9;
    if (o.u.s.dmDefaultSource != n.u.s.dmDefaultSource) mask |= 0x11;
    if (oldDm->colorMode != newDm->colorMode) mask |= 0x41;
    if (oldDm->offsetX != newDm->offsetX || oldDm->offsetY != newDm->offsetY) mask |= 0x21;
    if (oldDm->pagesPerSheet != newDm->pagesPerSheet) mask |= 0x201;
    if (oldDm->pageOrder != newDm->pageOrder) mask |= 0x401;
  }
  if (nUp) {
    if (oldDm->paperCode != newDm->paperCode) {
      // Another paper: the layout starts again.
      newBlock->firstOrientation = 0;
      newBlock->sheetOrientation = 0;
      newBlock->mirror = 0;
    } else if (!(mask & 1) && (o.u.s.dmOrientation != n.u.s.dmOrientation ||
                               o.u.s.dmPaperSize != n.u.s.dmPaperSize ||
                               oldBlock->firstOrientation != static_cast<USHORT>(n.u.s.dmOrientation))) {
      // The sheet goes on as it was begun: its cells and geometry stay.
      newDm->flagsC = (newDm->flagsC & ~kFlagsCReverse2Up) | (oldDm->flagsC & kFlagsCReverse2Up);
      const PageLayoutInput in = LayoutInput(newDm);
      ComputePageInfo(&in, newBlock);
      std::memcpy(newBlock->cells, oldBlock->cells, sizeof newBlock->cells);
      std::memcpy(&newBlock->sheetLeft, &oldBlock->sheetLeft,
                  offsetof(PageInfoBlock, sheetSwapped) - offsetof(PageInfoBlock, sheetLeft));
      newBlock->sheetSwapped = oldBlock->sheetSwapped;
    }
  }
  if (mask & 1) {
    if (binding && binding->module) binding->extEscape(binding->ext, ESCAPE_SETTINGS_CHANGED, sizeof mask, &mask);
    newBlock->cellIndex = 0;
  }
  return TRUE;
}

void MoveDocumentState(GraphicsPdev* oldPdev, GraphicsPdev* newPdev) {
  CompareForReset(&oldPdev->devmode, &oldPdev->pageInfo, &newPdev->devmode, &newPdev->pageInfo, &oldPdev->command);
  newPdev->pageNumber = oldPdev->pageNumber;
  newPdev->jobId = oldPdev->jobId;
  if (newPdev->documentName) HeapFree(newPdev->heap, 0, newPdev->documentName);
  newPdev->documentName = nullptr;
  if (oldPdev->documentName) {
    const size_t n = std::strlen(oldPdev->documentName) + 1;
    if ((newPdev->documentName = static_cast<char*>(HeapAlloc(newPdev->heap, 0, n)))) {
      std::memcpy(newPdev->documentName, oldPdev->documentName, n);
    }
  }
  newPdev->flags |= PDEV_CONTINUES_DOC | (oldPdev->flags & PDEV_IN_DOCUMENT);
  // The items and the command generator's job now belong to the new PDEV.
  FreeBandItems(&newPdev->items);
  newPdev->items = oldPdev->items;
  oldPdev->items = {};
  ReleaseCommandDll(&newPdev->command);
  newPdev->command = oldPdev->command;
  oldPdev->command = {};
  std::memcpy(newPdev->modulePath, oldPdev->modulePath, sizeof newPdev->modulePath);

  newPdev->devmode.paperMode = oldPdev->devmode.paperMode;
  if (oldPdev->devmode.paperMode >= 2 && oldPdev->devmode.paperMode <= 4) {
    newPdev->devmode.trimBlankRows = oldPdev->devmode.trimBlankRows;
    newPdev->devmode.trimBlankRowsSlip = oldPdev->devmode.trimBlankRowsSlip;
  }
}
