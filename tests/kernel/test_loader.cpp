// The loader: model-prefixed modules finding their companions, entry points,
// reference counts, search order, failures, and resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "errhandlingapi.h"
#include "kroot.h"
#include "libloaderapi.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::u16string, DWORD>> g_entries;

}  // namespace

// Called by the fixture modules' entry points.
extern "C" __attribute__((visibility("default"))) void LoaderTestRecord(const WCHAR* path, DWORD reason) {
  g_entries.emplace_back(path, reason);
}

namespace {

// An export as its own function type (through void (*)(), which any may take).
template <class F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const fs::path kFixtures = fs::path(KOLV_BINARY_DIR) / "tests/kernel/modules";

std::u16string ModulePath(HMODULE module) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  return std::u16string(buffer, n < MAX_PATH ? n : 0);
}

class LoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/kolv-loader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::path windows = root_ / "C" / "Windows";
    fs::create_directories(windows / "System32");
    fs::copy_file(kFixtures / "KOLVM4ZTST.DLL", windows / "KOLVM4ZTST.DLL");
    fs::copy_file(kFixtures / "KOLVM6ZTST.DLL", windows / "KOLVM6ZTST.DLL");
    fs::copy_file(kFixtures / "KOLVXXXCMP.DLL", windows / "KOLVM4ZCMP.DLL");
    fs::copy_file(kFixtures / "KOLVXXXCMP.DLL", windows / "KOLVM6ZCMP.DLL");
    fs::copy_file(kFixtures / "KOLVREFUSE.DLL", windows / "KOLVREFUSE.DLL");
    fs::copy_file(kFixtures / "KOLVXXXCMP.DLL", windows / "System32" / "KolvSys.dll");
    std::ofstream(windows / "NOTAMOD.DLL") << "MZ but not a module";
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override { g_entries.clear(); }

  static fs::path root_;
};

fs::path LoaderTest::root_;

TEST_F(LoaderTest, EachModelBuildFindsItsOwnCompanion) {
  struct Case {
    const char16_t* load;
    const char16_t* path;
    const char16_t* companion;
  };
  const Case cases[] = {
      {u"C:\\Windows\\KOLVM4ZTST.DLL", u"C:\\Windows\\KOLVM4ZTST.DLL", u"C:\\Windows\\KOLVM4ZCMP.DLL"},
      // Case-insensitive names; the answer is the name of the copy on disk.
      {u"c:\\WINDOWS\\kolvm6ztst.dll", u"C:\\Windows\\KOLVM6ZTST.DLL", u"C:\\Windows\\KOLVM6ZCMP.DLL"},
  };
  for (const Case& c : cases) {
    g_entries.clear();
    HMODULE tst = LoadLibraryW(c.load);
    ASSERT_NE(tst, nullptr) << GetLastError();
    EXPECT_EQ(ModulePath(tst), c.path);
    auto self = Proc<HINSTANCE (*)()>(tst, "TstSelf");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self(), tst);  // the entry point was given the module's own handle

    auto loadCompanion = Proc<HMODULE (*)()>(tst, "TstLoadCompanion");
    ASSERT_NE(loadCompanion, nullptr);
    HMODULE companion = loadCompanion();
    ASSERT_NE(companion, nullptr) << GetLastError();
    EXPECT_EQ(ModulePath(companion), c.companion);
    auto answer = Proc<int (*)()>(companion, "CmpAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    EXPECT_TRUE(FreeLibrary(companion));
    EXPECT_TRUE(FreeLibrary(tst));
    const std::vector<std::pair<std::u16string, DWORD>> expected = {
        {c.path, DLL_PROCESS_ATTACH},
        {c.companion, DLL_PROCESS_ATTACH},
        {c.companion, DLL_PROCESS_DETACH},
        {c.path, DLL_PROCESS_DETACH},
    };
    EXPECT_EQ(g_entries, expected);
  }
}

TEST_F(LoaderTest, BothModelBuildsLoadSideBySide) {
  HMODULE m4 = LoadLibraryW(u"C:\\Windows\\KOLVM4ZTST.DLL");
  HMODULE m6 = LoadLibraryW(u"C:\\Windows\\KOLVM6ZTST.DLL");
  ASSERT_NE(m4, nullptr);
  ASSERT_NE(m6, nullptr);
  EXPECT_NE(m4, m6);
  auto self4 = Proc<HINSTANCE (*)()>(m4, "TstSelf");
  auto self6 = Proc<HINSTANCE (*)()>(m6, "TstSelf");
  ASSERT_TRUE(self4 && self6);
  EXPECT_NE(reinterpret_cast<void*>(self4), reinterpret_cast<void*>(self6));  // two copies, two states
  EXPECT_EQ(self4(), m4);
  EXPECT_EQ(self6(), m6);
  EXPECT_TRUE(FreeLibrary(m4));
  EXPECT_TRUE(FreeLibrary(m6));
}

