// The settings block: defaults of every data file read back at the offsets of
// the record's table, the log folders, the stored block, and custom papers.
#include <filesystem>

#include "custom_paper.h"
#include "kfault.h"
#include "driver_support.h"
#include "settings_block.h"

namespace {

using namespace testsupport;

struct Expected {
  const char* file;
  uint16_t type;
  uint32_t flags;
  uint16_t fontSize;
  const char* model;
  const char* logFolder;  // under C:\ProgramData
  int slots;
  uint16_t deviceDpi;
};
const Expected kExpected[] = {
    {"WQN0.INI", 1, 0x26, 1, "WQN0", "Haldorn\\KOLVM4Z", 4, 203},
    {"W-QN.INI", 2, 0x26, 1, "W-QN", "Haldorn\\KOLVM4Z", 4, 203},
    {"H-42.INI", 3, 0x126, 2, "H-42", "Haldorn\\KOLVM4Z", 4, 203},
    {"KOLVM6Z.INI", 4, 0x36, 1, "KOLVM6Z", "Haldorn\\KOLVM6Z", 8, 203},
    {"KOLVM4Z.INI", 5, 0x36, 1, "KOLVM4Z", "Haldorn\\KOLVM4Z", 8, 180},
    {"MQK4400.INI", 7, 0x26, 1, "MQK4400", "MarrowsQuillet\\MQK4400", 8, 203},
    {"MQK4600.INI", 8, 0x36, 1, "MQK4600", "MarrowsQuillet\\MQK4600", 9, 203},
    {"MQQG770.INI", 9, 0x26, 1, "MQQG770", "MarrowsQuillet\\QG770", 8, 203},
    {"MQQG790.INI", 10, 0x26, 1, "MQQG790", "MarrowsQuillet\\QG790", 8, 203},
};
void PrintTo(const Expected& e, std::ostream* os) { *os << e.file; }

class DefaultSettings : public DriverTest, public ::testing::WithParamInterface<Expected> {};

TEST_P(DefaultSettings, HoldsTheDataFileValuesAtTheirOffsets) {
  const Expected& e = GetParam();
  ModelDesc* desc = Data(e.file);
  ASSERT_NE(desc, nullptr);
  SettingsBlock* block = DefaultSettingsBlock(nullptr, desc);
  ASSERT_NE(block, nullptr);
  const void* b = block;
  EXPECT_EQ(U32(b, 0), 26808u);
  EXPECT_EQ(U32(b, 4), 1u);
  EXPECT_EQ(U32(b, 8), 785u);
  EXPECT_EQ(U32(b, 12), 1u);
  EXPECT_EQ(U32(b, 16), e.flags);
  EXPECT_EQ(U16(b, 22), 1u);  // driver #1
  // Every printer's width limits are 58 to 80 mm, the dual-station printer's
  // from "paperX" in place of its undefinable width section.
  EXPECT_EQ(I32(b, 28), 580);
  EXPECT_EQ(I32(b, 32), 500);
  EXPECT_EQ(I32(b, 36), 800);
  EXPECT_EQ(I32(b, 40), 32000);
  EXPECT_EQ(U16(b, 44), e.deviceDpi);
  EXPECT_EQ(I32(b, 72), 2);
  EXPECT_EQ(I32(b, 76), 5);
  EXPECT_EQ(I32(b, 84), 6380);           // red x
  EXPECT_EQ(I32(b, 84 + 4 * 18), 3127);  // alignment white x
  EXPECT_EQ(I32(b, 84 + 4 * 29), 10000);  // magenta in yellow dye
  int slots = 0;
  for (int i = 0; i < 10; ++i) {
    const size_t at = 208 + 88 * i;
    if (U32(b, at + 80) == 1) {
      ++slots;
      EXPECT_GT(U16(b, at + 18), 256u);
      EXPECT_EQ(U32(b, at) | U32(b, at + 4) | U32(b, at + 8) | U32(b, at + 12), 0u) << "stored links";
    }
  }
  EXPECT_EQ(slots, e.slots);
  EXPECT_EQ(U16(b, 208 + 18), 651u);  // list order: the first roll paper first
  EXPECT_EQ(I32(b, 208 + 28), 800);
  EXPECT_EQ(U16(b, 1088), 0u);
  EXPECT_EQ(U16(b, 1090), 2u);
  EXPECT_EQ(U16(b, 1092), e.fontSize);
  EXPECT_EQ(Narrow(W(b, 1094, 260)), std::string("C:\\ProgramData\\") + e.logFolder + "\\logs\\");
  EXPECT_EQ(U32(b, 1614), 0u);  // char commands empty
  EXPECT_EQ(Narrow(W(b, 26286, 260)), e.model);
  EXPECT_EQ(U16(b, 26806), e.type);
  std::string host = root_ + "/C/ProgramData/" + e.logFolder + "/logs";
  std::replace(host.begin(), host.end(), '\\', '/');
  EXPECT_TRUE(std::filesystem::is_directory(host)) << host;
  GlobalFree(block);
}

INSTANTIATE_TEST_SUITE_P(DataFiles, DefaultSettings, ::testing::ValuesIn(kExpected));

TEST_F(DriverTest, LogFoldersFollowTheDriveOfTheWindowsDirectory) {
  std::filesystem::create_directories(root_ + "/D/Windows");
  ASSERT_TRUE(KolvSetWindowsDirectory(u"D:\\Windows"));
  ModelDesc* desc = Data("MQQG770.INI");
  ASSERT_NE(desc, nullptr);
  SettingsBlock* block = DefaultSettingsBlock(nullptr, desc);
  KolvSetWindowsDirectory(u"C:\\Windows");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Narrow(block->logFolder), "D:\\ProgramData\\MarrowsQuillet\\QG770\\logs\\");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/D/ProgramData/MarrowsQuillet/QG770/logs"));
  GlobalFree(block);
}

