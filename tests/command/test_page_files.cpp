// Copies, collation and held pages: which pages the printer receives, in
// which order, with which position on the sheet, and that nothing of a job
// stays in the temporary folder, whatever fails on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "cmnd_fixture.h"
#include "kfault.h"
#include "ksecurity.h"

namespace {

namespace fs = std::filesystem;
using namespace cmndtest;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

struct Shape {
  int pages;
  int copies;
  bool collated;
  bool keep;
  int mode;
  bool logos;  // an NV logo for every position, so that positions show
};

std::string Describe(const Shape& s) {
  return std::to_string(s.pages) + " pages, " + std::to_string(s.copies) + " copies" +
         (s.collated ? ", collated" : "") + (s.keep ? ", keep pages" : "") + ", paper mode " +
         std::to_string(s.mode) + (s.logos ? ", logos" : "");
}

// One printed page as the printer saw it: the page (by its page-start user
// string), its position (by the logo printed: F first, M middle, L last; the
// page-end logo must agree) and "b" for the back of a sheet.
std::vector<std::string> Printed(const std::vector<sim::CommandEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "ESC J" && e.params.size() == 1 && e.params[0] > 100 && e.params[0] <= 110) {
      out.push_back(std::to_string(e.params[0] - 100));
    } else if (out.empty()) {
      continue;
    } else if (e.name == "GS ( L" && e.params.size() == 5) {
      const char position = static_cast<char>(e.params[1]);
      if (e.params[2] == '0') {
        out.back() += position;
      } else if (out.back().back() != position) {
        out.back() += "!";  // the page ended with another position than it began
      }
    } else if (e.name == "US 61" && e.params[0] == 1) {
      out.back() += "b";
    }
  }
  // The side is named last, whichever command came first.
  for (auto& text : out) {
    const size_t b = text.find('b');
    if (b != std::string::npos) text = text.erase(b, 1) + "b";
  }
  return out;
}

// What the printer must receive, written from the rules for page files: the
// live path, the replay as each page (or each sheet) ends, and the replay of
// copies and held pages at the end of the job.
std::vector<std::string> Expected(const Shape& s) {
  const int n = s.pages, c = std::max(1, s.copies);
  const bool two = s.mode == 2;
  const bool need = c >= 2 || (s.logos ? !two : two);
  const bool hold = s.keep || (s.logos && two);
  auto item = [&](int file, int position, int last) {
    std::string text = std::to_string(file);
    if (s.logos) {
      const bool first = position <= (two ? 2 : 1);
      const bool lastSheet = last > 0 && position >= (two ? 2 * ((last + 1) / 2) - 1 : last);
      text += first ? 'F' : lastSheet ? 'L' : 'M';
    }
    if (two && position % 2 == 0) text += 'b';
    return text;
  };
  std::vector<std::string> out;
  if (!need && !hold) {
    for (int p = 1; p <= n; ++p) out.push_back(item(p, p, 0));
    return out;
  }
  if (!hold) {
    for (int p = 1; p <= n; ++p) {
      const int last = p == n ? n : 0;
      if (s.collated) {
        out.push_back(item(p, p, last));
      } else if (two) {
        if (p % 2 == 1 && p != n) continue;
        const int first = p % 2 == 0 ? p - 1 : p;
        for (int r = 0; r < c; ++r)
          for (int f = first; f <= p; ++f) out.push_back(item(f, f, last));
      } else {
        for (int r = 0; r < c; ++r) out.push_back(item(p, p, last));
      }
    }
    if (s.collated)
      for (int pass = 1; pass < c; ++pass)
        for (int p = 1; p <= n; ++p) out.push_back(item(p, p, n));
    return out;
  }
  auto file = [&](int p) { return s.keep ? n - p + 1 : p; };
  if (s.collated) {
    for (int pass = 0; pass < c; ++pass)
      for (int p = 1; p <= n; ++p) out.push_back(item(file(p), p, n));
  } else if (two) {
    for (int front = 1; front <= n; front += 2) {
      const int back = std::min(front + 1, n);
      for (int r = 0; r < c; ++r)
        for (int p = front; p <= back; ++p) out.push_back(item(file(p), p, n));
    }
  } else {
    for (int p = 1; p <= n; ++p)
      for (int r = 0; r < c; ++r) out.push_back(item(file(p), p, n));
  }
  return out;
}

