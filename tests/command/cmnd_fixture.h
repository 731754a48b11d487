// Driving the command generator as the graphics driver does, in process: a
// default DEVMODE and settings block from a data file, one job through the
// eight exports, the bytes it writes caught at the write callback, and the
// stream read back by the printer simulator.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include <portmon.h>

#include "cmnd_pdev.h"
#include "driver_support.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "sim_printer.h"

namespace cmndtest {

using Bytes = std::vector<uint8_t>;

// What the printer was sent, write by write; fail decides per write (its
// index from 1) whether it fails (-1), is short (its length - 1 taken) or
// goes through (0).
struct Port {
  Bytes bytes;
  std::vector<DWORD> writes;
  std::function<int(size_t)> fail;
};

inline Port*& CurrentPort() {
  static Port* port = nullptr;
  return port;
}

inline BOOL CaptureWrite(CmndExtPdev* ext, const void* data, DWORD length) {
  Port* port = CurrentPort();
  if (!port) return FALSE;
  const int verdict = port->fail ? port->fail(port->writes.size() + 1) : 0;
  port->writes.push_back(length);
  if (verdict < 0) return FALSE;
  const DWORD taken = verdict > 0 && length > 0 ? length - 1 : length;
  const auto* p = static_cast<const uint8_t*>(data);
  port->bytes.insert(port->bytes.end(), p, p + taken);
  return taken == length;
}

// One page's content: the bytes the band stage would have written.
struct Page {
  Bytes body;                                 // written through WriteOutput during the page
  std::function<void(PrivateDevmode&)> edit;  // the page's DEVMODE
};

class CmndTest : public testsupport::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ModelDesc* desc = Data("KOLVM6Z.INI");
    ASSERT_NE(desc, nullptr);
    settings_ = DefaultSettingsBlock(nullptr, desc);
    ASSERT_NE(settings_, nullptr);
    devmode_.resize(sizeof(PrivateDevmode));
    ASSERT_TRUE(DefaultDevmode(&Dm().dm, u"Receipt", settings_, desc, nullptr));
    std::memset(&pageInfo_, 0, sizeof pageInfo_);
    pageInfo_.bitsPerPixel = 1;
    pageInfo_.rotationCode = PAGE_ROTATE_NONE;
    CurrentPort() = &port_;
    // A printer of the spooler stand-in: the band stage reads its port.
    printer_ = Printer();
  }
  void TearDown() override {
    CurrentPort() = nullptr;
    if (settings_) GlobalFree(settings_);
    DriverTest::TearDown();
  }

  PrivateDevmode& Dm() { return *reinterpret_cast<PrivateDevmode*>(devmode_.data()); }

  // Enables a job with the capture port in place of the printer.
  CmndExtPdev* Enable() {
    CmndExtPdev* ext = CmndEnableExtPDEV(&Dm().dm, printer_, buffer_.data());
    EXPECT_NE(ext, nullptr);
    if (!ext) return nullptr;
    ext->write = CaptureWrite;
    EXPECT_EQ(CmndExtEscape(ext, ESCAPE_SETTINGS_BLOCK, sizeof(SettingsBlock), settings_), 1);
    return ext;
  }

  // One page through the exports; false when an export failed.
  bool PrintPage(CmndExtPdev* ext, const Page& page) {
    std::vector<uint8_t> dm = devmode_;
    if (page.edit) page.edit(*reinterpret_cast<PrivateDevmode*>(dm.data()));
    if (!CmndExtEscape(ext, ESCAPE_PAGE_INFO, sizeof pageInfo_, &pageInfo_)) return false;
    const SIZEL size = {576, 200};
    if (!CmndStartPage(ext, reinterpret_cast<DEVMODEW*>(dm.data()), size, nullptr, 0)) return false;
    Bytes bits(72 * 8, 0xFF);
    BandInfo info = {};
    info.lDelta = 72;
    info.size = {576, 8};
    info.band = {0, 0, 576, 8};
    if (!CmndSendBand(ext, bits.data(), &info, nullptr, 0, nullptr, 0)) return false;
    if (!page.body.empty() && !WriteOutput(ext, page.body.data(), static_cast<DWORD>(page.body.size()))) {
      return false;
    }
    return CmndEndPage(ext) != 0;
  }

  // A whole job; false when an export failed (the rest is then ended as the
  // graphics driver would: end and disable at once).
  bool Job(const std::vector<Page>& pages, DWORD jobId = 7) {
    CmndExtPdev* ext = Enable();
    if (!ext) return false;
    bool ok = CmndStartDoc(ext, &Dm().dm, "doc", jobId) != 0;
    for (const Page& page : pages) {
      if (!ok) break;
      ok = PrintPage(ext, page);
    }
    ok = CmndEndDoc(ext) != 0 && ok;
    CmndDisableExtPDEV(ext);
    return ok;
  }

  // The stream read by the simulator: its errors and the commands it saw.
  struct Reading {
    std::vector<sim::StreamError> errors;
    std::vector<sim::CommandEvent> events;
  };
  Reading Read(const Bytes& stream, int model, const std::vector<uint16_t>& nvKeys = {}) {
    Reading reading;
    sim::SimOptions options;
    options.modelCode = model;
    for (uint16_t key : nvKeys) options.nvImages[key] = sim::SimImage{8, 8, std::vector<uint8_t>(64, 1)};
    sim::StreamPrinter printer(options);
    printer.onCommand = [&](const sim::CommandEvent& e) { reading.events.push_back(e); };
    printer.Feed(stream);
    printer.Finish();
    reading.errors = printer.Errors();
    return reading;
  }

  SettingsBlock* settings_ = nullptr;
  HANDLE printer_ = nullptr;
  std::vector<uint8_t> devmode_;
  PageInfoBlock pageInfo_;
  std::vector<BYTE> buffer_ = std::vector<BYTE>(CMND_OUTPUT_BUFFER_SIZE);
  Port port_;
};