TEST_F(DriverTest, FlagsAndPaperSlotsFollowTheDataFile) {
  struct Case {
    const char* printerModel;
    const char* driver;
    uint32_t flags;
  } cases[] = {{"1", "1,3,0,0", 0x17}, {"0", "1,16,0,0", 0x4}};
  for (const Case& c : cases) {
    std::string text = WithKey("printermodel", c.printerModel);
    size_t at = text.find("driver=");
    text.replace(at, text.find('\n', at) - at, std::string("driver=") + c.driver);
    // Twelve papers above 700 in the type's list ("morvenpaper" for type 5).
    text = text.substr(0, text.find("morvenpaper=")) + "morvenpaper=LIST,0\n" +
           text.substr(text.find('\n', text.find("morvenpaper=")) + 1) + "[morvenpaper]\n";
    for (int i = 0; i < 12; ++i) {
      text += "P" + std::to_string(i) + "=0," + std::to_string(700 + i) + ",0,800,2970,0,0,0,0,576,2376,0,0,0,0,0,0\n";
    }
    ModelDesc* desc = Ini(std::string("flags") + c.printerModel + ".ini", text);
    ASSERT_NE(desc, nullptr);
    SettingsBlock* block = DefaultSettingsBlock(nullptr, desc);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->flags, c.flags) << c.driver;
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(block->paperSlots[i].present, 1u);
      EXPECT_EQ(U16(block->paperSlots[i].paper, 18), 700 + i);
    }
    EXPECT_EQ(block->logLevelMask, 0u);
    GlobalFree(block);
  }
}

