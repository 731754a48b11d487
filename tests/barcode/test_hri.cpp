// The text strips: fonts, layout and the texts the symbologies show.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode.h"
#include "hri.h"
#include "hri_fonts.h"
#include "linear_fixture.h"

using bctest::Values;

namespace {

BarcodeRequest FontRequest(int font) {
  BarcodeRequest r{};
  r.hriFont = font;
  return r;
}

struct Strip {
  int width = 0, height = 0, bytes = 0;
  std::vector<uint8_t> image;
  bool Dot(int x, int y) const { return bctest::Dot(image.data(), width, x, y); }
};

Strip Draw(int font, const std::string& text, int width) {
  Strip s;
  const auto req = FontRequest(font);
  int32_t bytes = 0, w = 0, h = 0;
  EXPECT_EQ(DrawHriText(req, text.c_str(), width, nullptr, &bytes, &w, &h), 1);
  s.image.assign(static_cast<size_t>(bytes), 0xFF);  // cleared by the strip itself
  EXPECT_EQ(DrawHriText(req, text.c_str(), width, s.image.data(), &bytes, &w, &h), 1);
  s.width = w;
  s.height = h;
  s.bytes = bytes;
  return s;
}

constexpr int kCell[5][2] = {{0, 0}, {12, 24}, {13, 28}, {9, 24}, {10, 28}};

TEST(HriText, StripGeometryAndCentring) {
  for (int font = 1; font <= 4; ++font) {
    const int cw = kCell[font][0], ch = kCell[font][1];
    Strip narrow = Draw(font, "12", 100);
    EXPECT_EQ(narrow.width, 100);
    EXPECT_EQ(narrow.height, ch);
    EXPECT_EQ(narrow.bytes, 13 * ch);
    Strip wide = Draw(font, std::string(20, '8'), 30);
    EXPECT_EQ(wide.width, 20 * cw);
    EXPECT_EQ(wide.bytes, (20 * cw + 7) / 8 * ch);
  }
  // One character of font 1 on 100 dots starts at (100 - 12) / 2 = 44: the
  // hollow square's left side is its dots 2 and 3.
  Strip s = Draw(1, "\xFF", 100);
  int first = 100;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.Dot(x, y)) first = std::min(first, x);
  EXPECT_EQ(first, 44 + 2);
  EXPECT_FALSE(DrawHriText(FontRequest(5), "1", 10, nullptr, nullptr, nullptr, nullptr));
  int32_t b, w, h;
  EXPECT_FALSE(DrawHriText(FontRequest(0), "1", 10, nullptr, &b, &w, &h));
}

// The two special glyphs as the fonts define them, dot for dot.
TEST(HriText, SolidBlockAndHollowSquare) {
  struct Block {
    int font, width, top, bottom;
  };
  for (const Block& b : {Block{1, 10, 8, 19}, Block{2, 8, 7, 23}, Block{3, 7, 8, 19}, Block{4, 8, 7, 23}}) {
    const int cw = kCell[b.font][0];
    Strip s = Draw(b.font, "\xFE", cw);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < cw; ++x)
        EXPECT_EQ(s.Dot(x, y), x < b.width && y >= b.top && y <= b.bottom) << b.font << " " << x << "," << y;
  }
  for (int font = 1; font <= 4; ++font) {
    const int cw = kCell[font][0];
    Strip s = Draw(font, "\xFF", cw);
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < cw; ++x) {
        const bool inside = x >= 2 && x <= 9 && y >= 5 && y <= 18;
        const bool ring = y <= 7 || y >= 16 || x <= 3 || x >= 8;
        EXPECT_EQ(s.Dot(x, y), inside && ring) << font << " " << x << "," << y;
      }
    }
  }
}

