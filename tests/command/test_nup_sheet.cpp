// Pages laid two and four to a sheet, printed through GDI, the graphics
// driver and the command generator of both models: every page framed, with a
// QR Code naming it in each corner; zxing-cpp reads the printer simulator's
// paper and every page's codes must stand together in its own cell, in the
// order's place, its frame whole.
#include <climits>
#include <cstring>
#include <string>

#include "sheet_judge.h"

namespace {

using namespace cmndtest;

struct Layout {
  const char* model;
  SHORT orientation;
  WORD rotation;        // a landscape DEVMODE turns its pages 90 or 270 degrees
  const char* tops[3];  // the paper's edge every page's top faces, 1-, 2- and 4-up (TopFacing)
};

class NupSheetTest : public GdiPrintTest, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    GdiPrintTest::SetUp();
    Open(GetParam().model);
    Dm().dm.u.s.dmOrientation = GetParam().orientation;
    Dm().rotation = GetParam().rotation;
  }
};

// The cell (column, row) of each page in the eight 4-up orders, in the words
// of each order.
const int kWalks[8][4][2] = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},  // rows top to bottom, each left to right
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}},  // columns left to right, each top to bottom
    {{1, 0}, {0, 0}, {1, 1}, {0, 1}},  // rows top to bottom, right to left
    {{1, 0}, {1, 1}, {0, 0}, {0, 1}},  // columns right to left, top to bottom
    {{1, 1}, {0, 1}, {1, 0}, {0, 0}},  // rows bottom to top, right to left
    {{0, 1}, {1, 1}, {0, 0}, {1, 0}},  // rows bottom to top, left to right
    {{0, 1}, {0, 0}, {1, 1}, {1, 0}},  // columns left to right, bottom to top
    {{1, 1}, {1, 0}, {0, 1}, {0, 0}},  // columns right to left, bottom to top
};

TEST_P(NupSheetTest, FourUpPagesStandInTheirOrdersCells) {
  Dm().pagesPerSheet = 4;
  for (int order = 0; order < 8; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    Dm().pageOrder = static_cast<WORD>(order);
    const std::vector<Paper> papers = Print(4, DrawFramedPage);
    ASSERT_EQ(papers.size(), 1u);
    std::vector<int> places;
    for (int page = 0; page < 4; ++page) places.push_back(kWalks[order][page][0] + 2 * kWalks[order][page][1]);
    EXPECT_EQ(JudgeSheet(papers[0], ReadCodes(papers[0]), 4, 2, 2, places), "");
  }
}

TEST_P(NupSheetTest, TwoUpPagesStandSideBySideOrOneAboveTheOther) {
  // Portrait pages side by side, landscape pages one above the other; the
  // reversed walk (which a landscape DEVMODE does not keep) puts the second
  // page first.
  const bool landscape = GetParam().orientation == 2;
  Dm().pagesPerSheet = 2;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Dm().flagsC = reversed ? (Dm().flagsC | DMC_BIT13) : (Dm().flagsC & ~DMC_BIT13);
    const std::vector<Paper> papers = Print(2, DrawFramedPage);
    ASSERT_EQ(papers.size(), 1u);
    const std::vector<int> places = reversed && !landscape ? std::vector<int>{1, 0} : std::vector<int>{0, 1};
    EXPECT_EQ(JudgeSheet(papers[0], ReadCodes(papers[0]), 2, landscape ? 1 : 2, landscape ? 2 : 1, places), "");
  }
}

TEST_P(NupSheetTest, EveryPageTopFacesTheWayItsSheetStands) {
  // A sheet shaped like the roll (portrait pages alone or four to a sheet,
  // landscape pages two to a sheet) stands upright at the pages' usual turn
  // and upside down at their other; one lying across the roll is turned as a
  // landscape page alone is.
  for (const WORD pages : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << pages << " pages a sheet");
    Dm().pagesPerSheet = pages;
    const std::vector<Code> codes = PrintCodes(pages);
    const char* top = GetParam().tops[pages == 4 ? 2 : pages - 1];
    for (int page = 1; page <= pages; ++page) EXPECT_EQ(TopFacing(PageCodes(codes, page)), top) << "page " << page;
  }
}

