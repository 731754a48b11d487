// Printers, drivers, printer data, forms, jobs and access rights as kept in
// the store under the root.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "errhandlingapi.h"
#include "evntlog.h"
#include "ksecurity.h"
#include "kroot.h"
#include "kutf.h"
#include "store.h"
#include "support.h"
#include <filesystem>
#include "winerror.h"
#include "winreg.h"

namespace {

using kolv::UserKind;

class SpoolerStore : public spooltest::SpoolTest {
 protected:
  // Base setup runs first; after it every test here can open printer "P" on port TEST1 without
  // adding it.
  void SetUp() override {
    SpoolTest::SetUp();
    AddTestPrinter(u"P", u"TEST1");
  }
  // Copies the name into a mutable string because SetPrinterDataW takes a non-const pointer, then
  // stores exactly 4 bytes of v as REG_DWORD. It returns the Win32 error code, not a BOOL.
  DWORD SetDword(HANDLE h, const std::u16string& name, DWORD v) {
    std::u16string n = name;
    return SetPrinterDataW(h, n.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4);
  }
  // Reads into *v through a 4-byte buffer and discards the type and needed size. A stored value
  // longer than 4 bytes comes back as ERROR_MORE_DATA rather than being read.
  DWORD GetDword(HANDLE h, const std::u16string& name, DWORD* v) {
    std::u16string n = name;
    DWORD type = 0, need = 0;
    return GetPrinterDataW(h, n.data(), &type, reinterpret_cast<LPBYTE>(v), 4, &need);
  }
  // Runs the spool program on the test's root; what it printed is in
  // ToolOutput() (a file of this process's own: test programs run side by side).
  int RunTool(const std::string& args) {
    // The arguments are pasted unquoted into a shell command line. Standard output and error both
    // go to this process's OutFile, so ToolOutput shows error text as well.
    const std::string cmd = std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " " + args + " >" + OutFile() + " 2>&1";
    // std::system returns a wait status; WEXITSTATUS takes the program's own exit code from it,
    // which the tests compare with 0.
    return WEXITSTATUS(std::system(cmd.c_str()));
  }
  // Reads the whole output file into one string; a missing file gives an empty string.
  std::string ToolOutput() const {
    std::ifstream in(OutFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text;
  }
  // The output file is removed before the base teardown. std::remove on a file that was never
  // written just fails, with no effect on the test.
  void TearDown() override {
    std::remove(OutFile().c_str());
    SpoolTest::TearDown();
  }
  // The pid suffix gives each test process its own output file.
  static std::string OutFile() { return "/tmp/kolv-spool-out-" + std::to_string(getpid()); }
};

// Checks the half-open range [data, data + size), so a pointer one past the end counts as outside.
// It is used to confirm that returned strings and the devmode are packed into the caller's buffer.
bool Inside(const void* p, const std::vector<BYTE>& buf) {
  auto* b = static_cast<const BYTE*>(p);
  return b >= buf.data() && b < buf.data() + buf.size();
}

// A limited journal keeps the newest calls only; none with a limit of 0.
TEST_F(SpoolerStore, JournalKeepsItsNewestEntriesWithinItsLimit) {
  // Clearing first and setting a limit of 3 means the five failed opens below overflow the journal
  // by exactly two entries.
  kolv::JournalClear();
  kolv::JournalSetLimit(3);
  for (int i = 0; i < 5; ++i) {
    std::u16string name = u"Missing" + kolv::Utf8ToUtf16(std::to_string(i));
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinterW(name.data(), &h, nullptr));
  }
  // Of Missing0 to Missing4, a limit of 3 keeps Missing2, Missing3 and Missing4, oldest first.
  const auto kept = kolv::JournalOf("OpenPrinterW");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().printer, u"Missing2");
  EXPECT_EQ(kept.back().printer, u"Missing4");
  kolv::JournalSetLimit(0);
  EXPECT_TRUE(kolv::Journal().empty());
  HANDLE h = nullptr;
  std::u16string name = u"Missing";
  EXPECT_FALSE(OpenPrinterW(name.data(), &h, nullptr));
  EXPECT_TRUE(kolv::Journal().empty());
  // A limit of SIZE_MAX lifts the cap again for the tests that run after this one in the same
  // process.
  kolv::JournalSetLimit(SIZE_MAX);
}