// "NAME p1 p2" for each event, to compare with expectations written out.
inline std::vector<std::string> Names(const std::vector<sim::CommandEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string s = e.name;
    for (int64_t p : e.params) s += " " + std::to_string(p);
    out.push_back(s);
  }
  return out;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Waits (bounded, generously) until the printer has no job left.
inline bool JobsPlayed(HANDLE printer) {
  for (int i = 0; i < 3000; ++i) {
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 100, 1, nullptr, 0, &needed, &count);
    if (needed == 0 || count == 0) {
      std::vector<BYTE> buffer(needed + 1);
      if (needed == 0 || (EnumJobsW(printer, 0, 100, 1, buffer.data(), needed, &needed, &count) && count == 0))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A root of its own with a model's driver installed from the given files and
// a printer "Receipt" that prints to C:\Spool\receipt.prn.
class PortRoot : public ::testing::Test {
 protected:
  void TearDown() override {
    kolv::SpoolerShutdown();
    std::filesystem::remove_all(root_);
  }
  void MakeRoot(const std::vector<std::string>& files) {
    char pattern[] = "/tmp/kolv-cmnd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    dir_ = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(root_ + "/C/Spool");
    for (const std::string& file : files)
      std::filesystem::copy_file(file, dir_ + "/" + std::filesystem::path(file).filename().string());
    for (const char* ini : {"KOLVM4Z.INI", "KOLVM6Z.INI"})
      std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + ini, dir_ + "/" + ini);
    kolv::SetCurrentUser(kolv::UserKind::Admin);
  }
  // The printer, opened with every right (close it with ClosePrinter).
  HANDLE AddReceiptPrinter(const std::string& model) {
    const std::u16string m(model.begin(), model.end());
    const std::u16string d = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
    std::u16string driver = u"Driver " + m, path = d + m + u"GI.DLL", data = d + m + u".INI";
    DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), path.data(),
                        nullptr, nullptr, nullptr, nullptr};
    EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_TRUE(KolvAddPort(u"FILE:", "C:\\Spool\\receipt.prn"));
    std::u16string name = u"Receipt", port = u"FILE:";
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = name.data();
    pi.pPortName = port.data();
    pi.pDriverName = driver.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    EXPECT_NE(added, nullptr) << GetLastError();
    return added;
  }
  // The port's bytes as the simulator read them: the commands' names.
  std::vector<std::string> PortCommands(int model, int paperWidth = 0) {
    std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
    const Bytes stream(std::istreambuf_iterator<char>(in), {});
    EXPECT_FALSE(stream.empty());
    sim::SimOptions options;
    options.modelCode = model;
    options.paperWidth = paperWidth;
    sim::StreamPrinter printer(options);
    std::vector<std::string> names;
    printer.onCommand = [&](const sim::CommandEvent& e) {
      std::string text = e.name;
      for (int64_t p : e.params) text += " " + std::to_string(p);
      names.push_back(text);
    };
    printer.Feed(stream);
    printer.Finish();
    for (const auto& e : printer.Errors()) ADD_FAILURE() << e.offset << ": " << e.message;
    return names;
  }

  std::string root_, dir_;
};

}  // namespace cmndtest
