// The profile API as the driver data file reader uses it: lists of names,
// the truncation answers, the default returned as it stands, UTF-16 and ANSI files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "kroot.h"
#include "profileapi.h"
#include "winerror.h"

namespace {

// What a UTF-16LE editor writes: the byte-order mark, then two bytes a unit.
std::string Utf16LeWithBom(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

constexpr char16_t kDataText[] =
    u"; driver data\r\n"
    u"[printer]\r\n"
    u"paper=LIST,1\r\n"
    u"device = 8, 1 ,2\r\n"
    u"quoted=\"  kept  \"\r\n"
    u"empty=\r\n"
    u"\r\n"
    u"[paper]\r\n"
    u"Roll 80=1,2,3\r\n"
    u"Roll 58=4,5,6\r\n"
    u"[Caf\u00e9]\r\n"
    u"Na\u00efve=\u00e9t\u00e9\r\n"
    u"[empty section]\r\n"
    u"[printer]\r\n"
    u"paper=second copy\r\n"
    u"extra=only in the second\r\n";

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-profile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    ASSERT_TRUE(KolvSetWindowsDirectory(u"C:\\Windows"));
    std::filesystem::create_directories(root_ + "/C/Windows");
    std::filesystem::create_directories(root_ + "/C/Drivers");
    Put("C/Drivers/model.ini", Utf16LeWithBom(kDataText));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Put(const std::string& relative, const std::string& bytes) {
    std::ofstream(root_ + "/" + relative, std::ios::binary) << bytes;
  }

  // The reply and its length, in a buffer of the given size.
  std::pair<DWORD, std::u16string> Read(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, DWORD size,
                                        LPCWSTR file = u"C:\\DRIVERS\\Model.ini") {
    std::u16string buffer(size + 4, u'#');
    DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file);
    return {length, buffer.substr(0, size)};
  }
  std::string root_;
};

using namespace std::string_literals;

TEST_F(ProfileTest, NamesAsNulSeparatedLists) {
  struct Case {
    const char16_t* section;
    std::u16string list;  // with its final NUL
  } cases[] = {
      {nullptr, u"printer\0paper\0Caf\u00e9\0empty section\0printer\0\0"s},
      {u"printer", u"paper\0device\0quoted\0empty\0\0"s},  // the first section of that name
      {u"PAPER", u"Roll 80\0Roll 58\0\0"s},
      {u"empty section", u"\0\0"s},
      {u"no such section", u"\0\0"s},
  };
  for (const auto& c : cases) {
    auto [length, text] = Read(c.section, nullptr, u" ", 200);
    ASSERT_LE(c.list.size(), 200u);
    EXPECT_EQ(length, c.list.size() == 2 ? 0 : c.list.size() - 1);
    EXPECT_EQ(text.substr(0, c.list.size()), c.list);
  }
}

TEST_F(ProfileTest, TruncationAnswers) {
  // "paper\0device\0quoted\0empty\0" is 26 characters before the final NUL.
  struct Case {
    const char16_t* key;  // nullptr: the key list of [printer]
    DWORD size, length;
    std::u16string text;
  } cases[] = {
      {nullptr, 28, 26, u"paper\0device\0quoted\0empty\0\0"s},
      {nullptr, 27, 26, u"paper\0device\0quoted\0empty\0\0"s},  // exactly fits
      {nullptr, 26, 24, u"paper\0device\0quoted\0empt\0\0"s},   // size - 2
      {nullptr, 9, 7, u"paper\0d\0\0"s},
      {nullptr, 8, 6, u"paper\0\0\0"s},
      {nullptr, 2, 0, u"\0\0"s},
      {u"device", 7, 6, u"8, 1 ,2"s.substr(0, 6) + u'\0'},       // the value, without its blanks
      {u"device", 8, 7, u"8, 1 ,2\0"s},
      {u"device", 6, 5, u"8, 1 \0"s},                          // size - 1
      {u"device", 1, 0, u"\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.key ? " value" : " list"));
    auto [length, text] = Read(u"printer", c.key, u" ", c.size);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
  }
}

TEST_F(ProfileTest, ValuesDefaultsAndFirstMatch) {
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* fallback;
    std::u16string value;
  } cases[] = {
      {u"printer", u"paper", u" ", u"LIST,1"},  // first match wins
      {u"PRINTER", u"Paper", u" ", u"LIST,1"},
      {u"printer", u"extra", u" ", u" "},       // only in the second [printer]: not seen
      {u"printer", u"missing", u" ", u" "},     // the default " " unchanged
      {u"printer", u"missing", u"  two  ", u"  two  "},
      {u"printer", u"missing", nullptr, u""},
      {u"printer", u"quoted", u" ", u"  kept  "},
      {u"printer", u"empty", u" ", u""},
      {u"paper", u"roll 58", u" ", u"4,5,6"},
      {u"caf\u00c9", u"NA\u00cfVE", u" ", u"\u00e9t\u00e9"},
      {u"none", u"paper", u"dflt", u"dflt"},
  };
  for (const auto& c : cases) {
    auto [length, text] = Read(c.section, c.key, c.fallback, 100);
    EXPECT_EQ(length, c.value.size());
    EXPECT_EQ(text.substr(0, length + 1), c.value + u'\0');
  }
  auto [length, text] = Read(u"printer", u"paper", u" ", 100, u"C:\\Drivers\\absent.ini");
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(text.substr(0, 2), u" \0"s);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto [listLength, list] = Read(nullptr, nullptr, u" ", 100, u"C:\\Drivers\\absent.ini");
  EXPECT_EQ(listLength, 0u);
  EXPECT_EQ(list.substr(0, 2), u"\0\0"s);
}