const std::vector<uint16_t> kLogoKeys = {'F' << 8 | '0', 'F' << 8 | '1', 'M' << 8 | '0',
                                         'M' << 8 | '1', 'L' << 8 | '0', 'L' << 8 | '1'};

class PageFileTest : public CmndTest {
 protected:
  void SetUp() override {
    CmndTest::SetUp();
    temp_ = root_ + "/C/Windows/Temp";
    fs::create_directories(temp_);
    before_ = Listing();
  }

  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(temp_)) names.insert(e.path().string());
    return names;
  }
  void ExpectNothingLeft() { EXPECT_EQ(Listing(), before_) << "the job left files in the temporary folder"; }

  void Prepare(const Shape& s) {
    PrivateDevmode& dm = Dm();
    dm.paperMode = static_cast<WORD>(s.mode);
    dm.cutFeedCode = 0;
    dm.drawer1Events = dm.drawer2Events = 0;
    dm.dm.u.s.dmCopies = static_cast<short>(s.copies);
    dm.dm.dmCollate = s.collated ? 1 : 0;
    dm.flagsB = s.keep ? (dm.flagsB | DMB_KEEP_PAGES) : (dm.flagsB & ~DMB_KEEP_PAGES);
    dm.userCommandMask = EVENT_PAGE_START;
    for (int i = 0; i < 6; ++i) {
      dm.logoAlign[i] = s.logos ? 3 : 0;
      dm.logoKey1[i] = static_cast<SHORT>(kLogoKeys[i] >> 8);
      dm.logoKey2[i] = static_cast<SHORT>(kLogoKeys[i] & 0xFF);
      dm.logoOff[i] = 0;
    }
  }
  // Each page's DEVMODE tells the page apart: ESC J 100 + page at its start.
  std::vector<Page> Pages(int n) {
    std::vector<Page> pages;
    for (int p = 1; p <= n; ++p) {
      Page page;
      page.body = {0x0A};
      page.edit = [p](PrivateDevmode& dm) { std::snprintf(dm.userCommands[2], 130, "1b4a%02x", 100 + p); };
      pages.push_back(page);
    }
    return pages;
  }
  std::vector<std::string> Read(const Bytes& bytes) {
    const Reading reading = CmndTest::Read(bytes, 4, kLogoKeys);
    for (const auto& e : reading.errors) ADD_FAILURE() << "offset " << e.offset << ": " << e.message;
    return Printed(reading.events);
  }

  std::string temp_;
  std::set<std::string> before_;
};

TEST_F(PageFileTest, OrderAndPositionOfEveryShape) {
  const std::vector<uint8_t> base = devmode_;
  for (int pages = 1; pages <= 4; ++pages)
    for (int copies = 1; copies <= 3; ++copies)
      for (bool collated : {false, true})
        for (bool keep : {false, true})
          for (int mode : {1, 2})
            for (bool logos : {false, true}) {
              const Shape s{pages, copies, collated, keep, mode, logos};
              SCOPED_TRACE(Describe(s));
              devmode_ = base;
              port_ = Port{};
              Prepare(s);
              ASSERT_TRUE(Job(Pages(pages)));
              EXPECT_EQ(Read(port_.bytes), Expected(s)) << Join(Read(port_.bytes));
              ExpectNothingLeft();
            }
}

TEST_F(PageFileTest, CopiesBelowOneCountAsOne) {
  for (short copies : {0, -3}) {
    port_ = Port{};
    Prepare({2, 1, false, false, 1, false});
    Dm().dm.u.s.dmCopies = copies;
    ASSERT_TRUE(Job(Pages(2)));
    EXPECT_EQ(Read(port_.bytes), (std::vector<std::string>{"1", "2"}));
  }
}

