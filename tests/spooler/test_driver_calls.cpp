// The spooler's calls into a driver's configuration module: the new
// printer's default DEVMODE and INITIALIZE, DELETE while the printer still
// exists, upgrades when a driver is replaced, and the job check of printers
// that hold mismatched jobs.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "errhandlingapi.h"
#include "kroot.h"
#include "kutf.h"
#include "libloaderapi.h"
#include "support.h"
#include "winddiui_spool.h"
#include "winerror.h"
#include "winreg.h"

namespace {

using spooltest::PortState;

// Every driver file path that AddDriver builds starts with this directory. SetUp copies the test
// modules into the host directory that kolv::MapPath maps it to.
const std::u16string kDir = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// Each test adds drivers that use the copied configuration module, then checks its call log. The
// log is read through the module handle that this fixture holds.
class SpoolerDriverCalls : public spooltest::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    std::string dir;
    ASSERT_TRUE(kolv::MapPath(kDir, &dir));
    // The modules are copied before any driver is added, because every AddDriver call names files
    // in this directory. KOLVTESTLMN.DLL is also used as a configuration module that lacks the
    // entries, in the last test.
    std::filesystem::copy_file(KOLV_TEST_CONFIG_MODULE, dir + "/KOLVTESTUI.DLL");
    std::filesystem::copy_file(KOLV_TEST_MONITOR, dir + "/KOLVTESTLMN.DLL");
    // Held here so that its log outlives the spooler's loads of it.
    module_ = LoadLibraryW((kDir + u"KOLVTESTUI.DLL").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    // Resetting the log here means a test's first Log() shows only the calls its own steps caused.
    reinterpret_cast<void (*)()>(GetProcAddress(module_, "CfgModReset"))();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    SpoolTest::TearDown();
  }
  std::string Log() {
    auto get = reinterpret_cast<size_t (*)(char*, size_t)>(GetProcAddress(module_, "CfgModLog"));
    // The first call, with no buffer, returns the log's length. One extra byte is allocated for
    // the terminator that the second call writes.
    std::string s(get(nullptr, 0) + 1, '\0');
    get(s.data(), s.size());
    // Drops that terminator so the string holds only the log text.
    s.pop_back();
    // Resetting after each read makes every Log() return only what happened since the previous
    // one. A bare Log() call therefore discards entries a test does not check.
    reinterpret_cast<void (*)()>(GetProcAddress(module_, "CfgModReset"))();
    return s;
  }
  bool AddDriver(const std::u16string& name, const std::u16string& config, const std::u16string& data = u"A.INI") {
    // The names are copied into local strings because DRIVER_INFO_3W takes non-const pointers.
    // Adding a name that already exists replaces that driver, and the later tests rely on this.
    std::u16string n = name, gi = kDir + u"KOLVM4ZGI.DLL", d = kDir + data, ui = kDir + config;
    DRIVER_INFO_3W info{3, n.data(), nullptr, gi.data(), d.data(), ui.data(), nullptr, nullptr, nullptr, nullptr};
    return ::AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info));
  }
  HANDLE AddPrinter(const std::u16string& name, const std::u16string& driver, DEVMODEW* devmode = nullptr,
                    DWORD attributes = 0) {
    // Each printer gets its own port, named TEST_ plus the printer name, which PortState can read
    // back.
    std::u16string n = name, port = u"TEST_" + name, d = driver;
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = n.data();
    pi.pPortName = port.data();
    pi.pDriverName = d.data();
    pi.pDevMode = devmode;
    pi.Attributes = attributes;
    return ::AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
  }
  std::vector<BYTE> StoredDevmode(const std::u16string& name) {
    HANDLE h = Open(name);
    std::vector<BYTE> buf(8192);
    DWORD need = 0;
    EXPECT_TRUE(GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need));
    ClosePrinter(h);
    // The DEVMODE pointer points into buf, so its bytes are copied out before buf goes away.
    const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode;
    // Returns an empty vector when the printer has no stored DEVMODE, as with the modules in the
    // last test.
    if (dm == nullptr) return {};
    const BYTE* p = reinterpret_cast<const BYTE*>(dm);
    // The copy covers the public part plus the driver's private bytes. For the test driver that is
    // sizeof(DEVMODEW) + 8.
    return std::vector<BYTE>(p, p + dm->dmSize + dm->dmDriverExtra);
  }
  std::u16string DataFileOf(const std::u16string& name) {
    HANDLE h = Open(name);
    std::vector<BYTE> buf(4096);
    DWORD need = 0;
    EXPECT_TRUE(GetPrinterDriverW(h, nullptr, 2, buf.data(), static_cast<DWORD>(buf.size()), &need));
    ClosePrinter(h);
    // The data file path is copied into the returned string while buf is still alive.
    return reinterpret_cast<DRIVER_INFO_2W*>(buf.data())->pDataFile;
  }
  HMODULE module_ = nullptr;
};