TEST_F(SpoolerStore, PrinterInfoCarriesItsStringsAndDevmodeInTheBuffer) {
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  // The buffer is sizeof(DEVMODEW) + 8 bytes, matching dmDriverExtra = 8, so the private bytes sit
  // directly after the public part.
  std::vector<BYTE> dm(sizeof(DEVMODEW) + 8, 0);
  auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
  devmode->dmSize = sizeof(DEVMODEW);
  devmode->dmDriverExtra = 8;
  devmode->dmYResolution = 203;
  dm[sizeof(DEVMODEW) + 4] = 0xCD;  // the driver's private part travels too
  std::u16string comment = u"front desk";
  PRINTER_INFO_2W set{};
  set.pComment = comment.data();
  set.pDevMode = devmode;
  // Only the comment and devmode are set; the other level-2 fields are null. The name "P" and port
  // "TEST1" still come back below, so null fields do not clear stored values.
  ASSERT_TRUE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&set), 0));

  DWORD need = 0;
  // A size query with no buffer fails with ERROR_INSUFFICIENT_BUFFER and writes the needed size.
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buf(need);
  // A buffer one byte short also fails, and need is written again with the full size.
  EXPECT_FALSE(GetPrinterW(h, 2, buf.data(), need - 1, &need));
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_TRUE(Inside(info->pPrinterName, buf) && Inside(info->pPortName, buf) && Inside(info->pDevMode, buf));
  EXPECT_EQ(std::u16string(info->pPrinterName), u"P");
  EXPECT_EQ(std::u16string(info->pPortName), u"TEST1");
  EXPECT_EQ(std::u16string(info->pComment), u"front desk");
  // The devmode copied into the buffer is placed on an 8-byte boundary, even though strings of any
  // length may come before it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info->pDevMode) % 8, 0u);
  // Comparing all of dm, including the 8 extra bytes, checks that 0xCD at offset sizeof(DEVMODEW)
  // + 4 round-trips.
  EXPECT_EQ(std::memcmp(info->pDevMode, dm.data(), dm.size()), 0);

  PRINTER_INFO_6 status{PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_BUSY};
  ASSERT_TRUE(SetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&status), 0));
  PRINTER_INFO_6 back{};
  // Level 6 holds only the status word, so a buffer the size of the struct is enough.
  ASSERT_TRUE(GetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&back), sizeof back, &need));
  EXPECT_EQ(back.dwStatus, PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_BUSY);
  ClosePrinter(h);
}

TEST_F(SpoolerStore, DriverInfoAndDirectory) {
  HANDLE h = Open(u"P");
  // Both levels are read through DRIVER_INFO_3W, since the leading fields of DRIVER_INFO_3W match
  // DRIVER_INFO_2W. The fields only level 3 has are checked only at level 3.
  for (DWORD level : {2u, 3u}) {
    DWORD need = 0;
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, level, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, level, buf.data(), need, &need));
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
    EXPECT_EQ(info->cVersion, 3u);
    EXPECT_EQ(std::u16string(info->pDataFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM4Z.INI");
    EXPECT_EQ(std::u16string(info->pConfigFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM4ZUI.DLL");
    if (level == 3) {
      EXPECT_EQ(info->pHelpFile, nullptr);
      EXPECT_EQ(info->pMonitorName, nullptr);
    }
  }
  WCHAR dir[MAX_PATH];
  DWORD need = 0;
  // sizeof dir is in bytes (MAX_PATH WCHARs times 2), which is what the cbBuf parameter expects.
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &need));
  EXPECT_EQ(std::u16string(dir), u"C:\\Windows\\System32\\spool\\drivers\\x64");
  ClosePrinter(h);
}

