// One page printed through GDI, the graphics driver and the command generator
// in one, two and seven bands: the driver's band surface shrinks to fit under
// a cap on the engine's bitmaps, in rows (upright and upside down) or in
// columns (turned a quarter), and the paper must come out the same.
#include <random>

#include "gdi_fixture.h"

namespace {

using namespace cmndtest;

HFONT Font(const char16_t* face, int height = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  std::u16string f(face);
  std::memcpy(lf.lfFaceName, f.c_str(), (f.size() + 1) * 2);
  return CreateFontIndirectW(&lf);
}

// A page whose drawing crosses every band border, with white at its four
// edges for trimming: random tiles with white gaps, lines, gray fills,
// TrueType text, the printer's own text and a device barcode.
void DrawBusyPage(HDC dc, int) {
  const int w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
  std::mt19937 rng(19);
  Dib tile;
  for (int y = 30; y + 70 <= h; y += 52)
    for (int x = 30; x + 70 <= w; x += 60) {
      if (rng() % 3 == 0) continue;
      tile.Resize(40 + static_cast<int>(rng() % 16), 40);
      for (int ty = 0; ty < tile.height; ++ty)
        for (int tx = 0; tx < tile.width; ++tx)
          if (rng() % 2) tile.Dot(tx, ty);
      EXPECT_TRUE(tile.Draw(dc, x, y));
    }
  for (int y = 35; y < h - 30; y += 97) EXPECT_TRUE(PatBlt(dc, 30, y, w - 60, 3, BLACKNESS));
  for (int level = 0; level < 4; ++level) {
    HBRUSH gray = CreateSolidBrush(RGB(60 * level + 40, 60 * level + 40, 60 * level + 40));
    HGDIOBJ before = SelectObject(dc, gray);
    EXPECT_TRUE(PatBlt(dc, 100 + 70 * level, h / 3, 60, h / 3, PATCOPY));
    DeleteObject(SelectObject(dc, before));
  }
  HGDIOBJ old = SelectObject(dc, Font(u"DejaVu Sans", 40));
  for (int y = 20; y < h; y += 130) EXPECT_TRUE(TextOutW(dc, 10, y, u"Band 19 g", 9));
  DeleteObject(SelectObject(dc, Font(u"Receipt Font A 1x1")));
  for (int y = 60; y < h; y += 199) EXPECT_TRUE(TextOutW(dc, 300, y, u"DEVICE", 6));
  DeleteObject(SelectObject(dc, Font(u"Barcode1")));
  EXPECT_TRUE(TextOutW(dc, 40, h / 2 - 30, u"BANDS-2-7", 9));
  DeleteObject(SelectObject(dc, old));
}

struct Case {
  WORD rotation;
  SHORT orientation;  // a turned page is drawn on its side
  WORD trim;
  SHORT dither;       // 258 gives 1-bit bands, 260 8-bit ones
};

class GdiBandsTest : public GdiPrintTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    GdiPrintTest::SetUp();
    Open("KOLVM6Z");
    // A 1500-dot page (80 x 187.5 mm): its 72-byte rows take 108000 bytes in
    // one band; under 100000 the driver's budget halves to 904-row bands (2),
    // under 20000 to 224-row bands (7). Turned, the 576-dot columns give 1792,
    // 896 and 224 columns: 1, 2 and 7 bands again. 8-bit bands take 8 times
    // as much.
    UserSize(800, 1875);
    BarcodeSlot& code128 = Dm().barcodeSlots[0];
    code128.type = 8, code128.moduleWidth = 2, code128.height = 60, code128.textPosition = 0;
  }
};

TEST_P(GdiBandsTest, OnePageInOneTwoAndSevenBandsPrintsTheSame) {
  const Case c = GetParam();
  Dm().rotation = c.rotation;
  Dm().dm.u.s.dmOrientation = c.orientation;
  Dm().trimBlankRows = c.trim;
  Dm().dm.dmDitherType = c.dither;
  Dm().dm.dmFields |= DM_DITHERTYPE;
  const size_t scale = c.dither == 260 ? 8 : 1;
  std::vector<Paper> one;
  Bytes oneStream;
  for (const size_t cap : {size_t{0}, 100000 * scale, 20000 * scale}) {
    SCOPED_TRACE(testing::Message() << "cap " << cap);
    kolv::EngSetBitmapLimit(cap);
    const std::vector<Paper> papers = Print(1, DrawBusyPage);
    kolv::EngSetBitmapLimit(0);
    ASSERT_EQ(papers.size(), 1u);
    if (cap == 0) {
      one = papers;
      oneStream = stream_;
      continue;
    }
    // The raster comes in other runs: the page was banded otherwise.
    EXPECT_NE(stream_, oneStream);
    EXPECT_EQ(papers[0].width, one[0].width);
    EXPECT_EQ(papers[0].height, one[0].height);
    if (papers[0].inks != one[0].inks && papers[0].inks.size() == one[0].inks.size()) {
      size_t i = 0;
      while (papers[0].inks[i] == one[0].inks[i]) ++i;
      ADD_FAILURE() << "first difference at dot " << i % one[0].width << "," << i / one[0].width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, GdiBandsTest,
                         ::testing::Values(Case{0, 1, 0, 258}, Case{0, 1, 3, 258}, Case{180, 1, 0, 258},
                                           Case{180, 1, 3, 258}, Case{90, 2, 0, 258}, Case{90, 2, 3, 258},
                                           Case{270, 2, 0, 258}, Case{270, 2, 3, 258}, Case{0, 1, 3, 260},
                                           Case{90, 2, 3, 260}, Case{180, 1, 0, 260}, Case{270, 2, 0, 260}));

}  // namespace
