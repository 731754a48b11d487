// The private DEVMODE: defaults of every data file, the validators' clamps,
// the fix-up, and copies between DEVMODE versions.
#include "driver_support.h"
#include "private_devmode.h"

namespace {

using namespace testsupport;

class DevmodeTest : public DriverTest {
 protected:
  // The default DEVMODE of a data file.
  bool Default(const std::string& file, PrivateDevmode* pd) {
    desc_ = Data(file);
    if (desc_ == nullptr) return false;
    settings_ = DefaultSettingsBlock(nullptr, desc_);
    return settings_ != nullptr && DefaultDevmode(&pd->dm, u"Receipt printer", settings_, desc_, nullptr);
  }
  void TearDown() override {
    if (settings_ != nullptr) GlobalFree(settings_);
    DriverTest::TearDown();
  }
  ModelDesc* desc_ = nullptr;
  SettingsBlock* settings_ = nullptr;
};

class DefaultOfEveryDataFile : public DevmodeTest, public ::testing::WithParamInterface<DataFile> {};

TEST_P(DefaultOfEveryDataFile, PassesBothValidators) {
  PrivateDevmode pd;
  ASSERT_TRUE(Default(GetParam().file, &pd));
  PrivateDevmode before = pd;
  EXPECT_TRUE(ValidatePublicDevmode(&pd.dm));
  EXPECT_TRUE(ValidatePrivateDevmode(&pd.dm));
  EXPECT_EQ(std::memcmp(&before, &pd, sizeof pd), 0) << "a default needs no clamping";

  const void* b = &pd;
  EXPECT_EQ(Narrow(W(b, 0, 32)), "Receipt printer");
  EXPECT_EQ(U16(b, 64), 0x401);
  EXPECT_EQ(U16(b, 66), 0x317);
  EXPECT_EQ(U16(b, 68), 220);
  EXPECT_EQ(U16(b, 70), 2608);
  EXPECT_EQ(U32(b, 72), 0x04058B03u);
  EXPECT_EQ(U16(b, 78), 651);  // every list starts with the 80 mm roll
  EXPECT_EQ(I16(b, 82), 800);
  EXPECT_EQ(I16(b, 80), 2970);
  EXPECT_EQ(I16(b, 88), 257);
  EXPECT_EQ(U16(b, 166), U16(b, 90));
  EXPECT_EQ(U32(b, 200), 260u);
  EXPECT_EQ(U32(b, 168), 8u);  // halftone
  EXPECT_EQ(U32(b, 188), 1u);
  EXPECT_EQ(U32(b, 224), 0xABCDABCDu);
  EXPECT_EQ(U32(b, 228), 0x18u);
  EXPECT_EQ(U16(b, 236), 1);
  EXPECT_EQ(U16(b, 240), 100);
  EXPECT_EQ(U16(b, 242), 651);
  EXPECT_EQ(I32(b, 824), 800);           // current paper width
  EXPECT_EQ(I32(b, 824 + 8), 40);        // left margin of the paper item
  EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(b) + 784, static_cast<const uint8_t*>(b) + 824, 40), 0);
  EXPECT_EQ(U32(b, 1640), 0x04000000u);
  EXPECT_EQ(U16(b, 1656), 1);            // paper mode
  EXPECT_EQ(U16(b, 1678), 0x0808);       // source 257
  EXPECT_EQ(U16(b, 2732), 2);
  EXPECT_EQ(U16(b, 2812), GetParam().type <= 3 ? 5 : GetParam().type);
  EXPECT_EQ(U16(b, 2824), 800);
  EXPECT_EQ(U16(b, 2826), 2970);
  const int16_t linear[8] = {0, 1, 2, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) {
    const size_t s = 872 + 48 * i, c = 1256 + 48 * i;
    EXPECT_EQ(I16(b, s + 32), linear[i]);
    EXPECT_EQ(I16(b, s + 38), 3);
    EXPECT_EQ(I16(b, s + 40), 162);
    EXPECT_EQ(I16(b, c + 32), i == 0 ? 10 : -1);
    EXPECT_EQ(I16(b, c + 38), 3);
    EXPECT_EQ(I16(b, c + 40), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(DataFiles, DefaultOfEveryDataFile, ::testing::ValuesIn(kDataFiles));

TEST_F(DevmodeTest, DefaultRefusesMissingArguments) {
  PrivateDevmode pd;
  desc_ = Data("KOLVM4Z.INI");
  auto* none = reinterpret_cast<DEVMODEW*>(static_cast<intptr_t>(-1));
  EXPECT_FALSE(DefaultDevmode(nullptr, u"p", nullptr, desc_, nullptr));
  EXPECT_FALSE(DefaultDevmode(none, u"p", nullptr, desc_, nullptr));
  EXPECT_FALSE(DefaultDevmode(&pd.dm, nullptr, nullptr, desc_, nullptr));
  EXPECT_FALSE(DefaultDevmode(&pd.dm, u"p", SETTINGS_NONE, desc_, nullptr));
  EXPECT_FALSE(DefaultDevmode(&pd.dm, u"p", nullptr, MODEL_DESC_NONE, nullptr));
  EXPECT_FALSE(DefaultDevmode(&pd.dm, u"p", nullptr, desc_, INVALID_HANDLE_VALUE));
  // Without settings (the driver default of a printer) it still gives a usable DEVMODE.
  ASSERT_TRUE(DefaultDevmode(&pd.dm, u"p", nullptr, desc_, nullptr));
  EXPECT_TRUE(ValidatePublicDevmode(&pd.dm));
  EXPECT_TRUE(ValidatePrivateDevmode(&pd.dm));
}

TEST_F(DevmodeTest, PublicClamps) {
  PrivateDevmode base;
  ASSERT_TRUE(Default("MQQG770.INI", &base));
  struct Case {
    size_t offset;
    int16_t value, expect;
    uint16_t model = 0;  // 0: as the default
    int16_t paperSize = 0;
  } cases[] = {
      {78, 0, 654},   {78, 119, 654},  {78, 256, 256},   {78, 662, 654},  {78, 699, 654},  {78, 700, 700},
      {78, 118, 118}, {78, -5, 654},   {78, 650, 650},   {80, -1, 32000}, {80, 32001, 32000},
      {80, 0, 0},     {82, 900, 822},  {82, 900, 900, 0, 256},  {82, -1, 822, 0, 256},
      {94, 4, 1},     {92, 3, 1},      {76, 0, 1},       {76, 2, 2},
      {90, 300, 202, 9}, {90, 300, 202, 10}, {90, 300, 180, 4}, {90, 139, 139}, {166, 300, 180, 5},
      {86, 1000, 999}, {86, -3, -3},   {88, 264, 257},   {88, 700, 700},  {88, 256, 257},
  };
  for (const Case& c : cases) {
    PrivateDevmode pd = base;
    auto* b = reinterpret_cast<uint8_t*>(&pd);
    if (c.model != 0) pd.modelCode = c.model;
    if (c.paperSize != 0) pd.dm.u.s.dmPaperSize = c.paperSize;
    std::memcpy(b + c.offset, &c.value, 2);
    EXPECT_TRUE(ValidatePublicDevmode(&pd.dm));
    EXPECT_EQ(I16(b, c.offset), c.expect) << "offset " << c.offset << " value " << c.value;
  }
  // Dither type 6 becomes halftone, and the DEVMODE still needs a form name.
  PrivateDevmode pd = base;
  pd.dm.dmDitherType = 6;
  pd.dm.dmFormName[0] = 0;
  EXPECT_FALSE(ValidatePublicDevmode(&pd.dm));
  EXPECT_EQ(pd.dm.dmDitherType, 260u);
  // Header mismatches are unusable; an extra size of 0 is not.
  struct Header {
    size_t offset;
    uint16_t value;
    bool usable;
  } headers[] = {{64, 0x400, false}, {66, 0x316, false}, {68, 212, false}, {70, 100, false}, {70, 0, true}};
  for (const Header& h : headers) {
    pd = base;
    std::memcpy(reinterpret_cast<uint8_t*>(&pd) + h.offset, &h.value, 2);
    EXPECT_EQ(ValidatePublicDevmode(&pd.dm) != FALSE, h.usable) << h.offset;
  }
  EXPECT_FALSE(ValidatePublicDevmode(nullptr));
  EXPECT_FALSE(ValidatePublicDevmode(reinterpret_cast<DEVMODEW*>(static_cast<intptr_t>(-1))));
  // A form name without terminator is cut inside its field.
  pd = base;
  for (auto& c : pd.dm.dmFormName) c = u'F';
  EXPECT_TRUE(ValidatePublicDevmode(&pd.dm));
  EXPECT_EQ(kolv::WStrLen(pd.dm.dmFormName), 31u);
}

TEST_F(DevmodeTest, PrivateFlagsAndN_Up) {
  PrivateDevmode base;
  ASSERT_TRUE(Default("KOLVM4Z.INI", &base));
  struct Case {
    size_t offset;
    uint32_t value;
    bool valid;
  } cases[] = {
      {228, 0x20, false},       {228, 0x80000018u, true},  {232, 0x2000, false},   {232, 0x40000, false},
      {232, 0x400000, false},   {232, 0x40000000, false},  {232, 0x80000000u, false}, {232, 0x3E021830, true},
      {1640, 0x04043000, true}, {1640, 0x1, false},        {2808, 0x600, true},    {2808, 0x8, false},
      {2224, 0, true},  // inside the user commands: not a flag
  };
  for (const Case& c : cases) {
    PrivateDevmode pd = base;
    std::memcpy(reinterpret_cast<uint8_t*>(&pd) + c.offset, &c.value, 4);
    EXPECT_EQ(ValidatePrivateDevmode(&pd.dm) != FALSE, c.valid) << c.offset << " " << std::hex << c.value;
  }
  struct NUp {
    uint16_t pages, order;
    bool valid;
  } nups[] = {{1, 9, true}, {2, 7, true}, {2, 8, false}, {4, 0, true}, {3, 0, false}, {0, 0, false}};
  for (const NUp& n : nups) {
    PrivateDevmode pd = base;
    pd.pagesPerSheet = n.pages;
    pd.pageOrder = n.order;
    EXPECT_EQ(ValidatePrivateDevmode(&pd.dm) != FALSE, n.valid) << n.pages << "/" << n.order;
  }
  PrivateDevmode pd = base;
  pd.dm.dmDriverExtra = 0;
  EXPECT_FALSE(ValidatePrivateDevmode(&pd.dm));
  pd = base;
  pd.signature = 0;
  EXPECT_FALSE(ValidatePrivateDevmode(&pd.dm));
}

TEST_F(DevmodeTest, PrivateClamps) {
  PrivateDevmode base;
  ASSERT_TRUE(Default("KOLVM6Z.INI", &base));
  struct Case {
    size_t offset;
    int16_t value, expect;
  } cases[] = {
      {864, 0, 1},       {864, 4, 1},        {864, 3, 3},        {1644, 3, 0},      {1644, 2, 2},
      {1660, 2, 1},      {1660, -1, 0},      {2732, 4, 3},       {2734, -1, 3},     {2732, 1, 1},
      {1690, 0x100, 0},  {1690, 0xFF, 0xFF}, {2736, 255, 255},   {2736, -3, -3},    {2736, 4, 0},
      {2746, 3, 3},      {2748, 127, 0},     {2748, -1, 0},      {2758, 126, 126},  {2760, 200, 0},
      {824, 900, 822},   {828, -1, 32000},
  };
  for (const Case& c : cases) {
    PrivateDevmode pd = base;
    auto* b = reinterpret_cast<uint8_t*>(&pd);
    if (c.offset == 824 || c.offset == 828) {
      const int32_t v = c.value;
      std::memcpy(b + c.offset, &v, 4);
    } else {
      std::memcpy(b + c.offset, &c.value, 2);
    }
    EXPECT_TRUE(ValidatePrivateDevmode(&pd.dm));
    const int32_t got = c.offset == 824 || c.offset == 828 ? I32(b, c.offset) : I16(b, c.offset);
    EXPECT_EQ(got, c.expect) << "offset " << c.offset << " value " << c.value;
  }
  // Scale forced to 100, paper mode only checked while paper mode is in force.
  PrivateDevmode pd = base;
  pd.scalePercent = 50;
  pd.paperMode = 9;
  EXPECT_TRUE(ValidatePrivateDevmode(&pd.dm));
  EXPECT_EQ(pd.scalePercent, 50);
  EXPECT_EQ(pd.paperMode, 9);
  pd.flagsB |= DMB_SCALE_100;
  pd.flagsC |= DMC_PAPER_MODE;
  EXPECT_TRUE(ValidatePrivateDevmode(&pd.dm));
  EXPECT_EQ(pd.scalePercent, 100);
  EXPECT_EQ(pd.paperMode, 1);
}

TEST_F(DevmodeTest, CurrentPaperCodeKeepsUserSizes) {
  PrivateDevmode base;
  ASSERT_TRUE(Default("KOLVM6Z.INI", &base));
  struct Case {
    uint16_t code;
    bool reset;
  } cases[] = {{256, false}, {650, false}, {661, false}, {700, false}, {649, true}, {662, true}, {699, true}, {1, true}};
  for (const Case& c : cases) {
    PrivateDevmode pd = base;
    pd.paperCode = c.code;
    pd.currentPaper.width = 600;
    pd.currentPaper.length = 1500;
    EXPECT_TRUE(ValidatePrivateDevmode(&pd.dm));
    EXPECT_EQ(pd.paperCode, c.reset ? 651 : c.code);
    EXPECT_EQ(pd.currentPaper.width, c.reset ? 800 : 600) << c.code;
    EXPECT_EQ(pd.currentPaper.length, c.reset ? 2970 : 1500) << c.code;
  }
}

TEST_F(DevmodeTest, PrivateStringsEndInsideTheirFields) {
  PrivateDevmode pd;
  ASSERT_TRUE(Default("KOLVM4Z.INI", &pd));
  for (auto& c : pd.stampPath) c = u'S';
  std::memset(pd.userCommands, '1', sizeof pd.userCommands);
  std::memset(pd.barcodeSlots[3].name, 'N', 32);
  ASSERT_TRUE(ValidatePrivateDevmode(&pd.dm));
  EXPECT_EQ(kolv::WStrLen(pd.stampPath), 262u);
  for (auto& command : pd.userCommands) EXPECT_EQ(strnlen(command, 130), 129u);
  EXPECT_EQ(strnlen(pd.barcodeSlots[3].name, 32), 31u);
  EXPECT_EQ(pd.barcodeSlots[3].type, 4);
}

TEST_F(DevmodeTest, FixupDerivesDependentFields) {
  PrivateDevmode base;
  ASSERT_TRUE(Default("KOLVM4Z.INI", &base));
  struct Source {
    int16_t source;
    uint16_t code;
  } sources[] = {{257, 0x0808}, {258, 0x0800}, {259, 0x0008}, {260, 0},    {261, 0x0404},
                 {262, 0x0400}, {263, 0x0004}, {700, 0xFFFF}, {264, 0x0808}};
  for (const Source& s : sources) {
    PrivateDevmode pd = base;
    pd.cutFeedCode = 0x1234;
    pd.dm.u.s.dmDefaultSource = s.source;
    ASSERT_TRUE(FixupDevmode(&pd.dm, settings_, desc_, nullptr));
    EXPECT_EQ(pd.cutFeedCode, s.code) << s.source;
  }
  struct Rotation {
    int16_t orientation;
    uint16_t rotation, expect;
  } rotations[] = {{2, 180, 90}, {2, 270, 270}, {2, 0, 90}, {1, 90, 0}, {1, 180, 180}, {1, 0, 0}};
  for (const Rotation& r : rotations) {
    PrivateDevmode pd = base;
    pd.dm.u.s.dmOrientation = r.orientation;
    pd.rotation = r.rotation;
    ASSERT_TRUE(FixupDevmode(&pd.dm, settings_, desc_, nullptr));
    EXPECT_EQ(pd.rotation, r.expect);
    EXPECT_EQ((pd.flagsB & DMB_EXTENDED_MODE) != 0, r.expect != 0);
  }
  struct Colour {
    uint16_t colorMode;
    uint32_t settingsFlags, dither, bits;
    int16_t color;
    uint16_t modeAfter;
  } colours[] = {
      {3, 0x8, 260, 24, 2, 3}, {3, 0, 260, 8, 1, 1}, {1, 0x8, 5, 24, 1, 1}, {1, 0x8, 257, 1, 1, 1}, {1, 0, 258, 1, 1, 1},
  };
  for (const Colour& c : colours) {
    PrivateDevmode pd = base;
    SettingsBlock settings = *settings_;
    settings.flags = c.settingsFlags;
    pd.colorMode = c.colorMode;
    pd.dm.dmDitherType = c.dither;
    pd.paperMode = 3;
    ASSERT_TRUE(FixupDevmode(&pd.dm, &settings, desc_, nullptr));
    EXPECT_EQ(pd.dm.dmBitsPerPel, c.bits);
    EXPECT_EQ(pd.dm.dmColor, c.color);
    EXPECT_EQ(pd.colorMode, c.modeAfter);
    EXPECT_EQ(pd.paperMode, 1);  // paper modes are off in these settings
  }
  PrivateDevmode pd = base;
  pd.flagsB |= DMB_ICM;
  pd.dm.dmICMIntent = 3;
  pd.pagesPerSheet = 2;
  pd.flagsC |= DMC_BIT13;
  pd.dm.u.s.dmOrientation = 2;
  ASSERT_TRUE(FixupDevmode(&pd.dm, settings_, desc_, nullptr));
  EXPECT_EQ(pd.dm.dmICMMethod, 2u);
  EXPECT_EQ(pd.dm.dmICMIntent, 0u);
  EXPECT_EQ(pd.flagsC & DMC_BIT13, 0u);
  // The interface's variant leaves the private part alone.
  pd = base;
  pd.dm.u.s.dmDefaultSource = 700;
  pd.colorMode = 3;
  pd.rotation = 45;
  ASSERT_TRUE(FixupDevmode(&pd.dm, settings_, desc_, nullptr, FALSE));
  EXPECT_EQ(pd.cutFeedCode, 0x0808);
  EXPECT_EQ(pd.rotation, 45);
  EXPECT_EQ(pd.dm.dmBitsPerPel, 8u);
  EXPECT_FALSE(FixupDevmode(&pd.dm, nullptr, desc_, nullptr));
  pd.dm.dmSize = 212;
  EXPECT_FALSE(FixupDevmode(&pd.dm, settings_, desc_, nullptr));
}

// An older DEVMODE: the public part of a given size and a private tail.
std::vector<uint8_t> OldDevmode(uint16_t size, uint16_t spec, uint16_t extra, uint8_t fill) {
  std::vector<uint8_t> b(size + extra, fill);
  std::memcpy(b.data() + 64, &spec, 2);
  const uint16_t driver = 0x200;
  std::memcpy(b.data() + 66, &driver, 2);
  std::memcpy(b.data() + 68, &size, 2);
  std::memcpy(b.data() + 70, &extra, 2);
  return b;
}

TEST_F(DevmodeTest, CopyConvertsBetweenVersions) {
  PrivateDevmode base;
  ASSERT_TRUE(Default("KOLVM4Z.INI", &base));
  struct Case {
    uint16_t size, spec, extra;
    LONG copied;
  } cases[] = {{188, 0x320, 0, 188}, {188, 0, 100, 288}, {212, 0x400, 2608, 212 + 2608}, {220, 0x401, 3000, 220 + 2608},
               {156, 0x300, 0, 156}, {156, 0, 0, -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> src = OldDevmode(c.size, c.spec, c.extra, 0x5A);
    PrivateDevmode dst = base;
    EXPECT_EQ(CopyDevmode(reinterpret_cast<DEVMODEW*>(src.data()), &dst.dm), c.copied) << c.size;
    if (c.copied < 0) {
      EXPECT_EQ(std::memcmp(&dst, &base, sizeof dst), 0);
      continue;
    }
    const auto* d = reinterpret_cast<const uint8_t*>(&dst);
    EXPECT_EQ(U16(d, 64), 0x401);
    EXPECT_EQ(U16(d, 66), 0x317);
    EXPECT_EQ(U16(d, 68), 220);
    EXPECT_EQ(U16(d, 70), 2608);
    const size_t publicBytes = std::min<size_t>(c.size, 220), privateBytes = std::min<size_t>(c.extra, 2608);
    EXPECT_EQ(d[72], 0x5A);
    EXPECT_EQ(d[publicBytes - 1], 0x5A);
    if (publicBytes < 220) { EXPECT_EQ(d[publicBytes], reinterpret_cast<const uint8_t*>(&base)[publicBytes]); }
    if (privateBytes > 0) { EXPECT_EQ(d[220 + privateBytes - 1], 0x5A); }
    if (privateBytes < 2608) { EXPECT_EQ(d[220 + privateBytes], reinterpret_cast<const uint8_t*>(&base)[220 + privateBytes]); }
  }
  // Into an older layout: the destination keeps its own sizes and gets its version.
  std::vector<uint8_t> old = OldDevmode(188, 0x777, 136, 0);
  EXPECT_EQ(CopyDevmode(&base.dm, reinterpret_cast<DEVMODEW*>(old.data())), 188 + 136);
  EXPECT_EQ(U16(old.data(), 64), 0x320);
  EXPECT_EQ(U16(old.data(), 66), 0x200);
  EXPECT_EQ(U16(old.data(), 68), 188);
  EXPECT_EQ(U16(old.data(), 70), 136);
  EXPECT_EQ(U32(old.data(), 188 + 4), 0xABCDABCDu);
  std::vector<uint8_t> odd = OldDevmode(200, 0, 0, 0);
  EXPECT_EQ(CopyDevmode(&base.dm, reinterpret_cast<DEVMODEW*>(odd.data())), -1);
  // A public part ending before the sizes: the private bytes would land on them.
  std::vector<uint8_t> tiny = OldDevmode(64, 0x401, 2607, 0);
  EXPECT_EQ(CopyDevmode(&base.dm, reinterpret_cast<DEVMODEW*>(tiny.data())), -1);
  EXPECT_EQ(U16(tiny.data(), 68), 64);
  EXPECT_EQ(CopyDevmode(nullptr, &base.dm), -1);
}

}  // namespace
