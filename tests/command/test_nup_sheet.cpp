// Pages laid two and four to a sheet, printed through GDI, the graphics
// driver and the command generator: every page framed, with a QR Code naming
// it in each corner; zxing-cpp reads the printer simulator's paper and every
// page's codes must stand together in its own cell, in the order's place.
#include "gdi_fixture.h"

namespace {

using namespace cmndtest;

class NupSheetTest : public GdiPrintTest {
 protected:
  void SetUp() override {
    GdiPrintTest::SetUp();
    Open("KOLVM6Z");
  }
};

TEST_F(NupSheetTest, FourUpPagesStandInTheirOrdersCells) {
  // The cell (column, row) of each page in the eight orders.
  static const int kWalks[8][4][2] = {
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
      {{1, 0}, {1, 1}, {0, 0}, {0, 1}}, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}, {{0, 1}, {1, 1}, {0, 0}, {1, 0}},
      {{0, 1}, {0, 0}, {1, 1}, {1, 0}}, {{1, 1}, {1, 0}, {0, 1}, {0, 0}}};
  Dm().pagesPerSheet = 4;
  for (int order = 0; order < 8; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    Dm().pageOrder = static_cast<WORD>(order);
    const std::vector<Code> codes = PrintCodes(4);
    ASSERT_EQ(codes.size(), 16u);
    int top = codes[0].y, bottom = codes[0].y;
    for (const Code& c : codes) top = std::min(top, c.y), bottom = std::max(bottom, c.y);
    const int middle = (top + bottom) / 2;
    for (int page = 1; page <= 4; ++page) {
      SCOPED_TRACE(page);
      const auto found = PageCodes(codes, page);
      for (const auto& [corner, c] : found) {
        EXPECT_EQ(c.x >= 288, kWalks[order][page - 1][0] == 1) << corner;
        EXPECT_EQ(c.y >= middle, kWalks[order][page - 1][1] == 1) << corner;
      }
      if (found.size() == 4) {
        EXPECT_LT(found.at("TL").x, found.at("TR").x);
        EXPECT_LT(found.at("TL").y, found.at("BL").y);
      }
    }
  }
}

TEST_F(NupSheetTest, TwoUpSheetTurnsOntoTheRoll) {
  // Two portrait pages side by side on a sheet wider than the roll: the sheet
  // comes turned, the first page above the second, or below it reversed.
  Dm().pagesPerSheet = 2;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Dm().flagsC = reversed ? (Dm().flagsC | 0x2000u) : (Dm().flagsC & ~0x2000u);
    const std::vector<Code> codes = PrintCodes(2);
    const auto one = PageCodes(codes, 1), two = PageCodes(codes, 2);
    for (const auto& [a, c1] : one)
      for (const auto& [b, c2] : two) EXPECT_EQ(c1.y < c2.y, !reversed) << a << " " << b;
  }
  // A sheet the document does not fill prints with the pages it has.
  Dm().flagsC &= ~0x2000u;
  Dm().pagesPerSheet = 4;
  EXPECT_EQ(PrintCodes(3).size(), 12u);
}

TEST_F(NupSheetTest, PageWiderThanTheRollPrintsWholeShrunk) {
  // A user size of 100 x 150 mm on the 80 mm roll: the page the application
  // draws on is cut to the roll's printable width, so all of it prints.
  Dm().dm.u.s.dmPaperSize = 256;
  Dm().dm.u.s.dmPaperWidth = 1000;
  Dm().dm.u.s.dmPaperLength = 1500;
  Dm().dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  const std::vector<Code> codes = PrintCodes(1);
  const auto found = PageCodes(codes, 1);
  for (const auto& [corner, c] : found) EXPECT_LT(c.x, 576) << corner;
}

}  // namespace
