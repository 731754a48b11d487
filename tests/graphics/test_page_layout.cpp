// Page layout and band stepping. The block is decoded by a reader of its own
// (the field table below, written from the record's definition), so the
// layout's numbers are checked at their byte offsets, not through the struct.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "page_layout.h"

namespace {

// name, offset, width in bytes, signed
struct Field {
  std::string name;
  int offset, width;
  bool isSigned;
};

std::vector<Field> BlockFields() {
  std::vector<Field> f = {
      {"physOffsetX", 0, 4, true},          {"physOffsetY", 4, 4, true},
      {"physWidth", 8, 4, true},            {"physHeight", 12, 4, true},
      {"horzRes", 16, 4, true},             {"vertRes", 20, 4, true},
      {"horzSize", 24, 4, true},            {"vertSize", 28, 4, true},
      {"dpiX", 32, 4, true},                {"dpiY", 36, 4, true},
      {"cellWidth", 40, 4, true},           {"cellHeight", 44, 4, true},
      {"sheetLeft", 48, 4, true},           {"sheetTop", 52, 4, true},
      {"sheetWidth", 56, 4, true},          {"sheetHeight", 60, 4, true},
      {"sheetPrintableWidth", 64, 4, true}, {"sheetPrintableHeight", 68, 4, true},
      {"sheetSwapped", 72, 2, false},       {"pagesPerSheet", 74, 2, false},
      {"offsetX", 204, 4, true},            {"offsetY", 208, 4, true},
      {"pageActive", 212, 2, false},        {"pad214", 214, 2, false},
      {"flags", 216, 4, false},             {"colorMode", 220, 2, false},
      {"appliedScale", 222, 2, false},      {"bitsPerPixel", 224, 2, false},
      {"rotationAngle", 226, 2, false},     {"rotationCode", 228, 2, false},
      {"sheetCount", 230, 2, false},        {"pagesLaidOut", 232, 2, false},
      {"cellIndex", 234, 2, false},         {"firstOrientation", 236, 2, false},
      {"sheetOrientation", 238, 2, false},  {"mirror", 240, 2, false},
      {"pad242", 242, 2, false},
  };
  for (int i = 0; i < 16; ++i) {
    f.push_back({"cell" + std::to_string(i) + "x", 76 + 8 * i, 4, true});
    f.push_back({"cell" + std::to_string(i) + "y", 80 + 8 * i, 4, true});
  }
  return f;
}

using Decoded = std::map<std::string, long long>;

Decoded Decode(const PageInfoBlock& block) {
  unsigned char bytes[244];
  static_assert(sizeof(block) == sizeof(bytes));
  std::memcpy(bytes, &block, sizeof(bytes));
  Decoded d;
  for (const Field& f : BlockFields()) {
    unsigned long long v = 0;
    for (int i = f.width - 1; i >= 0; --i) v = v << 8 | bytes[f.offset + i];
    long long s = static_cast<long long>(v);
    if (f.isSigned && (v >> (8 * f.width - 1))) s -= 1LL << (8 * f.width);
    d[f.name] = s;
  }
  return d;
}

// Every field named in `expected` has that value; every other field is 0.
void ExpectBlock(const PageInfoBlock& block, const Decoded& expected) {
  const Decoded got = Decode(block);
  for (const auto& [name, value] : expected) ASSERT_TRUE(got.count(name)) << name;
  for (const auto& [name, value] : got) {
    auto e = expected.find(name);
    EXPECT_EQ(value, e == expected.end() ? 0 : e->second) << name;
  }
}

TEST(PageInfoReader, FieldTableCoversTheBlockOnce) {
  std::vector<int> owner(244, 0);
  for (const Field& f : BlockFields())
    for (int i = 0; i < f.width; ++i) ++owner[f.offset + i];
  for (int i = 0; i < 244; ++i) EXPECT_EQ(owner[i], 1) << "byte " << i;
}

// An 80 mm receipt paper at 203 dpi: 4 mm side margins, 576 printable dots,
// 297 mm long (2376 dots at 8 dots per mm).
PageLayoutInput Receipt80() {
  PageLayoutInput in{};
  in.orientation = 1;
  in.paperSize = 651;
  in.paperCode = 651;
  in.scale = 100;
  in.printQuality = 203;
  in.yResolution = 203;
  in.bitsPerPel = 1;
  in.pagesPerSheet = 1;
  in.scalePercent = 100;
  in.colorMode = 1;
  in.requestedPaper = {800, 2970, 40, 0, 40, 0, 576, 2376};
  in.currentPaper = in.requestedPaper;
  return in;
}

// What Receipt80 lays out to: margins MulDiv(40, 203, 254) = 32 pixels.
Decoded Receipt80Block() {
  return {{"physOffsetX", 32},
          {"physWidth", 640},
          {"physHeight", 2376},
          {"horzRes", 576},
          {"vertRes", 2376},
          {"horzSize", 720},
          {"vertSize", 2970},
          {"dpiX", 203},
          {"dpiY", 203},
          {"cellWidth", 576},
          {"cellHeight", 2376},
          {"sheetLeft", 32},
          {"sheetWidth", 640},
          {"sheetHeight", 2376},
          {"sheetPrintableWidth", 576},
          {"sheetPrintableHeight", 2376},
          {"pagesPerSheet", 1},
          {"flags", 0x80000000LL},
          {"colorMode", 1},
          {"appliedScale", 100},
          {"bitsPerPixel", 1},
          {"rotationCode", 1}};
}

TEST(ComputePageInfo, OneUpReceiptWithPageOffset) {
  PageLayoutInput in = Receipt80();
  in.offsetX = 5;  // mm: MulDiv(50, 203, 254) = 40 pixels
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = Receipt80Block();
  expected["offsetX"] = 40;
  ExpectBlock(block, expected);
}

TEST(ComputePageInfo, DmScaleHalvesResolutionAndSizeNotPixels) {
  PageLayoutInput in = Receipt80();
  in.scale = 50;
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = Receipt80Block();
  expected["dpiX"] = expected["dpiY"] = 102;  // MulDiv(203, 50, 100), half away from zero
  expected["horzSize"] = 360;
  expected["vertSize"] = 1485;
  ExpectBlock(block, expected);
}

TEST(ComputePageInfo, ScaleOfZeroIsNotApplied) {
  PageLayoutInput in = Receipt80();
  in.scale = 0;
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  ExpectBlock(block, Receipt80Block());
}

TEST(ComputePageInfo, RotationCodesAndAngles) {
  struct Case {
    USHORT rotation, code, angle;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{90, 2, 270}, Case{180, 4, 180}, Case{270, 3, 90}}) {
    PageLayoutInput in = Receipt80();
    in.rotation = c.rotation;
    PageInfoBlock block;
    ASSERT_TRUE(ResetPageInfo(&in, &block));
    const Decoded d = Decode(block);
    EXPECT_EQ(d.at("rotationCode"), c.code) << c.rotation;
    EXPECT_EQ(d.at("rotationAngle"), c.angle) << c.rotation;
  }
}

