// The monitor's log settings as a user sets them: `spool set-log` stores the
// settings block, the graphics driver answers the monitor's settings escape
// from it through a printer device context, and a job's lines land in the
// folder the user named.
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "monitor_fixture.h"
#include "printer_devmode.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogDriver : public montest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    const std::string dir = montest::HostPath(montest::kDriverDir);
    for (const char* name : {"KOLVM6ZGI.DLL", "KOLVM6ZCMND.DLL", "KOLVM6ZBrcd.DLL", "KOLVM6ZURES.DLL"})
      fs::copy_file(std::string(KOLV_DRIVERS_DIR) + "/" + name, dir + "/" + name);
    fs::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/KOLVM6Z.INI", dir + "/KOLVM6Z.INI");
    Recorder().AddMemoryPort(u"USB009", 4);
    AddDriverPrinter(u"Kassa", u"USB009");
    fs::create_directories(root_ + "/C/my logs");
  }
  montest::Recorder& Recorder() { return montest::Recorder::Get(); }
  // A printer of the real driver with the DEVMODE its data file gives.
  void AddDriverPrinter(const std::u16string& name, const std::u16string& port) {
    std::vector<BYTE> dm;
    ASSERT_TRUE(spooltool::DataFileDevmode(std::u16string(montest::kDriverDir) + u"\\KOLVM6Z.INI", name, &dm));
    AddDevmodePrinter(name, port, dm);
  }
  // Runs `spool --root ROOT set-log ARGS`; its exit code, stderr in *err.
  int SetLog(const std::string& args, std::string* err = nullptr) {
    const std::string errFile = root_ + "/spool.err";
    const std::string cmd = std::string(KOLV_SPOOL) + " --root '" + root_ + "' set-log " + args + " 2>'" + errFile + "'";
    const int status = std::system(cmd.c_str());
    if (err != nullptr) *err = ReadText(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(LogDriver, SetLogBadInputIsRefusedClearly) {
  const struct {
    const char* args;
    int code;
    const char* says;
  } cases[] = {
      {"Kassa 63", 1, "NAME, MASK and COUNT"},
      {"Kassa 64 1", 1, "MASK"},
      {"Kassa -1 1", 1, "MASK"},
      {"Kassa x 1", 1, "MASK"},
      {"Kassa 1 51", 1, "COUNT"},
      {"Kassa 1 2 'logs'", 1, "absolute"},
      {"Kassa 1 2 'C:\\nowhere'", 1, "no such folder"},
      {"Kassa 1 2 'C:\\a*b'", 1, "cannot hold"},
      {"Kassa 1 2 'C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM6Z.INI'", 1, "not a folder"},
      {"Nobody 1 2", 1, "cannot open printer"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(SetLog(c.args, &err), c.code) << c.args;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
  }
  std::u16string name = u"PrinterData";
  HANDLE h = Open(u"Kassa");
  DWORD type = 0, needed = 0;
  BYTE probe[4];
  // Nothing was stored by any of them.
  EXPECT_NE(GetPrinterDataW(h, name.data(), &type, probe, sizeof probe, &needed), ERROR_MORE_DATA);
  ClosePrinter(h);
}

TEST_F(LogDriver, AJobsLinesLandInTheConfiguredFolder) {
  const std::string logs = root_ + "/C/my logs/";
  std::ofstream(logs + "USB009_Kassa_GIUI.log") << "combined";
  std::ofstream(logs + "USB009_Kassa_lmon_5.log") << "old";
  std::ofstream(logs + "Other_lmon_1.log") << "another printer's";
  ASSERT_EQ(SetLog("Kassa 63 0 'C:\\my logs'"), 0);
  ASSERT_TRUE(WaitPrinted(u"Kassa", Submit(u"Kassa", "hello")));
  EXPECT_EQ(Recorder().State(u"USB009").bytes, "hello");

  // The port's status thread logs its start on its own time; a steady
  // printer adds nothing after it.
  for (int i = 0; i < 500 && ReadText(logs + "USB009_Kassa_lmon.log").find("StatusThread starts(=runs)") ==
                                 std::string::npos;
       ++i) {
    Sleep(20);
  }
  const std::string log = ReadText(logs + "USB009_Kassa_lmon.log");
  if (getenv("SHOWLOG")) std::printf("%s", log.c_str());
  EXPECT_NE(log.find("[LM] Version : 3.23.1.0 Date : "), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d\.\d{3}\t\[TRACE:5108\]WritePort\(\) starts ==>)")))
      << log;
  EXPECT_NE(log.find("[DATA:6001]68656C6C6F\n"), std::string::npos) << log;
  // The refresh deleted the combined log and, keeping one file, the older one.
  EXPECT_FALSE(fs::exists(logs + "USB009_Kassa_GIUI.log"));
  EXPECT_FALSE(fs::exists(logs + "USB009_Kassa_lmon_5.log"));
  EXPECT_TRUE(fs::exists(logs + "Other_lmon_1.log"));

  // Logging off: the next job adds nothing.
  ASSERT_EQ(SetLog("Kassa 0 2"), 0);
  ASSERT_TRUE(WaitPrinted(u"Kassa", Submit(u"Kassa", "again")));
  EXPECT_EQ(ReadText(logs + "USB009_Kassa_lmon.log"), log);
  // Errors only: a job that goes well writes nothing either.
  ASSERT_EQ(SetLog("Kassa 2 2"), 0);
  ASSERT_TRUE(WaitPrinted(u"Kassa", Submit(u"Kassa", "third")));
  EXPECT_EQ(ReadText(logs + "USB009_Kassa_lmon.log"), log);
  EXPECT_EQ(Recorder().State(u"USB009").bytes, "helloagainthird");
}

}  // namespace
