// The .XPB cache: its path, freshness against the data file, use by a second
// process, damaged caches, which must be rebuilt and never crash a reader, and
// a crowd of processes building one cache while a printer upgrade deletes it.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <vector>

#include "map_file.h"
#include "model_desc.h"
#include "support.h"

namespace {

using testsupport::RootTest;

TEST(CommonCachePath, ReplacesTheFileNamesExtension) {
  const struct {
    const char16_t* data;
    const char16_t* cache;
  } cases[] = {
      {u"C:\\drv\\model.ini", u"C:\\drv\\model.XPB"},
      {u"C:\\drv.old\\model.ini", u"C:\\drv.old\\model.XPB"},  // a dot in a folder is no extension
      {u"C:\\drv.old\\model", u"C:\\drv.old\\model.XPB"},
      {u"C:\\drv\\model.v2.ini", u"C:\\drv\\model.v2.XPB"},
      {u"model", u"model.XPB"},
      {u"C:\\drv\\.ini", u"C:\\drv\\.XPB"},
  };
  for (const auto& c : cases) {
    WCHAR out[MAX_PATH];
    ASSERT_TRUE(MakeCachePath(out, c.data));
    EXPECT_EQ(std::u16string(out), c.cache);
  }
  std::u16string longPath = u"C:\\" + std::u16string(252, u'a') + u".ini";  // 259 characters
  WCHAR out[MAX_PATH];
  EXPECT_TRUE(MakeCachePath(out, longPath.c_str()));
  longPath = u"C:\\" + std::u16string(257, u'a');
  EXPECT_FALSE(MakeCachePath(out, longPath.c_str()));
  EXPECT_FALSE(MakeCachePath(out, nullptr));
}

class CommonCache : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    data_ = Put("model.ini", testsupport::PlainPrinterSection());
  }
  std::vector<uint8_t> Cache() { return testsupport::ReadHostFile(Host("model.XPB")); }
  void WriteCache(const std::vector<uint8_t>& bytes, int mtimeOffset) {
    testsupport::WriteHostFile(Host("model.XPB"), std::string(bytes.begin(), bytes.end()));
    testsupport::SetMtime(Host("model.XPB"), mtimeOffset);
  }
  // The data file one second ahead of the cache, or the cache ahead.
  void DataNow() { testsupport::SetMtime(Host("model.ini"), 0); }

  std::u16string data_;
};

TEST_F(CommonCache, BuildsOnceThenReadsTheCache) {
  ModelDesc* first = LoadOrBuildXpb(data_.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->loadFlags & MODEL_DESC_COMPILED, MODEL_DESC_COMPILED);
  GlobalFree(first);
  DataNow();
  testsupport::SetMtime(Host("model.XPB"), 5);
  ModelDesc* second = LoadOrBuildXpb(data_.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->loadFlags & MODEL_DESC_COMPILED, 0u);
  EXPECT_NE(FindSection(second, SECTION_DEVICE), nullptr);
  GlobalFree(second);
}

TEST_F(CommonCache, CacheOneSecondOlderIsRebuilt) {
  ASSERT_TRUE(CheckModelDesc(data_.c_str()));
  std::vector<uint8_t> stale = Cache();
  stale[16 + 552 + 32] ^= 0x01;  // a value the rebuild must restore (driver #2)
  WriteCache(stale, -1);
  DataNow();
  ModelDesc* desc = LoadOrBuildXpb(data_.c_str());
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->loadFlags & MODEL_DESC_COMPILED, MODEL_DESC_COMPILED);
  EXPECT_NE(Cache(), stale);
  GlobalFree(desc);

  WriteCache(stale, -1);
  DataNow();
  desc = LoadModelDesc(data_.c_str());
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(reinterpret_cast<DriverRecord*>(FindSection(desc, SECTION_DRIVER))->flags, 34);
  EXPECT_EQ(desc->loadFlags & MODEL_DESC_COMPILED, MODEL_DESC_COMPILED);
  GlobalFree(desc);
}