TEST_F(LoaderTest, ReferenceCountsDecideAttachAndDetach) {
  HMODULE first = LoadLibraryW(u"C:\\Windows\\KOLVM4ZTST.DLL");
  HMODULE second = LoadLibraryW(u"C:\\WINDOWS\\KOLVM4ZTST.DLL");
  HMODULE byName = LoadLibraryW(u"kolvm4ztst");  // already loaded, found by file name
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(byName, first);
  EXPECT_EQ(GetModuleHandleW(u"KOLVM4ZTST.DLL"), first);
  EXPECT_EQ(GetModuleHandleW(u"C:\\windows\\kolvm4ztst.dll"), first);
  EXPECT_EQ(g_entries.size(), 1u);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(g_entries.size(), 1u);
  EXPECT_TRUE(FreeLibrary(first));
  ASSERT_EQ(g_entries.size(), 2u);
  EXPECT_EQ(g_entries[1].second, static_cast<DWORD>(DLL_PROCESS_DETACH));

  // The handle is gone for good.
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(first, "TstSelf"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"KOLVM4ZTST.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LoaderTest, BareNameIsSearchedInSystem32) {
  HMODULE sys = LoadLibraryW(u"KOLVSYS");  // ".DLL" is added; the file is "KolvSys.dll"
  ASSERT_NE(sys, nullptr) << GetLastError();
  EXPECT_EQ(ModulePath(sys), u"C:\\Windows\\System32\\KolvSys.dll");
  EXPECT_TRUE(FreeLibrary(sys));
}

TEST_F(LoaderTest, FailuresGiveTheDocumentedErrors) {
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  const Case cases[] = {
      {u"C:\\Windows\\MISSING.DLL", ERROR_MOD_NOT_FOUND},
      {u"MISSING.DLL", ERROR_MOD_NOT_FOUND},
      {u"D:\\Windows\\KOLVM4ZTST.DLL", ERROR_MOD_NOT_FOUND},
      {u"C:\\Windows\\NOTAMOD.DLL", ERROR_BAD_EXE_FORMAT},
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }

  HMODULE tst = LoadLibraryW(u"C:\\Windows\\KOLVM4ZTST.DLL");
  ASSERT_NE(tst, nullptr);
  for (const char* name : {"NoSuchExport", "malloc", "LoadLibraryW"}) {  // the last two live in its dependencies
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(tst, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
  }
  EXPECT_TRUE(FreeLibrary(tst));
}

TEST_F(LoaderTest, RefusedAttachUnloadsTheModule) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\KOLVREFUSE.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  const std::vector<std::pair<std::u16string, DWORD>> expected = {
      {u"C:\\Windows\\KOLVREFUSE.DLL", DLL_PROCESS_ATTACH},
      {u"C:\\Windows\\KOLVREFUSE.DLL", DLL_PROCESS_DETACH},
  };
  EXPECT_EQ(g_entries, expected);
  EXPECT_EQ(GetModuleHandleW(u"KOLVREFUSE.DLL"), nullptr);
}

TEST_F(LoaderTest, DataFileLoadSkipsTheEntryPointUntilAPlainLoad) {
  HMODULE data = LoadLibraryExW(u"C:\\Windows\\KOLVM4ZTST.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(g_entries.empty());
  EXPECT_NE(FindResourceW(data, MAKEINTRESOURCEW(5), RT_DIALOG), nullptr);
  HMODULE plain = LoadLibraryW(u"C:\\Windows\\KOLVM4ZTST.DLL");
  EXPECT_EQ(plain, data);
  EXPECT_EQ(g_entries.size(), 1u);
  EXPECT_TRUE(FreeLibrary(plain));
  EXPECT_TRUE(FreeLibrary(data));
  EXPECT_EQ(g_entries.size(), 2u);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(u"C:\\Windows\\KOLVM4ZTST.DLL", nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LoaderTest, ModuleFileNameIsCutToTheBuffer) {
  HMODULE tst = LoadLibraryW(u"C:\\Windows\\KOLVM4ZTST.DLL");
  ASSERT_NE(tst, nullptr);
  const std::u16string full = u"C:\\Windows\\KOLVM4ZTST.DLL";
  WCHAR buffer[64];
  EXPECT_EQ(GetModuleFileNameW(tst, buffer, 64), full.size());
  EXPECT_EQ(std::u16string(buffer), full);
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(tst, buffer, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(buffer), full.substr(0, 7));
  EXPECT_EQ(GetModuleFileNameW(tst, buffer, static_cast<DWORD>(full.size())), full.size());  // no room for the NUL
  EXPECT_EQ(std::u16string(buffer), full.substr(0, full.size() - 1));
  EXPECT_TRUE(FreeLibrary(tst));

  // The test program lies outside the root: its host path is the answer.
  std::u16string self = ModulePath(nullptr);
  EXPECT_NE(self.find(u"kernel_test_loader"), std::u16string::npos);
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
  EXPECT_NE(GetProcAddress(GetModuleHandleW(nullptr), "LoaderTestRecord"), nullptr);
}

class ResourceTest : public LoaderTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"C:\\Windows\\KOLVM4ZTST.DLL");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, LoadStringCopiesAndTruncates) {
  struct Case {
    UINT id;
    int size;
    int result;
    const char16_t* text;
  };
  const Case cases[] = {
      {1, 100, 5, u"Paper"}, {1, 6, 5, u"Paper"}, {1, 5, 4, u"Pape"},
      {1, 1, 0, u""},        {1001, 9, 8, u"Receipt "}, {999, 10, 0, u""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[128];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(LoadStringW(module_, c.id, buffer, c.size), c.result) << c.id << "/" << c.size;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.id << "/" << c.size;
  }
}

TEST_F(ResourceTest, LoadStringWithoutBufferGivesTheResourceItself) {
  const WCHAR* text = nullptr;
  EXPECT_EQ(LoadStringW(module_, 1001, reinterpret_cast<LPWSTR>(&text), 0), 24);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 24), u"Receipt printer settings");
  HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(1001), RT_STRING);
  EXPECT_EQ(LockResource(LoadResource(module_, info)), text);

  EXPECT_EQ(LoadStringW(module_, 999, reinterpret_cast<LPWSTR>(&text), 0), 0);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ResourceTest, LoadStringAGivesTheAnsiCodePage) {
  char buffer[16];
  EXPECT_EQ(LoadStringA(module_, 7, buffer, sizeof(buffer)), 6);
  EXPECT_EQ(std::string(buffer), "Caf\xE9 \x80");  // code page 1252: e acute, euro sign
  EXPECT_EQ(LoadStringA(module_, 7, buffer, 4), 3);
  EXPECT_EQ(std::string(buffer), "Caf");
}

