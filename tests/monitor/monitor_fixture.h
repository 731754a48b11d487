// A root with the language monitor installed in the driver directory, the
// recording port monitor in place of the ports library, and printers whose
// default DEVMODE carries a model code.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_printer.h"
#include "errhandlingapi.h"
#include "kclock.h"
#include "kroot.h"
#include "kspooler.h"
#include "libloaderapi.h"
#include "private_devmode.h"
#include "recording_port.h"
#include "support.h"
#include "winreg.h"

namespace montest {

// The bytes of a DEVMODE with the driver's private part and a model code.
inline std::vector<BYTE> ModelDevmode(WORD model, DWORD signature = DEVMODE_SIGNATURE,
                                      WORD driverExtra = DEVMODE_DRIVER_EXTRA) {
  std::vector<BYTE> dm(PRIVATE_DEVMODE_SIZE, 0);
  auto* pd = reinterpret_cast<PrivateDevmode*>(dm.data());
  pd->dm.dmSpecVersion = DEVMODE_SPEC_VERSION;
  pd->dm.dmSize = sizeof(DEVMODEW);
  pd->dm.dmDriverExtra = driverExtra;
  pd->dm.dmYResolution = 203;
  pd->signature = signature;
  pd->modelCode = model;
  return dm;
}

inline std::string HostPath(const std::u16string& windowsPath) {
  std::string path;
  EXPECT_TRUE(kolv::MapPath(windowsPath, &path));
  return path;
}

class MonitorTest : public spooltest::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    Recorder::Get().Reset();
    kolv::SetPortMonitorLookup(Recorder::Lookup);
    const std::string dir = HostPath(kDriverDir);
    std::filesystem::create_directories(dir);
    for (const char* name : {"KOLVM4ZLMN.DLL", "KOLVM6ZLMN.DLL"}) {
      std::filesystem::copy_file(std::string(KOLV_DRIVERS_DIR) + "/" + name, dir + "/" + name);
    }
  }
  void TearDown() override {
    SpoolTest::TearDown();
    kolv::ClockSetReal();
  }
  // Writes the timing file of a model build ("KOLVM6Z"); text is its content.
  void WriteTiming(const std::string& prefix, const std::string& text) {
    std::ofstream(HostPath(kDriverDir) + "/" + prefix + ".xpd") << text;
  }
  // The timing files of both model builds, from the package's data.
  void CopyTimingFiles() {
    for (const char* prefix : {"KOLVM4Z", "KOLVM6Z"}) {
      std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + prefix + ".xpd",
                                 HostPath(kDriverDir) + "/" + prefix + ".xpd");
    }
  }
  // A driver naming the monitor and a printer with that model code.
  void AddModelPrinter(const std::u16string& name, const std::u16string& port, WORD model,
                  const std::u16string& monitor = u"KOLVM6ZLMN.DLL") {
    AddDevmodePrinter(name, port, ModelDevmode(model), monitor);
  }
  // A driver naming the monitor and a printer with this default DEVMODE.
  void AddDevmodePrinter(const std::u16string& name, const std::u16string& port, std::vector<BYTE> dm,
                         const std::u16string& monitor = u"KOLVM6ZLMN.DLL") {
    ASSERT_TRUE(AddDriverPrinter(name, port, std::move(dm), monitor)) << GetLastError();
  }
  // The monitor's table, as the spooler gets it.
  LPMONITOREX Table(const char16_t* dll = u"KOLVM6ZLMN.DLL") {
    HMODULE m = LoadLibraryW((std::u16string(kDriverDir) + u"\\" + dll).c_str());
    EXPECT_NE(m, nullptr);
    auto init = reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(m, "InitializePrintMonitor"));
    std::u16string root = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Test";
    return init != nullptr ? init(root.data()) : nullptr;
  }
};

}  // namespace montest
