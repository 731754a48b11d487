// The calls the spooler makes into a driver's configuration module outside
// any property sheet: printer and driver events, the driver's default
// DEVMODE, the upgrade of printers whose driver was replaced, and the job
// check of printers that hold mismatched jobs. A module that is missing or
// lacks an entry is skipped, as the spooler goes on without it.
#include "driver_calls.h"

#include "errhandlingapi.h"
#include "kutf.h"
#include "libloaderapi.h"
#include "spooler.h"
#include "winddiui_spool.h"
#include "winerror.h"
#include "wstr.h"

namespace kolv::spool {
namespace {

// The module of one driver, loaded for one call and let go after it.
// TODO(i25's loader): use the client side's loader of configuration modules
// once it is there.
class ConfigModuleForCall {
 public:
  explicit ConfigModuleForCall(const DriverRec& driver)
      : module_(driver.configFile.empty() ? nullptr : LoadLibraryW(driver.configFile.c_str())) {}
  ~ConfigModuleForCall() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ConfigModuleForCall(const ConfigModuleForCall&) = delete;
  ConfigModuleForCall& operator=(const ConfigModuleForCall&) = delete;

  template <typename Fn>
  Fn Entry(const char* name) const {
    return module_ != nullptr ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
  }

 private:
  HMODULE module_;
};

// The smallest public DEVMODE of any layout.
constexpr size_t kOldestDevmodeSize = 188;

std::string Outcome(BOOL ok) { return ok ? "" : " error=" + std::to_string(GetLastError()); }

}  // namespace

void SendPrinterEvent(const DriverRec& driver, std::u16string_view printer, int event) {
  ConfigModuleForCall module(driver);
  auto fn = module.Entry<PFN_DrvPrinterEvent>("DrvPrinterEvent");
  if (fn == nullptr) return;
  std::u16string name(printer);
  const BOOL ok = fn(name.data(), event, PRINTER_EVENT_FLAG_NO_UI, 0);
  Record("DrvPrinterEvent", printer, "event=" + std::to_string(event), ok, ok ? 0 : GetLastError());
}

void SendDriverEvent(const DriverRec& driver, DWORD event) {
  ConfigModuleForCall module(driver);
  auto fn = module.Entry<PFN_DrvDriverEvent>("DrvDriverEvent");
  if (fn == nullptr) return;
  std::u16string name = driver.name, path = driver.driverPath, data = driver.dataFile, config = driver.configFile;
  DRIVER_INFO_2W info{3, name.data(), nullptr, path.data(), data.data(), config.data()};
  const BOOL ok = fn(event, 2, reinterpret_cast<LPBYTE>(&info), 0);
  Record("DrvDriverEvent", driver.name, "event=" + std::to_string(event), ok, ok ? 0 : GetLastError());
}

bool DriverDefaultDevmode(const DriverRec& driver, std::u16string_view printer, std::vector<BYTE>* devmode) {
  ConfigModuleForCall module(driver);
  auto fn = module.Entry<PFN_DrvConvertDevMode>("DrvConvertDevMode");
  if (fn == nullptr) return false;
  std::u16string name(printer);
  // Ask for the size first, as the driver's default may be of any size.
  LONG needed = 0;
  fn(name.data(), nullptr, nullptr, &needed, CDM_DRIVER_DEFAULT);
  if (needed < static_cast<LONG>(kOldestDevmodeSize) || needed > 0x20000) {
    Record("DrvConvertDevMode", printer, "mode=4 needed=" + std::to_string(needed), false, GetLastError());
    return false;
  }
  std::vector<BYTE> buffer(static_cast<size_t>(needed), 0);
  LONG size = needed;
  const BOOL ok = fn(name.data(), nullptr, reinterpret_cast<DEVMODEW*>(buffer.data()), &size, CDM_DRIVER_DEFAULT);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(buffer.data());
  // Only a DEVMODE that fits what the driver said it needs is kept.
  const bool whole = ok && dm->dmSize >= kOldestDevmodeSize &&
                     static_cast<LONG>(dm->dmSize) + dm->dmDriverExtra <= needed;
  Record("DrvConvertDevMode", printer, "mode=4 size=" + std::to_string(size) + Outcome(ok), whole,
         whole ? 0 : GetLastError());
  if (!whole) return false;
  buffer.resize(dm->dmSize + dm->dmDriverExtra);
  *devmode = std::move(buffer);
  return true;
}

void UpgradePrinter(const DriverRec& driver, std::u16string_view printer, std::u16string_view oldDirectory) {
  ConfigModuleForCall module(driver);
  auto fn = module.Entry<PFN_DrvUpgradePrinter>("DrvUpgradePrinter");
  if (fn == nullptr) return;
  std::u16string name(printer), dir(oldDirectory);
  DRIVER_UPGRADE_INFO_1W info{name.data(), dir.data()};
  const BOOL ok = fn(1, reinterpret_cast<LPBYTE>(&info));
  Record("DrvUpgradePrinter", printer, Outcome(ok), ok, ok ? 0 : GetLastError());
}

bool JobPassesCheck(const DriverRec& driver, HANDLE printer, std::u16string_view printerName,
                    std::vector<BYTE>* devmode, std::u16string* message) {
  if (devmode->size() < kOldestDevmodeSize) return true;  // nothing the driver could check
  ConfigModuleForCall module(driver);
  auto fn = module.Entry<PFN_DevQueryPrintEx>("DevQueryPrintEx");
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
