// Paper lookup, the DEVMODE merge and the paper geometry.
#include "driver_support.h"
#include "paper.h"

namespace {

using namespace testsupport;

class MergeTest : public DriverTest {
 protected:
  void Load(const std::string& file) { LoadDesc(Data(file)); }
  // A data file of the tests' fixtures.
  void LoadFixture(const std::string& file) {
    std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/tests/common/fixtures/" + file, Host(file),
                               std::filesystem::copy_options::overwrite_existing);
    LoadDesc(Desc(u"C:\\drv\\" + Wide(file)));
  }
  void LoadDesc(ModelDesc* desc) {
    desc_ = desc;
    ASSERT_NE(desc_, nullptr);
    settings_ = DefaultSettingsBlock(nullptr, desc_);
    ASSERT_NE(settings_, nullptr);
    ASSERT_TRUE(DefaultDevmode(&cur_.dm, u"Receipt", settings_, desc_, nullptr));
    in_ = cur_;
  }
  void TearDown() override {
    if (settings_ != nullptr) GlobalFree(settings_);
    FreeCustomPaperList(&papers_);
    DriverTest::TearDown();
  }
  // A custom paper of the in-memory list.
  void AddCustom(const char16_t* name, LONG width, LONG length, WORD code, BYTE slip = 0) {
    auto* r = static_cast<CustomPaperRecord*>(GlobalAlloc(GPTR, sizeof(CustomPaperRecord)));
    kolv::WStrCopy(r->name, 32, name);
    r->width = width;
    r->length = length;
    r->paperCode = code;
    r->slip = slip;
    CustomPaperRecord** link = &papers_.first;
    while (*link != nullptr) link = &(*link)->next;
    *link = r;
    ++papers_.count;
  }
  void UserSize(SHORT width, SHORT length) {
    in_.dm.u.s.dmPaperSize = 256;
    in_.dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    in_.dm.u.s.dmPaperWidth = width;
    in_.dm.u.s.dmPaperLength = length;
  }
  BOOL Merge() { return MergePaperSelection(&cur_.dm, &in_.dm, desc_, &papers_); }

  ModelDesc* desc_ = nullptr;
  SettingsBlock* settings_ = nullptr;
  CustomPaperList papers_ = {};
  PrivateDevmode cur_, in_;
};

TEST_F(MergeTest, UserSizeWithinTheRoll) {
  Load("KOLVM6Z.INI");
  struct Case {
    SHORT width, length;
    DWORD flagsB;  // of the current DEVMODE before the merge
    SHORT wantWidth, wantScale;
    bool outOfRange;
  } cases[] = {
      {600, 1500, 0, 600, 100, false},
      {800, 1500, 0, 720, 100, false},
      {800, 1500, DMB_FIT_WIDTH, 720, 90, false},
      {500, 1500, 0, 500, 100, true},     // narrower than "paperX" #1
      {700, 400, 0, 700, 100, true},      // shorter than "paperY" #1
      {500, 1500, DMB_KEEP_PAPER_CODE, 500, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.length << " flags " << std::hex << c.flagsB);
    Load("KOLVM6Z.INI");
    cur_.flagsB = c.flagsB | DMB_USER_SIZE_OUT_OF_RANGE;
    UserSize(c.width, c.length);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(cur_.dm.u.s.dmPaperSize, 256);
    EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, c.wantWidth);
    EXPECT_EQ(cur_.dm.u.s.dmPaperLength, c.length);
    EXPECT_EQ(cur_.dm.u.s.dmScale, c.wantScale);
    EXPECT_EQ(in_.dm.u.s.dmScale, c.wantScale);
    EXPECT_EQ((cur_.flagsB & DMB_USER_SIZE_OUT_OF_RANGE) != 0, c.outOfRange);
    EXPECT_EQ(cur_.dm.dmFields & DM_FORMNAME, 0u);
    EXPECT_EQ(cur_.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DM_PAPERWIDTH | DM_PAPERLENGTH);
    const bool keep = (c.flagsB & DMB_KEEP_PAPER_CODE) != 0;
    EXPECT_EQ(cur_.paperCode, keep ? 651 : 256);
    EXPECT_EQ(cur_.customWidth, keep ? 800 : c.wantWidth);
    // Geometry at 203 dpi: 8 dots per millimetre.
    EXPECT_EQ(cur_.requestedPaper.printableWidthDots, 8 * c.width / 10);
    EXPECT_EQ(cur_.currentPaper.printableWidthDots, 8 * c.wantWidth / 10);
    EXPECT_EQ(cur_.currentPaper.printableLengthDots, c.length * 8 / 10);
    EXPECT_EQ(in_.currentPaper.printableWidthDots, cur_.currentPaper.printableWidthDots);
  }
}

