// What spool says when something is wrong names the cause: a table of the
// sentences a person meets, each from the real programs. Also what it tells
// of a printer: its DEVMODE by field, its device fonts, and a document
// sheet's result kept as the printer's default.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::Child;
using programs::RunCommand;
using programs::Slurp;

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kolv-messages-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    root_ = dir_ / "root";
    fs::create_directories(root_);
    std::string out;
    ASSERT_EQ(RunCommand(Spool("install"), &out), 0) << out;
  }
  void TearDown() override {
    const pid_t pid = static_cast<pid_t>(std::atoi(Slurp(root_ / "spooler/service.lock").c_str()));
    if (pid > 0 && kill(pid, SIGTERM) == 0) programs::WaitUntil([&] { return kill(pid, 0) != 0; }, 20000);
    fs::remove_all(dir_);
  }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root '" + root_.string() + "' " + args;
  }
  fs::path dir_, root_;
};

// A job the language monitor holds before it starts says what blocks the
// printer, in the words of the state the printer reports.
TEST_F(Messages, AHeldJobNamesThePrintersBlockingState) {
  struct Row {
    const char* setting;  // the simulator's state; "" for no printer at all
    const char* state;
  };
  const std::vector<Row> rows = {
      {"cover-open=1", "cover open"},
      {"paper-end=1", "paper end"},
      {"paper-jam=1", "paper jam"},
      {"cutter-error=1", "cutter error, printing stopped or head too hot"},
      {"", "offline"},
  };
  std::ofstream(dir_ / "job.bin", std::ios::binary) << "\x1b@held\n";
  std::vector<std::unique_ptr<Child>> printers;
  std::string out, err;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string address = programs::LoopbackAddress(static_cast<int>(i) + 1, 29);
    const std::string name = "P" + std::to_string(i);
    if (*rows[i].setting != 0) {
      const fs::path sim = dir_ / ("sim" + std::to_string(i));
      fs::create_directories(sim);
      printers.push_back(std::make_unique<Child>(
          std::vector<std::string>{KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "tcp:" + address, "--out",
                                   sim.string(), "--set", rows[i].setting},
          dir_ / ("sim" + std::to_string(i) + ".log")));
      ASSERT_TRUE(printers.back()->WaitFor(":9100")) << printers.back()->Output();
    }
    ASSERT_EQ(RunCommand(Spool("add-printer " + name + " --data KOLVM6Z.INI --port IP_" + address), &out), 0) << out;
    ASSERT_EQ(RunCommand(Spool("print " + name + " " + (dir_ / "job.bin").string()), &out, &err), 0) << err;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "P" + std::to_string(i);
    const std::string says = "the printer is not ready: " + std::string(rows[i].state) + "\n";
    EXPECT_TRUE(programs::WaitUntil(
        [&] {
          return RunCommand(Spool("jobs " + name), &out) == 0 && out.size() >= says.size() &&
                 out.compare(out.size() - says.size(), says.size(), says) == 0;
        },
        30000))
        << rows[i].state << ": " << out;
  }
}

// The device sheet's changes to the settings record are named by field, and
// a script that chooses an entry a combo box lacks is told the entries.
TEST_F(Messages, ASheetNamesTheSettingsChangedAndAComboBoxsEntries) {
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer S --data KOLVM6Z.INI --port 'FILE:C:\\output\\s.prn'"), &out), 0) << out;
  std::ofstream(dir_ / "font.txt") << "page 2\nclick 372\nok\n";
  ASSERT_EQ(RunCommand(Spool("properties S --script " + (dir_ / "font.txt").string()), &out, &err), 0) << err;
  EXPECT_EQ(out, "result ok\nprinter data PrinterData fontSizeOption: 1 -> 2\n");
  std::ofstream(dir_ / "back.txt") << "page 2\nclick 371\nok\n";
  ASSERT_EQ(RunCommand(Spool("properties S --script " + (dir_ / "back.txt").string()), &out, &err), 0) << err;
  EXPECT_EQ(out, "result ok\nprinter data PrinterData fontSizeOption: 2 -> 1\n");

  std::ofstream(dir_ / "combo.txt") << "page 2\nchoose 373 Nothing like it\ncancel\n";
  EXPECT_EQ(RunCommand(Spool("properties S --script " + (dir_ / "combo.txt").string()), &out, &err), 1);
  EXPECT_NE(err.find("has no entry Nothing like it; its entries: \"Receipt Font A"), std::string::npos) << err;
}

