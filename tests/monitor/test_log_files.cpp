// The monitor's log files with its objects linked in: file names by port and
// printer, the line format read back by a reader written from the format
// alone, levels by mask, the day header, rotation at the size limit and the
// pruning of older files, and what a hostile name or a failing disk does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kclock.h"
#include "kfault.h"
#include "kroot.h"
#include "kutf.h"
#include "monitor.h"

namespace {

namespace fs = std::filesystem;

// A log file as a reader of the format sees it: day headers and lines.
struct LogLine {
  // Level name as written between '[' and ':', e.g. "INF" or "STS".
  std::string tag;
  // The four hex digits after the colon, read base 16; the tests compare it with the whole WORD
  // given to WriteLogLine, e.g. LOG_STS | 7.
  unsigned code = 0;
  // Rest of the line after ']', without the newline that getline strips.
  std::string text;
};
struct LogRead {
  std::vector<std::string> headerDates;  // "YYYY/MM/DD", in file order
  std::vector<LogLine> lines;
  std::vector<std::string> order;  // "H" for a header, "L" for a line
  // Cleared by any line that matches neither pattern, by a header with no empty line just before
  // it, or by a file whose last byte is not a newline.
  bool wellFormed = true;
};

// Walks the file line by line against the header and line patterns. Empty lines add nothing to
// order but arm the blank flag for the next header. Since blank starts false, a header on the very
// first line counts as malformed, so a well-formed file opens with an empty line. A missing file
// reads as empty and well formed.
LogRead ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string all = s.str();
  static const std::regex header(R"(\[LM\] Version : 3\.23\.1\.0 Date : (\d{4}/\d{2}/\d{2}))");
  static const std::regex line(R"((\d{2}):(\d{2}):(\d{2})\.(\d{3})\t\[(FATAL|ERR|WAR|INF|TRACE|DATA|STS):([0-9a-f]{4})\](.*))");
  LogRead r;
  std::istringstream lines(all);
  std::string l;
  bool blank = false;
  while (std::getline(lines, l)) {
    std::smatch m;
    if (l.empty()) {
      blank = true;
      continue;
    }
    if (std::regex_match(l, m, header)) {
      r.wellFormed = r.wellFormed && blank;  // a header follows an empty line
      r.headerDates.push_back(m[1]);
      r.order.push_back("H");
    } else if (std::regex_match(l, m, line)) {
      // Tag, code and text come from groups 5 to 7; the time groups 1 to 4 are only matched, not
      // kept.
      r.lines.push_back({m[5], static_cast<unsigned>(std::stoul(m[6], nullptr, 16)), m[7]});
      r.order.push_back("L");
    } else {
      r.wellFormed = false;
    }
    blank = false;
  }
  if (!all.empty() && all.back() != '\n') r.wellFormed = false;
  return r;
}

