// Making and ending a sheet's context, and whether the user may change the
// printer-wide settings.
#include "sheet_context.h"

#include <heapapi.h>
#include <libloaderapi.h>
#include <processthreadsapi.h>
#include <securitybaseapi.h>
#include <sysinfoapi.h>
#include <wstr.h>

#include <cstring>

namespace {

// Initial size of each context's private heap; a maximum of 0 lets the heap grow.
constexpr SIZE_T kInitialHeap = 8192;

// Everything a failed creation gives back: the heap takes the context, the
// names and the help path with it.
void Abandon(SheetContext* c, PRINTER_INFO_2W* info) {
  if (info != nullptr) GlobalFree(info);
  FreeCustomPaperList(&c->customPapers);
  ReleaseModelDesc(c->modelDesc);
  // Destroyed last, because the context itself lives on this heap.
  HeapDestroy(c->heap);
}

}  // namespace

SheetContext* CheckedContext(ULONG_PTR userData) {
  auto* c = reinterpret_cast<SheetContext*>(userData);
  // Refuses any pointer unless both self and selfEnd point back at it, as CreateSheetContext sets
  // them.
  if (NullOrSentinel(c) || c->self != c || c->selfEnd != c) return nullptr;
  return c;
}

// Steps run in order: settings block, names, help path and custom papers, DEVMODE, write-back of
// the settings, then libraries. Each failure hands everything already gathered to Abandon and
// returns null.
SheetContext* CreateSheetContext(HANDLE printer, const DEVMODEW* callerDevmode, BOOL withPrivate) {
  if (NullOrSentinel(printer)) return nullptr;
  HANDLE heap = HeapCreate(0, kInitialHeap, 0);
  if (heap == nullptr) return nullptr;
  auto* c = static_cast<SheetContext*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(SheetContext)));
  if (c == nullptr) {
    HeapDestroy(heap);
    return nullptr;
  }
  c->self = c;
  c->selfEnd = c;
  c->heap = heap;
  c->printer = printer;
  c->pDevmode = &c->devmode;

  c->modelDesc = AcquireModelDesc(printer);
  SettingsSource source = SETTINGS_UNREADABLE;
  SettingsBlock* settings = ReadSettingsBlock(printer, c->modelDesc, &source);
  if (c->modelDesc == nullptr || settings == nullptr) {
    if (settings != nullptr) GlobalFree(settings);
    Abandon(c, nullptr);
    return nullptr;
  }
  // Copies at most this version's size. A shorter older block leaves the rest of the zeroed
  // context at zero. The version and size are then stamped as current.
  std::memcpy(&c->settings, settings, std::min<DWORD>(settings->size, SETTINGS_BLOCK_SIZE));
  GlobalFree(settings);
  c->settings.version = SETTINGS_BLOCK_VERSION;
  c->settings.size = SETTINGS_BLOCK_SIZE;

  PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
  if (info == nullptr || info->pPrinterName == nullptr) {
    Abandon(c, info);
    return nullptr;
  }
  // A missing driver name is stored as an empty string.
  const LPCWSTR driver = info->pDriverName != nullptr ? info->pDriverName : u"";
  const size_t driverLength = kolv::WStrLen(driver), printerLength = kolv::WStrLen(info->pPrinterName);
  // One allocation holds both names, each with its own 2-byte terminator. For example, a
  // 5-character driver name and a 3-character printer name take 20 bytes, with the printer name
  // starting at byte 12.
  auto* names = static_cast<LPWSTR>(HeapAlloc(heap, 0, (driverLength + printerLength) * 2 + 4));
  if (names == nullptr) {
    Abandon(c, info);
    return nullptr;
  }
  std::memcpy(names, driver, (driverLength + 1) * 2);
  std::memcpy(names + driverLength + 1, info->pPrinterName, (printerLength + 1) * 2);
  c->driverName = names;
  c->printerName = names + driverLength + 1;

  c->helpPath = GetHelpPath(printer, heap);
  ReadCustomPaperList(printer, nullptr, &c->customPapers);

  DEVMODEW* dm = &c->devmode.dm;
  if (!DefaultDevmode(dm, c->printerName, &c->settings, c->modelDesc, printer, withPrivate)) {
    Abandon(c, info);
    return nullptr;
  }
  // Later merges win: first the defaults, then the printer's stored DEVMODE, then the caller's.
  if (info->pDevMode != nullptr) {
    MergeDevmode(dm, info->pDevMode, c->printerName, &c->settings, c->modelDesc, printer, &c->customPapers, withPrivate);
  }
  if (!NullOrSentinel(callerDevmode)) {
    MergeDevmode(dm, const_cast<DEVMODEW*>(callerDevmode), c->printerName, &c->settings, c->modelDesc, printer,
                 &c->customPapers, withPrivate);
  }

  // The settings go back with the current version, but never defaults over a
  // stored block that could not be read.
  if (source != SETTINGS_UNREADABLE) {
    HANDLE full = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    // The write goes through a separate handle opened with all access. If that open fails, the
    // write is skipped without failing the creation.
    if (OpenPrinterW(c->printerName, &full, &access)) {
      WriteSettingsBlock(full, &c->settings);
      ClosePrinter(full);
    }
  }
  GlobalFree(info);
  info = nullptr;

  c->resourceLibrary = LoadResourceLibrary();
  if (c->resourceLibrary == nullptr) {
    Abandon(c, nullptr);
    return nullptr;
  }
  WCHAR modulePath[MAX_PATH];
  // A failure here frees the resource library first, because Abandon does not.
  if (GetModuleFileNameW(moduleHandle, modulePath, MAX_PATH) == 0 || !LoadBarcodeLibrary(&c->barcode, modulePath)) {
    FreeLibrary(c->resourceLibrary);
    Abandon(c, nullptr);
    return nullptr;
  }
  return c;
}