TEST_F(CommonCache, SecondProcessUsesANewerCacheWithoutCompiling) {
  ASSERT_TRUE(CheckModelDesc(data_.c_str()));
  DataNow();
  testsupport::SetMtime(Host("model.XPB"), 3);
  std::vector<uint8_t> before = Cache();
  auto mtime = std::filesystem::last_write_time(Host("model.XPB"));
  std::string command = std::string(KOLV_XPB_PROBE) + " " + root_ + " 'C:\\drv\\model.ini'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_STREQ(line, "loadFlags 0 sections 22\n");
  EXPECT_EQ(Cache(), before);
  EXPECT_EQ(std::filesystem::last_write_time(Host("model.XPB")), mtime);
}

TEST_F(CommonCache, DamagedNewerCacheIsRebuiltByBothLoaders) {
  ASSERT_TRUE(CheckModelDesc(data_.c_str()));
  const std::vector<uint8_t> good = Cache();
  std::vector<std::vector<uint8_t>> damaged;
  auto trailer = good;
  trailer[trailer.size() - 1] = 0;
  damaged.push_back(trailer);
  auto shortened = good;
  shortened.resize(good.size() - 8);
  damaged.push_back(shortened);
  auto link = good;  // the first section's name pointing outside the image
  link[552 + 8] = 0xF0;
  link[552 + 9] = 0xFF;
  damaged.push_back(link);
  auto count = good;  // sectionCount one more than the chain holds
  count[16] = 23;
  damaged.push_back(count);
  damaged.push_back(std::vector<uint8_t>(100, 0xCC));
  for (size_t i = 0; i < damaged.size(); ++i) {
    WriteCache(damaged[i], 5);
    ModelDesc* desc = LoadModelDesc(data_.c_str());
    ASSERT_NE(desc, nullptr) << i;
    EXPECT_EQ(desc->sectionCount, 22u);
    GlobalFree(desc);
    EXPECT_EQ(Cache(), good) << i;

    WriteCache(damaged[i], 5);
    desc = LoadOrBuildXpb(data_.c_str());
    ASSERT_NE(desc, nullptr) << i;
    EXPECT_EQ(desc->loadFlags & MODEL_DESC_COMPILED, MODEL_DESC_COMPILED) << i;
    GlobalFree(desc);
    EXPECT_EQ(Cache(), good) << i;
  }
}

// Random damage: whatever the bytes, a loader answers a walkable description
// (the sanitizer build catches any read outside the blocks).
TEST_F(CommonCache, RandomCorruptionNeverCrashesTheReader) {
  ASSERT_TRUE(CheckModelDesc(data_.c_str()));
  const std::vector<uint8_t> good = Cache();
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Mostly the header, nodes and links, where damage is dangerous.
      size_t at = random() % 4 == 0 ? random() % bytes.size() : random() % (552 + 32 * 4 + 200);
      bytes[at] = static_cast<uint8_t>(random());
    }
    WriteCache(bytes, 5);
    ModelDesc* desc = round % 2 == 0 ? LoadModelDesc(data_.c_str()) : LoadOrBuildXpb(data_.c_str());
    ASSERT_NE(desc, nullptr) << round;
    DWORD sections = 0;
    for (ModelSection* s = ModelFirstSection(desc); s != nullptr; s = ModelNextSection(s)) {
      ++sections;
      volatile size_t length = std::u16string(ModelSectionName(s)).size();
      (void)length;
      for (ModelItem* item = ModelFirstItem(s); item != nullptr; item = ModelNextItem(item)) {
        volatile size_t n = std::u16string(ModelItemName(item)).size();
        (void)n;
      }
      (void)DefaultSectionItem(desc, s->id);
    }
    EXPECT_EQ(sections, desc->sectionCount) << round;
    GlobalFree(desc);
  }
  LeaveDamaged("model.XPB");  // the last round may have kept harmless value damage
}

