// DEVMODE conversion for the spooler: between DEVMODE layouts, to the old
// 324-byte layout, and the driver's default DEVMODE of a printer. Sizes come
// from the caller: nothing is read from an output buffer smaller than a
// DEVMODE header, nothing is written past *pcbNeeded bytes, and nothing is
// read from the input past its own dmSize + dmDriverExtra.
#include <cstddef>

#include "private_devmode.h"
#include "ui_module.h"

namespace {

// dmSpecVersion, dmDriverVersion, dmSize and dmDriverExtra: what must be
// readable before a DEVMODE's sizes are known.
constexpr LONG kHeaderBytes = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
static_assert(kHeaderBytes == 72);

// The old layout: a 188-byte public part and 136 private bytes.
constexpr WORD kOldSize = 188;
constexpr WORD kOldSpecVersion = 0x320;
constexpr WORD kOldDriverVersion = 0x350;
constexpr WORD kOldDriverExtra = 136;
constexpr LONG kOldTotal = kOldSize + kOldDriverExtra;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// An input whose header says it is a DEVMODE at all.
bool UsableInput(const DEVMODEW* in) { return !NullOrSentinel(in) && in->dmSize >= kHeaderBytes; }

BOOL Convert(PDEVMODEW in, PDEVMODEW out, PLONG needed) {
  if (NullOrSentinel(out) || *needed < kHeaderBytes || !UsableInput(in)) return Fail(ERROR_INVALID_PARAMETER);
  const LONG outBytes = static_cast<LONG>(out->dmSize) + out->dmDriverExtra;
  // An output smaller than its own header would be written past its dmSize.
  if (out->dmSize < kHeaderBytes || *needed < outBytes || CopyDevmode(in, out) < 0) return Fail(ERROR_INVALID_PARAMETER);
  *needed = outBytes;
  return TRUE;
}

BOOL ConvertToOld(PDEVMODEW in, PDEVMODEW out, PLONG needed) {
  if (NullOrSentinel(out) || *needed < kOldTotal) {
    *needed = kOldTotal;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (!UsableInput(in)) return Fail(ERROR_INVALID_PARAMETER);
  out->dmSize = kOldSize;
  out->dmSpecVersion = kOldSpecVersion;
  out->dmDriverVersion = kOldDriverVersion;
  out->dmDriverExtra = kOldDriverExtra;
  if (CopyDevmode(in, out) < 0) return Fail(ERROR_INVALID_PARAMETER);
  *needed = kOldTotal;
  return TRUE;
}

// The printer's default DEVMODE, from its data file (not the cache) and no
// stored settings.
BOOL DriverDefault(LPWSTR printerName, PDEVMODEW out, PLONG needed) {
  if (NullOrSentinel(out) || *needed < PRIVATE_DEVMODE_SIZE) {
    *needed = PRIVATE_DEVMODE_SIZE;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *needed = PRIVATE_DEVMODE_SIZE;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName, &printer, nullptr)) return FALSE;
  BOOL result = FALSE;
  if (auto* info = reinterpret_cast<DRIVER_INFO_2W*>(GetDriverInfo(printer, 2))) {
    if (ModelDesc* desc = info->pDataFile != nullptr ? LoadModelDesc(info->pDataFile) : nullptr) {
      result = DefaultDevmode(out, printerName, nullptr, desc, printer, TRUE);
      GlobalFree(desc);
    }
    GlobalFree(info);
  }
  ClosePrinter(printer);
  return result;
}

}  // namespace

extern "C" KOLV_EXPORT BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                                                     PLONG pcbNeeded, DWORD fMode) {
  if (NullOrSentinel(pPrinterName)) return FALSE;
  if (NullOrSentinel(pcbNeeded)) return Fail(ERROR_INVALID_PARAMETER);
  switch (fMode) {
    case CDM_CONVERT: return Convert(pdmIn, pdmOut, pcbNeeded);
    case CDM_CONVERT351: return ConvertToOld(pdmIn, pdmOut, pcbNeeded);
    case CDM_DRIVER_DEFAULT: return DriverDefault(pPrinterName, pdmOut, pcbNeeded);
    default: return FALSE;  // no last error: the mode is simply not one of ours
  }
}
