// Graphics drivers: each DLL is loaded once per process, its entry point run
// by the loader, and enabled with DrvEnableDriver for its function table.
#include <libloaderapi.h>
#include <wstr.h>

#include <map>

#include "gdi.h"

namespace kolv::gdi {
namespace {

std::mutex g_lock;
// Drivers stay loaded for the life of the process, as GDI keeps them.
std::map<std::u16string, std::unique_ptr<Driver>>& Drivers() {
  static auto* m = new std::map<std::u16string, std::unique_ptr<Driver>>;
  return *m;
}

std::u16string Key(std::u16string s) {
  for (auto& c : s) c = WCharUpper(c);
  return s;
}
}  // namespace

Driver* LoadDriver(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  const std::u16string key = Key(path);
  auto it = Drivers().find(key);
  if (it != Drivers().end()) return it->second.get();
  HMODULE mod = LoadLibraryW(path.c_str());
  if (!mod) return nullptr;
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(mod, "DrvEnableDriver"));
  DRVENABLEDATA ded{};
  if (!enable || !enable(DDI_DRIVER_VERSION_NT4, sizeof(ded), &ded) || ded.iDriverVersion < DDI_DRIVER_VERSION_NT4 ||
      (ded.c && !ded.pdrvfn)) {
    FreeLibrary(mod);
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return nullptr;
  }
  auto drv = std::make_unique<Driver>();
  drv->path = path;
  drv->module = mod;
  for (ULONG i = 0; i < ded.c; ++i)
    if (ded.pdrvfn[i].iFunc <= INDEX_LAST) drv->fn[ded.pdrvfn[i].iFunc] = ded.pdrvfn[i].pfn;
  // Without these a printer device cannot exist.
  if (!drv->fn[INDEX_DrvEnablePDEV] || !drv->fn[INDEX_DrvCompletePDEV] || !drv->fn[INDEX_DrvDisablePDEV] ||
      !drv->fn[INDEX_DrvEnableSurface] || !drv->fn[INDEX_DrvDisableSurface]) {
    FreeLibrary(mod);
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return nullptr;
  }
  Driver* p = drv.get();
  Drivers().emplace(key, std::move(drv));
  return p;
}

}  // namespace kolv::gdi