// Paths relative to dir through every subfolder, so a folder made anywhere under the root shows up
// too.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// Bare file names of dir's top level only.
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // MonitorProcessAttach runs once per test process, not once per test; the static flag makes
    // later SetUps skip it.
    static bool attached = false;
    if (!attached) {
      lmon::MonitorProcessAttach(nullptr);
      attached = true;
    }
    char pattern[] = "/tmp/kolv-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // canonical turns the new folder into its real path before it becomes the root.
    root_ = fs::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    fs::create_directories(root_ + "/C/logs");
    dir_ = root_ + "/C/logs/";
    // Each test starts on COM port "COM1:" of printer "Receipt", with mask 0x3F and file limit 3.
    SetPort(PORT_KIND_COM, u"COM1:", u"Receipt");
  }
  void TearDown() override {
    // The log file is closed before the folder is removed, and fault and clock overrides are
    // undone so the next test starts on real ones.
    lmon::CloseLogFile(&port_);
    kolv::FaultClearAll();
    kolv::ClockSetReal();
    fs::remove_all(root_);
  }
  void SetPort(LONG kind, std::u16string portName, std::u16string printerName, DWORD mask = 0x3F, DWORD limit = 3) {
    // The previous port's file is closed first, because port_ is wiped just below and an open
    // handle in it would be lost.
    lmon::CloseLogFile(&port_);
    // The names live in members because port_ keeps only pointers into them; they must outlive
    // port_ and stay unchanged while it is in use.
    portName_ = std::move(portName);
    printerName_ = std::move(printerName);
    port_ = {};
    port_.signature = INIPORT_SIGNATURE;
    port_.portName = portName_.data();
    port_.printerName = printerName_.data();
    port_.portKind = kind;
    port_.logMask = mask;
    port_.logFileLimit = limit;
    // 292 is the capacity given for logDirectory; "C:\logs\" lands in dir_ under the root, as the
    // checks on dir_ show.
    kolv::WStrCopy(port_.logDirectory, 292, u"C:\\logs\\");
    // Fills log.names for each set from the fields above, so it must run last; Name and Current
    // read them.
    lmon::MakeLogNames(&port_);
  }
  // A set's base name, without ".log".
  std::string Name(int set = lmon::LOG_SET_LMON) { return kolv::Utf16ToUtf8(port_.log.names[set]); }
  std::string Current() { return dir_ + Name() + ".log"; }
  // WriteLogLine's result: 1 when the line was taken, even if a failing write or the mask dropped
  // it, and 0 when the folder cannot be used, as the tests below expect.
  int Line(WORD code, const std::u16string& text) { return lmon::WriteLogLine(&port_, code, text.c_str()); }

  std::string root_, dir_;
  std::u16string portName_, printerName_;
  lmon::IniPort port_{};
};

TEST_F(LogFiles, NamesByPortKindWithUnsafeCharactersReplaced) {
  const struct {
    LONG kind;
    std::u16string port, printer;
    std::string base;
  } cases[] = {
      {PORT_KIND_COM, u"COM1:", u"Receipt", "COM1_Receipt"},
      {PORT_KIND_COM, u"COM1", u"Receipt", "_Receipt"},
      {PORT_KIND_LAN, u"IP_127.0.0.5,1", u"Receipt", "IP_127_0_0_5_Receipt"},
      {PORT_KIND_LAN, u"IP_192.168.0.5", u"R", "_R"},
      {PORT_KIND_OTHER, u"FILE:", u"R", "FILE__R"},
      {PORT_KIND_USB, u"USB001", u"Kassa 1", "USB001_Kassa 1"},
      {PORT_KIND_OTHER, u"FILE:C:\\..\\..\\x.prn", u"a/../b\\c", "FILE_C__.._.._x.prn_a_.._b_c"},
      {PORT_KIND_OTHER, u"LPT1", u"q*?\"<>|\t\x7f\u00e9", "LPT1_q________\xc3\xa9"},
  };
  // Snapshot first, so that only the files this test adds are judged.
  const std::set<std::string> before = Listing(root_);
  for (const auto& c : cases) {
    SetPort(c.kind, c.port, c.printer);
    const char* sets[] = {"_lmon", "_GI", "_UI", "_GIUI"};
    // The suffixes follow the set indices: LMON first, then GI, UI and GIUI.
    for (int s = 0; s < lmon::LOG_SET_COUNT; ++s) EXPECT_EQ(Name(s), c.base + sets[s]);
    ASSERT_EQ(Line(LOG_INF | 1, u"x\n"), 1);
    EXPECT_TRUE(fs::exists(dir_ + c.base + "_lmon.log")) << c.base;
  }
  // Every file landed in the log folder and nowhere else.
  std::set<std::string> added;
  for (const auto& n : Listing(root_)) {
    if (!before.count(n)) added.insert(n);
  }
  for (const auto& n : added) EXPECT_EQ(n.rfind("C/logs/", 0), 0u) << n;
  // One new entry per case: no two cases shared a file and none made a subfolder, so the
  // separators and ".." in these names stayed inside the folder.
  EXPECT_EQ(added.size(), std::size(cases));
}