TEST_F(SpoolerDriverCalls, NewPrinterTakesTheDriverDefaultAndIsInitialised) {
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL"));
  HANDLE h = AddPrinter(u"P", u"Test driver");
  ASSERT_NE(h, nullptr) << GetLastError();
  ClosePrinter(h);
  // The size was asked first, then the DEVMODE; the printer existed for both.
  EXPECT_EQ(Log(), "convert 4 P open;convert 4 P open;event 3 P open flags=1;");
  const std::vector<BYTE> dm = StoredDevmode(u"P");
  // The driver default is the public DEVMODE plus 8 private bytes, with dmCopies set to 7.
  ASSERT_EQ(dm.size(), sizeof(DEVMODEW) + 8);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(dm.data())->u.s.dmCopies, 7);
  // Compares 8 bytes, which are the first four UTF-16 units of the literal.
  EXPECT_EQ(std::memcmp(dm.data() + sizeof(DEVMODEW), u"KOLVTEST", 8), 0);

  // A DEVMODE given by the caller is kept; the driver still initialises.
  std::vector<BYTE> own(sizeof(DEVMODEW), 0);
  auto* o = reinterpret_cast<DEVMODEW*>(own.data());
  // The buffer is zeroed, so dmDriverExtra is 0 and the DEVMODE is public fields only.
  o->dmSpecVersion = 0x401;
  o->dmSize = sizeof(DEVMODEW);
  o->u.s.dmCopies = 3;
  h = AddPrinter(u"Q", u"Test driver", o);
  ASSERT_NE(h, nullptr);
  ClosePrinter(h);
  // With a caller's DEVMODE, no convert calls appear; only the event is logged.
  EXPECT_EQ(Log(), "event 3 Q open flags=1;");
  // The stored DEVMODE equals the caller's byte for byte, with no driver bytes added.
  EXPECT_EQ(StoredDevmode(u"Q"), own);
}

TEST_F(SpoolerDriverCalls, DeleteIsAnnouncedWhileThePrinterStillExists) {
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL"));
  ClosePrinter(AddPrinter(u"P", u"Test driver"));
  // Discards the log entries from creating the printer, so only the delete is checked.
  Log();
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  // The "open" in the entry shows the printer could still be opened during the event.
  EXPECT_EQ(Log(), "event 4 P open flags=1;");
  HANDLE gone = nullptr;
  std::u16string n = u"P";
  // Once deleted, the printer can no longer be opened by name.
  EXPECT_FALSE(OpenPrinterW(n.data(), &gone, nullptr));
}

TEST_F(SpoolerDriverCalls, ReplacedDriverUpgradesOnlyItsOwnPrinters) {
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL", u"A.INI"));
  // Both drivers share one configuration module and differ only in their data files. This lets the
  // log show which printers were touched.
  ASSERT_TRUE(AddDriver(u"Other driver", u"KOLVTESTUI.DLL", u"B.INI"));
  ClosePrinter(AddPrinter(u"P1", u"Test driver"));
  ClosePrinter(AddPrinter(u"P2", u"Test driver"));
  ClosePrinter(AddPrinter(u"P3", u"Other driver"));
  Log();
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL", u"A2.INI"));
  const std::string log = Log();
  EXPECT_NE(log.find("upgrade 1 P1 open;"), std::string::npos) << log;
  EXPECT_NE(log.find("upgrade 1 P2 open;"), std::string::npos) << log;
  // P3 must not appear anywhere in the log, not merely in an upgrade entry.
  EXPECT_EQ(log.find("P3"), std::string::npos) << log;
  EXPECT_EQ(DataFileOf(u"P1"), kDir + u"A2.INI");
  EXPECT_EQ(DataFileOf(u"P2"), kDir + u"A2.INI");
  EXPECT_EQ(DataFileOf(u"P3"), kDir + u"B.INI");
}

