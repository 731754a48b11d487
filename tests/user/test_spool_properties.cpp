// `spool properties` over the fixture interface module, as a person would
// run it: a script of actions in, what changed (or one line saying why not)
// out.
#include <gtest/gtest.h>
#include <kroot.h>
#include <kspooler.h>
#include <ksecurity.h>
#include <sys/wait.h>
#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// One run of the tool: its exit status, or -1 when WIFEXITED says it did not exit normally, with
// everything it wrote to stdout and to stderr.
struct Outcome {
  int code;
  std::string out, err;
};

// Reads a whole file into a string; a file that cannot be opened gives an empty string, so a run
// that wrote no output or no log compares as empty.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class SpoolProperties : public ::testing::Test {
 protected:
  // Each test gets its own root under /tmp, made the current root as an administrator, with the
  // fixture module installed in the x64/3 driver folder for two printers, "Fixture" and
  // "fail-init". This process's spooler is shut down once they are added, before any test starts
  // the tool as a separate process on the same root.
  void SetUp() override {
    char pattern[] = "/tmp/kolv-props-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(dir);
    fs::copy_file(KOLV_SHEET_FIXTURE, dir / "KOLVSHEETFIX.DLL");
    for (const char16_t* name : {u"Fixture", u"fail-init"}) AddFixturePrinter(name);
    kolv::SpoolerShutdown();
    log_ = root_ + "/sheet.log";
  }
  // Removes the root together with everything the runs wrote into it.
  void TearDown() override { fs::remove_all(root_); }

  // The fixture module serves as driver path, data file and configuration file of a level 3
  // driver, and the printer prints to a FILE: port. The strings live in local u16strings because
  // the structures take non-const pointers. Only AddPrinterW's handle is asserted.
  void AddFixturePrinter(const std::u16string& name) {
    std::u16string driver = u"Fixture driver", path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVSHEETFIX.DLL";
    DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), path.data(), path.data(), nullptr, nullptr, nullptr, nullptr};
    AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info));
    std::u16string n = name, port = u"FILE:" + std::u16string(u"C:\\out.prn");
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = n.data();
    pi.pPortName = port.data();
    pi.pDriverName = driver.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
  }

  // Runs `properties ARGS --script FILE` of the spool tool through the shell. The script goes to
  // script.txt, and the old log is deleted so the log holds only this run's lines. KOLV_USER picks
  // the account and KOLV_SHEET_LOG the file the fixture logs to, while stdout and stderr land in
  // out.txt and err.txt.
  Outcome Spool(const std::string& args, const std::string& script, const char* user = "admin") {
    std::ofstream(root_ + "/script.txt") << script;
    fs::remove(log_);
    const std::string cmd = "KOLV_USER=" + std::string(user) + " KOLV_SHEET_LOG=" + log_ + " " + KOLV_SPOOL_TOOL +
                            " --root " + root_ + " properties " + args + " --script " + root_ + "/script.txt >" +
                            root_ + "/out.txt 2>" + root_ + "/err.txt";
    const int status = std::system(cmd.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(root_ + "/out.txt"), Slurp(root_ + "/err.txt")};
  }

  std::string root_, log_;
};