TEST_F(LogFiles, LinesReadBackWithLevelsByMask) {
  // 0x8001 carries none of the tags the reader knows; every case expects it to add no line, yet
  // Line still returns 1 for it.
  const WORD codes[] = {LOG_FATAL | 1, LOG_ERR | 2, LOG_WAR | 3, LOG_INF | 4, LOG_TRACE | 5, LOG_DATA | 6, LOG_STS | 7,
                        0x8001};
  // Expected tags per mask, in write order; e.g. 0x14 keeps WAR and TRACE, and STS appears for
  // every mask except 0.
  const struct {
    DWORD mask;
    std::vector<std::string> tags;
  } cases[] = {
      {0x00, {}},
      {0x01, {"FATAL", "STS"}},
      {0x20, {"DATA", "STS"}},
      {0x14, {"WAR", "TRACE", "STS"}},
      {0x3F, {"FATAL", "ERR", "WAR", "INF", "TRACE", "DATA", "STS"}},
  };
  for (const auto& c : cases) {
    // The mask in the port name gives each case its own file, e.g. "USB0020" for 0x14.
    SetPort(PORT_KIND_USB, u"USB00" + kolv::Utf8ToUtf16(std::to_string(c.mask)), u"P", c.mask);
    for (WORD code : codes) EXPECT_EQ(Line(code, u"m\u00e9\u4e2d\n"), 1);
    const LogRead r = ReadLog(Current());
    std::vector<std::string> tags;
    for (const auto& l : r.lines) {
      tags.push_back(l.tag);
      // The text goes in as UTF-16 and must come back as UTF-8 bytes.
      EXPECT_EQ(l.text, "m\xc3\xa9\xe4\xb8\xad");  // UTF-8
    }
    EXPECT_EQ(tags, c.tags) << c.mask;
    EXPECT_TRUE(r.wellFormed);
    if (!c.tags.empty()) {
      // STS is written last, so whenever a line is kept the final one is STS with its full code.
      EXPECT_EQ(r.lines.back().code, unsigned{LOG_STS | 7});
    }
  }
}

TEST_F(LogFiles, DayHeaderBeforeTheFirstLineOfEachDay) {
  // On the stepped clock time moves only with ClockStep, so both first lines fall at 23:59:59 of
  // one day.
  kolv::ClockSetStepped();
  SYSTEMTIME t{2026, 3, 0, 4, 23, 59, 59, 0};
  ASSERT_TRUE(kolv::ClockSetSystemTime(t));
  SYSTEMTIME local{};
  // Header dates are local, so the expected first date is taken from the local time at the set
  // moment, which may differ from the date set.
  GetLocalTime(&local);
  Line(LOG_INF | 1, u"one\n");
  Line(LOG_INF | 2, u"two\n");
  kolv::ClockStep(24 * 3600 * 1000);  // the next day
  Line(LOG_INF | 3, u"three\n");
  const LogRead r = ReadLog(Current());
  EXPECT_TRUE(r.wellFormed);
  EXPECT_EQ(r.order, (std::vector<std::string>{"H", "L", "L", "H", "L"}));
  ASSERT_EQ(r.headerDates.size(), 2u);
  char first[32];
  std::snprintf(first, sizeof first, "%04u/%02u/%02u", local.wYear, local.wMonth, local.wDay);
  EXPECT_EQ(r.headerDates[0], first);
  // A full day later the local date must differ whatever the time zone; its exact value is not
  // checked.
  EXPECT_NE(r.headerDates[1], r.headerDates[0]);
}

// A current file one line short of the limit, and older files of the set.
struct RotationCase {
  DWORD limit;
  std::vector<std::string> older;  // suffixes, each file holding its suffix
  // Traced: limit 3 with _1 and _2 drops the old _1, moves _2's content to _1 and the full file to
  // _2; a time-stamped file goes before any numbered one; limit 1 keeps the full file as _0,
  // replacing an old _0.
  std::map<std::string, std::string> after;  // suffix -> content ("FULL": the full file)
};