// Two portrait pages side by side on a sheet turned on its side: the current
// paper's 576-dot length becomes the sheet's printable width. The requested
// page is one cell's size, so nothing is scaled.
PageLayoutInput TwoUpPortrait() {
  PageLayoutInput in = Receipt80();
  in.pagesPerSheet = 2;
  in.requestedPaper = {335, 1000, 0, 0, 0, 0, 268, 800};
  in.currentPaper = {1000, 720, 0, 0, 0, 0, 800, 576};
  return in;
}

Decoded TwoUpPortraitBlock() {
  // gap MulDiv(50, 203, 254) = 40; cellWidth (576 - 40) / 2 = 268; columns at k * 576 / 2
  return {{"physWidth", 268},    {"physHeight", 800},
          {"horzRes", 268},      {"vertRes", 800},
          {"horzSize", 335},     {"vertSize", 1000},
          {"dpiX", 203},         {"dpiY", 203},
          {"cellWidth", 268},    {"cellHeight", 800},
          {"sheetWidth", 576},   {"sheetHeight", 800},
          {"sheetPrintableWidth", 576},
          {"sheetPrintableHeight", 800},
          {"sheetSwapped", 1},   {"pagesPerSheet", 2},
          {"cell1x", 288},       {"flags", 0x80000000LL},
          {"colorMode", 1},      {"appliedScale", 100},
          {"bitsPerPixel", 1},   {"rotationCode", 1}};
}

TEST(ComputePageInfo, TwoUpPortraitCells) {
  PageLayoutInput in = TwoUpPortrait();
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  ExpectBlock(block, TwoUpPortraitBlock());

  // Reversed: the right cell first.
  in.flagsC = 0x2000;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = TwoUpPortraitBlock();
  expected["cell0x"] = 288;
  expected["cell1x"] = 0;
  ExpectBlock(block, expected);
}

TEST(ComputePageInfo, TwoUpOffsetMovesTheCellsOnThePaper) {
  // On a 2-up portrait sheet (columns != rows, first orientation not yet
  // known) the offset (40, 0) is stored turned as (0, -40). This sheet is
  // taller than wide, so it stands on the roll as it is, and the cells move by
  // the offset as given on the paper.
  PageLayoutInput in = TwoUpPortrait();
  in.offsetX = 5;
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = TwoUpPortraitBlock();
  expected["offsetY"] = -40;
  expected["cell0x"] = 40;
  expected["cell1x"] = 328;
  ExpectBlock(block, expected);

  // Mirrored, the cells move the other way.
  in.flagsC = 0x40000;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  expected["cell0x"] = -40;
  expected["cell1x"] = 248;
  ExpectBlock(block, expected);
}

