// Files, folders, searches and read-only mappings under Windows paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "kroot.h"
#include "memoryapi.h"
#include "winerror.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    std::filesystem::create_directories(root_ + "/C/Data");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Host(const std::string& relative) { return root_ + "/" + relative; }
  void Put(const std::string& relative, const std::string& bytes) {
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& relative) {
    std::ifstream in(Host(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& relative) { return std::filesystem::exists(Host(relative)); }

  std::string root_;
};

HANDLE Open(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(FilesTest, CreationDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // nullptr: no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
      {0, true, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    std::filesystem::remove(Host("C/Data/f.bin"));
    if (c.exists) {
      Put("C/Data/f.bin", "old");
    }
    SetLastError(12345);
    HANDLE h = Open(u"c:\\DATA\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
    EXPECT_EQ(Exists("C/Data/f.bin"), c.contentAfter != nullptr);
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(Get("C/Data/f.bin"), c.contentAfter);
    }
  }
}

TEST_F(FilesTest, OpenErrors) {
  std::filesystem::create_directories(Host("C/Folder"));
  Put("C/Data/ro.txt", "keep");
  chmod(Host("C/Data/ro.txt").c_str(), 0444);
  struct Case {
    const char16_t* path;
    DWORD access, disposition, flags, error;
  } cases[] = {
      {u"C:\\Missing\\x.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\Missing\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\Data\\x.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\Folder", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {u"C:\\Data\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {u"C:\\Data\\ro.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {u"C:\\Data\\bad|name", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_INVALID_NAME},
      {u"C:\\Data\\x.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    HANDLE h = CreateFileW(c.path, c.access, 0, nullptr, c.disposition, c.flags, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << testing::PrintToString(std::u16string(c.path));
  }
  EXPECT_EQ(Get("C/Data/ro.txt"), "keep");
  HANDLE folder = CreateFileW(u"C:\\Folder", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
}

TEST_F(FilesTest, ShareModes) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool admitted;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},  // would deny the first one's read
      {GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second denies the first's write
      {0, 0, GENERIC_READ | GENERIC_WRITE, 0, true},  // an attributes-only handle denies nothing
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       true},
      {DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
       false},  // the second would deny the delete the first has
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  Put("C/Data/s.txt", "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess
                                    << "/" << c.secondShare);
    HANDLE first = Open(u"C:\\Data\\s.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(u"C:\\Data\\s.txt", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.admitted);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // Closing the handles lifts the locks.
  HANDLE exclusive = Open(u"C:\\Data\\s.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
  CloseHandle(exclusive);
}

TEST_F(FilesTest, RefusedCreateAlwaysKeepsTheDataAndOtherProcessesSeeTheShareMode) {
  Put("C/Data/busy.log", "precious");
  HANDLE holder = Open(u"C:\\Data\\busy.log", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"C:\\Data\\busy.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Get("C/Data/busy.log"), "precious");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE writer = Open(u"C:\\Data\\busy.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    bool refused = writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    HANDLE reader = Open(u"C:\\Data\\busy.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    bool admitted = reader != INVALID_HANDLE_VALUE;
    _exit(refused && admitted ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(holder);
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  HANDLE h = Open(u"C:\\Data\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[32] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "world");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));  // end of file is no failure
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);  // a refused move leaves the position
  ASSERT_TRUE(SetEndOfFile(h));
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);  // 64-bit positions through the high part
  EXPECT_EQ(high, 1);
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
  EXPECT_EQ(high, 0);
  DWORD sizeHigh = 7;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 0u);
  CloseHandle(h);
  EXPECT_EQ(Get("C/Data/rw.bin"), "hello");

  HANDLE readOnly = Open(u"C:\\Data\\rw.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(readOnly);
  EXPECT_FALSE(ReadFile(readOnly, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, HandlesAreNotInherited) {
  HANDLE h = Open(u"C:\\Data\\cloexec.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string target = Host("C/Data/cloexec.txt");
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != target) {
      continue;
    }
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++seen;
  }
  EXPECT_GE(seen, 1);
  CloseHandle(h);
}

TEST_F(FilesTest, FileTimesAreHundredNanosecondsSince1601) {
  Put("C/Data/t.txt", "x");
  // 2000-01-01 00:00:00 UTC is 125911584000000000 in FILETIME units.
  struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("C/Data/t.txt").c_str(), times, 0), 0);
  HANDLE h = Open(u"C:\\Data\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  EXPECT_EQ((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime, 125911584000000000ull);

  uint64_t later = 125911584000000000ull + 10000000ull + 1234567;  // one second and 123.4567 ms on
  FILETIME set = {static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &set));
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(Host("C/Data/t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684801);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);

  FILETIME a = {5, 1}, b = {6, 1}, c = {0xFFFFFFFF, 0};
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
  EXPECT_EQ(CompareFileTime(&c, &a), -1);  // the high part counts first
}

TEST_F(FilesTest, AttributesDeleteMoveCopyAndFolders) {
  Put("C/Data/a.txt", "alpha");
  std::filesystem::create_directories(Host("C/Data/Sub"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\DATA\\SUB") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\A.TXT") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"C:\\nowhere\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_TRUE(CopyFileW(u"C:\\Data\\a.txt", u"C:\\Data\\b.txt", TRUE));
  EXPECT_EQ(Get("C/Data/b.txt"), "alpha");
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\a.txt", u"C:\\Data\\B.TXT", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  Put("C/Data/a.txt", "alpha two");
  EXPECT_TRUE(CopyFileW(u"C:\\Data\\a.txt", u"C:\\Data\\B.TXT", FALSE));
  EXPECT_EQ(Get("C/Data/b.txt"), "alpha two");
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\none", u"C:\\Data\\c.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\a.txt", u"C:\\Data\\a.txt", FALSE));  // onto itself
  EXPECT_EQ(Get("C/Data/a.txt"), "alpha two");

  EXPECT_FALSE(MoveFileW(u"C:\\Data\\a.txt", u"C:\\Data\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileW(u"C:\\Data\\a.txt", u"C:\\Data\\Sub\\moved.txt"));
  EXPECT_EQ(Get("C/Data/Sub/moved.txt"), "alpha two");
  EXPECT_TRUE(MoveFileW(u"C:\\Data\\Sub\\moved.txt", u"C:\\Data\\Sub\\MOVED.TXT"));  // case only
  EXPECT_TRUE(Exists("C/Data/Sub/MOVED.TXT"));
  EXPECT_FALSE(Exists("C/Data/Sub/moved.txt"));
  EXPECT_FALSE(MoveFileW(u"C:\\Data\\none", u"C:\\Data\\x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE open = Open(u"C:\\Data\\b.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(u"C:\\Data\\b.txt", u"C:\\Data\\c.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(open);
  HANDLE shared = Open(u"C:\\Data\\b.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_TRUE(DeleteFileW(u"C:\\Data\\B.txt"));
  CloseHandle(shared);
  EXPECT_FALSE(Exists("C/Data/b.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\Sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_TRUE(CreateDirectoryW(u"C:\\ProgramData", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\programdata", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(std::filesystem::is_directory(Host("C/ProgramData")));
}

TEST_F(FilesTest, AnsiNamesAreCodePage1252) {
  HANDLE h = CreateFileA("C:\\Data\\caf\xE9.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists("C/Data/caf\xC3\xA9.tmp"));
  EXPECT_NE(GetFileAttributesA("c:\\data\\CAF\xC9.TMP"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA("C:\\Data\\caf\xE9.tmp"));
  EXPECT_FALSE(Exists("C/Data/caf\xC3\xA9.tmp"));
}

TEST_F(FilesTest, FindWithWildcards) {
  for (const char* name : {"COM1_Receipt_lmon.log", "com1_receipt_lmon_1.log", "COM1_Receipt_GI.log", "other.txt",
                           "noext"}) {
    Put(std::string("C/Data/") + name, name);
  }
  std::filesystem::create_directories(Host("C/Data/sub"));
  struct Case {
    const char16_t* pattern;
    std::set<std::u16string> names;
  } cases[] = {
      {u"C:\\Data\\*.log", {u"COM1_Receipt_lmon.log", u"com1_receipt_lmon_1.log", u"COM1_Receipt_GI.log"}},
      {u"c:\\data\\com1_RECEIPT_lmon*.LOG", {u"COM1_Receipt_lmon.log", u"com1_receipt_lmon_1.log"}},
      {u"C:\\Data\\?THER.txt", {u"other.txt"}},
      {u"C:\\Data\\*", {u"COM1_Receipt_lmon.log", u"com1_receipt_lmon_1.log", u"COM1_Receipt_GI.log", u"other.txt",
                        u"noext", u"sub"}},
      {u"C:\\Data\\*.*", {u"COM1_Receipt_lmon.log", u"com1_receipt_lmon_1.log", u"COM1_Receipt_GI.log", u"other.txt",
                          u"noext", u"sub"}},
      {u"C:\\Data\\*.", {u"noext", u"sub"}},
      {u"C:\\Data\\NOEXT", {u"noext"}},
      {u"C:\\Data\\*_?.log", {u"com1_receipt_lmon_1.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.pattern)));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(c.pattern, &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::set<std::u16string> found;
    do {
      std::u16string name(data.cFileName);
      found.insert(name);
      if (name == u"sub") {
        EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
      } else {
        EXPECT_EQ(data.nFileSizeLow, name.size());  // each file holds its own name
      }
    } while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(found, c.names);
  }
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"C:\\Data\\nothing*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(u"C:\\Nowhere\\*.log", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST_F(FilesTest, TempAndWindowsDirectories) {
  ASSERT_TRUE(KolvSetWindowsDirectory(u"C:\\Windows"));
  WCHAR buffer[MAX_PATH];
  UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
  EXPECT_EQ(std::u16string(buffer, length), u"C:\\Windows");
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 10), 11u);  // too small: the size with the NUL
  DWORD tempLength = GetTempPathW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(buffer, tempLength), u"C:\\Windows\\Temp\\");
  EXPECT_EQ(GetFileAttributesW(buffer) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetTempPathW(3, buffer), tempLength + 1);
  char ansi[MAX_PATH];
  EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), tempLength);
  EXPECT_STREQ(ansi, "C:\\Windows\\Temp\\");

  ASSERT_TRUE(KolvSetWindowsDirectory(u"d:\\WinNT\\"));
  length = GetWindowsDirectoryW(buffer, MAX_PATH);
  EXPECT_EQ(std::u16string(buffer, length), u"D:\\WinNT");
}

TEST_F(FilesTest, ReadOnlyMappings) {
  std::string bytes(3 * 65536 + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  }
  Put("C/Data/map.bin", bytes);
  HANDLE file = Open(u"C:\\Data\\map.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);
  void* whole = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  void* part = MapViewOfFile(mapping, FILE_MAP_READ, 0, 2 * 65536, 100);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4 * 65536, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(mapping);  // the views stay
  EXPECT_EQ(std::memcmp(whole, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(std::memcmp(part, bytes.data() + 2 * 65536, 100), 0);
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(part));
  EXPECT_FALSE(UnmapViewOfFile(whole));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

  Put("C/Data/empty.bin", "");
  HANDLE empty = Open(u"C:\\Data\\empty.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  CloseHandle(empty);
  HANDLE writeOnly = Open(u"C:\\Data\\map.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(CreateFileMappingA(writeOnly, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writeOnly);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
}

}  // namespace
