// What the spooler tells the driver outside any sheet: a new printer, a
// printer about to go, a client's cache to refresh, a replaced driver. The
// status notifications "StartGetStatus" and "StopGetStatus" are queries of
// printer data whose answers nobody reads.
#include "printer_events.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "securitybaseapi.h"
#include "settings_block.h"
#include "ui_module.h"
#include "winreg.h"

namespace {

// Settings blocks of this version and older.
constexpr DWORD kOldestUpgradedVersion = 784;

WCHAR kFormsValue[] = u"Forms";
WCHAR kStartGetStatus[] = u"StartGetStatus";
WCHAR kStopGetStatus[] = u"StopGetStatus";

HANDLE OpenNamed(LPWSTR name, ACCESS_MASK access) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE printer = nullptr;
  return OpenPrinterW(name, &printer, access != 0 ? &defaults : nullptr) ? printer : nullptr;
}

// A notification through the printer's data: answer, type and data ignored.
void Notify(HANDLE printer, LPWSTR value) {
  DWORD type = 0, needed = 0;
  BYTE data[4] = {};
  GetPrinterDataW(printer, value, &type, data, sizeof data, &needed);
}

void NotifyByName(LPWSTR name, ACCESS_MASK access, LPWSTR value) {
  if (HANDLE printer = OpenNamed(name, access)) {
    Notify(printer, value);
    ClosePrinter(printer);
  }
}

// The compiled cache of the printer's data file goes, present or not.
void DeleteDataFileCache(HANDLE printer) {
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(GetDriverInfo(printer, 2));
  if (info == nullptr) return;
  WCHAR cache[MAX_PATH];
  if (info->pDataFile != nullptr && MakeCachePath(cache, info->pDataFile)) DeleteFileW(cache);
  GlobalFree(info);
}

}  // namespace

BOOL UpgradeSettingsBlock(HANDLE printer, const ModelDesc* desc) {
  SettingsSource source = SETTINGS_UNREADABLE;
  SettingsBlock* block = ReadSettingsBlock(printer, desc, &source);
  if (block == nullptr) return 0;
  // A stored block that cannot be read whole stays as it is: the defaults
  // are written only where none is stored.
  if (source == SETTINGS_UNREADABLE) {
    GlobalFree(block);
    return 0;
  }
  if (block->version <= kOldestUpgradedVersion) {
    // The old block's own bytes, as many as its size says; what this
    // version added stays zero. Without the memory the block is kept as read.
    if (auto* fresh = static_cast<SettingsBlock*>(GlobalAlloc(GPTR, SETTINGS_BLOCK_SIZE))) {
      std::memcpy(fresh, block, std::min<DWORD>(block->size, SETTINGS_BLOCK_SIZE));
      fresh->version = SETTINGS_BLOCK_VERSION;
      fresh->size = SETTINGS_BLOCK_SIZE;
      GlobalFree(block);
      block = fresh;
    }
  }
  WriteSettingsBlock(printer, block);
  GlobalFree(block);
  return 1;
}