// How far the printed content of a sheet's first page moves on the paper for
// an offset: the 1-up page is banded shifted by cell 0 plus the offset, an
// N-up page is placed at its cell. An unturned sheet wider than it is tall
// stands on the roll turned a quarter (its x axis down the roll, its y axis
// towards the left edge), so its moves are turned back to the paper's axes.
POINTL MoveOnPaper(const PageInfoBlock& moved, const PageInfoBlock& still) {
  const Decoded m = Decode(moved), s = Decode(still);
  LONG x, y;
  if (m.at("pagesPerSheet") == 1) {
    x = static_cast<LONG>(m.at("cell0x") + m.at("offsetX") - s.at("cell0x") - s.at("offsetX"));
    y = static_cast<LONG>(m.at("cell0y") + m.at("offsetY") - s.at("cell0y") - s.at("offsetY"));
    // The 1-up page is banded before it is turned by its angle onto the roll.
    switch (m.at("rotationAngle")) {
      case 90: return {y, -x};
      case 180: return {-x, -y};
      case 270: return {-y, x};
      default: return {x, y};
    }
  }
  x = static_cast<LONG>(m.at("cell0x") - s.at("cell0x"));
  y = static_cast<LONG>(m.at("cell0y") - s.at("cell0y"));
  for (int i = 1; i < m.at("pagesPerSheet"); ++i) {
    const std::string cell = "cell" + std::to_string(i);
    EXPECT_EQ(m.at(cell + "x") - s.at(cell + "x"), x) << cell;
    EXPECT_EQ(m.at(cell + "y") - s.at(cell + "y"), y) << cell;
  }
  if (m.at("sheetPrintableWidth") > m.at("sheetPrintableHeight")) return {-y, x};
  return {x, y};
}

PageLayoutInput FourUp(USHORT order);

TEST(ComputePageInfo, OffsetMovesTheContentOneWayForEveryNUp) {
  // +-5 mm at 203 dpi is 40 dots, for 1, 2 and 4 pages a sheet in both
  // orientations; a 1-up page also with each of its turns (turned sheets are
  // measured on the printed paper).
  for (USHORT pages : {1, 2, 4}) {
    for (const auto& [orientation, rotation] :
         {std::pair<SHORT, USHORT>{1, 0}, {2, 0}, {1, 180}, {2, 90}, {2, 270}}) {
      if (pages > 1 && rotation != 0) continue;
      for (const auto& [ox, oy] : {std::pair<SHORT, SHORT>{5, 0}, {-5, 0}, {0, 5}, {0, -5}}) {
        SCOPED_TRACE(testing::Message() << pages << "-up orientation " << orientation << " turned " << rotation
                                        << " offset " << ox << "," << oy);
        PageLayoutInput in = pages == 4 ? FourUp(0) : pages == 2 ? TwoUpPortrait() : Receipt80();
        in.orientation = orientation;
        in.rotation = rotation;
        PageInfoBlock still, moved;
        ASSERT_TRUE(ResetPageInfo(&in, &still));
        in.offsetX = ox;
        in.offsetY = oy;
        ASSERT_TRUE(ResetPageInfo(&in, &moved));
        const POINTL move = MoveOnPaper(moved, still);
        EXPECT_EQ(move.x, ox * 8);
        EXPECT_EQ(move.y, oy * 8);
      }
    }
  }
}

// Four pages on a 576 x 800 sheet: columns at 0 and 288, rows at 0 and 400.
PageLayoutInput FourUp(USHORT order) {
  PageLayoutInput in = Receipt80();
  in.pagesPerSheet = 4;
  in.pageOrder = order;
  in.paperSize = in.paperCode = 256;  // the sheet is the current paper
  in.requestedPaper = {335, 475, 0, 0, 0, 0, 268, 380};
  in.currentPaper = {720, 1000, 0, 0, 0, 0, 576, 800};
  return in;
}

