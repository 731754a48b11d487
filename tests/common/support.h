// Test support: a temporary root per test, files under C:\drv, and the 22-key
// fixture of number lists that the compiler must accept.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kroot.h"
#include "xpb_reader.h"

namespace testsupport {

// Every key of [printer] as a plain number list.
inline std::string PlainPrinterSection() {
  return "[printer]\n"
         "driver=1,34,0,0\n"
         "device=5,1,180,0,0,0,0,0,0,0,1\n"
         "scaling=25,400,100\n"
         "paper=0,651,2651,800,2970,40,0,40,0,576,2376,0,0,0,0,0,0\n"
         "morvenpaper=0,650,2650,580,2970,50,0,50,0,384,2376,0,0,0,0,1,1\n"
         "paperX=580,800,800\n"
         "paperXLOP=580,800,800\n"
         "paperY=500,32000,2970\n"
         "pixel=1,1,0,1,0\n"
         "resolution=0,0,0,203,203\n"
         "source=0,257,2101\n"
         "dither=0,260,2201\n"
         "wm_pos=1,0,0\n"
         "barcode=0,10,2411,2,0,0,0,0,0\n"
         "font=1,0,2301,1,1,1\n"
         "substfont=1,0,2301\n"
         "logsize=0,2,2501\n"
         "printermodel=1\n"
         "fontsize=1\n"
         "dualside=1\n"
         "responsecmd=1,0,0\n"
         "printertype=5\n";
}

// The plain section with one key's value replaced (or the key removed when
// value is empty), followed by extra sections.
inline std::string WithKey(const std::string& key, const std::string& value, const std::string& extra = "") {
  std::string text = PlainPrinterSection();
  size_t at = text.find("\n" + key + "=");
  size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at, value.empty() ? "" : key + "=" + value + "\n");
  return text + extra;
}

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets a file's modification time to now + offset seconds.
inline void SetMtime(const std::string& path, int offsetSeconds) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[0].tv_sec += offsetSeconds;
  times[1].tv_sec += offsetSeconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-common-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    std::filesystem::create_directories(root_ + "/C/drv");
  }
  void TearDown() override {
    // Every cache the test left behind must read as the format describes it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.path().extension() == ".XPB") {
        std::vector<uint8_t> bytes = ReadHostFile(entry.path().string());
        if (damaged_.count(entry.path().filename().string()) != 0) {
          continue;
        }
        xpb::Tree tree;
        std::string error;
        EXPECT_TRUE(xpb::Read(bytes, &tree, &error)) << entry.path() << ": " << error;
      }
    }
    std::filesystem::remove_all(root_);
  }
  // Host path of a file in C:\drv.
  std::string Host(const std::string& name) const { return root_ + "/C/drv/" + name; }
  // Writes C:\drv\<name> and answers its Windows path.
  std::u16string Put(const std::string& name, const std::string& text) {
    WriteHostFile(Host(name), text);
    return u"C:\\drv\\" + std::u16string(name.begin(), name.end());
  }
  // Caches that a test damages on purpose and leaves so.
  void LeaveDamaged(const std::string& name) { damaged_.insert(name); }

  std::string root_;
  std::set<std::string> damaged_;
};

}  // namespace testsupport