// Pages print as they finish, or only at the job end, as the copies ask.
TEST_F(PageFileTest, PagesReachThePrinterWhenTheirTurnComes) {
  struct Case {
    Shape shape;
    std::vector<std::vector<std::string>> afterPageStart;  // printed once page 2, 3 began
    std::vector<std::string> atEnd;
  } cases[] = {
      {{3, 2, true, false, 1, false}, {{"1"}, {"1", "2"}}, {"1", "2", "3", "1", "2", "3"}},
      {{3, 2, false, false, 1, false}, {{"1", "1"}, {"1", "1", "2", "2"}}, {"1", "1", "2", "2", "3", "3"}},
      {{3, 1, false, true, 1, true}, {{}, {}}, {"3F", "2M", "1L"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.shape));
    port_ = Port{};
    Prepare(c.shape);
    const auto pages = Pages(3);
    CmndExtPdev* ext = Enable();
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 0x2A), 1);
    for (int p = 0; p < 3; ++p) {
      ASSERT_TRUE(PrintPage(ext, pages[p]));
      // Page p + 1 has begun: what it let through.
      if (p >= 1) {
        EXPECT_EQ(Read(port_.bytes), c.afterPageStart[p - 1]) << "after page " << p + 1 << " began";
      }
    }
    ASSERT_EQ(CmndEndDoc(ext), 1);
    CmndDisableExtPDEV(ext);
    EXPECT_EQ(Read(port_.bytes), c.atEnd);
    ExpectNothingLeft();
  }
}

// In paper mode 2 the front of a sheet that is not the job's last page has
// no drawer, cut or feed at its end: they wait for the back.
TEST_F(PageFileTest, FrontPagesWaitForTheirBack) {
  Prepare({3, 1, false, false, 2, false});
  Dm().cutFeedCode = 0x0404;
  Dm().drawer1Events = EVENT_PAGE_END;
  ASSERT_TRUE(Job(Pages(3)));
  std::vector<std::string> perPage;
  for (const auto& e : CmndTest::Read(port_.bytes, 4).events) {
    if (e.name == "ESC J" && e.params[0] > 100 && e.params[0] <= 110) perPage.push_back("");
    else if (!perPage.empty() && (e.name == "GS V" || e.name == "ESC p" || e.name == "US 62"))
      perPage.back() += e.name + ";";
    else if (!perPage.empty() && e.name == "ESC J" && e.params[0] == 40) perPage.back() += "feed;";
  }
  EXPECT_EQ(perPage, (std::vector<std::string>{"", "US 62;ESC p;feed;GS V;", "US 62;ESC p;feed;GS V;"}));
}

// A job the driver abandons (disabled without its end) still takes its files
// and folder with it.
TEST_F(PageFileTest, AnAbandonedJobLeavesNothing) {
  for (int pages = 1; pages <= 2; ++pages) {
    Prepare({3, 2, true, true, 1, false});
    CmndExtPdev* ext = Enable();
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 5), 1);
    const auto all = Pages(pages);
    for (const Page& page : all) ASSERT_TRUE(PrintPage(ext, page));
    EXPECT_NE(Listing(), before_);  // the held pages are there
    CmndDisableExtPDEV(ext);
    ExpectNothingLeft();
  }
}

TEST_F(PageFileTest, PageFileNames) {
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  std::strcpy(ext->tempFolder, "C:\\T\\");
  ext->jobId = 0x2A;
  char name[MAX_PATH];
  ASSERT_TRUE(PageFileName(ext, 3, name));
  EXPECT_STREQ(name, "C:\\T\\002A0003.tmp");
  ext->jobId = 0x12345;
  ASSERT_TRUE(PageFileName(ext, 0x10000, name));
  EXPECT_STREQ(name, "C:\\T\\1234510000.tmp");
  std::memset(ext->tempFolder, 'x', MAX_PATH - 1);
  ext->tempFolder[MAX_PATH - 1] = 0;
  EXPECT_FALSE(PageFileName(ext, 1, name));
  ext->tempFolder[0] = 0;
  CmndDisableExtPDEV(ext);
}