// The order's cells as (column, row), in the words of the order's definition.
const int kOrderWalks[8][4][2] = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},  // 0 rows top to bottom, each left to right
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}},  // 1 columns left to right, each top to bottom
    {{1, 0}, {0, 0}, {1, 1}, {0, 1}},  // 2 rows top to bottom, right to left
    {{1, 0}, {1, 1}, {0, 0}, {0, 1}},  // 3 columns right to left, top to bottom
    {{1, 1}, {0, 1}, {1, 0}, {0, 0}},  // 4 rows bottom to top, right to left
    {{0, 1}, {1, 1}, {0, 0}, {1, 0}},  // 5 rows bottom to top, left to right
    {{0, 1}, {0, 0}, {1, 1}, {1, 0}},  // 6 columns left to right, bottom to top
    {{1, 1}, {1, 0}, {0, 1}, {0, 0}},  // 7 columns right to left, bottom to top
};

void ExpectWalk(const PageInfoBlock& block, int walk, const std::string& what) {
  const Decoded d = Decode(block);
  const long long colStep = d.at("sheetPrintableWidth") / 2, rowStep = d.at("sheetPrintableHeight") / 2;
  for (int i = 0; i < 4; ++i) {
    const std::string cell = "cell" + std::to_string(i);
    EXPECT_EQ(d.at(cell + "x"), kOrderWalks[walk][i][0] * colStep) << what << " " << cell;
    EXPECT_EQ(d.at(cell + "y"), kOrderWalks[walk][i][1] * rowStep) << what << " " << cell;
  }
  for (int i = 4; i < 16; ++i) EXPECT_EQ(d.at("cell" + std::to_string(i) + "x"), 0);
}

TEST(ComputePageInfo, FourUpOrders) {
  for (USHORT order = 0; order < 8; ++order) {
    PageLayoutInput in = FourUp(order);
    PageInfoBlock block;
    ASSERT_TRUE(ResetPageInfo(&in, &block));
    ExpectWalk(block, order, "order " + std::to_string(order));
  }
  // Order 4: the first page bottom right, the second bottom left.
  PageLayoutInput in = FourUp(4);
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  const Decoded d = Decode(block);
  EXPECT_EQ(d.at("cell0x"), 288);
  EXPECT_EQ(d.at("cell0y"), 400);
  EXPECT_EQ(d.at("cell1x"), 0);
  EXPECT_EQ(d.at("cell1y"), 400);
  EXPECT_EQ(d.at("cellWidth"), 268);   // (576 - 40) / 2
  EXPECT_EQ(d.at("cellHeight"), 380);  // (800 - 40) / 2
}

TEST(ComputePageInfo, FourUpOrderFollowsTheFirstPagesOrientation) {
  const int fromPortrait[8] = {6, 5, 1, 0, 4, 5, 6, 7};
  const int fromLandscape[8] = {3, 2, 7, 4, 4, 5, 6, 7};
  for (USHORT order = 0; order < 8; ++order) {
    PageInfoBlock block{};
    PageLayoutInput in = FourUp(order);
    in.orientation = 2;
    block.firstOrientation = 1;  // document state, kept by the computation
    ASSERT_TRUE(ComputePageInfo(&in, &block));
    EXPECT_EQ(block.firstOrientation, 1);
    ExpectWalk(block, fromPortrait[order], "from portrait, order " + std::to_string(order));

    block = PageInfoBlock{};
    in.orientation = 1;
    block.firstOrientation = 2;
    ASSERT_TRUE(ComputePageInfo(&in, &block));
    ExpectWalk(block, fromLandscape[order], "from landscape, order " + std::to_string(order));

    // The same orientation keeps the order.
    block = PageInfoBlock{};
    block.firstOrientation = 1;
    ASSERT_TRUE(ComputePageInfo(&in, &block));
    ExpectWalk(block, order, "same orientation, order " + std::to_string(order));
  }
}

TEST(ComputePageInfo, FourUpCellsTurnWithThePage) {
  PageLayoutInput in = FourUp(0);
  in.rotation = 90;  // angle 270: (x, y) -> (H - y - cellHeight, x)
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  const Decoded d = Decode(block);
  const int expected[4][2] = {{800 - 0 - 380, 0}, {800 - 0 - 380, 288}, {800 - 400 - 380, 0}, {800 - 400 - 380, 288}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.at("cell" + std::to_string(i) + "x"), expected[i][0]) << i;
    EXPECT_EQ(d.at("cell" + std::to_string(i) + "y"), expected[i][1]) << i;
  }
}