TEST_F(MergeTest, UserSizeLimitFollowsTheCurrentRoll) {
  struct Case {
    WORD code;
    LONG width;
    SHORT want;
  } cases[] = {{651, 800, 720}, {656, 0, 720}, {650, 580, 480}, {657, 0, 480}, {700, 800, 720}, {700, 580, 480},
               {700, 700, 790}};
  for (const Case& c : cases) {
    Load("KOLVM6Z.INI");
    cur_.paperCode = c.code;
    cur_.currentPaper.width = c.width;
    UserSize(790, 1500);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, std::min<SHORT>(790, c.want)) << c.code << " " << c.width;
  }
}

TEST_F(MergeTest, NoUserSizeWithoutBothSizes) {
  Load("KOLVM6Z.INI");
  cur_.customWidth = 700;
  cur_.customLength = 2000;
  // Width 0: not a user size; the list's "User Defined" paper takes the last user size.
  UserSize(0, 1500);
  in_.dm.dmFields |= DM_PAPERSIZE;
  ASSERT_TRUE(Merge());
  EXPECT_EQ(cur_.dm.u.s.dmPaperSize, 256);
  EXPECT_EQ(in_.dm.u.s.dmPaperWidth, 822);  // written back
  EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, 700);
  EXPECT_EQ(cur_.dm.u.s.dmPaperLength, 2000);
  // Only DM_PAPERWIDTH given: the same.
  Load("KOLVM6Z.INI");
  cur_.customWidth = 700;
  cur_.customLength = 2000;
  in_.dm.u.s.dmPaperSize = 256;
  in_.dm.dmFields = (in_.dm.dmFields & ~DM_PAPERLENGTH) | DM_PAPERWIDTH | DM_PAPERSIZE;
  in_.dm.u.s.dmPaperWidth = 600;
  ASSERT_TRUE(Merge());
  EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, 700);
  EXPECT_EQ(cur_.dm.u.s.dmPaperLength, 2000);
  EXPECT_EQ(cur_.paperCode, 256);
}