// Frees the libraries, papers and model description, and lastly the heap, which takes the context
// with it. The pointer must not be used afterwards.
BOOL DestroySheetContext(SheetContext* c) {
  if (NullOrSentinel(c)) return FALSE;
  if (c->barcode.module != nullptr) FreeLibrary(c->barcode.module);
  c->barcode = BarcodeBinding{};
  if (c->resourceLibrary != nullptr) FreeLibrary(c->resourceLibrary);
  c->resourceLibrary = nullptr;
  FreeCustomPaperList(&c->customPapers);
  ReleaseModelDesc(c->modelDesc);
  c->modelDesc = nullptr;
  HANDLE heap = c->heap;
  if (HeapValidate(heap, 0, nullptr)) HeapDestroy(heap);
  return TRUE;
}

namespace {

// Whether a token (NULL: the caller's own) holds the built-in Administrators
// group; false when the question cannot be asked.
bool IsAdministrator(HANDLE token) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  BOOL member = FALSE;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
         CheckTokenMembership(token, sid, &member) && member;
}

// A filtered administrator's linked token answers for the administrator.
bool LinkedOrOwnIsAdministrator() {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process)) return false;
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  HANDLE token = nullptr;
  if (GetTokenInformation(process, TokenElevationType, &type, sizeof type, &size)) {
    if (type == TokenElevationTypeLimited) {
      TOKEN_LINKED_TOKEN linked{};
      if (GetTokenInformation(process, TokenLinkedToken, &linked, sizeof linked, &size)) token = linked.LinkedToken;
    } else if (!DuplicateToken(process, SecurityIdentification, &token)) {
      token = nullptr;
    }
  }
  const bool answer = token != nullptr && IsAdministrator(token);
  if (token != nullptr) CloseHandle(token);
  CloseHandle(process);
  return answer;
}

}  // namespace

// On Windows versions with a major number of 5 or below, only membership in Administrators counts.
// Later versions allow an elevated token, or else direct or linked membership. Any failed query
// answers FALSE.
BOOL UserMayChangeSettings() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return FALSE;
  if (version.dwMajorVersion <= 5) return IsAdministrator(nullptr);
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process)) return FALSE;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL asked = GetTokenInformation(process, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(process);
  if (!asked) return FALSE;
  if (elevation.TokenIsElevated != 0) return TRUE;
  return IsAdministrator(nullptr) || LinkedOrOwnIsAdministrator();
}