// A driver added again upgrades a printer only when something its upgrade
// reads changed since the last one: the printer's settings, the forms, the
// driver's files or the driver itself.
TEST_F(SpoolerDriverCalls, DriverAddedAgainUpgradesOnlyPrintersWithSomethingNew) {
  // The host directory, used by the cases below to write A.INI directly.
  std::string dir;
  ASSERT_TRUE(kolv::MapPath(kDir, &dir));
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL"));
  ClosePrinter(AddPrinter(u"P1", u"Test driver"));
  ClosePrinter(AddPrinter(u"P2", u"Test driver"));
  // The printers upgraded, in the order of their names.
  auto upgraded = [&] {
    const std::string log = Log();
    std::string names;
    for (const char* p : {"P1", "P2"})
      if (log.find(std::string("upgrade 1 ") + p + " open;") != std::string::npos) names += names.empty() ? p : std::string(" ") + p;
    // Names come in the fixed order P1 then P2. For example, both upgraded gives "P1 P2" and only
    // P1 gives "P1". Reading also resets the log.
    return names;
  };
  upgraded();
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL"));  // their first upgrade
  EXPECT_EQ(upgraded(), "P1 P2");
  // An identical re-add, with nothing changed, makes no calls at all.
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL"));
  EXPECT_EQ(Log(), "");

  // This one handle carries the printer data and form changes made by the cases.
  HANDLE p1 = Open(u"P1", PRINTER_ALL_ACCESS);
  ASSERT_NE(p1, nullptr);
  // The cases run in order, and each builds on the state the previous one left behind.
  struct Case {
    const char* what;
    std::function<void()> change;
    const char16_t* data;  // the data file the driver is added with
    const char* upgrades;
  } cases[] = {
      {"P1's printer data", [&] {
         DWORD v = 5;
         std::u16string n = u"Some value";
         // Printer data belongs to P1 alone, so only P1 upgrades.
         ASSERT_EQ(SetPrinterDataW(p1, n.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4), DWORD(ERROR_SUCCESS));
       }, u"A.INI", "P1"},
      {"a form", [&] {
         std::u16string n = u"Mine";
         FORM_INFO_1W form{0, n.data(), {100000, 100000}, {0, 0, 100000, 100000}};
         // Forms are shared across printers, so both printers upgrade.
         ASSERT_TRUE(AddFormW(p1, 1, reinterpret_cast<LPBYTE>(&form)));
       }, u"A.INI", "P1 P2"},
      {"the data file made", [&] { std::ofstream(dir + "/A.INI") << "[printer]\n"; }, u"A.INI",
       "P1 P2"},
      {"the data file rewritten", [&] { std::ofstream(dir + "/A.INI") << "[printer]\n"; }, u"A.INI",
       "P1 P2"},
      {"another data file", [] {}, u"B.INI", "P1 P2"},
  };
  // Each case changes something, adds the driver and expects its upgrades. It then re-adds the
  // driver unchanged and expects an empty log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL", c.data));
    EXPECT_EQ(upgraded(), c.upgrades);
    // P2 follows the data file even in cases where only P1 upgrades.
    EXPECT_EQ(DataFileOf(u"P2"), kDir + c.data);
    ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL", c.data));
    EXPECT_EQ(Log(), "");
  }
  ClosePrinter(p1);

  // A printer deleted and added again under its name is a new printer.
  HANDLE h = Open(u"P2", PRINTER_ALL_ACCESS);
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  // The re-created P2 has never been upgraded.
  ClosePrinter(AddPrinter(u"P2", u"Test driver"));
  Log();
  // B.INI is the data file from the last case, so nothing else is new. Only the re-created P2
  // should upgrade.
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL", u"B.INI"));
  EXPECT_EQ(upgraded(), "P2");
}

