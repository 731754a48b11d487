// The cmndjob test driver: a job through an installed command generator and
// the printer's port, DEVMODE fields set on its command line, and a failing
// export named.
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <portmon.h>

#include "cmnd_fixture.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"

namespace {

namespace fs = std::filesystem;
using namespace cmndtest;

class CmndJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-cmndjob-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    dir_ = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(dir_);
    fs::create_directories(root_ + "/C/Spool");
    fs::copy_file(KOLV_CMND6_DLL, dir_ + "/KOLVM6ZCMND.DLL");
    fs::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/KOLVM6Z.INI", dir_ + "/KOLVM6Z.INI");
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    const std::u16string d = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
    std::u16string driver = u"Driver KOLVM6Z", path = d + u"KOLVM6ZGI.DLL", data = d + u"KOLVM6Z.INI";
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
    ClosePrinter(added);
    kolv::SpoolerShutdown();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the tool; its exit code, standard error in *err.
  int Run(const std::string& args, std::string* err) {
    const std::string errFile = root_ + "/stderr.txt";
    const std::string command = std::string(KOLV_CMNDJOB) + " --root '" + root_ + "' --printer Receipt " + args +
                                " 2>'" + errFile + "' >/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> Printed() {
    std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
    const Bytes stream(std::istreambuf_iterator<char>(in), {});
    sim::SimOptions options;
    options.modelCode = 4;
    sim::StreamPrinter printer(options);
    std::vector<sim::CommandEvent> events;
    printer.onCommand = [&](const sim::CommandEvent& e) { events.push_back(e); };
    printer.Feed(stream);
    printer.Finish();
    for (const auto& e : printer.Errors()) ADD_FAILURE() << e.offset << ": " << e.message;
    return Names(events);
  }

  std::string root_, dir_;
};

TEST_F(CmndJobTest, AJobWithFieldsSetReachesThePort) {
  std::string err;
  ASSERT_EQ(Run("--set 'userCommands[2]=1b4a05' --set userCommandMask=2 --set settings.printerType=6 "
                "--set cutFeedCode=0 --bands 3",
                &err),
            0)
      << err;
  const auto names = Printed();
  // The white page's three bands go out as raster rows (nothing trims them).
  const std::vector<std::string> expected = {"ESC @", "ESC 2", "ESC J 5", "ESC J 0", "US 60 0", "ESC S",
                                             "ESC $ 0", "GS 8 L 112 1 1 576 67 1", "GS ( L 2",
                                             "ESC $ 0", "GS 8 L 112 1 1 576 67 1", "GS ( L 2",
                                             "ESC $ 0", "GS 8 L 112 1 1 576 66 1", "GS ( L 2", "ESC @"};
  EXPECT_EQ(names, expected) << Join(names);
}

TEST_F(CmndJobTest, RefusalsAreNamed) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--set nosuch=1", "unknown field \"nosuch\""},
      {"--set 'logoKey1[6]=1'", "logoKey1 needs an index 0-5"},
      {"--set paperMode=70000", "out of range"},
      {"missing.pbm", "cannot read missing.pbm"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_NE(Run(c.args, &err), 0) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(CmndJobTest, AFailingExportIsNamed) {
  // Copies need page files, and the temporary folder is not a folder.
  fs::create_directories(root_ + "/C/Windows");
  std::ofstream(root_ + "/C/Windows/Temp") << "not a folder";
  std::string err;
  EXPECT_NE(Run("--set dmCopies=2", &err), 0);
  EXPECT_NE(err.find("CmndStartPage failed"), std::string::npos) << err;
  // A library without the exports.
  fs::remove(dir_ + "/KOLVM6ZCMND.DLL");
  fs::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM6ZCMND.DLL");
  EXPECT_NE(Run("", &err), 0);
  EXPECT_NE(err.find("does not export CmndEnableExtPDEV"), std::string::npos) << err;
}

}  // namespace