TEST_F(MergeTest, PaperSizeFormNameAndFallback) {
  Load("KOLVM6Z.INI");
  AddCustom(u"Ticket", 800, 1200, 700);
  // By code, the sizes of the input, clamped.
  in_.dm.u.s.dmPaperSize = 656;
  in_.dm.u.s.dmPaperWidth = 900;
  in_.dm.u.s.dmPaperLength = 1000;
  ASSERT_TRUE(Merge());
  EXPECT_EQ(cur_.dm.u.s.dmPaperSize, 656);
  EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, 822);
  EXPECT_EQ(cur_.dm.u.s.dmPaperLength, 1000);
  EXPECT_EQ(cur_.paperCode, 656);

  // By form name alone: the named paper is the one in use.
  Load("KOLVM6Z.INI");
  in_.dm.dmFields = DM_FORMNAME;
  kolv::WStrCopy(in_.dm.dmFormName, 32, u"Roll Paper 58 x 297 mm");
  in_.dm.u.s.dmPaperSize = 9;
  ASSERT_TRUE(Merge());
  EXPECT_EQ(Narrow(cur_.dm.dmFormName), "Roll Paper 58 x 297 mm");
  EXPECT_EQ(cur_.dm.dmFields & (DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH), 0u);
  EXPECT_NE(cur_.dm.dmFields & DM_FORMNAME, 0u);
  EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, 580);
  EXPECT_EQ(cur_.dm.u.s.dmPaperLength, 2970);
  EXPECT_EQ(cur_.dm.u.s.dmPaperSize, 650);
  EXPECT_EQ(cur_.paperCode, 650);

  // A custom paper by name, with its size field.
  Load("KOLVM6Z.INI");
  AddCustom(u"Ticket", 800, 1200, 700);
  in_.dm.dmFields = DM_FORMNAME | DM_PAPERSIZE;
  in_.dm.u.s.dmPaperSize = 9;  // unknown code: the name decides
  kolv::WStrCopy(in_.dm.dmFormName, 32, u"Ticket");
  ASSERT_TRUE(Merge());
  EXPECT_EQ(cur_.dm.u.s.dmPaperSize, 700);
  EXPECT_NE(cur_.dm.dmFields & DM_PAPERSIZE, 0u);
  EXPECT_EQ(cur_.dm.u.s.dmPaperLength, 1200);

  // Names are case-sensitive: nothing matches, so the current paper code's
  // paper gives the name and the sizes.
  Load("KOLVM6Z.INI");
  cur_.paperCode = 658;
  in_.dm.dmFields = DM_FORMNAME;
  in_.dm.u.s.dmPaperSize = 9;
  kolv::WStrCopy(in_.dm.dmFormName, 32, u"roll paper 58 x 297 mm");
  ASSERT_TRUE(Merge());
  EXPECT_EQ(Narrow(cur_.dm.dmFormName), "Roll Paper 80 x 210 mm");
  EXPECT_EQ(cur_.dm.u.s.dmPaperSize, 9);
  EXPECT_EQ(cur_.dm.u.s.dmPaperLength, 2100);
  EXPECT_EQ(cur_.paperCode, 658);
}

TEST_F(MergeTest, DualStationSelectsTheStationByPaper) {
  struct Case {
    SHORT code;
    SHORT quality, y;
    const char* form;
  } cases[] = {{652, 139, 72, "Slip 82 x 140 mm"}, {660, 139, 72, "Slip 82 x 297 mm"},
               {651, 203, 203, "Roll Paper 80 x 297 mm"}};
  for (const Case& c : cases) {
    Load("MQK4600.INI");
    in_.dm.u.s.dmPaperSize = c.code;
    ASSERT_TRUE(Merge()) << c.code;
    EXPECT_EQ(cur_.dm.u.s.dmPrintQuality, c.quality);
    EXPECT_EQ(cur_.dm.dmYResolution, c.y);
    EXPECT_EQ(cur_.dm.dmLogPixels, c.quality);
    EXPECT_EQ(Narrow(cur_.dm.dmFormName), c.form);
    // 139 dpi: 5 dots per millimetre across, 72 dpi: 3 down.
    const LONG f = c.quality == 139 ? 5 : 8, g = c.y == 72 ? 3 : 8;
    EXPECT_EQ(cur_.currentPaper.printableWidthDots, f * cur_.dm.u.s.dmPaperWidth / 10);
    EXPECT_EQ(cur_.currentPaper.printableLengthDots, cur_.dm.u.s.dmPaperLength * g / 10);
  }
  // A user size at the slip resolution has width limits too ("paperX").
  Load("MQK4600.INI");
  cur_.dm.u.s.dmPrintQuality = 139;
  UserSize(600, 1500);
  ASSERT_TRUE(Merge());
  EXPECT_EQ(cur_.flagsB & DMB_USER_SIZE_OUT_OF_RANGE, 0u);
  EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, 600);
  EXPECT_EQ(cur_.dm.u.s.dmPrintQuality, 203);  // 256 is "User Defined", a receipt paper
}