TEST_F(SpoolerDriverCalls, RefusedJobIsHeldWithTheDriversTextAndOthersPrint) {
  ASSERT_TRUE(AddDriver(u"Test driver", u"KOLVTESTUI.DLL"));
  // Only DQ holds mismatched jobs; NODQ is the control printer.
  ClosePrinter(AddPrinter(u"DQ", u"Test driver", nullptr, PRINTER_ATTRIBUTE_ENABLE_DEVQ));
  ClosePrinter(AddPrinter(u"NODQ", u"Test driver"));
  Log();
  // Jobs take the DEVMODE their handle was opened with.
  auto submit = [&](const std::u16string& printer, SHORT copies, const char* bytes) {
    std::vector<BYTE> dm = StoredDevmode(printer);
    // Starting from the stored DEVMODE keeps the driver's private bytes, so only the copies field
    // differs.
    reinterpret_cast<DEVMODEW*>(dm.data())->u.s.dmCopies = copies;
    std::u16string n = printer, doc = u"d";
    // The handle's default DEVMODE becomes the job's DEVMODE.
    PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<DEVMODEW*>(dm.data()), PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(n.data(), &h, &defaults));
    DOC_INFO_1W di{doc.data(), nullptr, nullptr};
    const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(bytes), static_cast<DWORD>(std::strlen(bytes)), &written));
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    return id;
  };
  // 1000 copies is refused while 999 passes, so the driver's check is what decides between them.
  const DWORD held = submit(u"DQ", 1000, "held;");
  const DWORD fine = submit(u"DQ", 999, "fine;");
  // The check runs once per job, in the order the jobs were submitted.
  EXPECT_EQ(Log(), "check copies=1000;check copies=999;");
  // The later job prints even though the held job is ahead of it.
  ASSERT_TRUE(WaitPrinted(u"DQ", fine));
  // The port received only the second job's bytes.
  EXPECT_EQ(PortState(u"TEST_DQ").bytes, "fine;");
  HANDLE h = Open(u"DQ");
  std::vector<BYTE> buf(4096);
  DWORD need = 0;
  ASSERT_TRUE(GetJobW(h, held, 1, buf.data(), static_cast<DWORD>(buf.size()), &need));
  const auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  EXPECT_TRUE(info->Status & JOB_STATUS_BLOCKED_DEVQ);
  // pStatus carries the text returned by the driver's check.
  EXPECT_EQ(std::u16string(info->pStatus), u"too many copies");
  // A status change through SetJobW does not release it.
  JOB_INFO_1W change = *info;
  change.Status = 0;
  // Leaves the job's queue position unchanged.
  change.Position = JOB_POSITION_UNSPECIFIED;
  EXPECT_TRUE(SetJobW(h, held, 1, reinterpret_cast<LPBYTE>(&change), 0));
  ASSERT_TRUE(GetJobW(h, held, 1, buf.data(), static_cast<DWORD>(buf.size()), &need));
  // The blocked bit survives the SetJobW call that cleared Status.
  EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status & JOB_STATUS_BLOCKED_DEVQ);
  // Deletes the held job so it is not left in the queue.
  EXPECT_TRUE(SetJobW(h, held, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);

  // A printer that does not hold mismatched jobs asks nothing.
  const DWORD plain = submit(u"NODQ", 1000, "plain;");
  ASSERT_TRUE(WaitPrinted(u"NODQ", plain));
  // Finding no "check" in the log shows the driver was never asked.
  EXPECT_EQ(Log().find("check"), std::string::npos);
}

TEST_F(SpoolerDriverCalls, ModuleMissingOrWithoutTheEntriesIsPassedOver) {
  // The first module does not exist. The second exists but is a monitor without the configuration
  // entries.
  for (const char16_t* config : {u"NOSUCHUI.DLL", u"KOLVTESTLMN.DLL"}) {
    SCOPED_TRACE(kolv::Utf16ToUtf8(config));
    // Each module gets its own driver name, and the printer is named after the module.
    const std::u16string driver = std::u16string(u"Driver ") + config;
    ASSERT_TRUE(AddDriver(driver, config));
    // ENABLE_DEVQ is set so that the job check would be attempted on these printers.
    HANDLE h = AddPrinter(config, driver, nullptr, PRINTER_ATTRIBUTE_ENABLE_DEVQ);
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    // No default DEVMODE is stored, because no module supplied one.
    EXPECT_TRUE(StoredDevmode(config).empty());
    // The job still prints without any job check.
    const DWORD id = Submit(config, "bytes");
    EXPECT_TRUE(WaitPrinted(config, id));
    h = Open(config, PRINTER_ALL_ACCESS);
    EXPECT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    // AddDriver still succeeds when replacing these drivers.
    EXPECT_TRUE(AddDriver(driver, config));  // replacing it upgrades nothing
  }
}

}  // namespace
