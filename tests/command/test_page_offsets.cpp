// Where a page lands on the paper, printed through GDI, the graphics driver
// and the command generator: page offsets move what prints the same way for
// one, two and four pages a sheet in both orientations, measured on the
// simulator's paper by the codes zxing-cpp reads; a page wider than the roll
// prints whole.
#include "sheet_judge.h"

namespace {

using namespace cmndtest;

std::map<std::string, Code> ByText(const std::vector<Code>& codes) {
  std::map<std::string, Code> out;
  for (const Code& c : codes) out.emplace(c.text, c);
  return out;
}

struct Sheet {
  const char* model;
  WORD pages;
  SHORT orientation;
  WORD rotation;  // a landscape DEVMODE turns its pages 90 or 270 degrees
};

class PageOffsetTest : public GdiPrintTest, public ::testing::WithParamInterface<Sheet> {
 protected:
  void SetUp() override {
    GdiPrintTest::SetUp();
    Open(GetParam().model);
    Dm().pagesPerSheet = GetParam().pages;
    Dm().dm.u.s.dmOrientation = GetParam().orientation;
    Dm().rotation = GetParam().rotation;
    Dm().trimBlankRows = 0;  // white rows an offset adds at the top stay on the paper
  }
};

TEST_P(PageOffsetTest, FiveMillimetresMoveThePrintAlongThePaper) {
  // An offset is given on the paper: x across the roll, y along it; 5 mm are
  // 40 dots at 203 dpi, 35 at 180.
  const int pages = GetParam().pages;
  const int dots = MulDiv(50, Dm().dm.u.s.dmPrintQuality, 254);
  const auto still = ByText(PrintCodes(pages));
  ASSERT_EQ(still.size(), 4u * pages);
  for (const auto& [ox, oy] : {std::pair<SHORT, SHORT>{5, 0}, {-5, 0}, {0, 5}, {0, -5}}) {
    SCOPED_TRACE(testing::Message() << "offset " << ox << ", " << oy << " mm");
    Dm().offsetX = ox;
    Dm().offsetY = oy;
    const auto moved = ByText(PrintCodes(pages));
    int common = 0;
    for (const auto& [text, c] : moved) {
      const auto at = still.find(text);
      if (at == still.end()) continue;
      ++common;
      EXPECT_NEAR(c.x - at->second.x, ox / 5 * dots, 1) << text;
      EXPECT_NEAR(c.y - at->second.y, oy / 5 * dots, 1) << text;
    }
    // An edge's codes may be pushed off the paper; the others all move.
    EXPECT_GE(common, 2 * pages);
  }
}

INSTANTIATE_TEST_SUITE_P(PagesAndOrientations, PageOffsetTest,
                         ::testing::ValuesIn([] {
                           // Every N on both models, each orientation with both of its turns.
                           std::vector<Sheet> all;
                           for (const char* model : {"KOLVM6Z", "KOLVM4Z"})
                             for (WORD pages : {1, 2, 4})
                               for (const auto& [orientation, rotation] :
                                    {std::pair<SHORT, WORD>{1, 0}, {1, 180}, {2, 90}, {2, 270}})
                                 all.push_back(Sheet{model, pages, orientation, rotation});
                           return all;
                         }()),
                         [](const testing::TestParamInfo<Sheet>& info) {
                           return std::string(info.param.model) + "_" + std::to_string(info.param.pages) + "Up" +
                                  (info.param.orientation == 2 ? "Landscape" : "Portrait") +
                                  std::to_string(info.param.rotation);
                         });

class WidePageTest : public GdiPrintTest {
 protected:
  void SetUp() override {
    GdiPrintTest::SetUp();
    Open("KOLVM6Z");
    // A user size of 100 x 150 mm on the 80 mm roll, whose 72 mm it exceeds.
    UserSize(1000, 1500);
  }
};

TEST_F(WidePageTest, PrintsWholeCutToTheRollOrShrunkToFitIt) {
  // As it is, the page GDI offers is the roll's printable width: all of it
  // prints.
  std::vector<Paper> papers = Print(1, DrawFramedPage);
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(JudgeSheet(papers[0], ReadCodes(papers[0]), 1, 1, 1, {0}), "");

  // Fit to width: the application's 100 mm, measured at the resolution GDI
  // announces, come onto the roll shrunk, whole.
  Dm().flagsB |= DMB_FIT_WIDTH;
  int width = 0;
  papers = Print(1, [&](HDC dc, int page) {
    width = MulDiv(1000, GetDeviceCaps(dc, LOGPIXELSX), 254);
    DrawFramedBox(dc, page, width, MulDiv(1500, GetDeviceCaps(dc, LOGPIXELSY), 254));
  });
  EXPECT_LE(width, 576);
  EXPECT_GT(width, 560);
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(JudgeSheet(papers[0], ReadCodes(papers[0]), 1, 1, 1, {0}), "");
}

}  // namespace
