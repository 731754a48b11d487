// Services shared by the interface's entries and pages: driver information,
// companion paths, the help path, the printer-data writers, and the DEVMODEs
// built for queries and handed out.
#include <errhandlingapi.h>
#include <heapapi.h>
#include <libloaderapi.h>
#include <winerror.h>
#include <winreg.h>
#include <wstr.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ui_module.h"

LPBYTE GetDriverInfo(HANDLE printer, DWORD level) {
  // Two calls: the first sizes the buffer. A first call that succeeds with no buffer, fails for
  // another reason or reports 0 bytes yields NULL.
  DWORD needed = 0;
  if (GetPrinterDriverW(printer, nullptr, level, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  auto* info = static_cast<LPBYTE>(GlobalAlloc(GMEM_FIXED, needed));
  if (info == nullptr) return nullptr;
  if (!GetPrinterDriverW(printer, nullptr, level, info, needed, &needed)) {
    GlobalFree(info);
    return nullptr;
  }
  return info;
}

// Keeps the folder and at most 7 characters of the file name, then appends the suffix. For
// example, "C:\drv\ABCDEFGH.DLL" with ".HLP" gives "C:\drv\ABCDEFG.HLP". With no separator, the
// whole path gets the suffix.
BOOL CompanionPath(HMODULE module, LPWSTR buffer, LPCWSTR suffix) {
  buffer[0] = 0;
  if (GetModuleFileNameW(module, buffer, MAX_PATH) == 0 || buffer[0] == 0) return FALSE;
  // A path cut at MAX_PATH may come back unterminated, so the last slot is forced to zero.
  buffer[MAX_PATH - 1] = 0;
  int separator = -1;
  for (int i = 0; buffer[i] != 0; ++i) {
    if (buffer[i] == u'\\' || buffer[i] == u'/') separator = i;
  }
  if (separator >= 0) {
    // Folder, separator and the model prefix of the file name.
    int end = separator + 1;
    while (end < separator + 8 && buffer[end] != 0) ++end;
    buffer[end] = 0;
  }
  kolv::WStrAppend(buffer, MAX_PATH, suffix);
  return TRUE;
}

// NULL when the path cannot be built or the library does not load; the caller frees the module.
HMODULE LoadResourceLibrary() {
  WCHAR path[MAX_PATH];
  if (!CompanionPath(moduleHandle, path, u"URES.DLL")) return nullptr;
  return LoadLibraryW(path);
}

namespace {

LPWSTR HeapCopy(HANDLE heap, LPCWSTR text) {
  const size_t bytes = (kolv::WStrLen(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(HeapAlloc(heap, 0, bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

}  // namespace

// Falls back to the companion ".HLP" when there is no level 3 information, no help file, or the
// copy fails. The result is freed on the same heap.
LPWSTR GetHelpPath(HANDLE printer, HANDLE heap) {
  if (auto* info = reinterpret_cast<DRIVER_INFO_3W*>(GetDriverInfo(printer, 3))) {
    LPWSTR copy = info->pHelpFile != nullptr ? HeapCopy(heap, info->pHelpFile) : nullptr;
    GlobalFree(info);
    if (copy != nullptr) return copy;
  }
  WCHAR path[MAX_PATH];
  if (!CompanionPath(moduleHandle, path, u".HLP")) return nullptr;
  return HeapCopy(heap, path);
}

BOOL WriteSettingsBlock(HANDLE printer, const SettingsBlock* block) {
  if (NullOrSentinel(block)) return FALSE;
  WCHAR sizeName[] = u"PrinterDataSize";
  WCHAR dataName[] = u"PrinterData";
  DWORD size = SETTINGS_BLOCK_SIZE;
  // The size value goes first; if it is refused, the data is never written.
  if (SetPrinterDataW(printer, sizeName, REG_DWORD, reinterpret_cast<LPBYTE>(&size), sizeof size) != ERROR_SUCCESS) {
    return FALSE;
  }
  // Always the whole record, whatever its own size field claims.
  return SetPrinterDataW(printer, dataName, REG_BINARY, reinterpret_cast<LPBYTE>(const_cast<SettingsBlock*>(block)),
                         SETTINGS_BLOCK_SIZE) == ERROR_SUCCESS;
}

BOOL WriteCustomPaperList(HANDLE printer, const CustomPaperList* list) {
  if (NullOrSentinel(list)) return FALSE;
  const DWORD bytes = DWORD(list->count) * CUSTOM_PAPER_RECORD_SIZE;
  // GlobalAlloc of 0 bytes still gives a block to pass.
  auto* records = static_cast<CustomPaperRecord*>(GlobalAlloc(GPTR, std::max<DWORD>(bytes, 1)));
  if (records == nullptr) return FALSE;
  const CustomPaperRecord* node = list->first;
  for (WORD i = 0; i < list->count && node != nullptr; ++i, node = node->next) {
    std::memcpy(&records[i], node, CUSTOM_PAPER_RECORD_SIZE);
    // Links are cleared so no pointer values reach the stored data.
    records[i].next = nullptr;
  }
  WCHAR name[] = u"CustomPaper";
  const BOOL ok = SetPrinterDataW(printer, name, REG_BINARY, reinterpret_cast<LPBYTE>(records), bytes) == ERROR_SUCCESS;
  GlobalFree(records);
  return ok;
}

// dst must hold 32 characters: up to 31 are copied and the rest are zero.
void CopyName32(LPWSTR dst, LPCWSTR src) {
  int i = 0;
  for (; i < 31 && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < 32; ++i) dst[i] = 0;
}

// Defaults first, then the printer's own DEVMODE merged over them. If the printer information or
// its DEVMODE is missing, the defaults stand and the result is still TRUE.
BOOL BuildCapsDevmode(DEVMODEW* devmode, LPCWSTR deviceName, const SettingsBlock* settings, const ModelDesc* desc,
                      HANDLE printer, const CustomPaperList* customPapers) {
  if (NullOrSentinel(devmode) || NullOrSentinel(settings) || NullOrSentinel(desc) ||
      !DefaultDevmode(devmode, deviceName, settings, desc, printer, TRUE)) {
    return FALSE;
  }
  if (PRINTER_INFO_2W* info = GetPrinterInfo2(printer)) {
    if (info->pDevMode != nullptr) {
      MergeDevmode(devmode, info->pDevMode, deviceName, settings, desc, printer, customPapers, TRUE);
    }
    GlobalFree(info);
  }
  return TRUE;
}

namespace {

// Where the copied-out DEVMODE takes its sizes from: the smaller of the two
// layouts, the source's on a tie.
void OutLayout(const DEVMODEW* src, const DEVMODEW* model, DEVMODEW* layout) {
  // Each pair of fields is chosen on its own. For example, a source of 220 + 100 and a model of
  // 156 + 200 give dmSize 156 from the model and dmDriverExtra 100 from the source.
  const DEVMODEW* sized = model->dmSize < src->dmSize ? model : src;
  const DEVMODEW* extra = model->dmDriverExtra < src->dmDriverExtra ? model : src;
  layout->dmSpecVersion = sized->dmSpecVersion;
  layout->dmSize = sized->dmSize;
  layout->dmDriverVersion = extra->dmDriverVersion;
  layout->dmDriverExtra = extra->dmDriverExtra;
}

}  // namespace

DWORD DevmodeOutSize(const DEVMODEW* src, const DEVMODEW* model) {
  if (NullOrSentinel(src)) return 0;
  if (NullOrSentinel(model)) return DWORD(src->dmSize) + src->dmDriverExtra;
  DEVMODEW layout{};
  OutLayout(src, model, &layout);
  return DWORD(layout.dmSize) + layout.dmDriverExtra;
}

BOOL CopyDevmodeOut(const DEVMODEW* src, const DEVMODEW* model, DEVMODEW* dst) {
  if (NullOrSentinel(src) || NullOrSentinel(dst)) return FALSE;
  if (NullOrSentinel(model)) {
    // With no model, the whole source, private bytes included, is copied as it is; memmove allows
    // dst to overlap src.
    std::memmove(dst, src, DWORD(src->dmSize) + src->dmDriverExtra);
    return TRUE;
  }
  // Refused, with the destination untouched, when the model's public part
  // cannot hold the DEVMODE's own sizes.
  DEVMODEW layout{};
  OutLayout(src, model, &layout);
  if (layout.dmSize < offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The layout's four fields are written into dst before CopyDevmode runs. A negative result from
  // it is reported as ERROR_INVALID_PARAMETER.
  OutLayout(src, model, dst);
  if (CopyDevmode(src, dst) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