TEST_F(ResourceTest, FindResourceByIdAndName) {
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    DWORD size;  // 0: not found with `error`
    DWORD error;
  };
  const Case cases[] = {
      {MAKEINTRESOURCEW(5), RT_DIALOG, 8, 0},
      {u"#5", RT_DIALOG, 8, 0},
      {MAKEINTRESOURCEW(50), RT_BITMAP, 8, 0},
      {u"timing", u"xpdData", 13, 0},
      {u"#50", u"#2", 8, 0},
      {MAKEINTRESOURCEW(6), RT_DIALOG, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"Timing", RT_DIALOG, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(5), RT_MENU, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HRSRC info = FindResourceW(module_, c.name, c.type);
    if (c.size == 0) {
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(SizeofResource(module_, info), c.size);
    EXPECT_NE(LockResource(LoadResource(module_, info)), nullptr);
  }
  HRSRC timing = FindResourceW(module_, u"Timing", u"XPDDATA");
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(module_, timing))), 13), "cycletime=100");
}

TEST_F(ResourceTest, ForeignModulesAndHandlesAreRefused) {
  HMODULE companion = LoadLibraryW(u"C:\\Windows\\KOLVM4ZCMP.DLL");
  ASSERT_NE(companion, nullptr);
  SetLastError(0);
  EXPECT_EQ(FindResourceW(companion, MAKEINTRESOURCEW(5), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  WCHAR buffer[8] = u"xxxxxxx";
  EXPECT_EQ(LoadStringW(companion, 1, buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);

  HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(5), RT_DIALOG);
  EXPECT_EQ(SizeofResource(companion, info), 0u);  // a resource of another module
  EXPECT_EQ(LoadResource(companion, info), nullptr);
  int bogus = 0;
  EXPECT_EQ(SizeofResource(module_, reinterpret_cast<HRSRC>(&bogus)), 0u);
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(&bogus), MAKEINTRESOURCEW(5), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(FreeLibrary(companion));
}

}  // namespace
