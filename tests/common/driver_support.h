// Test support for the settings, DEVMODE and barcode-binding tests: the
// package's data files under C:\drv, printers in the spooler stand-in, and
// little-endian field readers that know nothing of the records' structs.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ksecurity.h"
#include "kspooler.h"
#include "model_desc.h"
#include "support.h"
#include "winspool.h"

namespace testsupport {

// Field readers at byte offsets.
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
inline int16_t I16(const void* p, size_t at) { return static_cast<int16_t>(U16(p, at)); }
inline std::u16string W(const void* p, size_t at, size_t cch) {
  std::u16string s;
  for (size_t i = 0; i < cch; ++i) {
    const char16_t c = static_cast<char16_t>(U16(p, at + 2 * i));
    if (c == 0) break;
    s += c;
  }
  return s;
}
inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class DriverTest : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    kolv::SetCurrentUser(kolv::UserKind::Admin);
  }
  void TearDown() override {
    for (ModelDesc* d : descs_) GlobalFree(d);
    for (HANDLE h : printers_) ClosePrinter(h);
    kolv::SpoolerShutdown();
    RootTest::TearDown();
  }
  // One of the package's data files, compiled from C:\drv.
  ModelDesc* Data(const std::string& file) {
    std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + file, Host(file),
                               std::filesystem::copy_options::overwrite_existing);
    return Desc(u"C:\\drv\\" + Wide(file));
  }
  // A data file of this test's own.
  ModelDesc* Ini(const std::string& name, const std::string& text) { return Desc(Put(name, text)); }
  ModelDesc* Desc(const std::u16string& path) {
    ModelDesc* d = LoadModelDesc(path.c_str());
    EXPECT_NE(d, nullptr) << Narrow(path);
    if (d != nullptr) descs_.push_back(d);
    return d;
  }
  // A printer with administer access, so its data can be written.
  HANDLE Printer(const std::u16string& name = u"Receipt") {
    std::u16string driver = u"Driver " + name, path = u"C:\\drv\\KOLVM4ZGI.DLL", data = u"C:\\drv\\KOLVM4Z.INI";
    DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), path.data(),
                        nullptr, nullptr, nullptr, nullptr};
    EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    std::u16string n = name, port = u"FILE:";
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = n.data();
    pi.pPortName = port.data();
    pi.pDriverName = driver.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    EXPECT_NE(added, nullptr) << GetLastError();
    if (added != nullptr) ClosePrinter(added);
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d)) << GetLastError();
    if (h != nullptr) printers_.push_back(h);
    return h;
  }
  static void SetData(HANDLE h, const char16_t* name, DWORD type, const void* bytes, size_t size) {
    std::u16string n = name;
    ASSERT_EQ(SetPrinterDataW(h, n.data(), type, static_cast<LPBYTE>(const_cast<void*>(bytes)),
                              static_cast<DWORD>(size)),
              static_cast<DWORD>(ERROR_SUCCESS));
  }

  std::vector<ModelDesc*> descs_;
  std::vector<HANDLE> printers_;
};

// The package's data files with their printer-type codes.
struct DataFile {
  const char* file;
  int type;
};
inline const DataFile kDataFiles[] = {
    {"WQN0.INI", 1},    {"W-QN.INI", 2},    {"H-42.INI", 3},    {"KOLVM6Z.INI", 4},  {"KOLVM4Z.INI", 5},
    {"MQK4400.INI", 7}, {"MQK4600.INI", 8}, {"MQQG770.INI", 9}, {"MQQG790.INI", 10},
};
inline void PrintTo(const DataFile& f, std::ostream* os) { *os << f.file; }

}  // namespace testsupport
