// Windows paths onto the root: drive folders, case-insensitive names, and no
// way out of the root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "kroot.h"
#include "winerror.h"

namespace {

// Each test gets its own temporary folder as the root. It is made canonical so that the expected
// strings built from root_ compare equal to the host paths the mapper returns.
class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-pathmap-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and returns null on failure; the fatal assertion ends
    // SetUp, and gtest then skips the test body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    // Every MapPath call in these tests resolves under this root, so it must be set before any
    // mapping.
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // create_directories also makes the missing parents, so "C/WINDOWS/system32" creates the drive
  // folder C as well.
  void MakeDir(const std::string& relative) { std::filesystem::create_directories(root_ + "/" + relative); }
  // A refused path is reported as a non-fatal failure with the last error, so a loop over cases
  // still goes on to the next case.
  std::string Map(std::u16string_view path) {
    std::string host;
    EXPECT_TRUE(kolv::MapPath(path, &host)) << "last error " << GetLastError();
    return host;
  }
  std::string root_;
};

TEST_F(PathMapTest, MapsDrivesSeparatorsAndExistingNamesInAnyCase) {
  MakeDir("C/WINDOWS/system32");
  MakeDir("D/Data");
  struct Case {
    std::u16string windows;
    std::string host;  // relative to the root
  } cases[] = {
      {u"C:\\Windows\\System32", "/C/WINDOWS/system32"},
      {u"c:/windows/SYSTEM32/new.dll", "/C/WINDOWS/system32/new.dll"},
      {u"C:\\windows\\Missing\\Deeper", "/C/WINDOWS/Missing/Deeper"},
      {u"d:\\data\\x.ini", "/D/Data/x.ini"},
      {u"C:\\", "/C"},
      {u"C:", "/C"},
      {u"C:\\a\\.\\b\\\\c\\", "/C/a/b/c"},
      {u"C:\\a\\b\\..\\c", "/C/a/c"},
      {u"\\Windows", "/C/WINDOWS"},
      {u"relative\\x.txt", "/C/relative/x.txt"},
      {u"C:\\file.txt. . ", "/C/file.txt"},
      {u"C:\\a\\...", "/C/a"},
      {u"\\\\?\\C:\\Windows", "/C/WINDOWS"},
      {u"E:\\caf\u00e9\\\u00c9T\u00c9", "/E/caf\xc3\xa9/\xc3\x89T\xc3\x89"},
  };
  // Each case compares the whole host path, which is root_ followed by the expected tail.
  for (const auto& c : cases) {
    EXPECT_EQ(Map(c.windows), root_ + c.host);
  }
}

// The folder is stored as ÉTÉ and the lookup spells it été, so case folding must reach beyond
// ASCII letters.
TEST_F(PathMapTest, CaseFoldingCoversLatinLetters) {
  // In C++20 u8 literals are char8_t arrays, hence the cast before they are used as char strings.
  MakeDir(reinterpret_cast<const char*>(u8"C/\u00c9T\u00c9"));
  EXPECT_EQ(Map(u"C:\\\u00e9t\u00e9"), root_ + reinterpret_cast<const char*>(u8"/C/\u00c9T\u00c9"));
}

// When two entries differ only in case, the exact spelling is chosen. Otherwise "ABC" is expected,
// the smaller of the two names by byte ('A' is 0x41, 'a' is 0x61).
TEST_F(PathMapTest, ExactNameWinsOverOtherCase) {
  MakeDir("C/abc");
  MakeDir("C/ABC");
  EXPECT_EQ(Map(u"C:\\ABC"), root_ + "/C/ABC");
  EXPECT_EQ(Map(u"C:\\abc"), root_ + "/C/abc");
  EXPECT_EQ(Map(u"C:\\Abc"), root_ + "/C/ABC");  // the smallest name, whatever the folder order
}