// A slip page at 72 lines per inch whose width was clipped from 600 to 448
// dots: scaled by min(448 * 100 / 600, 720 * 100 / 720) = 74 percent.
TEST(ComputePageInfo, ClippedSlipPageIsScaled) {
  PageLayoutInput in = Receipt80();
  in.printQuality = 139;
  in.yResolution = 72;
  in.paperSize = in.paperCode = 256;
  in.flagsB = 0x20;
  in.requestedPaper = {1100, 1300, 0, 0, 0, 0, 600, 720};
  in.currentPaper = {820, 1300, 0, 0, 0, 0, 448, 720};
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = {{"physWidth", 444},   // MulDiv(600, 74, 100)
                      {"physHeight", 533},  // MulDiv(720, 74, 100)
                      {"horzRes", 444},
                      {"vertRes", 533},
                      {"horzSize", 1100},
                      {"vertSize", 1300},
                      {"dpiX", 103},  // MulDiv(139, 74, 100)
                      {"dpiY", 53},   // MulDiv(72, 74, 100)
                      {"cellWidth", 444},
                      {"cellHeight", 533},
                      {"sheetWidth", 448},
                      {"sheetHeight", 720},
                      {"sheetPrintableWidth", 448},
                      {"sheetPrintableHeight", 720},
                      {"pagesPerSheet", 1},
                      {"flags", 0x80000000LL},
                      {"colorMode", 1},
                      {"appliedScale", 100},
                      {"bitsPerPixel", 1},
                      {"rotationCode", 1}};
  ExpectBlock(block, expected);

  // Reported instead of applied: the cell keeps its scaled size, GDI's page does not.
  in.flagsB |= 0x80000;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  expected["appliedScale"] = 74;
  expected["physWidth"] = expected["horzRes"] = 600;
  expected["physHeight"] = expected["vertRes"] = 720;
  expected["dpiX"] = 139;
  expected["dpiY"] = 72;
  ExpectBlock(block, expected);
}

// Pages scaled to fit at 203 dpi: GDI is given the scaled page, as large as
// the cell it is banded in, at the scaled resolution.
TEST(ComputePageInfo, ScaledPagesAreAnnouncedScaledAtEveryResolution) {
  // A full receipt page 2-up: cells 268 x 800, min(268 * 100 / 576, 800 * 100 / 2376) = 33 percent.
  PageLayoutInput in = TwoUpPortrait();
  in.requestedPaper = Receipt80().requestedPaper;
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = TwoUpPortraitBlock();
  expected["cellWidth"] = expected["horzRes"] = 190;    // MulDiv(576, 33, 100)
  expected["cellHeight"] = expected["vertRes"] = 784;   // MulDiv(2376, 33, 100)
  expected["physHeight"] = 784;
  expected["physWidth"] = 211;                          // MulDiv(640, 33, 100)
  expected["physOffsetX"] = 11;                         // MulDiv(32, 33, 100)
  expected["dpiX"] = expected["dpiY"] = 67;             // MulDiv(203, 33, 100)
  expected["horzSize"] = 720;
  expected["vertSize"] = 2970;
  ExpectBlock(block, expected);
  // Reported instead of applied: GDI's page and resolution stay unscaled.
  in.flagsB = 0x80000;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  expected["appliedScale"] = 33;
  expected["horzRes"] = 576;
  expected["vertRes"] = expected["physHeight"] = 2376;
  expected["physWidth"] = 640;
  expected["physOffsetX"] = 32;
  expected["dpiX"] = expected["dpiY"] = 203;
  ExpectBlock(block, expected);

  // A 1-up user page 100 mm wide on the 72 mm a roll allows: 720 * 100 / 1000 = 72 percent.
  in = Receipt80();
  in.paperSize = in.paperCode = 256;
  in.flagsB = 0x20;
  in.requestedPaper = {1000, 2970, 0, 0, 0, 0, 800, 2376};
  in.currentPaper = {720, 2970, 0, 0, 0, 0, 576, 2376};
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  ExpectBlock(block, {{"physWidth", 576},
                      {"physHeight", 1711},  // MulDiv(2376, 72, 100)
                      {"horzRes", 576},
                      {"vertRes", 1711},
                      {"horzSize", 1000},
                      {"vertSize", 2970},
                      {"dpiX", 146},  // MulDiv(203, 72, 100)
                      {"dpiY", 146},
                      {"cellWidth", 576},
                      {"cellHeight", 1711},
                      {"sheetWidth", 576},
                      {"sheetHeight", 2376},
                      {"sheetPrintableWidth", 576},
                      {"sheetPrintableHeight", 2376},
                      {"pagesPerSheet", 1},
                      {"flags", 0x80000000LL},
                      {"colorMode", 1},
                      {"appliedScale", 100},
                      {"bitsPerPixel", 1},
                      {"rotationCode", 1}});
}

