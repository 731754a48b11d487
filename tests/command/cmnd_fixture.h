// Driving the command generator as the graphics driver does, in process: a
// default DEVMODE and settings block from a data file, one job through the
// eight exports, the bytes it writes caught at the write callback, and the
// stream read back by the printer simulator.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmnd_pdev.h"
#include "driver_support.h"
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

}  // namespace cmndtest