// What one lookup learnt of a folder holds only while the folder is as it
// was: each change below is seen by the very next lookup.
TEST_F(PathMapTest, ChangedFoldersAndRenamedEntriesAreSeenAtOnce) {
  namespace fs = std::filesystem;
  MakeDir("C/Drv/x64");
  { std::ofstream(root_ + "/C/Drv/x64/Mod.DLL") << "m"; }
  // The first lookup folds mod.dll onto the stored Mod.DLL.
  EXPECT_EQ(Map(u"C:\\Drv\\x64\\mod.dll"), root_ + "/C/Drv/x64/Mod.DLL");
  // Long enough unchanged for a listing of the folder to be kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The second lookup comes after the pause, when a kept listing of x64 may be used.
  EXPECT_EQ(Map(u"C:\\Drv\\x64\\mod.dll"), root_ + "/C/Drv/x64/Mod.DLL");
  // The names are copied unit by unit from UTF-16 into std::string, which holds for these ASCII
  // names only.
  auto found = [] {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"C:\\Drv\\x64\\*.dll", &data);
    // The loop body runs only when FindFirstFileW found a first entry; later entries come from
    // FindNextFileW until it returns false.
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &data)) {
      names.emplace_back(data.cFileName, data.cFileName + std::char_traits<char16_t>::length(data.cFileName));
    }
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    return names;
  };
  EXPECT_EQ(found(), std::vector<std::string>{"Mod.DLL"});
  // The rename changes only the case, yet the next lookup must return MOD.dll rather than the
  // spelling learnt earlier.
  fs::rename(root_ + "/C/Drv/x64/Mod.DLL", root_ + "/C/Drv/x64/MOD.dll");
  EXPECT_EQ(Map(u"C:\\Drv\\x64\\mod.dll"), root_ + "/C/Drv/x64/MOD.dll");
  { std::ofstream(root_ + "/C/Drv/x64/b.dll") << "b"; }
  // The expected order puts b.dll before MOD.dll, which is not plain byte order.
  EXPECT_EQ(found(), (std::vector<std::string>{"b.dll", "MOD.dll"}));

  // The folder goes and comes back in another case.
  fs::remove_all(root_ + "/C/Drv");
  // The folder comes back as DRV/X64. mod.dll does not exist in it, so that part keeps the case it
  // was given.
  MakeDir("C/DRV/X64");
  EXPECT_EQ(Map(u"C:\\Drv\\x64\\mod.dll"), root_ + "/C/DRV/X64/mod.dll");

  // The folder is replaced by a link out of the root.
  char outside[] = "/tmp/kolv-pathmap-out-XXXXXX";
  ASSERT_NE(mkdtemp(outside), nullptr);
  // This walk still goes through a real folder, so the walk knows X64 before it is swapped for a
  // link.
  EXPECT_EQ(Map(u"C:\\DRV\\X64\\mod.dll"), root_ + "/C/DRV/X64/mod.dll");
  fs::remove_all(root_ + "/C/DRV/X64");
  // The same path now goes through a link to a folder outside the root. It must be refused even
  // though the previous lookup passed through this spot.
  fs::create_directory_symlink(outside, root_ + "/C/DRV/X64");
  std::string host;
  // The error is cleared first, so the check sees what this call set rather than an earlier one.
  SetLastError(0);
  EXPECT_FALSE(kolv::MapPath(u"C:\\DRV\\X64\\mod.dll", &host)) << host;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  fs::remove_all(outside);
}

// What the walk reports at the end of a path is what the host has there, on
// the first walk and on one through a folder it already knows.
TEST_F(PathMapTest, EntryAtTheEndIsWhatTheHostHasThere) {
  namespace fs = std::filesystem;
  // Mod.DLL holds the 6 bytes "module", and link.dll points at it, so both must report a regular
  // file of 6 bytes.
  MakeDir("C/Drv/Sub");
  { std::ofstream(root_ + "/C/Drv/Mod.DLL") << "module"; }
  fs::create_symlink(root_ + "/C/Drv/Mod.DLL", root_ + "/C/Drv/link.dll");
  struct Case {
    std::u16string_view windows;
    fs::file_type type;
    uintmax_t size;
  } cases[] = {
      {u"C:\\drv\\MOD.dll", fs::file_type::regular, 6}, {u"C:\\Drv\\link.DLL", fs::file_type::regular, 6},
      {u"C:\\Drv\\sub", fs::file_type::directory, 0},   {u"C:\\Drv\\none.dll", fs::file_type::not_found, 0},
      {u"C:\\No\\Mod.dll", fs::file_type::not_found, 0},
      {u"C:\\", fs::file_type::directory, 0}};
  // The second pass walks folders already known from the first and must answer the same.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      std::string host;
      struct stat st;
      // st_mode is preset to a FIFO, so a walk that left st untouched would fail the checks; a
      // missing entry must set it to 0.
      st.st_mode = S_IFIFO;
      // MapPath succeeds even when the last entry, or a folder before it (No\Mod.dll), does not
      // exist; only st tells what is there.
      ASSERT_TRUE(kolv::MapPath(c.windows, &host, &st));
      const fs::file_status status = fs::status(host);  // links followed, as the walk does
      ASSERT_EQ(status.type(), c.type) << host;
      EXPECT_EQ(S_ISREG(st.st_mode), c.type == fs::file_type::regular) << host;
      EXPECT_EQ(S_ISDIR(st.st_mode), c.type == fs::file_type::directory) << host;
      if (c.type == fs::file_type::not_found) {
        EXPECT_EQ(st.st_mode, 0u) << host;
      }
      if (c.type == fs::file_type::regular) {
        EXPECT_EQ(uintmax_t(st.st_size), fs::file_size(host)) << host;
      }
    }
  }
}