// Every glyph stays inside its cell: the blank is empty, digits leave rows free
// above and below, and characters below the space share its blank glyph.
TEST(HriText, GlyphsFitTheirCells) {
  for (int font = 1; font <= 4; ++font) {
    const HriFont* f = HriFontFor(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cellWidth, kCell[font][0]);
    EXPECT_EQ(f->cellHeight, kCell[font][1]);
    for (int g = 0; g < 96; ++g) {
      for (int y = 0; y < f->cellHeight; ++y) {
        const uint16_t row = f->glyphs[g * f->cellHeight + y];
        EXPECT_EQ(row & (0xFFFF >> f->cellWidth), 0) << "font " << font << " glyph " << g;
        if (g == 0) {
          EXPECT_EQ(row, 0);
        }
        if (g >= 0x10 && g <= 0x19 && (y < 2 || y >= f->cellHeight - 2)) {
          EXPECT_EQ(row, 0);
        }
      }
      bool ink = false;
      for (int y = 0; y < f->cellHeight; ++y) ink |= f->glyphs[g * f->cellHeight + y] != 0;
      EXPECT_EQ(ink, g != 0) << "font " << font << " glyph " << g;
    }
  }
  for (int c = 0; c < 256; ++c) {
    const int want = c <= 0x20 ? 0 : c <= 0x7F ? c - 0x20 : c == 0xFE ? 96 : c == 0xFF ? 97 : -1;
    EXPECT_EQ(HriGlyphIndex(static_cast<uint8_t>(c)), want) << c;
  }
  // Glyphs sit side by side: the second character starts one cell to the right.
  Strip one = Draw(2, "\xFE", 26), two = Draw(2, " \xFE", 26);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(one.Dot(x + 6, y), two.Dot(x + 13, y));
}

TEST(HriText, Code128Texts) {
  struct Row {
    std::string values, text;
  };
  const std::vector<Row> rows = {
      {Values({105, 12, 34}), "1234"},
      {Values({12, 34}), "1234"},  // no start value: set C, first value included
      {Values({103, 33, 98, 65}), "Aa"},
      {Values({104, 98, 65, 65}), ",a"},
      {Values({104, 98, 98, 65, 65}), ",a"},  // a second shift while one is pending is ignored
      {Values({103, 100, 99, 101, 98}), ""},  // only switches and shifts
      {Values({103, 0, 63, 64, 95, 96, 102}), " _,,"},
      {Values({104, 0, 95, 96, 102}), " \x7F"},
      {Values({105, 0, 99, 100, 65, 101, 65}), "0099a,"},
      {Values({105, 101, 99, 7}), "07"},
      {Values({104, 99, 5, 100, 34}), "05B"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(BuildCode128Text(reinterpret_cast<const uint8_t*>(row.values.data()),
                               static_cast<int32_t>(row.values.size())),
              row.text);
  }
}

// A symbol's strip shows its text: compare the strip of a rendered symbol with
// the strip drawn on its own.
TEST(HriText, SymbolTextsAsDrawn) {
  struct Row {
    int32_t symbology;
    std::string data, text;
  };
  const std::vector<Row> rows = {
      {kSymCode93, "\x01", "\xFF\xFE" "A\xFF"},
      {kSymCode93, std::string("\0\x1B\x7F", 3), "\xFF\xFE" "U\xFE" "A\x7F\xFF"},
      {kSymUpcE, "04210000526", "425261"},
      {kSymEan8, "9638507", "96385074"},
      {kSymItf, "123", "0123"},
      {kSymCode39, "ABC", "*ABC*"},
      {kSymCodabar, "A123B", "A123B"},
      {kSymCode128, Values({104, 98, 65, 65}), ",a"},
  };
  for (const auto& row : rows) {
    for (int font = 1; font <= 4; ++font) {
      const auto req = bctest::MakeRequest(row.symbology, row.data, 1, 1, 3, font, 3);
      const auto r = bctest::QueryAndRender(req);
      ASSERT_EQ(r.renderStatus, kBcOk);
      const Strip s = Draw(font, row.text, r.info.width);
      ASSERT_EQ(s.width, r.info.width);
      EXPECT_TRUE(std::equal(s.image.begin(), s.image.end(), r.image.begin())) << row.text;
      EXPECT_TRUE(std::equal(s.image.begin(), s.image.end(), r.image.end() - s.bytes)) << row.text;
    }
  }
}

// An empty Code 128 text still gives a blank strip of full height.
TEST(HriText, EmptyTextKeepsItsRows) {
  const auto r = bctest::QueryAndRender(bctest::MakeRequest(kSymCode128, Values({103, 100}), 1, 0, 2, 2, 3));
  ASSERT_EQ(r.renderStatus, kBcOk);
  EXPECT_EQ(r.info.height, 4 + 28);
  const size_t stride = static_cast<size_t>((r.info.width + 7) / 8);
  EXPECT_TRUE(std::all_of(r.image.begin() + 4 * stride, r.image.end(), [](uint8_t v) { return v == 0; }));
}

}  // namespace