TEST(ComputePageInfo, ScalePercentStillPlacesNUpCells) {
  // Two full receipt pages at the percent (forced to 100): each keeps its own
  // cell, cut to it, instead of both landing on the first.
  PageLayoutInput in = TwoUpPortrait();
  in.requestedPaper = Receipt80().requestedPaper;
  in.flagsB = 0x02000000;
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded expected = TwoUpPortraitBlock();
  expected["horzRes"] = 576;
  expected["vertRes"] = expected["physHeight"] = 2376;
  expected["physWidth"] = 640;
  expected["physOffsetX"] = 32;
  expected["horzSize"] = 720;
  expected["vertSize"] = 2970;
  ExpectBlock(block, expected);  // cells 268 x 800 at x 0 and 288

  // A smaller percent: the cell shrinks to the scaled page where that is smaller.
  in.scalePercent = 40;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  Decoded d = Decode(block);
  EXPECT_EQ(d.at("cellWidth"), 230);   // MulDiv(576, 40, 100)
  EXPECT_EQ(d.at("cellHeight"), 800);  // the cell's 800, not 950
  EXPECT_EQ(d.at("horzRes"), 230);
  EXPECT_EQ(d.at("vertRes"), 950);
  EXPECT_EQ(d.at("cell1x"), 288);

  // 1-up keeps the sheet's printable area.
  in = Receipt80();
  in.flagsB = 0x02000000;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  ExpectBlock(block, Receipt80Block());
}

TEST(ComputePageInfo, RefusesLayoutsThatCannotBeMade) {
  PageInfoBlock block;
  PageLayoutInput in = Receipt80();
  EXPECT_FALSE(ComputePageInfo(nullptr, &block));
  EXPECT_FALSE(ComputePageInfo(&in, nullptr));

  in.pagesPerSheet = 3;
  EXPECT_FALSE(ResetPageInfo(&in, &block));
  in = FourUp(8);
  EXPECT_FALSE(ResetPageInfo(&in, &block));

  // The scale of an N-up cell is taken from a requested page without area.
  in = FourUp(0);
  in.requestedPaper.printableWidthDots = 0;
  EXPECT_FALSE(ResetPageInfo(&in, &block));
  EXPECT_EQ(block.flags & PAGE_INFO_COMPUTED, 0u);
  // A sheet too small for the gaps between cells.
  in = FourUp(0);
  in.currentPaper.printableWidthDots = 30;
  EXPECT_FALSE(ResetPageInfo(&in, &block));
  // A clipped width scaled by a requested width of 0.
  in = Receipt80();
  in.flagsB = 0x20;
  in.requestedPaper.width = 0;
  EXPECT_FALSE(ResetPageInfo(&in, &block));
}

TEST(ComputePageInfo, KeepsDocumentStateResetClearsIt) {
  PageLayoutInput in = TwoUpPortrait();
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  block.sheetCount = 3;
  block.pagesLaidOut = 5;
  block.cellIndex = 1;
  block.firstOrientation = 1;
  block.sheetOrientation = 2;
  block.mirror = 1;
  block.pageActive = 1;
  block.cells[5] = {7, 7};  // stale: not one of the sheet's cells
  ASSERT_TRUE(ComputePageInfo(&in, &block));
  Decoded expected = TwoUpPortraitBlock();
  for (const char* name : {"sheetCount", "pagesLaidOut", "cellIndex", "firstOrientation", "sheetOrientation",
                           "mirror", "pageActive"})
    expected[name] = Decode(block).at(name);
  EXPECT_EQ(expected["pagesLaidOut"], 5);
  EXPECT_EQ(expected["pageActive"], 1);
  // With the mirror kept from the first page, the (zero) offset stays zero.
  ExpectBlock(block, expected);

  ASSERT_TRUE(ResetPageInfo(&in, &block));
  ExpectBlock(block, TwoUpPortraitBlock());
}

TEST(NextPageCell, CountsSheetsAndFixesTheFirstPage) {
  PageLayoutInput in = TwoUpPortrait();
  in.flagsC = 0x40000;
  PageInfoBlock block;
  ASSERT_TRUE(ResetPageInfo(&in, &block));
  // Three pages on 2-up sheets; the driver starts a new sheet when a sheet is full.
  const int sheets[3] = {1, 1, 2};
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(NextPageCell(&in, &block));
    EXPECT_EQ(block.sheetCount, sheets[page]);
    EXPECT_EQ(block.pagesLaidOut, page + 1);
    EXPECT_EQ(block.pageActive, 1);
    if (block.cellIndex == block.pagesPerSheet) block.cellIndex = 0;
    if (page == 0) in.orientation = 2, in.flagsC = 0;  // later pages do not change the first page's record
  }
  EXPECT_EQ(block.firstOrientation, 1);
  EXPECT_EQ(block.sheetOrientation, 2);  // two portrait pages side by side
  EXPECT_EQ(block.mirror, 1);

  PageLayoutInput one = Receipt80();
  ASSERT_TRUE(ResetPageInfo(&one, &block));
  ASSERT_TRUE(NextPageCell(&one, &block));
  EXPECT_EQ(block.sheetOrientation, 1);
  EXPECT_EQ(block.mirror, 0);
}