// ".." at a drive root is dropped. C:\a\..\..\..\etc\passwd pops a, then stays at /C twice. Rooted
// and relative forms also land on drive C.
TEST_F(PathMapTest, DotDotAtTheDriveRootStaysThere) {
  const char16_t* escapes[] = {u"C:\\..\\..\\etc\\passwd", u"\\..\\..\\etc\\passwd", u"..\\..\\etc\\passwd",
                               u"C:/../../etc/passwd",     u"C:\\a\\..\\..\\..\\etc\\passwd"};
  for (auto path : escapes) {
    EXPECT_EQ(Map(path), root_ + "/C/etc/passwd");
  }
  EXPECT_EQ(Map(u"D:\\..\\C\\x"), root_ + "/D/C/x");  // never onto another drive either
}

TEST_F(PathMapTest, NoMixOfSeparatorsAndDotsLeavesTheRoot) {
  const char16_t* pieces[] = {u"..", u".", u"\\", u"/", u"a", u"..\\", u" ", u"...", u"C:"};
  // The fixed seed makes every run try the same 2000 paths, each made of 1 to 10 pieces.
  std::mt19937 random(12345);
  for (int i = 0; i < 2000; ++i) {
    std::u16string path;
    int count = 1 + static_cast<int>(random() % 10);
    for (int j = 0; j < count; ++j) {
      path += pieces[random() % std::size(pieces)];
    }
    std::string host;
    // A refusal still counts as inside the root; only accepted paths are checked.
    if (!kolv::MapPath(path, &host)) {
      continue;  // refused is inside too
    }
    // The prefix includes the slash, so the root itself and a sibling such as root_ + "x" do not
    // pass.
    ASSERT_EQ(host.compare(0, root_.size() + 1, root_ + "/"), 0);
    std::string rest = host.substr(root_.size());
    // find("/../") misses a ".." at the very end, which is why the next line checks a trailing
    // "/.." on its own.
    EXPECT_EQ(rest.find("/../"), std::string::npos);
    EXPECT_FALSE(rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "/..") == 0) << rest;
    EXPECT_EQ(rest.find("/./"), std::string::npos);
  }
}