TEST_P(NupSheetTest, ScalePercentKeepsTwoUpPagesApart) {
  // Pages at a percent of their size still get a cell each: at 20 percent
  // whole pages side by side; at 50 percent a page longer than its cell is
  // cut to the cell, and no page prints over the other.
  Dm().pagesPerSheet = 2;
  Dm().flagsB |= 0x02000000u;
  const bool landscape = GetParam().orientation == 2;
  for (const WORD percent : {20, 50}) {
    SCOPED_TRACE(testing::Message() << percent << " percent");
    Dm().scalePercent = percent;
    const std::vector<Paper> papers = Print(2, DrawFramedPage);
    ASSERT_EQ(papers.size(), 1u);
    const std::vector<Code> codes = ReadCodes(papers[0]);
    if (percent == 20) {
      EXPECT_EQ(JudgeSheet(papers[0], codes, 2, landscape ? 1 : 2, landscape ? 2 : 1, {0, 1}), "");
      continue;
    }
    RECTL boxes[2] = {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
    int read[2] = {0, 0};
    for (const Code& c : codes) {
      const int page = c.text[1] - '1';
      ASSERT_TRUE(page == 0 || page == 1) << c.text;
      RECTL& b = boxes[page];
      b = {std::min<LONG>(b.left, c.left), std::min<LONG>(b.top, c.top), std::max<LONG>(b.right, c.right),
           std::max<LONG>(b.bottom, c.bottom)};
      ++read[page];
    }
    EXPECT_GE(read[0], 2);
    EXPECT_EQ(read[0], read[1]);
    EXPECT_TRUE(boxes[0].right < boxes[1].left || boxes[1].right < boxes[0].left || boxes[0].bottom < boxes[1].top ||
                boxes[1].bottom < boxes[0].top);
  }
}

TEST_P(NupSheetTest, EveryCellsResidentFontTextPrints) {
  // The printer's own text of every page on the sheet reaches the printer,
  // not only the first cell's. Upright portrait pages: their sheet is turned.
  if (GetParam().orientation != 1 || GetParam().rotation != 0) GTEST_SKIP();
  Dm().pagesPerSheet = 2;
  const std::vector<Paper> papers = Print(2, [](HDC dc, int page) {
    LOGFONTW lf{};
    const std::u16string face = u"Receipt Font A 1x1";
    std::memcpy(lf.lfFaceName, face.c_str(), (face.size() + 1) * 2);
    HGDIOBJ old = SelectObject(dc, CreateFontIndirectW(&lf));
    const std::u16string line = page == 1 ? u"FIRST PAGE" : u"SECOND PAGE";
    // Low enough on the page that a turned sheet keeps the line inside the
    // paper width (the printer does not turn its own text).
    EXPECT_TRUE(TextOutW(dc, 0, 300, line.c_str(), static_cast<int>(line.size())));
    DeleteObject(SelectObject(dc, old));
  });
  ASSERT_EQ(papers.size(), 1u);
  const std::string stream(stream_.begin(), stream_.end());
  for (const char* line : {"FIRST PAGE", "SECOND PAGE"}) EXPECT_NE(stream.find(line), std::string::npos) << line;
}

TEST_P(NupSheetTest, ResidentTextOfATurnedSheetStaysInsideTheRoll) {
  // The printer prints its own text upright on the roll: a line that would
  // run past the roll's edge from where the turned sheet puts it is not
  // sent; one that fits is, and ends inside the roll.
  if (GetParam().orientation != 1 || GetParam().rotation != 0) GTEST_SKIP();
  Dm().pagesPerSheet = 2;
  const std::vector<Paper> papers = Print(2, [](HDC dc, int page) {
    LOGFONTW lf{};
    const std::u16string face = u"Receipt Font A 1x1";
    std::memcpy(lf.lfFaceName, face.c_str(), (face.size() + 1) * 2);
    HGDIOBJ old = SelectObject(dc, CreateFontIndirectW(&lf));
    const std::u16string top = page == 1 ? u"TOP ONE" : u"TOP TWO";
    const std::u16string low = page == 1 ? u"LOW ONE" : u"LOW TWO";
    EXPECT_TRUE(TextOutW(dc, 0, 0, top.c_str(), static_cast<int>(top.size())));
    EXPECT_TRUE(TextOutW(dc, 0, 300, low.c_str(), static_cast<int>(low.size())));
    DeleteObject(SelectObject(dc, old));
  });
  ASSERT_EQ(papers.size(), 1u);
  const std::string stream(stream_.begin(), stream_.end());
  for (const char* line : {"TOP ONE", "TOP TWO"}) EXPECT_EQ(stream.find(line), std::string::npos) << line;
  for (const char* line : {"LOW ONE", "LOW TWO"}) {
    const size_t at = stream.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // Its position: the last ESC $ before it.
    const size_t esc = stream.rfind("\x1b$", at);
    ASSERT_NE(esc, std::string::npos);
    const int x = static_cast<uint8_t>(stream[esc + 2]) + 256 * static_cast<uint8_t>(stream[esc + 3]);
    EXPECT_LE(x + 12 * static_cast<int>(std::strlen(line)), papers[0].width) << line << " at " << x;
  }
}

TEST_P(NupSheetTest, SheetTheDocumentDoesNotFillPrints) {
  Dm().pagesPerSheet = 4;
  const std::vector<Paper> papers = Print(3, DrawFramedPage);
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(JudgeSheet(papers[0], ReadCodes(papers[0]), 3, 2, 2, {0, 1, 2}), "");
}

INSTANTIATE_TEST_SUITE_P(ModelsAndOrientations, NupSheetTest,
                         ::testing::Values(Layout{"KOLVM6Z", 1, 0, {"leading", "right", "leading"}},
                                           Layout{"KOLVM6Z", 2, 90, {"right", "leading", "right"}},
                                           Layout{"KOLVM4Z", 1, 0, {"leading", "right", "leading"}},
                                           Layout{"KOLVM4Z", 2, 90, {"right", "leading", "right"}},
                                           Layout{"KOLVM6Z", 1, 180, {"trailing", "left", "trailing"}},
                                           Layout{"KOLVM6Z", 2, 270, {"left", "trailing", "left"}}),
                         [](const testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.model) + (info.param.orientation == 2 ? "Landscape" : "Portrait") +
                                  std::to_string(info.param.rotation);
                         });

}  // namespace
