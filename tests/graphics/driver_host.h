// Hosting the graphics driver as GDI does: a root with the installed package
// (both model builds, the barcode library under both prefixes, the recording
// command generator as each model's CMND.DLL, the resource library, the data
// files), a printer in the spooler stand-in, the driver loaded by its Windows
// path and enabled for its function table, and PDEVs driven through
// documents, pages and bands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/reccmnd/reccmnd_log.h"
#include "kengine.h"
#include "kfault.h"
#include "kobject.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "winddi.h"
#include "windows.h"
#include "winspool.h"

namespace drivertest {

namespace fs = std::filesystem;

inline const std::u16string kDriverDir = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

using PFN_DrvSurfaceCall = BOOL(APIENTRY*)(SURFOBJ*);
using PFN_DrvBanding = BOOL(APIENTRY*)(SURFOBJ*, POINTL*);

// Field readers at byte offsets, so records are checked without their structs.
inline uint32_t U32(const void* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 4);
  return v;
}
inline int32_t I32(const void* p, size_t at) { return static_cast<int32_t>(U32(p, at)); }
inline uint16_t U16(const void* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 2);
  return v;
}

// A public DEVMODE as an application hands it in.
inline std::vector<BYTE> AppDevmode(DWORD ditherType, DWORD bitsPerPel) {
  std::vector<BYTE> bytes(2828, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  dm->dmSpecVersion = 0x401;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_DITHERTYPE | 0x00040000u;  // DM_BITSPERPEL
  dm->dmDitherType = ditherType;
  dm->dmBitsPerPel = bitsPerPel;
  return bytes;
}
inline DEVMODEW* Dm(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }

// Live kernel heaps of the process, found by walking the handle table.
inline int LiveHeaps() {
  int n = 0;
  for (uintptr_t slot = 0; slot < 4096; ++slot) {
    auto object = kolv::LookupHandle(reinterpret_cast<HANDLE>((slot + 1) * 4));
    if (object && object->Kind() == kolv::ObjectKind::Heap) ++n;
  }
  return n;
}

struct Device {
  DHPDEV pdev = nullptr;
  HSURF surface = nullptr;
  SURFOBJ* pso = nullptr;
};

class DriverHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-gi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(dir);
    fs::copy_file(KOLV_GI4_DLL, dir / "KOLVM4ZGI.DLL");
    fs::copy_file(KOLV_GI6_DLL, dir / "KOLVM6ZGI.DLL");
    fs::copy_file(KOLV_BRCD_DLL, dir / "KOLVM4ZBrcd.DLL");
    fs::copy_file(KOLV_BRCD_DLL, dir / "KOLVM6ZBrcd.DLL");
    fs::copy_file(KOLV_RECCMND_DLL, dir / "KOLVM4ZCMND.DLL");
    fs::copy_file(KOLV_RECCMND_DLL, dir / "KOLVM6ZCMND.DLL");
    fs::copy_file(KOLV_URES4_DLL, dir / "KOLVM4ZURES.DLL");
    fs::copy_file(KOLV_URES6_DLL, dir / "KOLVM6ZURES.DLL");
    for (const char* ini : {"KOLVM4Z.INI", "KOLVM6Z.INI"})
      fs::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + ini, dir / ini);
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    log_ = root_ + "/reccmnd.log";
    setenv("KOLV_RECCMND_LOG", log_.c_str(), 1);
    unsetenv("KOLV_RECCMND_FAIL");
  }

  void TearDown() override {
    kolv::FaultClearAll();
    kolv::EngSetBitmapLimit(0);
    if (module_) {
      if (auto disable = reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(module_, "DrvDisableDriver")))
        disable();
      FreeLibrary(module_);
    }
    if (printer_) ClosePrinter(printer_);
    kolv::SpoolerShutdown();
    unsetenv("KOLV_RECCMND_LOG");
    unsetenv("KOLV_RECCMND_FAIL");
    fs::remove_all(root_);
  }

  // Installs the model's driver for a printer, loads the graphics DLL and
  // enables it.
  void Load(const std::string& model = "KOLVM4Z") {
    Install(model);
    if (HasFatalFailure()) return;
    const std::u16string m(model.begin(), model.end()), path = kDriverDir + m + u"GI.DLL";
    module_ = LoadLibraryW(path.c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
    ASSERT_NE(enable, nullptr);
    DRVENABLEDATA ded{};
    ASSERT_TRUE(enable(DDI_DRIVER_VERSION_NT4, sizeof ded, &ded));
    for (ULONG i = 0; i < ded.c; ++i) fns_[ded.pdrvfn[i].iFunc] = ded.pdrvfn[i].pfn;
    count_ = ded.c;
  }

  // The model's driver and a printer that uses it, opened with every right.
  void Install(const std::string& model = "KOLVM4Z") {
    const std::u16string m(model.begin(), model.end());
    std::u16string driver = u"Driver " + m, path = kDriverDir + m + u"GI.DLL", data = kDriverDir + m + u".INI";
    DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), path.data(),
                        nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    std::u16string port = u"FILE:";
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = name_.data();
    pi.pPortName = port.data();
    pi.pDriverName = driver.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    ASSERT_NE(added, nullptr) << GetLastError();
    ClosePrinter(added);
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(name_.data(), &printer_, &d)) << GetLastError();
  }

  template <class F>
  F Fn(ULONG index) const {
    return reinterpret_cast<F>(fns_[index]);
  }

  DHPDEV EnablePdev(std::vector<BYTE>& dm, GDIINFO* gdi = nullptr, DEVINFO* dev = nullptr) {
    GDIINFO g{};
    DEVINFO d{};
    HSURF patterns[6];
    std::memset(patterns, 0xAB, sizeof patterns);
    DHPDEV p = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(Dm(dm), nullptr, 6, patterns, sizeof g, gdi ? gdi : &g,
                                                          sizeof d, dev ? dev : &d, Hdev(), name_.data(), printer_);
    if (p) {
      for (HSURF s : patterns) {
        EXPECT_EQ(s, nullptr);
      }
      Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(p, Hdev());
    }
    return p;
  }
  // The surface of a PDEV, locked as GDI holds it while it draws.
  bool EnableSurface(Device* d) {
    d->surface = Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(d->pdev);
    if (!d->surface) return false;
    d->pso = EngLockSurface(d->surface);
    if (!d->pso) return false;
    d->pso->dhpdev = d->pdev;
    return true;
  }
  Device Open(std::vector<BYTE> dm) {
    Device d;
    d.pdev = EnablePdev(dm);
    EXPECT_NE(d.pdev, nullptr);
    if (d.pdev) {
      EXPECT_TRUE(EnableSurface(&d));
    }
    return d;
  }
  void DisableSurface(Device* d) {
    if (d->pso) EngUnlockSurface(d->pso);
    if (d->surface) Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(d->pdev);
    d->pso = nullptr;
    d->surface = nullptr;
  }
  void Close(Device* d) {
    DisableSurface(d);
    if (d->pdev) Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(d->pdev);
    d->pdev = nullptr;
  }

  BOOL StartDoc(const Device& d, std::u16string name = u"Receipt", DWORD job = 7) {
    return Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(d.pso, name.data(), job);
  }
  BOOL EndDoc(const Device& d) { return Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(d.pso, 0); }
  ULONG Escape(const Device& d, ULONG code, ULONG inSize, const void* in, ULONG outSize = 0, void* out = nullptr) {
    return Fn<PFN_DrvEscape>(INDEX_DrvEscape)(d.pso, code, inSize, const_cast<void*>(in), outSize, out);
  }
  BOOL StartPage(const Device& d) { return Fn<PFN_DrvSurfaceCall>(INDEX_DrvStartPage)(d.pso); }
  BOOL StartBanding(const Device& d, POINTL* org) { return Fn<PFN_DrvBanding>(INDEX_DrvStartBanding)(d.pso, org); }
  BOOL NextBand(const Device& d, POINTL* org) { return Fn<PFN_DrvBanding>(INDEX_DrvNextBand)(d.pso, org); }
  // One page as GDI bands it: the bands' origins, or an empty list when a
  // call failed. between(origin) runs inside each band, as GDI's drawing does.
  template <class F>
  std::vector<POINTL> Page(const Device& d, F between) {
    std::vector<POINTL> origins;
    POINTL org{};
    if (!StartPage(d) || !StartBanding(d, &org)) return {};
    while (org.x != -1 || org.y != -1) {
      origins.push_back(org);
      between(org);
      if (!NextBand(d, &org) || origins.size() > 1000) return {};
    }
    if (!Fn<PFN_DrvSurfaceCall>(INDEX_DrvSendPage)(d.pso)) return {};
    return origins;
  }
  std::vector<POINTL> Page(const Device& d) {
    return Page(d, [](POINTL) {});
  }

  std::vector<reccmnd::Call> Log() const { return reccmnd::ReadLog(log_); }
  // The log without the module's own events.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const auto& c : Log()) {
      if (c.seq) names.push_back(c.name == "CmndExtEscape" ? "CmndExtEscape:" + c["code"] : c.name);
    }
    return names;
  }
  HDEV Hdev() { return reinterpret_cast<HDEV>(&hdevToken_); }

  std::string root_, log_;
  std::u16string name_ = u"Receipt";
  HANDLE printer_ = nullptr;
  HMODULE module_ = nullptr;
  PFN fns_[INDEX_LAST + 1] = {};
  ULONG count_ = 0;
  int hdevToken_ = 0;
};

}  // namespace drivertest