TEST_F(DriverTest, StoredBlockRoundTripsAndAWrongSizeGivesTheDefaults) {
  ModelDesc* desc = Data("KOLVM4Z.INI");
  HANDLE h = Printer();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadSettingsBlock(h, nullptr), nullptr);  // nothing stored, no description

  std::vector<uint8_t> stored(26808);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 7 + 1);
  const DWORD size = 26808;
  SetData(h, u"PrinterDataSize", REG_DWORD, &size, 4);
  SetData(h, u"PrinterData", REG_BINARY, stored.data(), stored.size());
  SettingsBlock* block = ReadSettingsBlock(h, desc);
  ASSERT_NE(block, nullptr);
  // Strings are cut to their fields and the stored paper links dropped; the
  // rest is the stored bytes.
  std::vector<uint8_t> expect = stored;
  expect[1094 + 518] = expect[1094 + 519] = 0;
  expect[26286 + 518] = expect[26286 + 519] = 0;
  for (int i = 0; i < 96; ++i) expect[1614 + 257 * i + 256] = 0;
  for (int i = 0; i < 10; ++i) std::fill_n(expect.begin() + 208 + 88 * i, 16, 0);
  EXPECT_EQ(std::memcmp(block, expect.data(), expect.size()), 0);
  GlobalFree(block);

  // A size that is not the record's falls back to the defaults.
  for (DWORD wrong : {26807u, 26809u}) {
    SetData(h, u"PrinterDataSize", REG_DWORD, &wrong, 4);
    block = ReadSettingsBlock(h, desc);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->printerType, 5u);
    EXPECT_EQ(block->size, 26808u);
    GlobalFree(block);
  }
  // So does a stored block shorter than the record under the right size value.
  SetData(h, u"PrinterDataSize", REG_DWORD, &size, 4);
  SetData(h, u"PrinterData", REG_BINARY, stored.data(), 26000);
  block = ReadSettingsBlock(h, desc);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->version, 785u);
  GlobalFree(block);
}

TEST_F(DriverTest, CustomPapersAreReadInStoredOrder) {
  HANDLE h = Printer();
  ASSERT_NE(h, nullptr);
  CustomPaperList list{7, 7, nullptr};
  EXPECT_FALSE(ReadCustomPaperList(h, nullptr, &list));
  EXPECT_EQ(list.count, 0u);

  std::vector<uint8_t> bytes(250, 0xEE);  // names without terminators, links set
  for (int i = 0; i < 2; ++i) {
    uint8_t* r = bytes.data() + 104 * i;
    for (int c = 0; c < 32; ++c) r[2 * c] = 'A' + i, r[2 * c + 1] = 0;
    const int32_t width = 600 + i, length = 1500 + i;
    const uint16_t code = 700 + i;
    std::memcpy(r + 64, &width, 4);
    std::memcpy(r + 68, &length, 4);
    std::memcpy(r + 88, &code, 2);
    r[92] = static_cast<uint8_t>(i);
  }
  // Whole records only: 208 bytes are two, the 250 bytes of a damaged value none.
  SetData(h, u"CustomPaper", REG_BINARY, bytes.data(), 208);
  ASSERT_TRUE(ReadCustomPaperList(h, nullptr, &list));
  ASSERT_EQ(list.count, 2u);
  const CustomPaperRecord* r = list.first;
  for (int i = 0; i < 2; ++i, r = r->next) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Narrow(r->name), std::string(31, static_cast<char>('A' + i)));
    EXPECT_EQ(r->width, 600 + i);
    EXPECT_EQ(r->length, 1500 + i);
    EXPECT_EQ(r->paperCode, 700 + i);
    EXPECT_EQ(r->slip, i);
  }
  EXPECT_EQ(r, nullptr);
  FreeCustomPaperList(&list);
  EXPECT_EQ(list.first, nullptr);

  SetData(h, u"CustomPaper", REG_BINARY, bytes.data(), 250);
  EXPECT_FALSE(ReadCustomPaperList(h, nullptr, &list));
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr);
  FreeCustomPaperList(nullptr);
  FreeCustomPaperList(reinterpret_cast<CustomPaperList*>(static_cast<intptr_t>(-1)));
}

TEST_F(DriverTest, CustomPaperListIsEmptyAfterAFailedAllocation) {
  HANDLE h = Printer();
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> bytes(104 * 3, 0);
  SetData(h, u"CustomPaper", REG_BINARY, bytes.data(), bytes.size());
  CustomPaperList list{};
  {
    // The value buffer and two records, then the third record fails.
    kolv::FaultScope fault(kolv::kFaultAlloc, 3);
    EXPECT_FALSE(ReadCustomPaperList(h, nullptr, &list));
  }
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr);
}

}  // namespace
