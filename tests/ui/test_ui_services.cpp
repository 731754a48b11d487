// The interface's shared services, linked in: the model-description cache
// (also from many threads), the printer-data writers read back through the
// common library's readers, names, companion paths and the DEVMODE copy-out.
#include <thread>

#include "kversion.h"
#include "model_cache.h"
#include "sheet_context.h"
#include "ui_host.h"
#include "ui_module.h"

namespace {

using namespace uitest;

class UiServices : public UiHost {
 protected:
  void SetUp() override {
    installPackage_ = false;
    UiHost::SetUp();
    DllInitialize(nullptr, DLL_PROCESS_ATTACH, nullptr);
  }
  void TearDown() override {
    DllInitialize(nullptr, DLL_PROCESS_DETACH, nullptr);
    UiHost::TearDown();
  }
};

TEST_F(UiServices, CacheKeepsOneDescriptionPerDataFile) {
  HANDLE a = Open("KOLVM6Z"), b = Open("KOLVM6Z"), other = Open("KOLVM4Z");
  ASSERT_TRUE(a && b && other);
  ModelDesc* first = AcquireModelDesc(a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AcquireModelDesc(b), first);
  WORD count = 0;
  EXPECT_EQ(CachedModelDesc(&count), first);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(kolv::Utf16ToUtf8(first->dataFilePath), "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM6Z.INI");

  // Another data file while the first is held: its own, uncached copy.
  ModelDesc* second = AcquireModelDesc(other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(PrinterTypeCode(second), 5);
  ReleaseModelDesc(second);  // freed (the leak check of the sanitizer pass sees it)
  EXPECT_EQ(CachedModelDesc(&count), first);
  EXPECT_EQ(count, 2);

  ReleaseModelDesc(first);
  ReleaseModelDesc(first);
  EXPECT_EQ(CachedModelDesc(&count), first);  // kept at count 0
  EXPECT_EQ(count, 0);
  ReleaseModelDesc(first);  // one release too many leaves the count at 0
  EXPECT_EQ(CachedModelDesc(&count), first);
  EXPECT_EQ(count, 0);

  // Nobody holds it now: the other data file's description replaces it.
  ModelDesc* replaced = AcquireModelDesc(other);
  EXPECT_EQ(CachedModelDesc(&count), replaced);
  EXPECT_EQ(count, 1);
  ReleaseModelDesc(replaced);
  EXPECT_EQ(AcquireModelDesc(nullptr), nullptr);
  ReleaseModelDesc(nullptr);
  ReleaseModelDesc(MODEL_DESC_NONE);
}

TEST_F(UiServices, CacheUnderManyThreads) {
  const std::vector<std::string> names = DataFiles();
  std::vector<HANDLE> printers;
  for (const auto& n : names) {
    printers.push_back(Open(n));
    ASSERT_NE(printers.back(), nullptr) << n;
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const size_t p = size_t(t * 7 + i) % printers.size();
        ModelDesc* d = AcquireModelDesc(printers[p]);
        // Every holder sees a whole description of its own data file.
        if (d == nullptr || d->magic != MODEL_DESC_MAGIC || SectionItemCount(d, SECTION_PRINTER_TYPE) != 1) ++wrong;
        ReleaseModelDesc(d);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  WORD count = 1;
  CachedModelDesc(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(UiServices, SettingsBlockRoundTrip) {
  HANDLE p = Open("KOLVM6Z");
  ModelDesc* desc = AcquireModelDesc(p);
  SettingsBlock* block = DefaultSettingsBlock(p, desc);
  ASSERT_NE(block, nullptr);
  block->size = 12;  // the stored record is always whole, whatever this says
  block->logFileCount = 7;
  ASSERT_TRUE(WriteSettingsBlock(p, block));
  DWORD e;
  const std::vector<BYTE> size = GetData(p, u"PrinterDataSize", &e);
  ASSERT_EQ(size.size(), 4u);
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(size.data()), SETTINGS_BLOCK_SIZE);
  SettingsBlock* back = ReadSettingsBlock(p, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->logFileCount, 7);
  EXPECT_EQ(std::memcmp(back, block, SETTINGS_BLOCK_SIZE), 0);
  GlobalFree(back);

  // A failed size write writes nothing more; a failed data write is a failure.
  block->logFileCount = 9;
  {
    kolv::FaultScope f(kolv::kFaultSetPrinterData, 0, 1);
    EXPECT_FALSE(WriteSettingsBlock(p, block));
    EXPECT_EQ(kolv::FaultChecks(kolv::kFaultSetPrinterData), 1);
  }
  {
    kolv::FaultScope f(kolv::kFaultSetPrinterData, 1, 1);
    EXPECT_FALSE(WriteSettingsBlock(p, block));
  }
  back = ReadSettingsBlock(p, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->logFileCount, 7);
  GlobalFree(back);

  // A user without administer rights writes nothing.
  HANDLE user = Open("KOLVM6Z", PRINTER_ACCESS_USE);
  EXPECT_FALSE(WriteSettingsBlock(user, block));
  EXPECT_FALSE(WriteSettingsBlock(p, nullptr));
  GlobalFree(block);
  ReleaseModelDesc(desc);
}

TEST_F(UiServices, CustomPaperListRoundTrip) {
  HANDLE p = Open("KOLVM6Z");
  CustomPaperList list{};
  CustomPaperRecord* last = nullptr;
  for (WORD code : {700, 701, 702}) {
    auto* r = static_cast<CustomPaperRecord*>(GlobalAlloc(GPTR, sizeof(CustomPaperRecord)));
    r->paperCode = code;
    r->width = 600 + code;
    r->name[0] = u'A' + (code - 700);
    (last ? last->next : list.first) = r;
    last = r;
    ++list.count;
  }
  ASSERT_TRUE(WriteCustomPaperList(p, &list));
  const std::vector<BYTE> stored = GetData(p, u"CustomPaper");
  ASSERT_EQ(stored.size(), 3 * CUSTOM_PAPER_RECORD_SIZE);
  for (int i = 0; i < 3; ++i) {
    // Links are stored as zero; the list itself is left as it was.
    EXPECT_EQ(std::vector<BYTE>(stored.begin() + i * 104 + 96, stored.begin() + i * 104 + 104), std::vector<BYTE>(8, 0));
    EXPECT_EQ(*reinterpret_cast<const WORD*>(&stored[size_t(i) * 104 + 88]), 700 + i);
  }
  EXPECT_NE(list.first->next, nullptr);
  CustomPaperList back{};
  ASSERT_TRUE(ReadCustomPaperList(p, nullptr, &back));
  ASSERT_EQ(back.count, 3);
  EXPECT_EQ(back.first->next->next->width, 1302);
  FreeCustomPaperList(&back);
  FreeCustomPaperList(&list);

  CustomPaperList empty{};
  ASSERT_TRUE(WriteCustomPaperList(p, &empty));
  DWORD e = 1;
  EXPECT_TRUE(GetData(p, u"CustomPaper", &e).empty());
  EXPECT_EQ(e, DWORD(ERROR_SUCCESS));
  kolv::FaultScope f(kolv::kFaultSetPrinterData, 0, 1);
  EXPECT_FALSE(WriteCustomPaperList(p, &empty));
}

TEST_F(UiServices, NamesAndPaths) {
  WCHAR field[32];
  std::memset(field, 0xEE, sizeof field);
  const std::u16string forty(40, u'n');
  CopyName32(field, forty.c_str());
  EXPECT_EQ(kolv::WStrLen(field), 31u);
  EXPECT_EQ(field[31], 0);
  CopyName32(field, u"ab");
  for (int i = 2; i < 32; ++i) EXPECT_EQ(field[i], 0) << i;

  // The module's own path decides the companion's name.
  const fs::path dir = root_ + "/C/d";
  fs::create_directories(dir);
  for (const auto& [file, expect] : std::vector<std::pair<std::string, std::string>>{
           {"ABCDEFGHUI.DLL", "C:\\d\\ABCDEFGURES.DLL"}, {"AB.DLL", "C:\\d\\AB.DLLURES.DLL"}}) {
    fs::copy_file(KOLV_URES6_DLL, dir / file);
    const std::u16string path = u"C:\\d\\" + kolv::Utf8ToUtf16(file);
    HMODULE m = LoadLibraryW(path.c_str());
    ASSERT_NE(m, nullptr) << file;
    WCHAR out[MAX_PATH];
    EXPECT_TRUE(CompanionPath(m, out, u"URES.DLL"));
    EXPECT_EQ(kolv::Utf16ToUtf8(out), expect);
    FreeLibrary(m);
  }
}

TEST_F(UiServices, DevmodeCopyOutTakesTheSmallerLayout) {
  std::vector<BYTE> src(PRIVATE_DEVMODE_SIZE, 0x11), model(PRIVATE_DEVMODE_SIZE, 0), dst(3000, 0xEE);
  auto* s = reinterpret_cast<DEVMODEW*>(src.data());
  s->dmSpecVersion = 0x401;
  s->dmSize = 220;
  s->dmDriverVersion = 0x317;
  s->dmDriverExtra = 2608;
  // Without a model the source goes out whole.
  EXPECT_EQ(DevmodeOutSize(s, nullptr), 2828u);
  ASSERT_TRUE(CopyDevmodeOut(s, nullptr, reinterpret_cast<DEVMODEW*>(dst.data())));
  EXPECT_EQ(std::memcmp(dst.data(), src.data(), 2828), 0);
  EXPECT_EQ(dst[2828], 0xEE);

  const struct {
    WORD size, extra;
    DWORD written;
  } cases[] = {{156, 0, 156}, {220, 100, 320}, {220, 2608, 2828}, {220, 4000, 2828}};
  for (const auto& c : cases) {
    std::fill(dst.begin(), dst.end(), 0xEE);
    auto* m = reinterpret_cast<DEVMODEW*>(model.data());
    m->dmSpecVersion = c.size == 156 ? 0x320 : 0x401;
    m->dmSize = c.size;
    m->dmDriverVersion = 0x100;
    m->dmDriverExtra = c.extra;
    EXPECT_EQ(DevmodeOutSize(s, m), c.written) << c.size << " " << c.extra;
    ASSERT_TRUE(CopyDevmodeOut(s, m, reinterpret_cast<DEVMODEW*>(dst.data())));
    const auto* d = reinterpret_cast<const DEVMODEW*>(dst.data());
    EXPECT_EQ(d->dmSize, std::min<WORD>(c.size, 220));
    EXPECT_EQ(d->dmDriverExtra, std::min<WORD>(c.extra, 2608));
    EXPECT_EQ(d->dmDriverVersion, c.extra < 2608 ? 0x100 : 0x317);
    EXPECT_EQ(dst[c.written], 0xEE) << "written past " << c.written;
    EXPECT_EQ(dst[c.written - 1], 0x11);
  }
  EXPECT_FALSE(CopyDevmodeOut(nullptr, nullptr, reinterpret_cast<DEVMODEW*>(dst.data())));
  EXPECT_FALSE(CopyDevmodeOut(s, nullptr, nullptr));
}

}  // namespace

namespace {

TEST_F(UiServices, WhoMayChangeSettings) {
  struct Case {
    kolv::UserKind user;
    DWORD major;
    std::string_view failingCall;
    BOOL allowed;
  } cases[] = {
      {kolv::UserKind::Admin, 10, "", TRUE},           // elevated
      {kolv::UserKind::AdminFiltered, 10, "", TRUE},   // its linked token is an administrator's
      {kolv::UserKind::User, 10, "", FALSE},
      {kolv::UserKind::Admin, 5, "", TRUE},            // version 5: membership alone
      {kolv::UserKind::AdminFiltered, 5, "", FALSE},
      {kolv::UserKind::User, 5, "", FALSE},
      {kolv::UserKind::Admin, 10, kolv::kFaultOpenProcessToken, FALSE},
      {kolv::UserKind::Admin, 10, kolv::kFaultGetTokenInformation, FALSE},
      {kolv::UserKind::AdminFiltered, 10, kolv::kFaultCheckTokenMembership, FALSE},
      {kolv::UserKind::User, 10, kolv::kFaultDuplicateToken, FALSE},
      {kolv::UserKind::Admin, 5, kolv::kFaultCheckTokenMembership, FALSE},
  };
  for (const Case& c : cases) {
    kolv::SetCurrentUser(c.user);
    kolv::SetWindowsVersion(c.major, c.major == 5 ? 1 : 0);
    if (!c.failingCall.empty()) kolv::FaultArm(c.failingCall, 0, -1);
    EXPECT_EQ(UserMayChangeSettings(), c.allowed) << int(c.user) << " " << c.major << " " << c.failingCall;
    kolv::FaultClearAll();
  }
  // A member of the Administrators group whose process token is not elevated:
  // the thread acts as the spooler.
  kolv::SetCurrentUser(kolv::UserKind::User);
  kolv::SetWindowsVersion(10, 0);
  BOOL member = FALSE;
  std::thread([&] {
    kolv::ActAsSpooler();
    member = UserMayChangeSettings();
  }).join();
  EXPECT_TRUE(member);
  kolv::SetWindowsVersion(0, 0);
  kolv::SetCurrentUser(kolv::UserKind::Admin);
}

}  // namespace