TEST_F(SpoolerStore, PrinterDataRoundTripsAndIsTheDriverDataKey) {
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  const DWORD number = 26808;
  const std::u16string text = u"KOLV-M4Z";
  const std::vector<BYTE> block = {1, 0, 2, 0xFF, 0, 9};
  // Each case is stored under the printer and then read back both through GetPrinterDataW and
  // straight from the registry.
  struct Case {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"PrinterDataSize", REG_DWORD, {reinterpret_cast<const BYTE*>(&number), reinterpret_cast<const BYTE*>(&number) + 4}},
      {u"Model", REG_SZ, {reinterpret_cast<const BYTE*>(text.c_str()), reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1)}},
      {u"PrinterData", REG_BINARY, block},
  };
  for (auto& c : cases) {
    ASSERT_EQ(SetPrinterDataW(h, c.name.data(), c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  for (auto& c : cases) {
    DWORD type = 0, need = 0;
    std::vector<BYTE> out(c.bytes.size());
    // A buffer one byte short: ERROR_MORE_DATA with the size.
    EXPECT_EQ(GetPrinterDataW(h, c.name.data(), &type, out.data(), static_cast<DWORD>(out.size() - 1), &need),
              static_cast<DWORD>(ERROR_MORE_DATA));
    // need reports the full size, for example 18 for Model and 6 for PrinterData.
    EXPECT_EQ(need, c.bytes.size());
    ASSERT_EQ(GetPrinterDataW(h, c.name.data(), &type, out.data(), static_cast<DWORD>(out.size()), &need),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(out, c.bytes);
    // The same value under the printer's PrinterDriverData key.
    HKEY key;
    // Opening the key read-only shows that the printer data is the same store the registry API
    // sees under the printer's name.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\control\\Print\\Printers\\P\\PrinterDriverData",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    std::vector<BYTE> reg(c.bytes.size());
    DWORD size = static_cast<DWORD>(reg.size());
    EXPECT_EQ(RegQueryValueExW(key, c.name.c_str(), nullptr, &type, reg.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(reg, c.bytes);
    RegCloseKey(key);
  }
  DWORD v = 0;
  // A value that was never stored reads as ERROR_FILE_NOT_FOUND, not as zero.
  EXPECT_EQ(GetDword(h, u"NotStored", &v), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::u16string gone = u"Model";
  EXPECT_EQ(DeletePrinterDataW(h, gone.data()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetDword(h, u"Model", &v), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);
}

TEST_F(SpoolerStore, PrinterDataWrittenByOneProcessIsReadByAnother) {
  // Tests that run the separate spool program are skipped when the build defines no path for it.
  if (std::string(KOLV_SPOOL_TOOL).empty()) GTEST_SKIP() << "no spool program in this build";
  // The other process writes first; this process must then see 4711 without reopening anything.
  ASSERT_EQ(RunTool("set-data P FromTool --dword 4711"), 0);
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  DWORD v = 0;
  EXPECT_EQ(GetDword(h, u"FromTool", &v), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(v, 4711u);
  ASSERT_EQ(SetDword(h, u"FromTest", 815), static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(h);
  // The other direction: a value written here is printed by the tool as the first line of its
  // output.
  ASSERT_EQ(RunTool("get-data P FromTest"), 0);
  const std::string out = ToolOutput();
  EXPECT_EQ(out.substr(0, out.find('\n')), "815") << out;
  // A missing value and an unknown printer both make the tool exit with a non-zero code.
  EXPECT_NE(RunTool("get-data P Missing"), 0);
  EXPECT_NE(RunTool("get-data Nobody X"), 0);
}

// Each read sees the newest record, however quickly another process rewrites
// it with a record of the same size.
TEST_F(SpoolerStore, EveryRewriteByAnotherProcessIsSeenAtTheNextRead) {
  if (std::string(KOLV_SPOOL_TOOL).empty()) GTEST_SKIP() << "no spool program in this build";
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  DWORD v = 0;
  ASSERT_EQ(SetDword(h, u"Turn", 100), static_cast<DWORD>(ERROR_SUCCESS));
  // Eight rounds, 101 to 108. Each round's first read expects the value this process wrote at the
  // end of the previous round (100 before the loop). Every write is a 4-byte dword, so the records
  // keep the same size.
  for (DWORD turn = 101; turn < 109; ++turn) {
    ASSERT_EQ(GetDword(h, u"Turn", &v), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(v, turn - 1);
    ASSERT_EQ(RunTool("set-data P Turn --dword " + std::to_string(turn)), 0);
    ASSERT_EQ(GetDword(h, u"Turn", &v), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(v, turn);
    // And this process's own write, right after the other's.
    ASSERT_EQ(SetDword(h, u"Turn", turn), static_cast<DWORD>(ERROR_SUCCESS));
  }
  ClosePrinter(h);
}

// Where the root's shared write counters cannot be had (here a folder stands
// in their file's place), the file's stamp alone still shows every rewrite.
TEST_F(SpoolerStore, RewritesAreSeenWithoutTheSharedCounters) {
  if (std::string(KOLV_SPOOL_TOOL).empty()) GTEST_SKIP() << "no spool program in this build";
  // Back puts root_ back when the test leaves, including an early return from a failed ASSERT.
  struct Back {
    std::string& root;
    std::string old;
    ~Back() { root = old; }
  } back{root_, root_};
  // The new root is nested inside the fixture's root.
  root_ += "/uncounted";
  std::filesystem::create_directories(root_ + "/kolv-generation");
  // The driver folder tree is created under the new root before the printer is added there.
  std::filesystem::create_directories(root_ + "/C/Windows/System32/spool/drivers/x64/3");
  // The process switches to the new root; the tool is given the same root_ through --root.
  ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  AddTestPrinter(u"P", u"TEST1");
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  DWORD v = 0;
  for (DWORD turn = 1; turn < 4; ++turn) {
    // Nothing is stored under Turn before the first round, so only that read is not found.
    ASSERT_EQ(GetDword(h, u"Turn", &v), turn == 1 ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : DWORD{ERROR_SUCCESS});
    ASSERT_EQ(RunTool("set-data P Turn --dword " + std::to_string(turn)), 0) << ToolOutput();
    ASSERT_EQ(GetDword(h, u"Turn", &v), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(v, turn);
  }
  ClosePrinter(h);
}

// The job count of the printer's info follows the jobs another process adds
// and removes, at the next read.
TEST_F(SpoolerStore, JobsOfAnotherProcessAreCountedAtTheNextRead) {
  if (std::string(KOLV_SPOOL_TOOL).empty()) GTEST_SKIP() << "no spool program in this build";
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  // Pausing the printer keeps the submitted jobs queued, so the count only changes when jobs are
  // added or cancelled.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));  // the jobs stay queued
  // Reads level 2 into an 8 KB buffer and returns cJobs. A failed read is reported with its error
  // code.
  auto count = [&] {
    std::vector<BYTE> buf(8192);
    DWORD need = 0;
    EXPECT_TRUE(GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) << GetLastError();
    return reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->cJobs;
  };
  const std::string job = root_ + "/job.bin";
  { std::ofstream(job) << "receipt"; }
  EXPECT_EQ(count(), 0u);
  ASSERT_EQ(RunTool("print P " + job), 0) << ToolOutput();
  std::string first;  // the job id, the line of digits among what the command said
  std::istringstream said(ToolOutput());
  // The last line made only of digits wins; empty lines are skipped.
  for (std::string line; std::getline(said, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) first = line;
  ASSERT_FALSE(first.empty()) << ToolOutput();
  EXPECT_EQ(count(), 1u);
  ASSERT_EQ(RunTool("print P " + job), 0) << ToolOutput();
  EXPECT_EQ(count(), 2u);
  // Cancelling the first job leaves only the second, so the count drops from 2 to 1.
  ASSERT_EQ(RunTool("cancel P " + first), 0) << ToolOutput();
  EXPECT_EQ(count(), 1u);
  ClosePrinter(h);
  RunTool("service stop");  // print started one for this root
}

TEST_F(SpoolerStore, DamagedStoreFileIsReportedAndTouchesNoOtherPrinter) {
  AddTestPrinter(u"Q", u"TEST2");
  HANDLE p = Open(u"P", PRINTER_ALL_ACCESS), q = Open(u"Q", PRINTER_ALL_ACCESS);
  ASSERT_EQ(SetDword(p, u"V", 1), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetDword(q, u"V", 2), static_cast<DWORD>(ERROR_SUCCESS));
  // The path of P's own store file; Q has a separate file that is left untouched.
  const std::string file = kolv::spool::PrinterFile(u"P");
  // Cutting the file to half its length damages P's record.
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);

  DWORD v = 0;
  // Reads, writes and a fresh open of P all report ERROR_FILE_CORRUPT instead of failing some
  // other way.
  EXPECT_EQ(GetDword(p, u"V", &v), static_cast<DWORD>(ERROR_FILE_CORRUPT));
  EXPECT_EQ(SetDword(p, u"V", 3), static_cast<DWORD>(ERROR_FILE_CORRUPT));
  HANDLE again = nullptr;
  std::u16string name = u"P";
  EXPECT_FALSE(OpenPrinterW(name.data(), &again, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
  EXPECT_EQ(GetDword(q, u"V", &v), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(v, 2u);
  bool reported = false;
  // StoredPrinters lists the damaged entry together with its file path.
  for (const auto& s : kolv::StoredPrinters()) reported = reported || (s.damaged && s.file == file);
  EXPECT_TRUE(reported);
  EXPECT_EQ(std::filesystem::file_size(file) > 0, true);  // left as it was for repair
  ClosePrinter(p);
  ClosePrinter(q);
}

TEST_F(SpoolerStore, AccessRightsFollowTheCurrentUser) {
  struct Case {
    UserKind user;
    bool admin;
  } cases[] = {{UserKind::Admin, true}, {UserKind::AdminFiltered, false}, {UserKind::User, false}};
  for (const auto& c : cases) {
    kolv::SetCurrentUser(c.user);
    SCOPED_TRACE(static_cast<int>(c.user));
    std::u16string name = u"P", xcv = u",XcvPort TEST1";
    for (ACCESS_MASK access : {static_cast<ACCESS_MASK>(PRINTER_ACCESS_USE), static_cast<ACCESS_MASK>(PRINTER_ACCESS_ADMINISTER),
                               static_cast<ACCESS_MASK>(PRINTER_ALL_ACCESS)}) {
      PRINTER_DEFAULTSW d{nullptr, nullptr, access};
      HANDLE h = nullptr;
      // Use access is always granted; administer and all access only for admin. Each case is
      // worked through for all three users.
      const bool expect = access == PRINTER_ACCESS_USE || c.admin;
      EXPECT_EQ(OpenPrinterW(name.data(), &h, &d) != FALSE, expect) << access;
      if (!expect) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      }
      if (h) ClosePrinter(h);
    }
    // The xcv port name needs server administer access, so it opens only for admin.
    PRINTER_DEFAULTSW server{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE hx = nullptr;
    EXPECT_EQ(OpenPrinterW(xcv.data(), &hx, &server) != FALSE, c.admin);
    if (hx) ClosePrinter(hx);
    // A handle for use only can read but not write printer data or settings.
    HANDLE h = Open(u"P");
    DWORD v = 0;
    EXPECT_EQ(SetDword(h, u"V", 1), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The denied write stored nothing, so V still reads as not found.
    EXPECT_EQ(GetDword(h, u"V", &v), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    PRINTER_INFO_6 status{0};
    EXPECT_FALSE(SetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&status), 0));
    ClosePrinter(h);
  }
}

TEST_F(SpoolerStore, RevertToPrinterSelfLiftsTheUsersLimitsAndImpersonationRestoresThem) {
  kolv::SetCurrentUser(UserKind::User);
  std::u16string name = u"P";
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(name.data(), &h, &admin));
  // The returned token is what ImpersonatePrinterClient needs later to bring the user's limits
  // back.
  HANDLE token = RevertToPrinterSelf();
  ASSERT_NE(token, nullptr);
  // While reverted, even a plain user gets an administer handle and can write data.
  ASSERT_TRUE(OpenPrinterW(name.data(), &h, &admin));
  EXPECT_EQ(SetDword(h, u"ReturnValue", 7), static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(h);
  ASSERT_TRUE(ImpersonatePrinterClient(token));
  h = nullptr;
  EXPECT_FALSE(OpenPrinterW(name.data(), &h, &admin));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(SpoolerStore, FormsAreSharedAndOnlyAdministratorsChangeThem) {
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  // Each call does a size query, then the real read, and returns name and flag pairs in
  // enumeration order.
  auto names = [&] {
    DWORD need = 0, count = 0;
    EXPECT_FALSE(EnumFormsW(h, 1, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(need);
    EXPECT_TRUE(EnumFormsW(h, 1, buf.data(), need, &need, &count));
    std::vector<std::pair<std::u16string, DWORD>> out;
    auto* forms = reinterpret_cast<FORM_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) out.emplace_back(forms[i].pName, forms[i].Flags);
    return out;
  };
  // The number of built-in forms; later counts are measured against it.
  const size_t builtins = names().size();
  std::u16string roll = u"Roll 80";
  // Sizes are in thousandths of a millimetre: 80000 by 297000 is an 80 mm by 297 mm form, with the
  // imageable area covering all of it.
  FORM_INFO_1W form{FORM_USER, roll.data(), {80000, 297000}, {0, 0, 80000, 297000}};
  ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form)));
  // Adding the same name a second time fails with ERROR_FILE_EXISTS.
  EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  auto all = names();
  ASSERT_EQ(all.size(), builtins + 1);
  // A user form is listed after the built-ins.
  EXPECT_EQ(all.back().first, u"Roll 80");
  EXPECT_EQ(all.back().second, FORM_USER);
  HANDLE user = Open(u"P");
  EXPECT_FALSE(DeleteFormW(user, roll.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(user);
  EXPECT_TRUE(DeleteFormW(h, roll.data()));
  // A second delete fails because the form is already gone.
  EXPECT_FALSE(DeleteFormW(h, roll.data()));
  EXPECT_EQ(names().size(), builtins);
  ClosePrinter(h);
}

TEST_F(SpoolerStore, JobListPositionsStatusAndOwnership) {
  // Open documents are spooling, so they stay in the list.
  std::vector<BYTE> dm(sizeof(DEVMODEW), 0);
  reinterpret_cast<DEVMODEW*>(dm.data())->dmSize = sizeof(DEVMODEW);
  reinterpret_cast<DEVMODEW*>(dm.data())->dmYResolution = 72;
  HANDLE h[3];
  DWORD ids[3];
  for (int i = 0; i < 3; ++i) {
    std::u16string n = u"P";
    // Each handle carries a devmode with dmYResolution 72, which the job's level-2 info should
    // report later.
    PRINTER_DEFAULTSW d{nullptr, reinterpret_cast<DEVMODEW*>(dm.data()), PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(n.data(), &h[i], &d));
    std::u16string doc = u"doc" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    DOC_INFO_1W di{doc.data(), nullptr, nullptr};
    // The three documents are named doc0, doc1 and doc2. StartDocPrinterW returns the job id, and
    // 0 means failure.
    ids[i] = StartDocPrinterW(h[i], 1, reinterpret_cast<LPBYTE>(&di));
    ASSERT_NE(ids[i], 0u);
  }
  auto order = [&] {
    DWORD need = 0, count = 0;
    // Lists up to 10 jobs at level 1, starting at job 0. The return of this size query is ignored;
    // only need is used.
    EnumJobsW(h[0], 0, 10, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need);
    EXPECT_TRUE(EnumJobsW(h[0], 0, 10, 1, buf.data(), need, &need, &count));
    std::vector<DWORD> out;
    auto* jobs = reinterpret_cast<JOB_INFO_1W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      // Positions are 1-based and consecutive in list order.
      EXPECT_EQ(jobs[i].Position, i + 1);
      out.push_back(jobs[i].JobId);
    }
    return out;
  };
  EXPECT_EQ(order(), (std::vector<DWORD>{ids[0], ids[1], ids[2]}));

  // Move the last job to the front and give it a status text and bits: the
  // spooler's own bits (spooling, printed) stay as the spooler has them.
  DWORD need = 0;
  std::vector<BYTE> buf(4096);
  ASSERT_TRUE(GetJobW(h[2], ids[2], 1, buf.data(), static_cast<DWORD>(buf.size()), &need));
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  std::u16string text = u"Out of Paper";
  info->pStatus = text.data();
  // PAPEROUT is kept as set, but PRINTED belongs to the spooler and is dropped. The job still
  // shows SPOOLING, as checked below.
  info->Status = JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTED;
  // Position 1 moves job 2 to the front and shifts the others back, giving ids[2], ids[0], ids[1].
  info->Position = 1;
  ASSERT_TRUE(SetJobW(h[2], ids[2], 1, buf.data(), 0));
  EXPECT_EQ(order(), (std::vector<DWORD>{ids[2], ids[0], ids[1]}));
  ASSERT_TRUE(GetJobW(h[2], ids[2], 2, buf.data(), static_cast<DWORD>(buf.size()), &need));
  auto* info2 = reinterpret_cast<JOB_INFO_2W*>(buf.data());
  EXPECT_EQ(info2->Status, JOB_STATUS_PAPEROUT | JOB_STATUS_SPOOLING);
  EXPECT_EQ(std::u16string(info2->pStatus), u"Out of Paper");
  ASSERT_NE(info2->pDevMode, nullptr);
  EXPECT_EQ(info2->pDevMode->dmYResolution, 72);
  EXPECT_FALSE(GetJobW(h[2], ids[2], 2, buf.data(), need - 1, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Command 99 is not a known job control, so the call is refused.
  EXPECT_FALSE(SetJobW(h[0], ids[0], 0, nullptr, 99));

  // Another user may not control an administrator's job.
  kolv::SetCurrentUser(UserKind::User);
  HANDLE other = Open(u"P");
  EXPECT_FALSE(SetJobW(other, ids[0], 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(other);
  // Switching back to admin lets the abort calls below act on the jobs this admin owns.
  kolv::SetCurrentUser(UserKind::Admin);
  // Aborting through each handle removes that handle's job, so the list ends empty.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(AbortPrinter(h[i]));
  EXPECT_TRUE(order().empty());
  for (int i = 0; i < 3; ++i) ClosePrinter(h[i]);
}

TEST_F(SpoolerStore, EventLogKeepsEveryEntry) {
  HANDLE log = RegisterEventSourceW(nullptr, u"WindowsPrinterDriver");
  ASSERT_NE(log, nullptr);
  // A warning with no strings and no data.
  EXPECT_TRUE(ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 0x80040002u, nullptr, 0, 0, nullptr, nullptr));
  LPCWSTR strings[] = {u"paper"};
  BYTE data[] = {1, 2};
  // A success entry with category 3, one string and two bytes of data.
  EXPECT_TRUE(ReportEventW(log, EVENTLOG_SUCCESS, 3, 0x00040001u, nullptr, 1, 2, strings, data));
  EXPECT_TRUE(DeregisterEventSource(log));
  // After DeregisterEventSource the handle is refused.
  EXPECT_FALSE(ReportEventW(log, EVENTLOG_SUCCESS, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  // An empty source name gets no handle.
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  const auto records = kolv::EventLogRecords();
  // Only the two successful reports were recorded; the failed calls added no entries.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, u"WindowsPrinterDriver");
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].eventId, 0x80040002u);
  EXPECT_EQ(records[1].category, 3);
  EXPECT_EQ(records[1].strings, std::vector<std::u16string>{u"paper"});
  EXPECT_EQ(records[1].data, (std::vector<BYTE>{1, 2}));
}

}  // namespace