TEST_F(MergeTest, DotsPerMillimetreRounds) {
  struct Case {
    const char* file;
    LONG dots;
  } cases[] = {{"KOLVM6Z.INI", 640}, {"KOLVM4Z.INI", 560}};
  for (const Case& c : cases) {
    Load(c.file);
    cur_.flagsB |= DMB_KEEP_PAPER_CODE;
    UserSize(800, 1000);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(cur_.requestedPaper.printableWidthDots, c.dots) << c.file;
  }
}

TEST_F(MergeTest, FindPaperByCodeAndName) {
  Load("KOLVM6Z.INI");
  AddCustom(u"Ticket", 700, 1200, 701);
  LONG size[2] = {-1, -1};
  EXPECT_EQ(FindPaper(desc_, &papers_, 0, nullptr, nullptr, size), 0u);
  EXPECT_EQ(size[0], -1);
  EXPECT_EQ(FindPaper(desc_, &papers_, 655, nullptr, nullptr, size), 655u);
  EXPECT_EQ(size[0], 580);
  EXPECT_EQ(size[1], 1000);
  EXPECT_EQ(FindPaper(desc_, &papers_, 701, nullptr, nullptr, size), 701u);
  EXPECT_EQ(size[1], 1200);
  EXPECT_EQ(FindPaper(desc_, &papers_, 0, u"Ticket", nullptr, size), 701u);
  EXPECT_EQ(FindPaper(desc_, &papers_, 651, u"User Defined", nullptr, size), 256u);
  EXPECT_EQ(FindPaper(desc_, &papers_, 651, u"ticket", nullptr, size), 0u);
  EXPECT_EQ(FindPaper(desc_, nullptr, 701, nullptr, nullptr, size), 0u);
  EXPECT_EQ(FindPaper(MODEL_DESC_NONE, &papers_, 701, nullptr, nullptr, nullptr), 701u);
}