void RemoveDriverForms(HANDLE printer, const ModelDesc* desc) {
  DWORD forms = 0, type = 0, needed = 0;
  if (GetPrinterDataW(printer, kFormsValue, &type, reinterpret_cast<LPBYTE>(&forms), sizeof forms, &needed) !=
          ERROR_SUCCESS ||
      needed != sizeof forms)
    forms = 0;
  const DWORD list = PaperListSection(PrinterTypeCode(desc));
  const ModelItem* first = FindSection(desc, list);
  const WORD count = SectionItemCount(desc, list);
  if (first == nullptr || count == 0) return;
  DWORD returned = 0;
  needed = 0;
  if (EnumFormsW(printer, 1, nullptr, 0, &needed, &returned) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0)
    return;
  auto* all = static_cast<FORM_INFO_1W*>(GlobalAlloc(GPTR, needed));
  if (all == nullptr) return;
  if (!EnumFormsW(printer, 1, reinterpret_cast<LPBYTE>(all), needed, &needed, &returned)) {
    GlobalFree(all);
    return;
  }
  bool anyUserForm = false;
  for (DWORD f = 0; f < returned; ++f) anyUserForm = anyUserForm || all[f].Flags == FORM_USER;
  bool deleted = false;
  if (forms != 0 && anyUserForm) {
    const ModelItem* item = first;
    for (WORD i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
      for (DWORD f = 0; f < returned; ++f) {
        if (all[f].Flags != FORM_USER || all[f].pName == nullptr ||
            std::u16string_view(all[f].pName) != std::u16string_view(ModelItemName(item)))
          continue;
        if (DeleteFormW(printer, all[f].pName)) {
          forms = 0;
          deleted = true;
        }
      }
    }
  }
  // Written only when forms went, so a printer whose value says none keeps
  // its data untouched.
  if (deleted) {
    DWORD zero = 0;
    SetPrinterDataW(printer, kFormsValue, REG_DWORD, reinterpret_cast<LPBYTE>(&zero), sizeof zero);
  }
  GlobalFree(all);
}

extern "C" KOLV_EXPORT BOOL WINAPI DrvUpgradePrinter(DWORD Level, LPBYTE pDriverUpgradeInfo) {
  const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1W*>(pDriverUpgradeInfo);
  HANDLE printer = nullptr;
  if (Level != 1 || NullOrSentinel(info) || NullOrSentinel(info->pPrinterName) ||
      (printer = OpenNamed(info->pPrinterName, PRINTER_ALL_ACCESS)) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL result = FALSE;
  EnterCriticalSection(&modelLock);
  if (ModelDesc* desc = AcquireModelDesc(printer)) {
    RemoveDriverForms(printer, desc);
    result = UpgradeSettingsBlock(printer, desc);
    ReleaseModelDesc(desc);
  }
  LeaveCriticalSection(&modelLock);
  DeleteDataFileCache(printer);
  ClosePrinter(printer);
  return result;
}

extern "C" KOLV_EXPORT BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags, LPARAM lParam) {
  (void)Flags;
  (void)lParam;
  if (NullOrSentinel(pPrinterName) || pPrinterName[0] == 0) return FALSE;
  switch (DriverEvent) {
    case PRINTER_EVENT_INITIALIZE:
      if (HANDLE printer = OpenNamed(pPrinterName, PRINTER_ALL_ACCESS)) {
        if (ModelDesc* desc = AcquireModelDesc(printer)) {
          UpgradeSettingsBlock(printer, desc);
          ReleaseModelDesc(desc);
        }
        ClosePrinter(printer);
      }
      NotifyByName(pPrinterName, PRINTER_ALL_ACCESS, kStartGetStatus);
      break;
    case PRINTER_EVENT_CACHE_REFRESH: {
      // The data file's cache is written as the spooler, not as the client.
      HANDLE client = RevertToPrinterSelf();
      if (HANDLE printer = OpenNamed(pPrinterName, 0)) {
        ReleaseModelDesc(AcquireModelDesc(printer));
        ClosePrinter(printer);
      }
      if (client != nullptr) ImpersonatePrinterClient(client);
      NotifyByName(pPrinterName, 0, kStartGetStatus);
      break;
    }
    case PRINTER_EVENT_DELETE:
      NotifyByName(pPrinterName, PRINTER_ALL_ACCESS, kStopGetStatus);
      if (HANDLE printer = OpenNamed(pPrinterName, PRINTER_ALL_ACCESS)) {
        DeleteDataFileCache(printer);
        ClosePrinter(printer);
      }
      break;
    default:
      break;
  }
  return TRUE;
}

extern "C" KOLV_EXPORT BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo,
                                                  LPARAM lParam) {
  (void)dwDriverEvent;
  (void)dwLevel;
  (void)pDriverInfo;
  (void)lParam;
  return TRUE;
}