// --devmode-out writes the resulting DEVMODE to dm.bin, and --shot writes one picture per `shot
// NAME` line (here code.png) into the root; stdout lists each changed DEVMODE field as old -> new.
TEST_F(SpoolProperties, ReportsWhatThePersonChanged) {
  const Outcome r = Spool("Fixture --document --devmode-out " + root_ + "/dm.bin --shot " + root_,
                      "type 206 \\b3\nclick 207\npage 2\nshot code\nok\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "result ok\ndevmode dmCopies: 1 -> 3\ndevmode dmCollate: 0 -> 1\n");
  EXPECT_EQ(fs::file_size(root_ + "/dm.bin"), 220u);
  EXPECT_TRUE(fs::exists(root_ + "/code.png"));
}

// The log shows the copies page applied and SET_RESULT sent before the code page refuses. After
// the box is answered and cancel chosen, no page applies again, and stdout gives the box with its
// answer and then "result cancel".
TEST_F(SpoolProperties, ARefusedApplyKeepsTheSheetAndCancelHandsInNothing) {
  const Outcome r = Spool("Fixture --document", "page 2\ntype 300 bad\nok\nanswer ok\nexpect shown 300\ncancel\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "box Code: The code is not valid. -> ok\nresult cancel\n");
  EXPECT_EQ(Slurp(log_),
            "INIT\ncopies page init\ncode page init\ncopies page apply\nSET_RESULT 1\ncode page refuses\nDESTROY\n");
}

// A sheet whose INIT fails exits 1 with a single stderr line, and the log shows that no page was
// ever created.
TEST_F(SpoolProperties, AFailedInitRunsNoPage) {
  const Outcome r = Spool("fail-init --document", "ok\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "spool: the sheet of fail-init could not be opened\n");
  EXPECT_EQ(Slurp(log_), "INIT\n");
}

TEST_F(SpoolProperties, WhatAPersonCannotDoEndsWithOneLine) {
  struct Case {
    std::string script;
    std::string err;
  } const cases[] = {
      {"click 208\nok\n", "spool: line 1: click 208: control 208 \"Locked\" is disabled\n"},
      {"page 2\ntype 300 bad\nok\n", "spool: message box \"The code is not valid.\" was left unanswered\n"},
      {"type 206 2\n", "spool: the window \"Fixture Properties\" was left open\n"},
      // Garbage and overlong lines come back printable and cut.
      {"click \x1b[2J\xff\xc3\xa9\n", "spool: line 1: click \\x1B[2J\\xFF\xc3\xa9: not a control id: \\x1B[2J\\xFF\xc3\xa9\n"},
      {"click " + std::string(500, '9') + "\n", "spool: line 1: click " + std::string(114, '9') + "...: not a control id: " +
                                                    std::string(222, '9') + "...\n"},
  };
  // Each refusal must exit 1 with exactly the expected stderr and no "result" on stdout; failure
  // messages quote only the script's first 40 characters, so the 500-character case stays
  // readable.
  for (const Case& c : cases) {
    const Outcome r = Spool("Fixture --document", c.script);
    EXPECT_EQ(r.code, 1) << c.script.substr(0, 40);
    EXPECT_EQ(r.err, c.err) << c.script.substr(0, 40);
    EXPECT_EQ(r.out.find("result"), std::string::npos) << c.script.substr(0, 40);
  }
}

// A user without full access gets the device sheet without permission, and
// the module's printer-wide write at SET_RESULT fails.
TEST_F(SpoolProperties, TheDeviceSheetOfAStandardUser) {
  // The same script runs twice on one root. As "user", the log starts with a device INIT whose
  // flags differ from the admin run's, and stdout counts one failed SET_RESULT write; as "admin",
  // the CustomPaper printer data is written instead.
  Outcome r = Spool("Fixture", "type 300 x\nok\n", "user");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "set-result failed 1 times\nresult ok\n");
  EXPECT_EQ(Slurp(log_).substr(0, 22), "device INIT flags 1\nco");
  r = Spool("Fixture", "type 300 x\nok\n", "admin");
  EXPECT_EQ(r.out, "result ok\nprinter data CustomPaper: written (2 bytes)\n");
  EXPECT_EQ(Slurp(log_).substr(0, 20), "device INIT flags 0\n");
}

// Every template of both resource libraries can be made and pictured.
TEST_F(SpoolProperties, TemplatesArePictured) {
  // Both resource libraries are copied beside the fixture before the `templates` command writes
  // its pictures into shots/.
  const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
  fs::copy_file(KOLV_URES4_DLL, dir / "KOLVM4ZURES.DLL");
  fs::copy_file(KOLV_URES6_DLL, dir / "KOLVM6ZURES.DLL");
  fs::create_directories(root_ + "/shots");
  const std::string cmd = std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " templates --shot " + root_ + "/shots >" +
                          root_ + "/out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(root_ + "/out.txt");
  int dialogs = 0, strips = 0;
  // A file whose name contains "-bitmaps.png" counts as a bitmap strip and any other as a dialog
  // picture; each must hold more than 100 bytes.
  for (const auto& e : fs::directory_iterator(root_ + "/shots")) {
    const std::string n = e.path().filename().string();
    (n.find("-bitmaps.png") != std::string::npos ? strips : dialogs) += 1;
    EXPECT_GT(fs::file_size(e.path()), 100u) << n;
  }
  EXPECT_EQ(strips, 2);
  EXPECT_EQ(dialogs, 2 * 29) << "templates 1-6, 8-19, 21-23, 25-32 of each model";
}

}  // namespace
