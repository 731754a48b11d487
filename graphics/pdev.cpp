// The PDEV: its creation from the printer's driver information, settings,
// custom papers and DEVMODE, its validation, reset and teardown.
#include "pdev.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "device_fonts.h"
#include "paper.h"

namespace {

constexpr SIZE_T kHeapInitialSize = 8192;
constexpr SHORT kDefaultPaperLength = 32000;  // 0.1 mm
constexpr SHORT kDefaultPaperWidth = 822;
constexpr SHORT kUserCutFeedSource = 700;
constexpr DWORD kDitherGray = 260;

bool NullOrInvalidHandle(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// Whether a caller's DEVMODE of dmSize bytes holds the field ending at end.
bool Holds(const DEVMODEW* dm, size_t end) { return dm->dmSize >= end; }

LayoutPaper LayoutPaperOf(const PaperMetrics& p) {
  return {p.width,      p.length,       p.marginLeft,         p.marginTop,
          p.marginRight, p.marginBottom, p.printableWidthDots, p.printableLengthDots};
}

// The data file named by the printer's driver information, compiled or
// loaded from its cache; one PDEV at a time builds it.
ModelDesc* LoadPrinterModelDesc(GraphicsPdev* pdev) {
  ModelDesc* desc = nullptr;
  EnterCriticalSection(&g_dataFileLock);
  DWORD needed = 0;
  if (!GetPrinterDriverW(pdev->printer, nullptr, 2, nullptr, 0, &needed) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed >= sizeof(DRIVER_INFO_2W)) {
    if (auto* info = static_cast<DRIVER_INFO_2W*>(HeapAlloc(pdev->heap, HEAP_ZERO_MEMORY, needed))) {
      if (GetPrinterDriverW(pdev->printer, nullptr, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
          info->pDataFile) {
        desc = LoadModelDesc(info->pDataFile);
      }
      HeapFree(pdev->heap, 0, info);
    }
  }
  LeaveCriticalSection(&g_dataFileLock);
  return desc == MODEL_DESC_NONE ? nullptr : desc;
}

// The font substitution table of the printer, or NULL; *bytes is the number
// of bytes read.
void* ReadSubstitutionTable(HANDLE printer, ULONG* bytes) {
  *bytes = 0;
  DWORD type = 0, size = 0, needed = 0;
  std::u16string sizeName = u"TTFontSubTableSize", tableName = u"TTFontSubTable";
  if (GetPrinterDataW(printer, sizeName.data(), &type, reinterpret_cast<LPBYTE>(&size), sizeof(size), &needed) !=
          ERROR_SUCCESS ||
      size == 0) {
    return nullptr;
  }
  void* table = GlobalAlloc(GMEM_FIXED, size);
  if (!table) return nullptr;
  if (GetPrinterDataW(printer, tableName.data(), &type, static_cast<LPBYTE>(table), size, &needed) !=
      ERROR_SUCCESS) {
    GlobalFree(table);
    return nullptr;
  }
  *bytes = std::min(size, needed);
  return table;
}

}  // namespace

GraphicsPdev* PdevOf(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<GraphicsPdev*>(dhpdev);
  return ValidatePdev(pdev) ? pdev : nullptr;
}

GraphicsPdev* PdevOf(SURFOBJ* pso) {
  if (!pso) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return PdevOf(pso->dhpdev);
}

BOOL ValidatePdev(GraphicsPdev* pdev) {
  const bool ok = pdev && pdev->magic == PDEV_MAGIC && pdev->magic2 == PDEV_MAGIC &&
                  !NullOrInvalidHandle(pdev->printer) && pdev->devmodePtr &&
                  ValidatePublicDevmode(&pdev->devmodePtr->dm) &&
                  (!HasPrivatePart(&pdev->devmodePtr->dm) || ValidatePrivateDevmode(&pdev->devmodePtr->dm));
  if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
  return ok;
}

PageLayoutInput LayoutInput(const PrivateDevmode* pd) {
  PageLayoutInput in{};
  const DEVMODEW& dm = pd->dm;
  in.orientation = dm.u.s.dmOrientation;
  in.paperSize = dm.u.s.dmPaperSize;
  in.scale = dm.u.s.dmScale;
  in.printQuality = dm.u.s.dmPrintQuality;
  in.yResolution = dm.dmYResolution;
  in.bitsPerPel = dm.dmBitsPerPel;
  in.flagsB = pd->flagsB;
  in.flagsC = pd->flagsC;
  in.pagesPerSheet = pd->pagesPerSheet;
  in.pageOrder = pd->pageOrder;
  in.scalePercent = pd->scalePercent;
  in.paperCode = pd->paperCode;
  in.colorMode = pd->colorMode;
  in.rotation = pd->rotation;
  in.offsetX = pd->offsetX;
  in.offsetY = pd->offsetY;
  in.requestedPaper = LayoutPaperOf(pd->requestedPaper);
  in.currentPaper = LayoutPaperOf(pd->currentPaper);
  return in;
}

BOOL RecomputePageInfo(GraphicsPdev* pdev, BOOL reset) {
  if (!ValidatePublicDevmode(&pdev->devmodePtr->dm)) return FALSE;
  const PageLayoutInput in = LayoutInput(pdev->devmodePtr);
  const BOOL ok = reset ? ResetPageInfo(&in, &pdev->pageInfo) : ComputePageInfo(&in, &pdev->pageInfo);
  // The layout takes the depth from dmBitsPerPel, which need not be the
  // depth of the band that is drawn.
  const USHORT depth = pdev->surfaceDepth ? pdev->surfaceDepth : pdev->bandDepth;
  if (depth) pdev->pageInfo.bitsPerPixel = depth;
  return ok;
}

BOOL SetupPdev(GraphicsPdev* pdev, DEVMODEW* caller, LPCWSTR deviceName) {
  pdev->flags = 0;
  pdev->devmodePtr = &pdev->devmode;

  SettingsBlock* block = ReadSettingsBlock(pdev->printer, pdev->modelDesc);
  if (NullOrSentinel(block)) return FALSE;
  std::memcpy(&pdev->settings, block, std::min<DWORD>(block->size, SETTINGS_BLOCK_SIZE));
  GlobalFree(block);

  if (PRINTER_INFO_2W* info = GetPrinterInfo2(pdev->printer)) {
    ReadCustomPaperList(pdev->printer, nullptr, &pdev->customPapers);
    GlobalFree(info);
  }

  DEVMODEW* dm = &pdev->devmode.dm;
  DefaultDevmode(dm, deviceName, &pdev->settings, pdev->modelDesc, pdev->printer);
  MergeDevmode(dm, caller, deviceName, &pdev->settings, pdev->modelDesc, pdev->printer, &pdev->customPapers);
  if (dm->u.s.dmDefaultSource == kUserCutFeedSource) pdev->devmode.cutFeedCode = pdev->devmode.userCutFeedCode;

  RecomputePageInfo(pdev, TRUE);
  if (Holds(caller, offsetof(DEVMODEW, dmDitherType) + sizeof(DWORD)) && caller->dmDitherType == kDitherGray) {
    pdev->pageInfo.bitsPerPixel = static_cast<USHORT>(caller->dmBitsPerPel);
  }
  pdev->bandDepth = pdev->pageInfo.bitsPerPixel;

  pdev->pageNumber = 0;
  if (!CreateBandPalette(pdev, &pdev->palette, FALSE, pdev->heap)) return FALSE;

  pdev->deviceFontCount = 0;
  pdev->deviceFonts = nullptr;
  if (pdev->devmode.flagsC & DMC_DEVICE_FONTS) {
    const ULONG count = BuildDeviceFontList(pdev, nullptr);
    if (count == 0) return TRUE;
    auto* items = static_cast<DeviceFontItem*>(HeapAlloc(pdev->heap, HEAP_ZERO_MEMORY, count * sizeof(DeviceFontItem)));
    if (!items) return FALSE;
    if (BuildDeviceFontList(pdev, items) != count) {
      HeapFree(pdev->heap, 0, items);
      return FALSE;
    }
    pdev->deviceFonts = items;
    pdev->deviceFontCount = count;
  }
  return TRUE;
}

void FreePdev(GraphicsPdev* pdev) {
  if (!pdev) return;
  if (pdev->fontSubstitution) GlobalFree(pdev->fontSubstitution);
  if (pdev->modelDesc) GlobalFree(pdev->modelDesc);
  FreeCustomPaperList(&pdev->customPapers);
  if (pdev->barcode.module) FreeLibrary(pdev->barcode.module);
  // What a document left behind when it never ended (GDI disables the PDEV
  // without DrvEndDoc): the command generator's job state and the items.
  if (pdev->command.module) {
    if (pdev->command.ext) pdev->command.disableExtPdev(pdev->command.ext);
    FreeLibrary(pdev->command.module);
    if (pdev->command.outputBuffer) GlobalFree(pdev->command.outputBuffer);
    pdev->command = {};
  }
  FreeBandItems(&pdev->items);
  if (pdev->surface) EngDeleteSurface(pdev->surface);
  pdev->surface = nullptr;
  DeleteBandPalette(pdev);
  pdev->magic = pdev->magic2 = 0;
  HeapDestroy(pdev->heap);
}

BOOL FlushSpoolBuffer(GraphicsPdev* pdev) {
  SpoolBuffer& s = pdev->spool;
  BOOL ok = TRUE;
  if (s.used != 0 && !(pdev->flags & PDEV_STICKY_FAILURE)) {
    DWORD written = 0;
    if (!WritePrinter(pdev->printer, s.bytes, s.used, &written) || written != s.used) {
      pdev->flags |= PDEV_STICKY_FAILURE;
      ok = FALSE;
    }
  }
  s.capacity = SPOOL_BUFFER_SIZE;
  s.next = s.bytes;
  s.used = 0;
  return ok;
}

DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* devmode, LPWSTR logAddress, ULONG patternCount, HSURF* patterns,
                              ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                              LPWSTR deviceName, HANDLE printer) {
  if (NullOrSentinel(devmode) || NullOrSentinel(devInfo) || NullOrSentinel(deviceName) || deviceName[0] == 0 ||
      NullOrInvalidHandle(printer) || devmode->dmSize < offsetof(DEVMODEW, u.s.dmScale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (devmode->u.s.dmPaperLength <= 0) devmode->u.s.dmPaperLength = kDefaultPaperLength;
  if (devmode->u.s.dmPaperWidth <= 0) devmode->u.s.dmPaperWidth = kDefaultPaperWidth;

  HANDLE heap = HeapCreate(0, kHeapInitialSize, 0);
  if (!heap) return nullptr;
  auto* pdev = static_cast<GraphicsPdev*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(GraphicsPdev)));
  if (!pdev) {
    HeapDestroy(heap);
    return nullptr;
  }
  pdev->magic = pdev->magic2 = PDEV_MAGIC;
  pdev->heap = heap;
  pdev->printer = printer;
  pdev->module = g_module;

  auto fail = [pdev]() -> DHPDEV {
    FreePdev(pdev);
    return nullptr;
  };

  pdev->modelDesc = LoadPrinterModelDesc(pdev);
  if (!pdev->modelDesc) return fail();
  const size_t nameBytes = (static_cast<size_t>(lstrlenW(deviceName)) + 1) * sizeof(WCHAR);
  pdev->deviceName = static_cast<WCHAR*>(HeapAlloc(heap, 0, nameBytes));
  if (!pdev->deviceName) return fail();
  std::memcpy(pdev->deviceName, deviceName, nameBytes);
  const DWORD pathLength = GetModuleFileNameW(g_module, pdev->modulePath, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH || !LoadBarcodeLibrary(&pdev->barcode, pdev->modulePath)) {
    return fail();
  }

  FlushSpoolBuffer(pdev);  // empty: only sets the buffer up
  pdev->fontSubstitution = ReadSubstitutionTable(printer, &pdev->fontSubstitutionSize);

  if (!SetupPdev(pdev, devmode, deviceName)) return fail();
  if (gdiInfo) FillGdiInfo(pdev, gdiInfoSize, gdiInfo);
  if (!FillDevInfo(pdev, devInfoSize, devInfo)) return fail();
  if (patterns) std::memset(patterns, 0, patternCount * sizeof(HSURF));
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  if (GraphicsPdev* pdev = PdevOf(dhpdev)) pdev->hdev = hdev;
}

VOID APIENTRY DrvDisablePDEV(DHPDEV dhpdev) {
  GraphicsPdev* pdev = PdevOf(dhpdev);
  if (!pdev) return;
  DeleteBandPalette(pdev);
  pdev->spool.used = 0;
  FreePdev(pdev);
}

BOOL APIENTRY DrvResetPDEV(DHPDEV oldDhpdev, DHPDEV newDhpdev) {
  GraphicsPdev* oldPdev = PdevOf(oldDhpdev);
  GraphicsPdev* newPdev = PdevOf(newDhpdev);
  if (!oldPdev || !newPdev) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (oldPdev->flags & PDEV_IN_DOCUMENT) MoveDocumentState(oldPdev, newPdev);
  FlushSpoolBuffer(oldPdev);
  // A failed job stays failed on the device that continues it; otherwise its
  // later pages would be dropped while every call reports success.
  newPdev->flags |= oldPdev->flags & PDEV_STICKY_FAILURE;
  return TRUE;
}
