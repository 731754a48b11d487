// The client side's use of a printer's configuration module: capabilities and
// DEVMODE requests are answered by the module's own entries. Modules stay
// loaded for the process, so that what a module keeps per process (its
// description cache) lives as long as on Windows.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "kspooler.h"
#include "libloaderapi.h"
#include "winddiui_spool.h"
#include "winerror.h"
#include "winspool.h"

namespace kolv {
namespace {

std::mutex g_lock;
// Set while a module loads (the user library registers it from its own
// initialisation), so it is not under g_lock.
std::atomic<SheetHost> g_sheetHost{nullptr};

std::map<std::u16string, HMODULE>& Modules() {
  static std::map<std::u16string, HMODULE> modules;
  return modules;
}

// The printer's DRIVER_INFO_2 pConfigFile, or "".
std::u16string ConfigFile(HANDLE printer) {
  DWORD need = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &need);
  if (need < sizeof(DRIVER_INFO_2W)) return u"";
  std::vector<BYTE> buffer(need);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), need, &need)) return u"";
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  return info->pConfigFile != nullptr ? std::u16string(info->pConfigFile) : u"";
}

// A printer handle of the caller's, or one opened by name for one call.
struct PrinterFor {
  HANDLE h = nullptr;
  bool own = false;
  PrinterFor(HANDLE given, LPCWSTR name) : h(given) {
    if (h == nullptr && name != nullptr) {
      std::u16string n = name;
      own = OpenPrinterW(n.data(), &h, nullptr) != FALSE;
      if (!own) h = nullptr;
    }
  }
  ~PrinterFor() {
    if (own) ClosePrinter(h);
  }
};

FARPROC Entry(HANDLE printer, const char* name) {
  HMODULE module = LoadConfigModule(printer);
  if (module == nullptr) return nullptr;
  FARPROC entry = GetProcAddress(module, name);
  if (entry == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return entry;
}

}  // namespace

HMODULE LoadConfigModule(HANDLE printer) {
  const std::u16string path = ConfigFile(printer);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_DRIVER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Modules().find(path);
  if (it != Modules().end()) return it->second;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module != nullptr) Modules()[path] = module;
  return module;
}

void SetSheetHost(SheetHost host) { g_sheetHost = host; }

}  // namespace kolv

namespace {

using PFN_DeviceCapabilities = DWORD(WINAPI*)(HANDLE, LPWSTR, WORD, PVOID, PDEVMODEW);
using PFN_DocumentSheets = LONG(WINAPI*)(void* info, LPARAM lParam);

}  // namespace

int WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                               const DEVMODEW* pDevMode) {
  (void)pPort;
  if (pDevice == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  kolv::PrinterFor printer(nullptr, pDevice);
  if (printer.h == nullptr) return -1;
  auto caps = reinterpret_cast<PFN_DeviceCapabilities>(kolv::Entry(printer.h, "DrvDeviceCapabilities"));
  if (caps == nullptr) return -1;
  // The module may write into the DEVMODE it merges; the caller's stays as given.
  std::vector<BYTE> devmode;
  if (pDevMode != nullptr) {
    const auto* bytes = reinterpret_cast<const BYTE*>(pDevMode);
    // Never less than the header that says the sizes: the module reads it.
    const size_t header = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
    devmode.assign(bytes, bytes + std::max<size_t>(header, size_t(pDevMode->dmSize) + pDevMode->dmDriverExtra));
  }
  std::u16string name = pDevice;
  const DWORD answer = caps(printer.h, name.data(), fwCapability, pOutput,
                            devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devmode.data()));
  return static_cast<int>(answer);
}

LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode) {
  kolv::PrinterFor printer(hPrinter, pDeviceName);
  if (printer.h == nullptr) {
    if (hPrinter == nullptr && pDeviceName == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  FARPROC entry = kolv::Entry(printer.h, "DrvDocumentPropertySheets");
  auto sheets = reinterpret_cast<PFN_DocumentSheets>(entry);
  if (sheets == nullptr) return -1;
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer.h;
  header.pszPrinterName = pDeviceName;
  // The size first: it is what the output buffer must hold.
  const LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  if (fMode == 0 || size <= 0) return size;
  header.cbOut = DWORD(size);
  header.fMode = fMode & (DM_UPDATE | DM_COPY | DM_PROMPT | DM_MODIFY);
  header.pdmIn = (fMode & DM_MODIFY) ? pDevModeInput : nullptr;
  header.pdmOut = (fMode & (DM_UPDATE | DM_COPY)) ? pDevModeOutput : nullptr;
  if ((fMode & (DM_UPDATE | DM_COPY)) && pDevModeOutput == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if ((fMode & DM_PROMPT) == 0) {
    const LONG r = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
    return r > 0 ? 1 : r;  // IDOK
  }
  const kolv::SheetHost host = kolv::g_sheetHost;
  if (host == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  DWORD result = 0;
  const LONG r = host(hWnd, entry, reinterpret_cast<LPARAM>(&header), &result);
  if (r < 0) return r;
  return result == 1 ? 1 : 2;  // IDOK after CPSUI_OK, else IDCANCEL
}