// A cache cut short (a writer that died, a full disk) is never taken for a
// description: both loaders rebuild it whole. Every cut through the magic,
// the header's end and the first section node, and through the last records
// and the trailer; in between, where a cut only removes more of the same,
// every 31st.
TEST_F(CommonCache, CacheCutAtAnyLengthIsRebuilt) {
  ASSERT_TRUE(CheckModelDesc(data_.c_str()));
  const std::vector<uint8_t> good = Cache();
  auto every = [&](size_t length) {
    return length < 16 || (length >= 540 && length < 600) || length + 48 >= good.size();
  };
  for (size_t length = 0; length < good.size(); length += every(length) ? 1 : 31) {
    WriteCache(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)), 5);
    ModelDesc* desc = length % 2 == 0 ? LoadModelDesc(data_.c_str()) : LoadOrBuildXpb(data_.c_str());
    ASSERT_NE(desc, nullptr) << length;
    EXPECT_EQ(desc->loadFlags & MODEL_DESC_COMPILED, MODEL_DESC_COMPILED) << length;
    GlobalFree(desc);
    ASSERT_EQ(Cache(), good) << length;
  }
}

// Twelve processes find the cache missing at once while a printer upgrade
// deletes it among them: every load answers a whole description, and what is
// left in the folder is the data file and at most one whole cache.
TEST_F(CommonCache, CrowdBuildingTheCacheWhileAnUpgradeDeletesIt) {
  const std::string gate = root_ + "/gate";
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(Host("model.XPB"));
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 12; ++i) {
      std::string mode = i == 6 ? "upgrade" : "load";
      std::string path = "C:\\drv\\model.ini";
      std::vector<std::string> args = {KOLV_XPB_PROBE, root_, path, mode, gate};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid;
      ASSERT_EQ(posix_spawn(&pid, KOLV_XPB_PROBE, nullptr, nullptr, argv.data(), environ), 0);
      children.push_back(pid);
    }
    int open_gate = open(gate.c_str(), O_WRONLY);  // waits for the first child, then frees them all
    ASSERT_GE(open_gate, 0);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " child " << pid;
    }
    close(open_gate);
    std::filesystem::remove(gate);
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/C/drv")) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "model.ini" || name == "model.XPB") << name;
    }
    if (std::filesystem::exists(Host("model.XPB"))) {
      ModelDesc* desc = LoadModelDesc(data_.c_str());
      ASSERT_NE(desc, nullptr);
      GlobalFree(desc);
    }
  }
}

TEST_F(CommonCache, LoadModelDescFailures) {
  EXPECT_EQ(LoadModelDesc(u"C:\\drv\\missing.ini"), nullptr);
  EXPECT_EQ(LoadModelDesc(nullptr), nullptr);
  EXPECT_EQ(LoadOrBuildXpb(u""), nullptr);
  EXPECT_EQ(LoadOrBuildXpb(reinterpret_cast<LPCWSTR>(static_cast<intptr_t>(-1))), nullptr);
  EXPECT_FALSE(CheckModelDesc(u"C:\\drv\\missing.ini"));
  // A cache without its data file is not used.
  ASSERT_TRUE(CheckModelDesc(data_.c_str()));
  std::filesystem::remove(Host("model.ini"));
  EXPECT_EQ(LoadModelDesc(data_.c_str()), nullptr);
}

TEST_F(CommonCache, CacheThatCannotBeWrittenFails) {
  std::filesystem::create_directory(Host("model.XPB"));  // a folder stands in the way
  EXPECT_EQ(LoadOrBuildXpb(data_.c_str()), nullptr);
  EXPECT_FALSE(CheckModelDesc(data_.c_str()));
  std::filesystem::remove(Host("model.XPB"));
}

TEST_F(CommonCache, MapsFilesReadOnly) {
  Put("page.tmp", "abcdef");
  LPVOID view = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(MapFileReadOnly(u"C:\\drv\\page.tmp", &view, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(static_cast<const char*>(view), 6), "abcdef");
  UnmapViewOfFile(view);
  ASSERT_TRUE(MapFileReadOnly(u"C:\\drv\\page.tmp", &view, nullptr));
  UnmapViewOfFile(view);
  LPVOID ansi = MapFileReadOnlyA("C:\\drv\\PAGE.TMP");
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(static_cast<const char*>(ansi)[5], 'f');
  UnmapViewOfFile(ansi);
  EXPECT_FALSE(MapFileReadOnly(u"C:\\drv\\none.tmp", &view, &size));
  EXPECT_EQ(MapFileReadOnlyA("C:\\drv\\none.tmp"), nullptr);
  Put("empty.tmp", "");
  EXPECT_FALSE(MapFileReadOnly(u"C:\\drv\\empty.tmp", &view, &size));
}

}  // namespace
