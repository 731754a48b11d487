// A document printed by an application through GDI and the graphics driver
// of each model into that model's command generator: the printer's file port
// receives the job start, the pages and the job end.
#include <wingdi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <portmon.h>

#include "cmnd_fixture.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"

namespace {

namespace fs = std::filesystem;
using namespace cmndtest;

class GdiJobTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-cmnd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(dir);
    fs::create_directories(root_ + "/C/Spool");
    for (const char* file : {KOLV_GI4_DLL, KOLV_GI6_DLL, KOLV_CMND4_DLL, KOLV_CMND6_DLL, KOLV_URES4_DLL, KOLV_URES6_DLL})
      fs::copy_file(file, dir / fs::path(file).filename());
    fs::copy_file(KOLV_BRCD_DLL, dir / "KOLVM4ZBrcd.DLL");
    fs::copy_file(KOLV_BRCD_DLL, dir / "KOLVM6ZBrcd.DLL");
    for (const char* ini : {"KOLVM4Z.INI", "KOLVM6Z.INI"})
      fs::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + ini, dir / ini);
    kolv::SetCurrentUser(kolv::UserKind::Admin);
  }
  void TearDown() override {
    kolv::SpoolerShutdown();
    fs::remove_all(root_);
  }

  std::string root_;
};

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Waits (bounded, generously) until the printer has no job left.
bool JobsPlayed(HANDLE printer) {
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

TEST_P(GdiJobTest, BlankTwoPageDocumentReachesThePort) {
  const std::string model = GetParam();
  const std::u16string m(model.begin(), model.end());
  const std::u16string dir = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
  std::u16string driver = u"Driver " + m, path = dir + m + u"GI.DLL", data = dir + m + u".INI";
  DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), path.data(),
                      nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
  ASSERT_TRUE(KolvAddPort(u"FILE:", "C:\\Spool\\receipt.prn"));
  std::u16string name = u"Receipt", port = u"FILE:";
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = name.data();
  pi.pPortName = port.data();
  pi.pDriverName = driver.data();
  HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
  ASSERT_NE(added, nullptr) << GetLastError();

  HDC dc = CreateDCW(nullptr, name.c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOW di{sizeof di, u"Blank", nullptr, nullptr, 0};
  ASSERT_GT(::StartDocW(dc, &di), 0) << GetLastError();
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(::StartPage(dc), 0);
    ASSERT_GT(::EndPage(dc), 0);
  }
  ASSERT_GT(::EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  ASSERT_TRUE(JobsPlayed(added));
  ClosePrinter(added);

  const Bytes stream = FileBytes(root_ + "/C/Spool/receipt.prn");
  ASSERT_FALSE(stream.empty());
  sim::SimOptions options;
  options.modelCode = model == "KOLVM6Z" ? 4 : 5;
  std::vector<std::string> names;
  sim::StreamPrinter printer(options);
  printer.onCommand = [&](const sim::CommandEvent& e) { names.push_back(e.name); };
  printer.Feed(stream);
  printer.Finish();
  for (const auto& e : printer.Errors()) ADD_FAILURE() << e.offset << ": " << e.message;
  // The default DEVMODE (paper mode 1 on a paper-mode printer, cut and feed at
  // the job end): job start, two page starts, the job end's feed and cut.
  const std::vector<std::string> expected = {"ESC @", "ESC 2", "US 60", "ESC S", "US 60", "ESC S",
                                             "US 60", "ESC J", "GS V",  "ESC @"};
  EXPECT_EQ(names, expected) << Join(names);
}

INSTANTIATE_TEST_SUITE_P(Models, GdiJobTest, ::testing::Values("KOLVM6Z", "KOLVM4Z"));

}  // namespace
