// A root with the package installed by `spool install` (both model builds,
// every data file, a printer per data file on a FILE port) for the printer
// interface's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kfault.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "kutf.h"
#include "windows.h"
#include "winspool.h"

namespace uitest {

namespace fs = std::filesystem;

inline const std::u16string kDriverDir = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The data files the package ships: one printer each, named after it.
inline std::vector<std::string> DataFiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(std::string(KOLV_SOURCE_DIR) + "/data"))
    if (e.path().extension() == ".INI") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a command line; its exit code, and stdout in *out.
inline int RunCommand(const std::string& command, std::string* out = nullptr, const std::string& outFile = "/dev/null") {
  const int status = std::system((command + " >" + outFile).c_str());
  if (out) *out = Slurp(outFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-ui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    if (installPackage_) {
      ASSERT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " install"), 0);
    }
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    if (!installPackage_) {
      // Only the data files and their printers, for tests that link the interface in.
      fs::create_directories(root_ + "/C/Windows/System32/spool/drivers/x64/3");
      for (const std::string& name : DataFiles()) AddDataPrinter(name, EditedIni(name, {}));
    }
  }
  void TearDown() override {
    kolv::FaultClearAll();
    for (HANDLE h : open_) ClosePrinter(h);
    kolv::SpoolerShutdown();
    fs::remove_all(root_);
  }
  HANDLE Open(const std::string& name, ACCESS_MASK access = PRINTER_ALL_ACCESS) {
    std::u16string n = kolv::Utf8ToUtf16(name);
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, &d)) return nullptr;
    open_.push_back(h);
    return h;
  }
  // A printer on its own data file (written into the driver folder), served
  // by the KOLVM6Z build.
  void AddDataPrinter(const std::string& name, const std::string& ini, const std::u16string& portName = u"FILE:") {
    std::ofstream(root_ + "/C/Windows/System32/spool/drivers/x64/3/" + name + ".INI") << ini;
    const std::u16string n = kolv::Utf8ToUtf16(name);
    std::u16string driver = u"Driver " + n, gi = kDriverDir + u"KOLVM6ZGI.DLL", ui = kDriverDir + u"KOLVM6ZUI.DLL",
                   data = kDriverDir + n + u".INI", printerName = n, port = portName;
    DRIVER_INFO_3W info{3, driver.data(), nullptr, gi.data(), data.data(), ui.data(), nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = printerName.data();
    pi.pPortName = port.data();
    pi.pDriverName = driver.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    ASSERT_NE(added, nullptr) << GetLastError();
    ClosePrinter(added);
  }
  // A shipped data file with its text changed: each {from, to} replaced once.
  static std::string EditedIni(const std::string& model, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = Slurp(std::string(KOLV_SOURCE_DIR) + "/data/" + model + ".INI");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    for (const auto& [from, to] : edits) {
      const size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
  }
  // Stores a printer-data value (as REG_BINARY).
  void SetData(HANDLE printer, const std::u16string& name, const std::string& bytes) {
    std::u16string n = name;
    ASSERT_EQ(SetPrinterDataW(printer, n.data(), 3, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                              DWORD(bytes.size())),
              DWORD(ERROR_SUCCESS));
  }
  std::vector<BYTE> GetData(HANDLE printer, const std::u16string& name, DWORD* error = nullptr) {
    std::u16string n = name;
    DWORD type = 0, need = 0;
    GetPrinterDataW(printer, n.data(), &type, nullptr, 0, &need);
    std::vector<BYTE> v(need);
    const DWORD e = GetPrinterDataW(printer, n.data(), &type, v.data(), need, &need);
    if (error) *error = e;
    if (e != ERROR_SUCCESS) v.clear();
    return v;
  }
  std::string root_;
  std::vector<HANDLE> open_;
  bool installPackage_ = true;
};

}  // namespace uitest
