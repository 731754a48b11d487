// The registry: values round-trip, the ERROR_MORE_DATA contract, rights, and
// one registry shared by several processes on one root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "fileapi.h"
#include "kregistry.h"
#include "kroot.h"
#include "kutf.h"
#include "winerror.h"
#include "winreg.h"

namespace {

// This path is relative to HKEY_LOCAL_MACHINE and is also read by the child processes of the
// registry-file tests.
constexpr char16_t kMonitorKey[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Kolv Monitor";

// The registry store and its lock file live under the root (kolv-registry.txt,
// kolv-registry.lock), so each test starts with an empty registry.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The helper creates or opens under HKEY_LOCAL_MACHINE. A failure is non-fatal, and the returned
  // key then stays null unless the call filled it.
  HKEY Create(LPCWSTR path, REGSAM access, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                              disposition),
              ERROR_SUCCESS);
    return key;
  }
  std::string root_;
};

TEST_F(RegistryTest, CreateOpenSetQueryDelete) {
  DWORD disposition = 0;
  HKEY key = Create(kMonitorKey, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &disposition);
  // The first create of the key reports it as new; the intermediate keys are made along the way.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  DWORD timeout = 60000, type = 0, size = sizeof timeout, read = 0;
  // Querying a value not yet set gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegQueryValueExW(key, u"EOJTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegSetValueExW(key, u"EOJTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle is no longer valid, so closing it a second time fails.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // Key names are matched without regard to case, and the disposition now says the key already
  // existed.
  HKEY again = Create(u"system\\currentcontrolset\\control\\print\\monitors\\KOLV MONITOR", KEY_READ, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // The size is reset to 4 because the earlier failed query may have changed it; the call reads it
  // as the buffer size.
  size = 4;
  EXPECT_EQ(RegQueryValueExW(again, u"eojtimeout", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(read, 60000u);
  // The key was opened with KEY_READ only, so both writing and deleting a value are refused.
  EXPECT_EQ(RegSetValueExW(again, u"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4),
            ERROR_ACCESS_DENIED);  // opened for reading only
  EXPECT_EQ(RegDeleteValueW(again, u"EOJTimeout"), ERROR_ACCESS_DENIED);
  RegCloseKey(again);

  HKEY parent = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print", 0, KEY_READ, &parent),
            ERROR_SUCCESS);  // intermediate keys were created too
  HKEY child = nullptr;
  // A relative path of two parts opens below an already opened key.
  EXPECT_EQ(RegOpenKeyExW(parent, u"Monitors\\Kolv Monitor", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(child, u"EOJTimeout"), ERROR_SUCCESS);
  // Deleting a value that is already gone gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteValueW(child, u"EOJTimeout"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(child, u"EOJTimeout", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The out handle is preset to a non-null value to show that a failed open writes null to it.
  HKEY none = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(parent, u"Monitors\\Absent", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  HKEY denied = nullptr;
  EXPECT_EQ(RegCreateKeyExW(parent, u"NewBelow", 0, nullptr, 0, KEY_READ, nullptr, &denied, nullptr),
            ERROR_ACCESS_DENIED);  // creating needs KEY_CREATE_SUB_KEY on the parent
  RegCloseKey(child);
  RegCloseKey(parent);
  // A handle value never returned by an open is rejected rather than used.
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(0x1234), u"x", nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, QueryBufferContract) {
  HKEY key = Create(u"Software\\Kolv", KEY_ALL_ACCESS);
  // The value is 26808 bytes filled with a pattern, so a truncated or shifted copy would differ.
  std::vector<BYTE> block(26808);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<BYTE>(i * 31 + 7);
  }
  ASSERT_EQ(RegSetValueExW(key, u"PrinterData", 0, REG_BINARY, block.data(), static_cast<DWORD>(block.size())),
            ERROR_SUCCESS);
  // A value may have zero bytes and null data.
  ASSERT_EQ(RegSetValueExW(key, u"CustomPaper", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With null data the size alone is reported, here 26808.
  EXPECT_EQ(RegQueryValueExW(key, u"PrinterData", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 26808u);
  EXPECT_EQ(type, REG_BINARY);
  std::vector<BYTE> small(100, 0xEE);
  size = 100;
  // A 100-byte buffer is too small: the call gives ERROR_MORE_DATA and sets size to the 26808
  // needed.
  EXPECT_EQ(RegQueryValueExW(key, u"PrinterData", nullptr, &type, small.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 26808u);
  std::vector<BYTE> back(30000);
  size = static_cast<DWORD>(back.size());
  // A 30000-byte buffer succeeds, and size is cut down to the 26808 actually stored.
  EXPECT_EQ(RegQueryValueExW(key, u"PrinterData", nullptr, &type, back.data(), &size), ERROR_SUCCESS);
  ASSERT_EQ(size, 26808u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
  size = 5;
  // The size goes in as 5 and comes back as 0.
  EXPECT_EQ(RegQueryValueExW(key, u"CustomPaper", nullptr, &type, back.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);  // an empty list is a value of 0 bytes
  // Data without a size pointer is rejected.
  EXPECT_EQ(RegQueryValueExW(key, u"PrinterData", nullptr, &type, back.data(), nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// In the store's text, brackets mark keys and quotes mark value names, so the key and value names
// here use brackets, quotes, a percent sign, a line break, an empty name and CJK. Every byte 0 to
// 255 is in each value.
TEST_F(RegistryTest, OddNamesAndEveryByteSurviveTheFile) {
  HKEY key = Create(u"Software\\[odd] \"key\" 100%\\\u00e9t\u00e9", KEY_ALL_ACCESS);
  std::vector<BYTE> all(256);
  for (int i = 0; i < 256; ++i) {
    all[static_cast<size_t>(i)] = static_cast<BYTE>(i);
  }
  const char16_t* names[] = {u"", u"with \"quotes\"", u"line\nbreak", u"%41 ] [", u"\u4e2d\u6587"};
  for (auto name : names) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, all.data(), 256), ERROR_SUCCESS);
  }
  RegCloseKey(key);
  HKEY reopened = nullptr;
  // The key is reopened with other case, including É for é.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\[ODD] \"KEY\" 100%\\\u00c9T\u00c9", 0, KEY_READ, &reopened),
            ERROR_SUCCESS);
  for (auto name : names) {
    std::vector<BYTE> back(256);
    DWORD size = 256, type = 0;
    EXPECT_EQ(RegQueryValueExW(reopened, name, nullptr, &type, back.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(back, all);
  }
  DWORD size = 256;
  std::vector<BYTE> back(256);
  // A null name reads the default value, which is the one set above under the empty name.
  EXPECT_EQ(RegQueryValueExW(reopened, nullptr, nullptr, nullptr, back.data(), &size), ERROR_SUCCESS);  // the default value
  RegCloseKey(reopened);
}

// Six children each write 20 DWORDs into one key. Child c, write w uses the name "v" plus 'A'+c
// plus 'a'+w and the value c*100+w, so child 2, write 5 writes "vCf" = 205. The parent then reads
// all 120 values; a write lost to another process's rewrite shows up as a missing value.
TEST_F(RegistryTest, ProcessesShareOneRegistryWithoutLosingWrites) {
  HKEY key = Create(u"Software\\Shared", KEY_ALL_ACCESS);
  RegCloseKey(key);
  constexpr int kChildren = 6, kWrites = 20;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY mine = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_SET_VALUE, &mine) != ERROR_SUCCESS) {
        // Exit codes 2 and 3 tell an open failure from a set failure in the child.
        _exit(2);
      }
      for (int w = 0; w < kWrites; ++w) {
        std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + c)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + w));
        DWORD value = static_cast<DWORD>(c * 100 + w);
        if (RegSetValueExW(mine, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
            ERROR_SUCCESS) {
          _exit(3);
        }
      }
      // _exit keeps the child from going back into the test runner.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY shared = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
  for (int c = 0; c < kChildren; ++c) {
    for (int w = 0; w < kWrites; ++w) {
      std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + c)) +
                            std::u16string(1, static_cast<char16_t>(u'a' + w));
      DWORD value = 0, size = 4;
      ASSERT_EQ(RegQueryValueExW(shared, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(c * 100 + w));
    }
  }
  RegCloseKey(shared);
}

// A batch holds the registry against other processes until it ends. Paused
// for a wait on another process (the spool service may read the registry to
// answer), it lets them in: they read what the batch changed and change it
// themselves, and the batch goes on with their change.
TEST_F(RegistryTest, APausedBatchLetsOtherProcessesInAndGoesOnWithTheirChanges) {
  // set and get open the key afresh each time, so every call is a separate registry operation; get
  // gives 0 on any failure.
  const auto set = [](LPCWSTR name, DWORD value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Batch", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    const bool ok = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  };
  const auto get = [](LPCWSTR name) {
    HKEY key = nullptr;
    DWORD value = 0, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Batch", 0, KEY_READ, &key) != ERROR_SUCCESS) return DWORD{0};
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) value = 0;
    RegCloseKey(key);
    return value;
  };
  // Another process doing something: 0 when it did it; one that cannot get
  // in is ended after 10 s.
  const auto other = [](const std::function<bool()>& what) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      _exit(what() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string lock = root_ + "/kolv-registry.lock";
  // held opens the lock file anew because flock locks belong to an open file description. A
  // shared, non-blocking lock that would block means some other process holds the lock
  // exclusively.
  const auto held = [&] {
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    const bool busy = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    return busy;
  };
  RegCloseKey(Create(u"Software\\Batch", KEY_ALL_ACCESS));
  {
    // The batch holds the lock for the whole scope, across separate set and get calls.
    kolv::RegistryBatch batch;
    ASSERT_TRUE(set(u"Before", 1));
    EXPECT_EQ(other(held), 0) << "the batch lets the registry go before it ends";
    {
      // During the pause the lock is free. The child must see Before, which was written inside the
      // batch, and its write of During must go through.
      kolv::RegistryBatchPause pause;
      EXPECT_EQ(other([&] { return !held() && get(u"Before") == 1 && set(u"During", 2); }), 0);
    }
    // Once the pause ends the lock is held again, and the batch then reads During, which the child
    // wrote.
    EXPECT_EQ(other(held), 0) << "the batch does not hold the registry again after the pause";
    EXPECT_EQ(get(u"During"), 2u);
    ASSERT_TRUE(set(u"After", 3));
  }
  // After the batch ends the lock is free, and another process reads all three values.
  EXPECT_EQ(other([&] { return !held() && get(u"Before") == 1 && get(u"During") == 2 && get(u"After") == 3; }), 0);
  // Without a batch a pause does nothing.
  { kolv::RegistryBatchPause pause; }
  EXPECT_TRUE(set(u"Alone", 4));
  EXPECT_EQ(other([&] { return get(u"Alone") == 4; }), 0);
}

// The store is found as the .txt file at the top level of the root.
TEST_F(RegistryTest, StoreStaysOutOfReachAndACorruptStoreIsNotOverwritten) {
  HKEY key = Create(u"Software\\Kolv", KEY_ALL_ACCESS);
  DWORD value = 26808;
  ASSERT_EQ(RegSetValueExW(key, u"PrinterDataSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  std::string store;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") {
      store = entry.path().string();
    }
  }
  ASSERT_FALSE(store.empty());
  // No Windows path reaches the store beside the drive folders.
  std::u16string name = kolv::Utf8ToUtf16(std::filesystem::path(store).filename().string());
  // ".." stops at the drive root, so these paths cannot climb to the store beside the drive
  // folders.
  EXPECT_EQ(GetFileAttributesW((u"C:\\..\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((u"\\..\\..\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);

  // An appended line that does not parse makes the store unreadable.
  std::ofstream(store, std::ios::binary | std::ios::app) << "garbage line\n";
  std::ifstream in(store, std::ios::binary);
  std::stringstream before;
  before << in.rdbuf();
  // A key handle opened before the damage still fails to write, and the failure must leave the
  // store's bytes as they were.
  EXPECT_EQ(RegSetValueExW(key, u"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_CANTREAD);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"PrinterDataSize", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_CANTREAD);
  std::ifstream after(store, std::ios::binary);
  std::stringstream now;
  now << after.rdbuf();
  EXPECT_EQ(now.str(), before.str());
  RegCloseKey(key);
}

// Each printer's key lives in a file of its own beside the registry file, so
// that a printer's data rewrites that file only; a registry of before, with
// every key in the one file, loads as it is and moves over without a loss.
class RegistryFilesTest : public RegistryTest {
 protected:
  // These are the two printers' driver data keys, which the test expects to go to files of their
  // own.
  static constexpr char16_t kP1[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\P1\\PrinterDriverData";
  static constexpr char16_t kP2[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\P2\\PrinterDriverData";
  // This reads the main registry file only, not the printers' files.
  std::string RegistryText() {
    std::ifstream in(root_ + "/kolv-registry.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A registry file as the code before wrote it: P1's and P2's keys in it.
  void WriteOldRoot() {
    // The file has the header line, one [key] line per key and one line per value with its name,
    // size and hex bytes. P1's and P2's keys are all in this single file.
    std::ofstream(root_ + "/kolv-registry.txt", std::ios::binary)
        << "KOLV REGISTRY 1\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Monitors\\Kolv Monitor]\n"
           "\"EOJTimeout\" 4 60ea0000\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\P1]\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\P1\\PrinterDriverData]\n"
           "\"Forms\" 4 01000000\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\P2]\n"
           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\P2\\PrinterDriverData]\n"
           "\"Forms\" 4 02000000\n";
  }
  // In a forked child: what this process had read of the registry is let
  // go (a registry on another root read meanwhile), as a process of its own
  // starts.
  void StartAfresh() {
    // Reading the registry on another root makes this process let go of what it had read of the
    // test root; the root is then set back.
    const std::string other = root_ + "/other";
    std::filesystem::create_directory(other);
    HKEY key = nullptr;
    // The open is there only to make the other root's registry be read; its result is not used.
    if (KolvSetRoot(other.c_str())) RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ, &key);
    if (!KolvSetRoot(root_.c_str())) _exit(4);
  }
  // A value as another process reads it: 0xFFFFFFFF when it cannot.
  DWORD ReadInChild(const char16_t* path, const char16_t* name) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      StartAfresh();
      DWORD value = 0xFFFFFFFF, size = 4;
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS ||
          RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        value = 0xFFFFFFFF;
      // The child's exit status reports whether all 4 bytes were written.
      _exit(write(fds[1], &value, 4) == 4 ? 0 : 1);
    }
    // The parent closes its write end, so a child that dies without writing makes read return 0
    // instead of blocking; the value then stays 0xFFFFFFFF.
    close(fds[1]);
    DWORD value = 0xFFFFFFFF;
    EXPECT_EQ(read(fds[0], &value, 4), 4);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return value;
  }
  // Set creates the key if needed and returns the first error met.
  LONG Set(const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return e;
    e = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    return e;
  }
};

TEST_F(RegistryFilesTest, APrintersDataIsWrittenWithoutTheRestAndAnOldRootMovesOverWhole) {
  WriteOldRoot();
  // Children that start afresh load all three values from the single file.
  EXPECT_EQ(ReadInChild(kP1, u"Forms"), 1u);
  EXPECT_EQ(ReadInChild(kP2, u"Forms"), 2u);
  EXPECT_EQ(ReadInChild(kMonitorKey, u"EOJTimeout"), 60000u);

  // P1's data changes: the registry file stays as it was.
  const std::string before = RegistryText();
  // Writing P1's value must leave the main file untouched; P1's key goes to its own file.
  ASSERT_EQ(Set(kP1, u"Forms", 0), ERROR_SUCCESS);
  EXPECT_EQ(RegistryText(), before);
  EXPECT_EQ(ReadInChild(kP1, u"Forms"), 0u);
  EXPECT_EQ(ReadInChild(kP2, u"Forms"), 2u);

  // Another process writes the rest while P1's old value is still in the
  // registry file: P1 keeps its new one, P2 moves over with its own.
  const pid_t pid = fork();
  if (pid == 0) {
    StartAfresh();
    _exit(Set(kMonitorKey, u"EOJTimeout", 5) == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After the rewrite the main file holds no printer key.
  EXPECT_EQ(RegistryText().find("Printers\\P"), std::string::npos) << RegistryText();
  EXPECT_EQ(ReadInChild(kP1, u"Forms"), 0u);
  EXPECT_EQ(ReadInChild(kP2, u"Forms"), 2u);
  EXPECT_EQ(ReadInChild(kMonitorKey, u"EOJTimeout"), 5u);
  // And this process, which read the old file, sees the same.
  DWORD value = 9, size = 4;
  HKEY p1 = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kP1, 0, KEY_READ, &p1), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(p1, u"Forms", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  RegCloseKey(p1);

  // A printer made now: its key reaches other processes; the same value
  // written again leaves every file as it is.
  constexpr char16_t kP3[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\P3\\PrinterDriverData";
  // A new printer's key must be visible to other processes at once.
  ASSERT_EQ(Set(kP3, u"Forms", 3), ERROR_SUCCESS);
  EXPECT_EQ(ReadInChild(kP3, u"Forms"), 3u);
  // Every file's write time is recorded, so that writing the same value again can be shown to
  // rewrite nothing.
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> times;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
    if (e.is_regular_file()) times.emplace_back(e.path().string(), e.last_write_time());
  ASSERT_EQ(Set(kP3, u"Forms", 3), ERROR_SUCCESS);
  for (const auto& [file, time] : times) EXPECT_EQ(std::filesystem::last_write_time(file), time) << file;
}

TEST_F(RegistryFilesTest, ADamagedPrinterFileFailsThatPrinterOnlyAndIsNotWrittenOver) {
  ASSERT_EQ(Set(kP1, u"Forms", 1), ERROR_SUCCESS);
  ASSERT_EQ(Set(kP2, u"Forms", 2), ERROR_SUCCESS);
  std::string damaged;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
    // Files at the top level of the root are skipped; P1's own file is found by its key line.
    if (!e.is_regular_file() || e.path().parent_path() == std::filesystem::path(root_)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("Printers\\P1]") != std::string::npos) damaged = e.path().string();
  }
  ASSERT_FALSE(damaged.empty());
  std::ofstream(damaged, std::ios::binary | std::ios::app) << "garbage line\n";
  std::ifstream in(damaged, std::ios::binary);
  std::stringstream before;
  before << in.rdbuf();
  // P1 now fails to read in another process, and the child sends back 0xFFFFFFFF.
  EXPECT_EQ(ReadInChild(kP1, u"Forms"), 0xFFFFFFFFu);
  // The write fails with ERROR_CANTREAD. P2 and the key in the main file still read and write as
  // before, and the damaged file keeps its bytes.
  EXPECT_EQ(Set(kP1, u"Forms", 5), ERROR_CANTREAD);
  EXPECT_EQ(ReadInChild(kP2, u"Forms"), 2u);
  EXPECT_EQ(Set(kMonitorKey, u"EOJTimeout", 7), ERROR_SUCCESS);
  EXPECT_EQ(ReadInChild(kMonitorKey, u"EOJTimeout"), 7u);
  std::ifstream after(damaged, std::ios::binary);
  std::stringstream now;
  now << after.rdbuf();
  EXPECT_EQ(now.str(), before.str());
}

}  // namespace