// An empty path and a server share give ERROR_PATH_NOT_FOUND. A non-letter drive gives
// ERROR_INVALID_NAME, and so do <, a colon after the drive, *, ? and a tab inside a name.
TEST_F(PathMapTest, RefusesPathsThatAreNotWindowsPaths) {
  struct Case {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
      {u"1:\\x", ERROR_INVALID_NAME},
      {u"C:\\a<b", ERROR_INVALID_NAME},
      {u"C:\\a\\b:stream", ERROR_INVALID_NAME},
      {u"C:\\wild*", ERROR_INVALID_NAME},
      {u"C:\\what?", ERROR_INVALID_NAME},
      {u"C:\\tab\there", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    std::string host;
    SetLastError(0);
    EXPECT_FALSE(kolv::MapPath(c.path, &host)) << host;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
}

// The drive folder's letter comes back upper case (d gives D:), and a drive alone gives "C:\".
// Dots and repeated slashes are resolved. Anything not under a drive folder gives false: the root
// itself, /registry, a ".." that climbs out, a path elsewhere, or a prefix sibling.
TEST_F(PathMapTest, HostPathsBackToWindowsPaths) {
  MakeDir("C/Windows/System32/spool/drivers");
  struct Case {
    std::string host;
    std::u16string windows;  // empty: outside the root
  } cases[] = {
      {root_ + "/C/Windows/System32/spool/drivers/KOLVM6ZCMND.DLL", u"C:\\Windows\\System32\\spool\\drivers\\KOLVM6ZCMND.DLL"},
      {root_ + "/C", u"C:\\"},
      {root_ + "/d/x", u"D:\\x"},
      {root_ + "/C/a/../b", u"C:\\b"},
      {root_ + "//C///a/./b", u"C:\\a\\b"},
      {root_, u""},
      {root_ + "/registry", u""},
      {root_ + "/C/../../etc", u""},
      {"/etc/passwd", u""},
      {root_ + "x/C/a", u""},
  };
  for (const auto& c : cases) {
    std::u16string windows;
    // The call returns true exactly when a Windows path is expected.
    EXPECT_EQ(kolv::HostToWindowsPath(c.host, &windows), !c.windows.empty()) << c.host;
    if (!c.windows.empty()) {
      EXPECT_EQ(windows, c.windows) << c.host;
    }
  }
}

// Mapping gives the stored spelling of the existing folders and the given case for the new file,
// and mapping back keeps those spellings.
TEST_F(PathMapTest, RoundTripGivesTheNamesAsStored) {
  MakeDir("C/Program Files/Kolv");
  std::u16string windows;
  ASSERT_TRUE(kolv::HostToWindowsPath(Map(u"c:\\PROGRAM FILES\\kolv\\New.txt"), &windows));
  EXPECT_EQ(windows, u"C:\\Program Files\\Kolv\\New.txt");
}

// A root that does not exist yet is accepted. "" and "/" are refused and leave the root as it was.
// The Windows directory must be a drive path: relative and null are refused, while a trailing
// backslash is accepted.
TEST_F(PathMapTest, RootAndWindowsDirectorySettings) {
  EXPECT_EQ(std::string(KolvGetRoot()), root_);
  struct stat st;
  EXPECT_EQ(stat((root_ + "/C").c_str(), &st), 0);  // drive C: always exists
  std::string nested = root_ + "/made/on/demand";
  EXPECT_TRUE(KolvSetRoot(nested.c_str()));
  EXPECT_EQ(std::string(KolvGetRoot()), nested);
  EXPECT_FALSE(KolvSetRoot(""));
  EXPECT_FALSE(KolvSetRoot("/"));
  EXPECT_EQ(std::string(KolvGetRoot()), nested);  // a refused root changes nothing
  EXPECT_FALSE(KolvSetWindowsDirectory(u"Windows"));
  EXPECT_FALSE(KolvSetWindowsDirectory(nullptr));
  EXPECT_TRUE(KolvSetWindowsDirectory(u"D:\\WinNT\\"));
}

}  // namespace

// Links planted under the root: one to a host folder, one to a host file, one
// dangling, one to a folder inside the root. Every file call refuses the
// first three with ERROR_ACCESS_DENIED and touches nothing outside; the last
// one is followed.
TEST(PathMapLinks, LinksOutOfTheRootAreRefusedByEveryFileCall) {
  char rootPattern[] = "/tmp/kolv-links-root-XXXXXX";
  char hostPattern[] = "/tmp/kolv-links-host-XXXXXX";
  ASSERT_NE(mkdtemp(rootPattern), nullptr);
  ASSERT_NE(mkdtemp(hostPattern), nullptr);
  // Canonical paths make the link targets and the root plain paths with no links in them.
  const std::string root = std::filesystem::canonical(rootPattern).string();
  const std::string host = std::filesystem::canonical(hostPattern).string();
  ASSERT_TRUE(KolvSetRoot(root.c_str()));
  std::filesystem::create_directories(root + "/C/inside");
  { std::ofstream(host + "/secret.txt") << "host"; }
  std::filesystem::create_directory_symlink(host, root + "/C/out");
  std::filesystem::create_symlink(host + "/secret.txt", root + "/C/file.lnk");
  std::filesystem::create_symlink(host + "/missing.txt", root + "/C/dangling.lnk");
  std::filesystem::create_directory_symlink(root + "/C/inside", root + "/C/within");
  // The host folder is listed and sorted, so comparing before and after shows that no file was
  // made or removed outside the root.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(host)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();

  // "OUT" differs from the link's name only in case. In "inside\..\out\x" the ".." is resolved
  // before the link is reached.
  const std::u16string refused[] = {u"C:\\out\\new.txt", u"c:\\OUT\\secret.txt", u"C:\\file.lnk",
                                    u"C:\\dangling.lnk", u"C:\\inside\\..\\out\\x"};
  for (const auto& path : refused) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    std::string mapped;
    SetLastError(0);
    EXPECT_FALSE(kolv::MapPath(path, &mapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Both creating and opening must be refused before any file is touched.
    for (DWORD disposition : {DWORD{CREATE_ALWAYS}, DWORD{OPEN_EXISTING}}) {
      SetLastError(0);
      HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    WIN32_FIND_DATAW found;
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW((path + u"\\*").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Only INVALID_FILE_ATTRIBUTES is checked here; the last error is not.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // DeleteFileW on file.lnk must not have removed the target either.
  EXPECT_EQ(listing(), before);
  EXPECT_TRUE(std::filesystem::exists(host + "/secret.txt"));

  // A link that stays inside the root is followed.
  HANDLE h = CreateFileW(u"C:\\within\\kept.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(root + "/C/inside/kept.txt"));
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(host);
}
