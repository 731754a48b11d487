// The cmndjob test driver: a job through an installed command generator and
// the printer's port, DEVMODE fields set on its command line, and a failing
// export named.
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cmnd_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace cmndtest;

class CmndJobTest : public PortRoot {
 protected:
  void SetUp() override {
    MakeRoot({KOLV_CMND6_DLL});
    HANDLE added = AddReceiptPrinter("KOLVM6Z");
    ASSERT_NE(added, nullptr);
    ClosePrinter(added);
    kolv::SpoolerShutdown();  // the tool's own process plays the job
  }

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
};

TEST_F(CmndJobTest, AJobWithFieldsSetReachesThePort) {
  std::string err;
  ASSERT_EQ(Run("--set 'userCommands[2]=1b4a05' --set userCommandMask=2 --set settings.printerType=6 "
                "--set cutFeedCode=0 --bands 3",
                &err),
            0)
      << err;
  const auto names = PortCommands(4);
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
