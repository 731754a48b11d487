// Text in the built-in fonts: size multipliers scale each glyph dot and the
// line's cell, emphasis only adds dots, the code table picks the glyph of
// high bytes; the slip head prints its own small cells.
#include "stream_fixture.h"

namespace simtest {
namespace {

Picture PrintText(const Bytes& setup, const std::string& text, const std::string& dir) {
  sim::SimOptions opt;
  opt.outDir = FreshDir(dir);
  Bytes s = setup;
  Add(s, text);
  Add(s, {0x1B, 0x4A, 0x00, 0x1D, 0x56, 0x00});
  Outcome run = Print(s, opt);
  EXPECT_TRUE(run.errors.empty()) << Describe(run.errors);
  return Load(run.images.at(0));
}

int Black(const Picture& p) {
  int n = 0;
  for (uint8_t g : p.gray) n += g < 128;
  return n;
}

TEST(StreamText, SizeScalesEveryDot) {
  Picture one = PrintText({}, "Ag", "text-1x1");
  Picture big = PrintText({0x1D, 0x21, 0x12}, "Ag", "text-2x3");  // width x2, height x3
  // A line advances by its cell: 27 dots for each height step.
  ASSERT_EQ(one.height, 27);
  ASSERT_EQ(big.height, 81);
  EXPECT_GT(Black(one), 40);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(big.Black(x, y), one.Black(x / 2, y / 3)) << x << "," << y;
}

TEST(StreamText, FontBIsSmallerAndEmphasisAddsDots) {
  Picture a = PrintText({}, "Hello", "text-a");
  Picture b = PrintText({0x1B, 0x4D, 0x01}, "Hello", "text-b");
  Picture bold = PrintText({0x1B, 0x45, 0x01}, "Hello", "text-bold");
  EXPECT_EQ(b.height, 27);  // the same line cell, a smaller glyph
  EXPECT_LT(Black(b), Black(a));
  for (int y = 17; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) ASSERT_FALSE(b.Black(x, y)) << x << "," << y;
  EXPECT_GT(Black(bold), Black(a));
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.Black(x, y)) {
        ASSERT_TRUE(bold.Black(x, y));
      }
}

TEST(StreamText, CodeTableChoosesTheGlyph) {
  // 0x9B is a cent sign in code page 437 and o with stroke in 850.
  Picture t437 = PrintText({0x1B, 0x74, 0x00}, "\x9B", "text-437");
  Picture t850 = PrintText({0x1B, 0x74, 0x02}, "\x9B", "text-850");
  EXPECT_GT(Black(t437), 0);
  EXPECT_GT(Black(t850), 0);
  EXPECT_NE(t437.gray, t850.gray);
}

TEST(StreamText, AlignmentAndPositionPlaceTheLine) {
  Picture left = PrintText({}, "X", "text-left");
  Picture centre = PrintText({0x1B, 0x61, 0x01}, "X", "text-centre");
  Picture at = PrintText({0x1B, 0x24, 100, 0}, "X", "text-at");
  auto firstColumn = [](const Picture& p) {
    for (int x = 0; x < p.width; ++x)
      for (int y = 0; y < p.height; ++y)
        if (p.Black(x, y)) return x;
    return -1;
  };
  int l = firstColumn(left);
  EXPECT_EQ(firstColumn(centre) - l, (576 - 12) / 2);
  EXPECT_EQ(firstColumn(at) - l, 100);
}

TEST(StreamText, SlipHeadPrintsSmallCells) {
  // Model 8's slip station (ESC c 0 4): 7-dot characters, 10-dot lines.
  sim::SimOptions opt;
  opt.modelCode = 8;
  opt.outDir = FreshDir("text-slip");
  Bytes s = {0x1B, 0x40, 0x1B, 0x63, 0x30, 0x04};
  Add(s, "HHHH");
  Add(s, {0x1B, 0x4A, 0x00, 0x1B, 0x24, 14, 0});
  Add(s, "H");
  Add(s, {0x1B, 0x4A, 0x00, 0x0C});
  Outcome run = Print(s, opt);
  ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
  ASSERT_EQ(run.images.size(), 1u);
  Picture p = Load(run.images[0]);
  EXPECT_EQ(p.height, 20);
  auto columns = [&](int y0, int y1) {
    int first = -1, last = -1;
    for (int x = 0; x < p.width; ++x)
      for (int y = y0; y < y1; ++y)
        if (p.Black(x, y)) {
          if (first < 0) first = x;
          last = x;
        }
    return std::pair{first, last};
  };
  const auto [first, last] = columns(0, 10);
  EXPECT_GE(first, 0);
  EXPECT_LT(last, 4 * 7);
  EXPECT_GE(last, 3 * 7);
  EXPECT_EQ(columns(10, 20).first - first, 14);
}

}  // namespace
}  // namespace simtest
