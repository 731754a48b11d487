// What the spooler tells the driver outside any sheet: a new printer, a
// printer about to go, a client's cache to refresh, a replaced driver. The
// status notifications "StartGetStatus" and "StopGetStatus" are queries of
// printer data whose answers nobody reads.
#include "printer_events.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "securitybaseapi.h"
#include "settings_block.h"
#include "ui_module.h"
#include "winreg.h"

namespace {

// Settings blocks of this version and older.
constexpr DWORD kOldestUpgradedVersion = 784;
// A block is at least its size, header and version words.
constexpr DWORD kBlockHeaderBytes = offsetof(SettingsBlock, descVersion);

WCHAR kFormsValue[] = u"Forms";
WCHAR kPrinterData[] = u"PrinterData";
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

enum class Stored { None, Read, Unreadable };

// The stored "PrinterData" as it is, whatever its size.
Stored ReadStoredBlock(HANDLE printer, std::vector<BYTE>* bytes) {
  DWORD type = 0, needed = 0;
  DWORD e = GetPrinterDataW(printer, kPrinterData, &type, nullptr, 0, &needed);
  if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA) return Stored::None;
  bytes->assign(needed, 0);
  e = GetPrinterDataW(printer, kPrinterData, &type, bytes->data(), needed, &needed);
  if (e != ERROR_SUCCESS || needed != bytes->size()) return Stored::Unreadable;
  return Stored::Read;
}

}  // namespace

BOOL UpgradeSettingsBlock(HANDLE printer, const ModelDesc* desc) {
  std::vector<BYTE> stored;
  SettingsBlock* block = nullptr;
  switch (ReadStoredBlock(printer, &stored)) {
    case Stored::Unreadable:
      return 0;  // what is stored stays as it is
    case Stored::Read:
      if (stored.size() >= kBlockHeaderBytes) {
        DWORD size = 0, version = 0;
        std::memcpy(&size, stored.data() + offsetof(SettingsBlock, size), sizeof size);
        std::memcpy(&version, stored.data() + offsetof(SettingsBlock, version), sizeof version);
        if (version <= kOldestUpgradedVersion || stored.size() == SETTINGS_BLOCK_SIZE) {
          block = static_cast<SettingsBlock*>(GlobalAlloc(GPTR, SETTINGS_BLOCK_SIZE));
          if (block == nullptr) return 0;
          // The old block's own bytes, as many as its size says and it holds;
          // what this version added stays zero.
          const size_t keep = std::min<size_t>({size, stored.size(), SETTINGS_BLOCK_SIZE});
          std::memcpy(block, stored.data(), version <= kOldestUpgradedVersion ? keep : SETTINGS_BLOCK_SIZE);
          if (version <= kOldestUpgradedVersion) {
            block->version = SETTINGS_BLOCK_VERSION;
            block->size = SETTINGS_BLOCK_SIZE;
          }
        }
      }
      break;
    case Stored::None:
      break;
  }
  // Nothing stored, or nothing this version can read: the defaults.
  if (block == nullptr) block = DefaultSettingsBlock(printer, desc);
  if (block == nullptr) return 0;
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