// --- Band stepping --------------------------------------------------------

struct Page {
  int pages;  // N
  int code;   // rotation code
  LONG w, h;  // the banded area
  LONG c, d;  // its shift (1-up: cell 0 + page offset)
};

PageInfoBlock BlockFor(const Page& p) {
  PageInfoBlock b{};
  b.pagesPerSheet = static_cast<USHORT>(p.pages);
  b.rotationCode = static_cast<USHORT>(p.code);
  b.flags = PAGE_INFO_COMPUTED;
  if (p.pages > 1) {
    b.cellWidth = p.w, b.cellHeight = p.h;
    b.sheetPrintableWidth = p.w * 2 + 40, b.sheetPrintableHeight = p.h * 2 + 40;
  } else {
    b.sheetPrintableWidth = p.w, b.sheetPrintableHeight = p.h;
    b.cellWidth = p.w / 2, b.cellHeight = p.h / 2;  // not what a 1-up page bands
    b.cells[0] = {p.c / 2, p.d / 3};
    b.offsetX = p.c - p.c / 2, b.offsetY = p.d - p.d / 3;
  }
  return b;
}

// Bands a page to its end and checks that the bands tile it exactly once, in
// the direction of its rotation, each no larger than the band surface.
void CheckTiling(const Page& p, SIZEL surface) {
  const std::string what = "N " + std::to_string(p.pages) + " code " + std::to_string(p.code) + " surface " +
                           std::to_string(surface.cx) + "x" + std::to_string(surface.cy);
  PageInfoBlock block = BlockFor(p);
  std::vector<int> hits(static_cast<size_t>(p.w * p.h), 0);
  std::vector<RECTL> bands;
  RECTL band;
  ASSERT_TRUE(FirstBandRect(&block, &band, surface));
  for (LONG more = 1; more == 1; more = NextBandRect(&block, &band, surface)) {
    ASSERT_EQ(block.pageActive, 1) << what;
    ASSERT_LT(bands.size(), 10000u) << what;
    bands.push_back(band);
    ASSERT_GT(band.right, band.left) << what;
    ASSERT_GT(band.bottom, band.top) << what;
    ASSERT_LE(band.right - band.left, surface.cx) << what;
    ASSERT_LE(band.bottom - band.top, surface.cy) << what;
    for (LONG y = band.top; y < band.bottom; ++y)
      for (LONG x = band.left; x < band.right; ++x) {
        const LONG px = x + p.c, py = y + p.d;  // back on the area
        ASSERT_TRUE(px >= 0 && px < p.w && py >= 0 && py < p.h) << what << " pixel " << x << "," << y;
        ++hits[static_cast<size_t>(py * p.w + px)];
      }
  }
  EXPECT_EQ(block.pageActive, 0) << what;
  EXPECT_TRUE(band.left == 0 && band.top == 0 && band.right == 0 && band.bottom == 0) << what;
  for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], 1) << what << " pixel " << i % p.w << "," << i / p.w;

  // Every band fills the surface as far as the page allows; only the last
  // one in the stepping direction may be shorter.
  const bool vertical = p.code == 2 || p.code == 3;
  for (size_t i = 0; i < bands.size(); ++i) {
    const LONG across = vertical ? bands[i].bottom - bands[i].top : bands[i].right - bands[i].left;
    const LONG along = vertical ? bands[i].right - bands[i].left : bands[i].bottom - bands[i].top;
    EXPECT_EQ(across, std::min(vertical ? surface.cy : surface.cx, vertical ? p.h : p.w)) << what;
    if (i + 1 < bands.size()) {
      EXPECT_EQ(along, vertical ? surface.cx : surface.cy) << what;
    }
  }
  for (size_t i = 1; i < bands.size(); ++i) {
    switch (p.code) {
      case 1: EXPECT_EQ(bands[i].top, bands[i - 1].bottom) << what; break;   // downwards
      case 2: EXPECT_EQ(bands[i].left, bands[i - 1].right) << what; break;   // rightwards
      case 3: EXPECT_EQ(bands[i].right, bands[i - 1].left) << what; break;   // leftwards
      case 4: EXPECT_EQ(bands[i].bottom, bands[i - 1].top) << what; break;   // upwards
    }
  }
}