// A data file that does not compile names its line and what is wrong
// there; a driver that makes no DEVMODE says which of its files is at fault.
TEST_F(Messages, ABrokenDataFileOrDriverNamesItsFault) {
  const fs::path driverDir = root_ / "C/Windows/System32/spool/drivers/x64/3";
  const std::string good = Slurp(driverDir / "KOLVM6Z.INI");
  auto without = [&](const std::string& what) {
    std::string text = good;
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return text.erase(at, what.size());
  };
  // The line of "resolution=LIST,0" in [printer], from the file itself.
  const std::string head = good.substr(0, good.find("\nresolution=LIST,0"));
  const int line = int(std::count(head.begin(), head.end(), '\n')) + 2;
  std::ofstream(driverDir / "NORES.INI") << without("[resolution]");
  std::string out, err;
  EXPECT_EQ(RunCommand(Spool("add-printer N --data NORES.INI --port 'FILE:C:\\output\\n.prn'"), &out), 1);
  EXPECT_EQ(out, "spool: data file C:\\Windows\\System32\\spool\\drivers\\x64\\3\\NORES.INI does not compile: line " +
                     std::to_string(line) + ", [printer] resolution=LIST,0: names a list, but the file has no [resolution] section\n");

  fs::copy_file(driverDir / "KOLVM6Z.INI", driverDir / "LATER.INI");
  ASSERT_EQ(RunCommand(Spool("add-printer L --data LATER.INI --port 'FILE:C:\\output\\l.prn'"), &out), 0) << out;
  std::ofstream(driverDir / "LATER.INI", std::ios::trunc) << without("\ndevice=4,1,203,0,0,0,0,0,0,0,1");
  fs::remove(driverDir / "LATER.XPB");
  EXPECT_EQ(RunCommand(Spool("devmode L"), &out, &err), 1);
  EXPECT_EQ(err, "spool: the driver of \"L\" made no DEVMODE: its data file "
                 "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\LATER.INI does not compile: [printer] has no key device\n");
}

// Typed lines (--script -) are a person at the sheet: "controls" shows the
// page's controls, a dialog needs no "dialog N" line, and a refused line is
// named by its number while the next ones are still done.
TEST_F(Messages, TypedSheetLinesAreAnsweredOneByOne) {
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer T --data KOLVM6Z.INI --port 'FILE:C:\\output\\t.prn'"), &out), 0) << out;
  std::ofstream(dir_ / "typed.txt") << "page 2\ncontrols\nclick 999\npage 3\nclick 223\nclick 377\ncancel\ncancel\n";
  EXPECT_EQ(RunCommand(Spool("properties T --script - < " + (dir_ / "typed.txt").string()), &out, &err), 0) << err;
  EXPECT_NE(out.find("control 371 button \"Standard\" checked\ncontrol 372 button \"Large\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("control 373 list \"Receipt Font A 1x1\\t8.5\"\n"), std::string::npos) << out;
  EXPECT_EQ(err, "spool: line 3: click 999: no control 999 in this window\n");
  EXPECT_NE(out.find("result cancel\n"), std::string::npos) << out;
}

TEST_F(Messages, DevmodeFieldsFontsAndADefaultFromTheDocumentSheet) {
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer D --data KOLVM6Z.INI --port 'FILE:C:\\output\\d.prn'"), &out), 0) << out;
  ASSERT_EQ(RunCommand(Spool("devmode D"), &out, &err), 0) << err;
  for (const char* line : {"\n  dmCopies=1\n", "\n  rotation=0\n", "\n  userCommands[7]=\n", "\n  logoOff[5]=",
                           "\n  barcode8=", "\n  2d1="})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // Each listed value is one --set takes back.
  EXPECT_EQ(out.find("settings."), std::string::npos) << out;

  ASSERT_EQ(RunCommand(Spool("fonts D"), &out, &err), 0) << err;
  EXPECT_NE(out.find("Receipt Font A 1x1\theight=30\twidth=12\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Receipt Font B 2x2\theight=60\twidth=18\n"), std::string::npos) << out;

  std::ofstream(dir_ / "turn.txt") << "page 2\nclick 245\nanswer ok\nanswer ok\nok\n";
  ASSERT_EQ(RunCommand(Spool("properties D --document --save-default --script " + (dir_ / "turn.txt").string()), &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("devmode rotation: 0 -> 180\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stored as the default DEVMODE of D\n"), std::string::npos) << out;
  ASSERT_EQ(RunCommand(Spool("devmode D"), &out, &err), 0) << err;
  EXPECT_NE(out.find("\n  rotation=180\n"), std::string::npos) << out;
  EXPECT_EQ(RunCommand(Spool("properties D --save-default"), &out, &err), 1);
  EXPECT_EQ(err.rfind("spool: --save-default needs --document\n", 0), 0u) << err;
}

}  // namespace
