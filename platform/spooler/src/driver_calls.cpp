// The calls the spooler makes into a printer's configuration module outside
// any property sheet: printer events, the driver's default DEVMODE, the
// upgrade of printers whose driver was replaced, and the job check of
// printers that hold mismatched jobs. A module that is missing or lacks an
// entry is passed over, as the spooler goes on without it.
#include "driver_calls.h"

#include "errhandlingapi.h"
#include "kspooler.h"
#include "kutf.h"
#include "libloaderapi.h"
#include "spooler.h"
#include "winddiui_spool.h"
#include "winerror.h"
#include "wstr.h"

namespace kolv::spool {
namespace {

// An entry of the printer's configuration module, or NULL.
template <typename Fn>
Fn Entry(HANDLE printer, const char* name) {
  HMODULE module = LoadConfigModule(printer);
  return module != nullptr ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
}

// The smallest public DEVMODE of any layout.
constexpr size_t kOldestDevmodeSize = 188;

std::string Outcome(BOOL ok) { return ok ? "" : " error=" + std::to_string(GetLastError()); }

}  // namespace

void SendPrinterEvent(HANDLE printer, std::u16string_view name, int event) {
  auto fn = Entry<PFN_DrvPrinterEvent>(printer, "DrvPrinterEvent");
  if (fn == nullptr) return;
  std::u16string text(name);
  const BOOL ok = fn(text.data(), event, PRINTER_EVENT_FLAG_NO_UI, 0);
  Record("DrvPrinterEvent", name, "event=" + std::to_string(event), ok, ok ? 0 : GetLastError());
}

bool DriverDefaultDevmode(HANDLE printer, std::u16string_view printerName, std::vector<BYTE>* devmode) {
  auto fn = Entry<PFN_DrvConvertDevMode>(printer, "DrvConvertDevMode");
  if (fn == nullptr) return false;
  std::u16string name(printerName);
  // Ask for the size first, as the driver's default may be of any size.
  LONG needed = 0;
  fn(name.data(), nullptr, nullptr, &needed, CDM_DRIVER_DEFAULT);
  if (needed < static_cast<LONG>(kOldestDevmodeSize) || needed > 0x20000) {
    Record("DrvConvertDevMode", printerName, "mode=4 needed=" + std::to_string(needed), false, GetLastError());
    return false;
  }
  std::vector<BYTE> buffer(static_cast<size_t>(needed), 0);
  LONG size = needed;
  const BOOL ok = fn(name.data(), nullptr, reinterpret_cast<DEVMODEW*>(buffer.data()), &size, CDM_DRIVER_DEFAULT);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(buffer.data());
  // Only a DEVMODE that fits what the driver said it needs is kept.
  const bool whole = ok && dm->dmSize >= kOldestDevmodeSize &&
                     static_cast<LONG>(dm->dmSize) + dm->dmDriverExtra <= needed;
  Record("DrvConvertDevMode", printerName, "mode=4 size=" + std::to_string(size) + Outcome(ok), whole,
         whole ? 0 : GetLastError());
  if (!whole) return false;
  buffer.resize(dm->dmSize + dm->dmDriverExtra);
  *devmode = std::move(buffer);
  return true;
}

bool UpgradePrinter(HANDLE printer, std::u16string_view printerName, std::u16string_view oldDirectory) {
  auto fn = Entry<PFN_DrvUpgradePrinter>(printer, "DrvUpgradePrinter");
  if (fn == nullptr) return true;
  std::u16string name(printerName), dir(oldDirectory);
  DRIVER_UPGRADE_INFO_1W info{name.data(), dir.data()};
  const BOOL ok = fn(1, reinterpret_cast<LPBYTE>(&info));
  Record("DrvUpgradePrinter", printerName, Outcome(ok), ok, ok ? 0 : GetLastError());
  return ok != FALSE;
}

bool JobPassesCheck(HANDLE printer, std::u16string_view printerName, std::vector<BYTE>* devmode,
                    std::u16string* message) {
  if (devmode->size() < kOldestDevmodeSize) return true;  // nothing the driver could check
  auto fn = Entry<PFN_DevQueryPrintEx>(printer, "DevQueryPrintEx");
  if (fn == nullptr) return true;
  WCHAR text[256] = {};
  DEVQUERYPRINT_INFO info{};
  info.cbSize = sizeof info;
  info.Level = 1;
  info.hPrinter = printer;
  info.pDevMode = reinterpret_cast<DEVMODEW*>(devmode->data());
  info.pszErrorStr = text;
  info.cchErrorStr = static_cast<DWORD>(std::size(text));
  const BOOL ok = fn(&info);
  text[std::size(text) - 1] = 0;
  *message = text;
  Record("DevQueryPrintEx", printerName, ok ? "" : "refused: " + Utf16ToUtf8(*message), ok, 0);
  return ok != FALSE;
}

}  // namespace kolv::spool