// Every create, write and mapping of a page file failing in turn: the job
// fails for good and leaves nothing behind.
TEST_F(PageFileTest, FailuresOfFileWorkStopTheJobAndClearIt) {
  const Shape shape{3, 2, true, false, 1, true};
  for (std::string_view site : {kolv::kFaultCreateFile, kolv::kFaultWriteFile, kolv::kFaultMapView}) {
    Prepare(shape);
    port_ = Port{};
    kolv::FaultArm(site, 0, 0);  // count only
    ASSERT_TRUE(Job(Pages(3)));
    const int64_t checks = kolv::FaultChecks(site);
    kolv::FaultClear(site);
    ASSERT_GT(checks, 0) << site;
    for (int64_t k = 1; k <= checks; ++k) {
      SCOPED_TRACE(std::string(site) + " failing at " + std::to_string(k));
      port_ = Port{};
      kolv::FaultArm(site, k - 1, 1);
      EXPECT_FALSE(Job(Pages(3)));
      kolv::FaultClear(site);
      ExpectNothingLeft();
    }
  }
}

// A page file found shorter than its header at the job end stops the job; one
// that holds just its header is a page without content.
TEST_F(PageFileTest, ShortPageFiles) {
  for (DWORD size : {0u, 100u, 2831u, 2832u}) {
    SCOPED_TRACE(size);
    port_ = Port{};
    Prepare({3, 1, false, true, 1, false});
    const auto pages = Pages(3);
    CmndExtPdev* ext = Enable();
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 9), 1);
    for (const Page& page : pages) ASSERT_TRUE(PrintPage(ext, page));
    char name[MAX_PATH];
    ASSERT_TRUE(PageFileName(ext, 2, name));
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFilePointer(file, static_cast<LONG>(size), nullptr, FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    const WORD ended = CmndEndDoc(ext);
    CmndDisableExtPDEV(ext);
    if (size == 2832) {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(Read(port_.bytes), (std::vector<std::string>{"3", "2", "1"}));
      // The empty page brought no content: one page body fewer.
      size_t bodies = 0;
      for (const auto& e : CmndTest::Read(port_.bytes, 4).events) bodies += e.name == "LF";
      EXPECT_EQ(bodies, 2u);
    } else {
      EXPECT_EQ(ended, 0);
      EXPECT_EQ(Read(port_.bytes), (std::vector<std::string>{"3"}));
    }
    ExpectNothingLeft();
  }
}

HANDLE WINAPI CountingRevert();
BOOL WINAPI CountingImpersonate(HANDLE token);
int g_asSpooler = 0, g_reverts = 0;
bool g_nested = false;
HANDLE WINAPI CountingRevert() {
  if (g_asSpooler != 0) g_nested = true;
  ++g_asSpooler, ++g_reverts;
  return RevertToPrinterSelf();
}
BOOL WINAPI CountingImpersonate(HANDLE token) {
  --g_asSpooler;
  return ImpersonatePrinterClient(token);
}