TEST_F(ProfileTest, AnsiFilesAndTheWindowsDirectory) {
  Put("C/Windows/timing.xpd",
      "[USB]\ncycletime=150\ndelaytime= 100 \nwaittime=-5\nsendtimeout=2000ms\nbad=abc\n[Caf\xE9]\nk=\xE9t\xE9\n");
  struct Case {
    const char16_t* key;
    INT fallback;
    UINT value;
  } cases[] = {
      {u"cycletime", 1, 150}, {u"DELAYTIME", 1, 100},   {u"waittime", 1, static_cast<UINT>(-5)},
      {u"sendtimeout", 1, 2000}, {u"bad", 1, 0},       {u"dstport", 3000, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileIntW(u"usb", c.key, c.fallback, u"C:\\Windows\\timing.xpd"), c.value);
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"USB", u"cycletime", 7, u"timing.xpd"), 150u);  // no folder: the Windows directory
  EXPECT_EQ(GetPrivateProfileIntW(u"USB", u"cycletime", 7, u"C:\\Windows\\none.xpd"), 7u);
  WCHAR value[16];
  EXPECT_EQ(GetPrivateProfileStringW(u"caf\u00e9", u"k", u" ", value, 16, u"timing.xpd"), 3u);
  EXPECT_EQ(std::u16string(value), u"\u00e9t\u00e9");
}

TEST_F(ProfileTest, ReadingTheWholeFileInTheWayTheDataReaderDoes) {
  // Capacity: the file size in characters; every reply must stay below the
  // "buffer full" answers.
  DWORD capacity = static_cast<DWORD>(std::filesystem::file_size(root_ + "/C/Drivers/model.ini"));
  std::u16string buffer(capacity, u'\0');
  DWORD length = GetPrivateProfileStringW(nullptr, nullptr, u" ", buffer.data(), capacity, u"C:\\Drivers\\model.ini");
  ASSERT_LT(length, capacity - 2);
  size_t keys = 0;
  for (size_t pos = 0; pos < length && buffer[pos] != 0; pos += std::u16string_view(buffer.c_str() + pos).size() + 1) {
    std::u16string section(buffer.c_str() + pos);
    std::u16string names(capacity, u'\0');
    DWORD namesLength =
        GetPrivateProfileStringW(section.c_str(), nullptr, u" ", names.data(), capacity, u"C:\\Drivers\\model.ini");
    ASSERT_LT(namesLength, capacity - 2);
    for (size_t k = 0; k < namesLength && names[k] != 0; k += std::u16string_view(names.c_str() + k).size() + 1) {
      WCHAR value[64];
      DWORD valueLength =
          GetPrivateProfileStringW(section.c_str(), names.c_str() + k, u" ", value, 64, u"C:\\Drivers\\model.ini");
      EXPECT_FALSE(valueLength == 1 && value[0] == u' ');  // every listed key has its own value
      ++keys;
    }
  }
  EXPECT_EQ(keys, 4u + 2u + 1u + 0u + 4u);  // the second [printer] answers with the first one's keys
}

// Parsed files are kept between calls; a file changed on disk in any way must
// still be read anew, whether it changed at once or long after it was read.
TEST_F(ProfileTest, ChangesOnDiskAreSeenAtTheNextCall) {
  enum Change { kSameSizeInPlace, kLongerInPlace, kRenamedOver, kRemoved };
  const std::string file = root_ + "/C/Drivers/change.ini";
  for (bool aged : {false, true}) {
    for (Change change : {kSameSizeInPlace, kLongerInPlace, kRenamedOver, kRemoved}) {
      SCOPED_TRACE(testing::Message() << "change " << change << (aged ? " after a while" : " at once"));
      Put("C/Drivers/change.ini", "[a]\nkey=1\n");
      if (aged) {
        // Older than any timestamp tick, so that its stamp alone says it is unchanged.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      auto [length, text] = Read(u"a", u"key", u"none", 16, u"C:\\Drivers\\change.ini");
      ASSERT_EQ(text.substr(0, 2), u"1\0"s);
      std::u16string want = u"2";
      UINT wantNumber = 2;
      switch (change) {
        case kSameSizeInPlace:
          Put("C/Drivers/change.ini", "[a]\nkey=2\n");
          break;
        case kLongerInPlace:
          Put("C/Drivers/change.ini", "[a]\nkey=22\n");
          want = u"22";
          wantNumber = 22;
          break;
        case kRenamedOver:
          Put("C/Drivers/change.new", "[a]\nkey=2\n");
          std::filesystem::rename(root_ + "/C/Drivers/change.new", file);
          break;
        case kRemoved:
          std::filesystem::remove(file);
          want = u"none";
          wantNumber = 7;
          break;
      }
      std::tie(length, text) = Read(u"a", u"key", u"none", 16, u"C:\\Drivers\\change.ini");
      EXPECT_EQ(text.substr(0, want.size() + 1), want + u'\0');
      EXPECT_EQ(GetPrivateProfileIntW(u"a", u"key", 7, u"C:\\Drivers\\change.ini"), wantNumber);
    }
  }
}

}  // namespace