TEST_F(LogFiles, RotationAtTheLimitKeepsTheNewestFiles) {
  const RotationCase cases[] = {
      {1, {}, {{"_0", "FULL"}}},
      {1, {"_0"}, {{"_0", "FULL"}}},
      {2, {}, {{"_1", "FULL"}}},
      {3, {"_1", "_2"}, {{"_1", "_2"}, {"_2", "FULL"}}},
      {3, {"20250101120000", "_1"}, {{"_1", "_1"}, {"_2", "FULL"}}},
      {5, {"_1"}, {{"_1", "_1"}, {"_2", "FULL"}}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SetPort(PORT_KIND_USB, u"USB10" + kolv::Utf8ToUtf16(std::to_string(i++)), u"P", 0x3F, c.limit);
    // Ten bytes short of LOG_FILE_LIMIT, so the one line written next crosses the limit and
    // rotates the file.
    const std::string full(LOG_FILE_LIMIT - 10, 'x');
    Put(Current(), full);
    for (const auto& s : c.older) Put(dir_ + Name() + s + ".log", s);
    ASSERT_EQ(Line(LOG_INF | 1, u"after the rotation\n"), 1);
    lmon::CloseLogFile(&port_);
    std::map<std::string, std::string> got;
    for (const auto& f : Files(dir_)) {
      // Ports USB100 to USB105 keep the cases apart in the shared folder; the current file is
      // checked separately below.
      if (f.rfind(Name(), 0) != 0 || f == Name() + ".log") continue;
      // The suffix is what lies between the base name and ".log", e.g. "_2".
      const std::string suffix = f.substr(Name().size(), f.size() - Name().size() - 4);
      const std::string text = Content(dir_ + f);
      got[suffix] = text == full ? "FULL" : text;
    }
    EXPECT_EQ(got, c.after) << "limit " << c.limit;
    const LogRead r = ReadLog(Current());
    EXPECT_EQ(r.order, (std::vector<std::string>{"H", "L"}));  // truncated, with a fresh day header
  }
}

TEST_F(LogFiles, PruningCountsOnlyTheSetsOwnFiles) {
  SetPort(PORT_KIND_COM, u"COM1:", u"R", 0x3F, 3);
  const std::string lmon = dir_ + "COM1_R_lmon";
  // Seven files: two time-stamped, three numbered with an underscore, "7" without one, and ""
  // which is the current file itself.
  for (const char* s : {"20250101120000", "20240101120000", "_1", "_2", "_5", "7", ""}) Put(lmon + s + ".log", s);
  // Files that the set's pattern finds but that belong to others.
  const std::vector<std::string> foreign = {"COM1_R_lmonX.log", "COM1_R_lmon_old.log", "COM1_R_lmon_2.log.bak",
                                            "COM1_R_lmon_2.txt.log", "COM1_R_GIUI.log", "COM1_R_GIUIx_lmon.log"};
  for (const auto& f : foreign) Put(dir_ + f, f);
  Put(dir_ + "COM1_R_GI_3.log", "gi3");
  Put(dir_ + "COM1_R_GIUI_1.log", "combined");

  // Six: each older file of the set, none of the foreign ones and not the current file.
  EXPECT_EQ(lmon::ScanLogSet(&port_, nullptr, port_.log.names[lmon::LOG_SET_LMON]), 6);
  // Limit 3 keeps two older files, so four go; the survivors are renumbered from _1, the newest
  // last.
  EXPECT_EQ(lmon::PruneLogSet(&port_, port_.log.names[lmon::LOG_SET_LMON]), 1);
  // Six older files, two kept: the newest (_5, then 7 renamed) become _1, _2.
  EXPECT_EQ(Content(lmon + "_1.log"), "_5");
  EXPECT_EQ(Content(lmon + "_2.log"), "7");
  // The current file is left as it was.
  EXPECT_EQ(Content(lmon + ".log"), "");
  EXPECT_EQ(lmon::ScanLogSet(&port_, nullptr, port_.log.names[lmon::LOG_SET_LMON]), 2);

  // The graphics set sees only its numbered file, not the combined logs.
  EXPECT_EQ(lmon::ScanLogSet(&port_, nullptr, port_.log.names[lmon::LOG_SET_GI]), 1);
  // With no file of the UI set at all, the scan reports LOG_SCAN_NONE rather than a count.
  EXPECT_EQ(lmon::ScanLogSet(&port_, nullptr, port_.log.names[lmon::LOG_SET_UI]), LOG_SCAN_NONE);
  // Removes the GIUI set's plain and numbered files but leaves COM1_R_GIUIx_lmon.log.
  lmon::DeleteCombinedLogs(&port_);
  EXPECT_FALSE(fs::exists(dir_ + "COM1_R_GIUI_1.log"));
  EXPECT_FALSE(fs::exists(dir_ + "COM1_R_GIUI.log"));
  for (const auto& f : foreign) {
    if (f != "COM1_R_GIUI.log") {
      EXPECT_EQ(Content(dir_ + f), f) << f;
    }
  }
  EXPECT_EQ(Content(dir_ + "COM1_R_GI_3.log"), "gi3");
}

TEST_F(LogFiles, TimestampsOrderOlderThanNumbers) {
  SYSTEMTIME t{};
  // Fourteen digits read as year, month, day, hour, minute and second; the day of week stays 0.
  lmon::ParseTimestamp(u"20251231235958", &t);
  EXPECT_EQ(t.wYear, 2025);
  EXPECT_EQ(t.wMonth, 12);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wHour, 23);
  EXPECT_EQ(t.wMinute, 59);
  EXPECT_EQ(t.wSecond, 58);
  EXPECT_EQ(t.wDayOfWeek, 0);
  // Delete one of three: the earlier of the two time stamps goes first, then the later, then _1.
  SetPort(PORT_KIND_USB, u"USB001", u"P", 0x3F, 3);
  const std::string base = dir_ + Name();
  for (const char* s : {"_1", "20251231235958", "20251231235959"}) Put(base + s + ".log", s);
  lmon::LogFileEntry entries[LOG_SCAN_MAX] = {};
  const int n = lmon::ScanLogSet(&port_, entries, port_.log.names[lmon::LOG_SET_LMON]);
  ASSERT_EQ(n, 3);
  // Removing one of three: the earlier stamp goes, and the rest are renumbered oldest first, so
  // the later stamp becomes _1 and the old _1 becomes _2.
  EXPECT_EQ(lmon::PruneOldest(&port_, n, 1, entries, port_.log.names[lmon::LOG_SET_LMON]), 1);
  EXPECT_EQ(Content(base + "_1.log"), "20251231235959");
  EXPECT_EQ(Content(base + "_2.log"), "_1");
  EXPECT_FALSE(fs::exists(base + "20251231235958.log"));
}