TEST(BandStepping, BandsTileEveryPageOnce) {
  for (int pages : {1, 2, 4}) {
    for (int code = 1; code <= 4; ++code) {
      for (const auto& [c, d] : {std::pair<LONG, LONG>{0, 0}, {40, 0}, {-24, 17}, {13, -40}}) {
        if (pages > 1 && (c || d)) continue;  // N-up cells are banded unshifted
        const Page p{pages, code, 100, 84, c, d};
        const bool vertical = code == 2 || code == 3;  // 90 and 270: strips across the page
        // Band surfaces as the driver makes them: full width for horizontal
        // bands, full height for vertical ones; also one full-page band and
        // surfaces larger than the page or not a multiple of 8.
        for (LONG step : {8L, 24L, 7L, 83L, 84L, 100L, 200L}) {
          const SIZEL surface = vertical ? SIZEL{step, p.h} : SIZEL{p.w, step};
          CheckTiling(p, surface);
        }
        CheckTiling(p, SIZEL{p.w, p.h});
      }
    }
  }
}

TEST(BandStepping, RotatedPagesFromTheLayout) {
  // 90: vertical strips from the left; 180: from the bottom up.
  for (USHORT rotation : {90, 180, 270}) {
    PageLayoutInput in = Receipt80();
    in.rotation = rotation;
    PageInfoBlock block;
    ASSERT_TRUE(ResetPageInfo(&in, &block));
    const SIZEL area = PageAreaSize(&block);
    EXPECT_EQ(area.cx, 576);
    EXPECT_EQ(area.cy, 2376);
    const bool vertical = rotation != 180;
    const SIZEL surface = vertical ? SIZEL{64, area.cy} : SIZEL{area.cx, 512};
    RECTL band;
    ASSERT_TRUE(FirstBandRect(&block, &band, surface));
    const RECTL first = rotation == 90    ? RECTL{0, 0, 64, 2376}
                        : rotation == 270 ? RECTL{576 - 64, 0, 576, 2376}
                                          : RECTL{0, 2376 - 512, 576, 2376};
    EXPECT_TRUE(band.left == first.left && band.top == first.top && band.right == first.right &&
                band.bottom == first.bottom)
        << rotation;
    CheckTiling(Page{1, block.rotationCode, area.cx, area.cy, 0, 0}, surface);
  }
}

TEST(BandStepping, SurfaceWithoutExtentEndsThePage) {
  for (int code = 1; code <= 4; ++code) {
    PageInfoBlock block = BlockFor(Page{1, code, 100, 84, 0, 0});
    RECTL band;
    ASSERT_TRUE(FirstBandRect(&block, &band, SIZEL{0, 0}));
    EXPECT_EQ(NextBandRect(&block, &band, SIZEL{0, 0}), -1) << code;
    EXPECT_EQ(block.pageActive, 0);
  }
}

// --- Band rectangles turned with the page ---------------------------------

// The bounding box of the clear (black) bits of a 1-bit bitmap.
RECTL BlackBounds(const std::vector<BYTE>& bits, LONG stride, LONG w, LONG h) {
  RECTL r{w, h, 0, 0};
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x)
      if (!((bits[static_cast<size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1)) {
        r.left = std::min(r.left, x), r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
      }
  return r;
}

TEST(RotateBandRect, AgreesWithTheBitmapRotation) {
  const LONG w = 64, h = 40, stride = w / 8;
  const RECTL rect{9, 5, 30, 33};
  std::vector<BYTE> src(static_cast<size_t>(stride * h), 0xFF);
  for (LONG y = rect.top; y < rect.bottom; ++y)
    for (LONG x = rect.left; x < rect.right; ++x) src[static_cast<size_t>(y * stride + x / 8)] &= ~(0x80 >> (x % 8));

  for (LONG angle : {90L, 270L}) {
    const LONG dstStride = h / 8;
    std::vector<BYTE> dst(static_cast<size_t>(dstStride * w), 0xFF);
    RotateMonoBitmap90(dst.data(), dstStride, src.data(), stride, w, h, angle);
    RECTL turned;
    RotateBandRect(&turned, &rect, SIZEL{h, w}, angle);
    const RECTL expected = BlackBounds(dst, dstStride, h, w);
    EXPECT_EQ(turned.left, expected.left) << angle;
    EXPECT_EQ(turned.top, expected.top) << angle;
    EXPECT_EQ(turned.right, expected.right) << angle;
    EXPECT_EQ(turned.bottom, expected.bottom) << angle;
  }

  RECTL turned = rect;
  RotateBandRect(&turned, &turned, SIZEL{w, h}, 180);
  EXPECT_EQ(turned.left, w - 30);
  EXPECT_EQ(turned.top, h - 33);
  EXPECT_EQ(turned.right, w - 9);
  EXPECT_EQ(turned.bottom, h - 5);
  RotateBandRect(&turned, &rect, SIZEL{w, h}, 0);
  EXPECT_TRUE(turned.left == 9 && turned.top == 5 && turned.right == 30 && turned.bottom == 33);
}

}  // namespace