// Names already in the temporary folder are never touched; the job's folder is
// its own and private; file work runs as the spooler and the client's identity
// comes back after it.
TEST_F(PageFileTest, TheJobKeepsToAFolderOfItsOwn) {
  kolv::SetCurrentUser(kolv::UserKind::User);
  const std::string other = root_ + "/other";
  fs::create_directories(other);
  WriteHostFile(other + "/precious.txt", "precious");
  WriteHostFile(temp_ + "/CMND0007.000", "a file");
  ASSERT_EQ(symlink(other.c_str(), (temp_ + "/CMND0007.001").c_str()), 0);
  ASSERT_EQ(symlink((other + "/precious.txt").c_str(), (temp_ + "/00070001.tmp").c_str()), 0);
  WriteHostFile(temp_ + "/00070002.tmp", "planted page");
  before_ = Listing();

  Prepare({2, 2, true, false, 1, false});
  const auto pages = Pages(2);
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  ext->revertToSelf = CountingRevert;
  ext->impersonate = CountingImpersonate;
  ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 7), 1);
  ASSERT_TRUE(PrintPage(ext, pages[0]));
  EXPECT_STREQ(ext->tempFolder + std::strlen(ext->tempFolder) - 13, "CMND0007.002\\");
  struct stat st = {};
  const std::string folder = temp_ + "/CMND0007.002";
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(kolv::EffectiveUser(), kolv::UserKind::User);
  ASSERT_TRUE(PrintPage(ext, pages[1]));
  ASSERT_EQ(CmndEndDoc(ext), 1);
  CmndDisableExtPDEV(ext);

  EXPECT_EQ(Read(port_.bytes), (std::vector<std::string>{"1", "2", "1", "2"}));
  EXPECT_GE(g_reverts, 4);  // folder, two files, replays, clean-up
  EXPECT_EQ(g_asSpooler, 0);
  EXPECT_FALSE(g_nested);
  EXPECT_EQ(kolv::EffectiveUser(), kolv::UserKind::User);
  ExpectNothingLeft();
  EXPECT_EQ(ReadHostFile(other + "/precious.txt"), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(fs::read_symlink(temp_ + "/CMND0007.001"), other);
  EXPECT_EQ(ReadHostFile(temp_ + "/00070002.tmp").size(), 12u);
}

// Without a usable temporary folder a job that needs page files fails; it
// writes nothing anywhere else.
TEST_F(PageFileTest, NoTemporaryFolder) {
  fs::remove_all(temp_);
  WriteHostFile(temp_, "not a folder");
  // The store's empty lock files come with the first look at a printer's
  // jobs, whenever a thread of the spooler takes it: they are not the job's.
  const auto rootBefore = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string path = e.path().string();
      const bool lock = path.ends_with(".lock") || path.ends_with(".lockj") || path.ends_with(".play");
      if (!(lock && e.is_regular_file() && e.file_size() == 0)) names.insert(path);
    }
    return names;
  };
  const auto everything = rootBefore();
  Prepare({2, 2, false, false, 1, false});
  EXPECT_FALSE(Job(Pages(2)));
  EXPECT_EQ(rootBefore(), everything);
  EXPECT_TRUE(Read(port_.bytes).empty());
}

// Whatever the private part of the pages' DEVMODEs holds, a job runs to its
// end and leaves nothing behind.
TEST_F(PageFileTest, RandomPrivatePartsLeaveNothingBehind) {
  std::mt19937 random(1234);
  const std::vector<uint8_t> base = devmode_;
  for (int round = 0; round < 150; ++round) {
    devmode_ = base;
    port_ = Port{};
    std::vector<Page> pages(3);
    for (Page& page : pages) {
      std::vector<uint8_t> bytes(sizeof(PrivateDevmode) - 228);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      // Keep the flags words plausible half of the time, so the pages are used.
      const bool plausible = random() % 2 == 0;
      page.edit = [bytes, plausible](PrivateDevmode& dm) {
        const PrivateDevmode keep = dm;
        std::memcpy(reinterpret_cast<uint8_t*>(&dm) + 228, bytes.data(), bytes.size());
        if (plausible) {
          dm.flagsA = keep.flagsA, dm.flagsB = keep.flagsB ^ (dm.flagsB & DMB_KEEP_PAGES);
          dm.flagsC = keep.flagsC, dm.flagsD = keep.flagsD;
          dm.pagesPerSheet = 1, dm.colorMode = 1;
        }
      };
      page.body = Bytes(static_cast<size_t>(random() % 300), 0x0A);
    }
    Dm().dm.u.s.dmCopies = static_cast<short>(random() % 4);
    Dm().dm.dmCollate = static_cast<short>(random() % 2);
    pages[0].edit(Dm());
    Job(pages);
    ExpectNothingLeft();
  }
}

}  // namespace