TEST_F(LogFiles, AFailingDiskOrFolderDropsLinesWithoutHarm) {
  // A full disk: the line is dropped, the next one is written whole.
  {
    // Writes fail while the scope lives; the line is still accepted but none of it reaches the
    // file.
    kolv::FaultScope full(kolv::kFaultWriteFile, 0, -1);
    EXPECT_EQ(Line(LOG_INF | 1, u"lost\n"), 1);
  }
  EXPECT_EQ(Line(LOG_INF | 2, u"kept\n"), 1);
  LogRead r = ReadLog(Current());
  // The dropped line left no partial bytes, so the file still parses with only the later line.
  EXPECT_TRUE(r.wellFormed);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].text, "kept");

  // A folder that is a file, one that is missing, or none at all: nothing
  // is written, and nothing lands beside them.
  Put(root_ + "/C/afile", "not a folder");
  const std::set<std::string> before = Listing(root_);
  // A file where a folder should be, a missing folder, and an empty path.
  for (const char16_t* folder : {u"C:\\afile\\", u"C:\\missing\\", u""}) {
    SetPort(PORT_KIND_USB, u"USB002", u"P");
    // Written after SetPort has built the names, so only the folder changes.
    kolv::WStrCopy(port_.logDirectory, 292, folder);
    EXPECT_EQ(Line(LOG_INF | 3, u"x\n"), 0);
    EXPECT_EQ(Line(LOG_INF | 4, u"x\n"), 0);  // tried again, still nothing
    // Rotation and pruning return 0 as well.
    EXPECT_EQ(lmon::RotateFullLog(&port_), 0);
    EXPECT_EQ(lmon::PruneLogSet(&port_, port_.log.names[lmon::LOG_SET_LMON]), 0);
  }
  // Nothing was created under the root, not even the missing folder.
  EXPECT_EQ(Listing(root_), before);
}

}  // namespace