// A list longer than a merge collects: lookups still reach its end.
TEST_F(MergeTest, PapersPastTheThirtySecondAreFound) {
  LoadFixture("PAPERS34.INI");
  ASSERT_EQ(SectionItemCount(desc_, PaperListSection(PrinterTypeCode(desc_))), 34);
  struct Case {
    WORD code;
    const char16_t* name;
    LONG width, length;
  } cases[] = {{660, u"Roll Paper 80 x 150 mm", 800, 1500}, {661, u"Roll Paper 58 x 150 mm", 580, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LONG size[2] = {-1, -1};
    EXPECT_EQ(FindPaper(desc_, nullptr, c.code, nullptr, nullptr, size), c.code);
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(size[1], c.length);
    size[0] = size[1] = -1;
    EXPECT_EQ(FindPaper(desc_, nullptr, 0, c.name, nullptr, size), c.code);
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(size[1], c.length);

    // Chosen by its code, not by the fallback to the current paper.
    LoadFixture("PAPERS34.INI");
    in_.dm.dmFields |= DM_PAPERSIZE;
    in_.dm.u.s.dmPaperSize = static_cast<SHORT>(c.code);
    in_.dm.u.s.dmPaperWidth = static_cast<SHORT>(c.width);
    in_.dm.u.s.dmPaperLength = static_cast<SHORT>(c.length);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(cur_.dm.u.s.dmPaperSize, static_cast<SHORT>(c.code));
    EXPECT_EQ(cur_.dm.u.s.dmPaperWidth, c.width);
    EXPECT_EQ(cur_.dm.u.s.dmPaperLength, c.length);
    EXPECT_EQ(cur_.paperCode, c.code);
  }
}

TEST_F(MergeTest, GeometryClipsUserWidthsToThePrintHead) {
  struct Case {
    const char* file;
    SHORT y;
    LONG width, dots;
    bool clipped;
    LONG maxDots;
  } cases[] = {
      {"KOLVM4Z.INI", 180, 700, 490, false, 512}, {"KOLVM4Z.INI", 180, 800, 560, true, 512},
      {"KOLVM6Z.INI", 203, 720, 576, false, 576}, {"KOLVM6Z.INI", 203, 800, 640, true, 576},
      {"MQK4600.INI", 72, 800, 500, true, 448},   {"KOLVM6Z.INI", 203, 900, 500, true, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.width);
    Load(c.file);
    cur_.dm.u.s.dmPaperSize = 256;
    cur_.paperCode = 256;
    cur_.dm.dmYResolution = c.y;
    cur_.requestedPaper.width = c.width;
    cur_.requestedPaper.length = 0;
    cur_.requestedPaper.printableWidthDots = c.dots;
    ASSERT_TRUE(PaperGeometry(&cur_.dm, &cur_.requestedPaper, &cur_.currentPaper, desc_, nullptr));
    EXPECT_EQ((cur_.flagsB & DMB_WIDTH_CLIPPED) != 0, c.clipped);
    EXPECT_EQ(cur_.currentPaper.width, c.clipped ? 822 : c.width);
    EXPECT_EQ(cur_.currentPaper.length, 32000);
    if (c.clipped) {
      EXPECT_EQ(cur_.currentPaper.printableWidthDots, c.maxDots);
    }
    EXPECT_EQ(cur_.currentPaper.marginLeft, 0);
    EXPECT_EQ(std::memcmp(&cur_.requestedPaper, &cur_.currentPaper, sizeof(PaperMetrics)), 0);
  }
}

TEST_F(MergeTest, GeometryOfDataFileAndCustomPapers) {
  Load("MQK4600.INI");
  cur_.paperCode = 659;
  cur_.dm.u.s.dmPaperSize = 659;
  ASSERT_TRUE(PaperGeometry(&cur_.dm, &cur_.requestedPaper, &cur_.currentPaper, desc_, nullptr));
  EXPECT_EQ(cur_.currentPaper.width, 820);
  EXPECT_EQ(cur_.currentPaper.marginBottom, 50);
  EXPECT_EQ(cur_.currentPaper.printableLengthDots, 615);
  // A custom paper needs the list.
  cur_.paperCode = 700;
  cur_.dm.u.s.dmPaperSize = 700;
  EXPECT_FALSE(PaperGeometry(&cur_.dm, &cur_.requestedPaper, &cur_.currentPaper, desc_, nullptr));
  AddCustom(u"Slip ticket", 820, 1400, 700, 1);
  AddCustom(u"Narrow", 580, 1000, 701, 0);
  cur_.dm.u.s.dmPrintQuality = 139;
  ASSERT_TRUE(PaperGeometry(&cur_.dm, &cur_.requestedPaper, &cur_.currentPaper, desc_, &papers_));
  EXPECT_EQ(cur_.currentPaper.width, 820);
  EXPECT_EQ(cur_.currentPaper.marginLeft, 10);  // the first slip paper's
  EXPECT_EQ(cur_.currentPaper.printableWidthDots, MulDiv(820, 139, 254));
  EXPECT_EQ(cur_.currentPaper.printableLengthDots, MulDiv(1400, 72, 254));
  PaperRecord narrow;
  CustomPaperGeometry(&narrow, papers_.first->next, desc_, 203);
  EXPECT_EQ(narrow.width, 580);
  EXPECT_EQ(narrow.marginLeft, 50);
  EXPECT_EQ(narrow.printableWidthDots, 384);
  EXPECT_EQ(narrow.printableLengthDots, MulDiv(1000, 203, 254));
  EXPECT_EQ(narrow.slip, 0);
}

TEST_F(MergeTest, MergeDevmodeOfAnApplicationsPublicDevmode) {
  Load("KOLVM6Z.INI");
  HANDLE h = Printer();
  ASSERT_NE(h, nullptr);
  // The printer's custom papers are read when the caller has none.
  CustomPaperRecord ticket = {};
  kolv::WStrCopy(ticket.name, 32, u"Ticket");
  ticket.width = 800;
  ticket.length = 1200;
  ticket.paperCode = 700;
  SetData(h, u"CustomPaper", REG_BINARY, &ticket, sizeof ticket);
  // An application's DEVMODE: public part only, exactly its own size.
  std::vector<uint8_t> app(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(app.data());
  dm->dmSpecVersion = 0x401;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE | DM_DITHERTYPE | DM_DEFAULTSOURCE | DM_COLLATE;
  dm->u.s.dmOrientation = 2;
  dm->u.s.dmCopies = 2000;
  dm->u.s.dmPaperSize = 700;
  dm->u.s.dmDefaultSource = 700;
  dm->dmCollate = 0;
  dm->dmDitherType = 5;
  ASSERT_TRUE(MergeDevmode(&cur_.dm, dm, u"Receipt", settings_, desc_, h, nullptr));
  EXPECT_EQ(cur_.dm.u.s.dmOrientation, 2);
  EXPECT_EQ(cur_.dm.u.s.dmCopies, 999);
  EXPECT_EQ(cur_.dm.dmCollate, 0);
  EXPECT_EQ(cur_.dm.u.s.dmDefaultSource, 700);
  EXPECT_EQ(cur_.cutFeedCode, 0xFFFF);
  EXPECT_EQ(cur_.dm.dmDitherType, 5u);
  EXPECT_EQ(cur_.dm.dmBitsPerPel, 24u);
  EXPECT_EQ(cur_.rotation, 90);
  EXPECT_NE(cur_.flagsB & DMB_EXTENDED_MODE, 0u);
  EXPECT_EQ(cur_.paperCode, 700);
  EXPECT_EQ(dm->u.s.dmPaperWidth, 822);  // the missing sizes go back to the caller
  EXPECT_EQ(dm->u.s.dmPaperLength, 32000);
  EXPECT_EQ(cur_.currentPaper.width, 800);
  EXPECT_EQ(cur_.currentPaper.printableWidthDots, 576);
  EXPECT_EQ(cur_.currentPaper.printableLengthDots, MulDiv(1200, 203, 254));
  EXPECT_TRUE(ValidatePublicDevmode(&cur_.dm));
  EXPECT_TRUE(ValidatePrivateDevmode(&cur_.dm));

  // An old 188-byte DEVMODE with halftone from the spooler.
  Load("KOLVM6Z.INI");
  std::vector<uint8_t> old(188, 0);
  dm = reinterpret_cast<DEVMODEW*>(old.data());
  dm->dmSpecVersion = 0x320;
  dm->dmSize = 188;
  dm->dmFields = DM_SCALE | DM_COPIES;
  dm->u.s.dmScale = 50;
  dm->u.s.dmCopies = 0;
  ASSERT_TRUE(MergeDevmode(&cur_.dm, dm, u"Receipt", settings_, desc_, h, &papers_));
  EXPECT_EQ(cur_.dm.u.s.dmScale, 100);
  EXPECT_EQ(cur_.dm.u.s.dmCopies, 1);
  EXPECT_EQ(cur_.dm.dmBitsPerPel, 24u);  // halftone of the current DEVMODE

  // A DEVMODE of this driver brings its private part along.
  Load("KOLVM6Z.INI");
  in_.stampPosition = 7;
  in_.barcodeSlots[2].height = 80;
  ASSERT_TRUE(MergeDevmode(&cur_.dm, &in_.dm, u"Receipt", settings_, desc_, h, &papers_));
  EXPECT_EQ(cur_.stampPosition, 7);
  EXPECT_EQ(cur_.barcodeSlots[2].height, 80);
  // The interface's variant without a private part leaves it alone.
  in_.stampPosition = 9;
  ASSERT_TRUE(MergeDevmode(&cur_.dm, &in_.dm, u"Receipt", settings_, desc_, h, &papers_, FALSE));
  EXPECT_EQ(cur_.stampPosition, 7);
  EXPECT_FALSE(MergeDevmode(&cur_.dm, &in_.dm, u"Receipt", settings_, desc_, nullptr, &papers_));
  EXPECT_FALSE(MergeDevmode(&cur_.dm, &in_.dm, u"Receipt", nullptr, desc_, h, &papers_));
}

}  // namespace
