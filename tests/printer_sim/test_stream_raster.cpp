// Each raster form renders exactly the dots it carries: random images of
// several widths, framed as the command bytes define them, must come back
// dot for dot from the picture on disk.
#include <random>

#include "render_paper.h"
#include "stream_fixture.h"

namespace simtest {
namespace {

// A 1-bit image as it travels: rows of widthBytes bytes, a set bit is black.
struct Image {
  int widthBytes;
  int rows;
  Bytes bits;
  bool Black(int x, int y) const { return bits[y * widthBytes + x / 8] & (0x80 >> (x % 8)); }
  const uint8_t* Row(int y) const { return &bits[y * widthBytes]; }
  bool RowWhite(int y) const {
    for (int i = 0; i < widthBytes; ++i)
      if (Row(y)[i]) return false;
    return true;
  }
};

// Random dots with some white rows and white bytes, so that the feeds and
// the trimming of the row forms are exercised.
Image RandomImage(int widthBytes, int rows, unsigned seed) {
  std::mt19937 rng(seed);
  Image img{widthBytes, rows, Bytes(widthBytes * rows)};
  for (int y = 0; y < rows; ++y) {
    if (rng() % 5 == 0) continue;
    for (int i = 0; i < widthBytes; ++i)
      if (rng() % 4) img.bits[y * widthBytes + i] = static_cast<uint8_t>(rng());
  }
  return img;
}

// Every dot of the picture is black exactly where the image has a dot,
// with the image's row y at picture row rowAt(y), from column x0.
template <typename RowAt>
void ExpectExact(const Picture& pic, const Image& img, int x0, RowAt rowAt) {
  std::vector<uint8_t> expect(pic.gray.size(), 0);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.widthBytes * 8; ++x)
      if (img.Black(x, y)) {
        int py = rowAt(y);
        ASSERT_LT(py, pic.height);
        ASSERT_LT(x0 + x, pic.width);
        expect[static_cast<size_t>(py) * pic.width + x0 + x] = 1;
      }
  int wrong = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x)
      if (pic.Black(x, y) != (expect[static_cast<size_t>(y) * pic.width + x] != 0) && wrong++ < 5)
        ADD_FAILURE() << "dot " << x << "," << y << " differs";
  EXPECT_EQ(wrong, 0);
}

// GS 8 L of one colour (0x31 the first, 0x32 the second).
Bytes StoreForm(const Image& img, int colour) {
  Bytes s;
  uint32_t p = img.rows * img.widthBytes + 10;
  int x = img.widthBytes * 8;
  Add(s, {0x1D, 0x38, 0x4C, int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF), int(p >> 24),
          0x30, 0x70, 0x30, 0x01, 0x01, colour, x & 0xFF, x >> 8, img.rows & 0xFF, img.rows >> 8});
  Add(s, img.bits);
  return s;
}

// ESC $, then GS 8 L of the second colour (when given) and of the first,
// printed by one GS ( L fn 50.
Bytes DefaultForm(const Image& img, int padLeftBytes, const Image* red = nullptr) {
  Bytes s;
  Add(s, {0x1B, 0x24, (padLeftBytes * 8) & 0xFF, (padLeftBytes * 8) >> 8});
  if (red) Add(s, StoreForm(*red, 0x32));
  Add(s, StoreForm(img, 0x31));
  Add(s, {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02});
  return s;
}

// The compressed row of the command bytes: offset of the first non-white
// byte pair, byte count up to the last non-white pair, pairs sent second
// byte first.
Bytes CompressedForm(const Image& img) {
  Bytes s;
  Add(s, {0x1B, 0x2B, 0x00, img.rows & 0xFF, img.rows >> 8});
  for (int y = 0; y < img.rows; ++y) {
    const uint8_t* row = img.Row(y);
    auto pairWhite = [&](int i) { return row[i] == 0 && (i + 1 >= img.widthBytes || row[i + 1] == 0); };
    int first = -1, last = -1;
    for (int i = 0; i < img.widthBytes; i += 2)
      if (!pairWhite(i)) {
        if (first < 0) first = i;
        last = i + 1;
      }
    if (first < 0) {
      Add(s, {0, 0});
      continue;
    }
    Add(s, {first, last - first + 1});
    for (int i = first; i < last; i += 2) Add(s, {row[i + 1], row[i]});
  }
  Add(s, {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02});
  return s;
}

void Feed(Bytes& s, int dots) {
  for (; dots > 0; dots -= 255) Add(s, {0x1B, 0x4A, std::min(dots, 255)});
}

// ESC * 31 rows; white rows become feeds; `trim` sends only the bytes from
// the first to the last non-white byte, placed with ESC $.
Bytes RowForm(const Image& img, bool trim) {
  Bytes s;
  int pending = 0;
  for (int y = 0; y < img.rows; ++y) {
    if (img.RowWhite(y)) {
      ++pending;
      continue;
    }
    Feed(s, pending);
    pending = 0;
    int d = 0, l = img.widthBytes - 1;
    if (trim) {
      while (!img.Row(y)[d]) ++d;
      while (!img.Row(y)[l]) --l;
      Add(s, {0x1B, 0x24, (d * 8) & 0xFF, (d * 8) >> 8});
    }
    Add(s, {0x1B, 0x2A, 0x31, l - d + 1, 0x00});
    for (int i = d; i <= l; ++i) s.push_back(img.Row(y)[i]);
  }
  if (pending) Feed(s, pending);
  else Add(s, {0x1B, 0x4A, 0x00});
  return s;
}

// The slip's 8-dot column lines: bit 7 of a column byte is the top row.
Bytes ColumnForm(const Image& img) {
  Bytes s;
  int cols = img.widthBytes * 8;
  for (int band = 0; band * 8 < img.rows; ++band) {
    Add(s, {0x1B, 0x24, 0x00, 0x00, 0x1B, 0x2A, 0x01, cols & 0xFF, cols >> 8});
    for (int x = 0; x < cols; ++x) {
      int c = 0;
      for (int j = 0; j < 8; ++j)
        if (band * 8 + j < img.rows && img.Black(x, band * 8 + j)) c |= 0x80 >> j;
      s.push_back(static_cast<uint8_t>(c));
    }
    s.push_back(0x0A);
  }
  return s;
}

sim::SimOptions Options(const std::string& dir, int model = 4) {
  sim::SimOptions o;
  o.modelCode = model;
  o.outDir = FreshDir(dir);
  return o;
}

TEST(StreamRaster, BufferedGraphicsAtSeveralWidths) {
  // widths in bytes and the left padding (ESC $) they are printed at
  for (auto [w, pad, rows] : {std::tuple{1, 0, 3}, {25, 3, 40}, {72, 0, 300}, {64, 0, 17}}) {
    Image img = RandomImage(w, rows, 100 + w);
    Bytes s = DefaultForm(img, pad);
    Add(s, {0x1D, 0x56, 0x00});
    Outcome run = Print(s, Options("buffered"), 97);
    ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
    ASSERT_EQ(run.images.size(), 1u);
    Picture pic = Load(run.images[0]);
    EXPECT_EQ(pic.width, 576);
    EXPECT_EQ(pic.height, rows);
    ExpectExact(pic, img, pad * 8, [](int y) { return y; });
  }
}

TEST(StreamRaster, TwoColoursComeBackEachApart) {
  Image black = RandomImage(40, 60, 11), red = RandomImage(40, 60, 12);
  Bytes s = DefaultForm(black, 2, &red);
  Add(s, {0x1D, 0x56, 0x00});
  Outcome run = Print(s, Options("two-colour"), 101);
  ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
  ASSERT_EQ(run.images.size(), 1u);
  int width = 0, height = 0;
  std::vector<uint8_t> inks;
  std::string err;
  ASSERT_TRUE(sim::ReadPngInks(run.images[0], &width, &height, &inks, &err)) << err;
  ASSERT_EQ(width, 576);
  ASSERT_EQ(height, 60);
  // Each colour's plane, read from the picture, is its image dot for dot.
  for (auto [image, ink] : {std::pair{&black, sim::kInkBlack}, {&red, sim::kInkRed}}) {
    Picture plane{width, height, std::vector<uint8_t>(inks.size(), 255)};
    for (size_t i = 0; i < inks.size(); ++i)
      if (inks[i] & ink) plane.gray[i] = 0;
    ExpectExact(plane, *image, 16, [](int y) { return y; });
  }
  // A receipt in black only stays a gray picture.
  Outcome mono = Print(DefaultForm(black, 0), Options("one-colour"));
  ASSERT_TRUE(mono.errors.empty()) << Describe(mono.errors);
  ExpectExact(Load(mono.images.at(0)), black, 0, [](int y) { return y; });
}

TEST(StreamRaster, PaperWidthIsTheModelsOrTheOptions) {
  Image full = RandomImage(72, 4, 21);
  for (auto [model, width, fits] : {std::tuple{5, 0, false}, {5, 576, true}, {4, 0, true}, {4, 512, false}}) {
    SCOPED_TRACE(std::to_string(model) + " " + std::to_string(width));
    sim::SimOptions o = Options("width", model);
    o.paperWidth = width;
    Outcome run = Print(DefaultForm(full, 0), o);
    EXPECT_EQ(run.errors.empty(), fits) << Describe(run.errors);
    ASSERT_EQ(run.images.size(), 1u);
    EXPECT_EQ(Load(run.images[0]).width, width ? width : model == 5 ? 512 : 576);
  }
}

TEST(StreamRaster, CompressedRows) {
  for (int w : {8, 30, 72}) {
    Image img = RandomImage(w, 50, 200 + w);
    Outcome run = Print(CompressedForm(img), Options("compressed"));
    ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
    ASSERT_EQ(run.images.size(), 1u);
    ExpectExact(Load(run.images[0]), img, 0, [](int y) { return y; });
  }
}

TEST(StreamRaster, SingleRowsWithFeeds) {
  // model code 9 sends whole rows; model code 7 on a serial port trims them
  for (auto [model, trim] : {std::pair{9, false}, {7, true}}) {
    Image img = RandomImage(72, 120, 300 + model);
    Outcome run = Print(RowForm(img, trim), Options("rows", model), 13);
    ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
    ASSERT_EQ(run.images.size(), 1u);
    Picture pic = Load(run.images[0]);
    EXPECT_EQ(pic.height, 120);
    ExpectExact(pic, img, 0, [](int y) { return y; });
  }
}

TEST(StreamRaster, SlipColumnLinesOnTheirOwnPictures) {
  Image img = RandomImage(10, 20, 400);
  Bytes s;
  Add(s, {0x1B, 0x40, 0x1B, 0x63, 0x30, 0x04});
  Add(s, ColumnForm(img));
  Add(s, {0x0C});
  Outcome run = Print(s, Options("slip", 8));
  ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
  ASSERT_EQ(run.images.size(), 1u);
  EXPECT_NE(run.images[0].find("slip-001.png"), std::string::npos);
  Picture pic = Load(run.images[0]);
  EXPECT_EQ(pic.width, 448);
  // Each column line stands on its own line of the default spacing (12 dots at 72 dpi).
  EXPECT_EQ(pic.height, 3 * 12);
  ExpectExact(pic, img, 0, [](int y) { return (y / 8) * 12 + y % 8; });
}

TEST(StreamRaster, LineSpacingSetInDotsClosesTheColumnLines) {
  // ESC 3 8: each 8-dot line follows the last without a gap; ESC 2 goes back
  // to the default spacing.
  Image img = RandomImage(10, 24, 401);
  Bytes s;
  Add(s, {0x1B, 0x40, 0x1B, 0x63, 0x30, 0x04, 0x1B, 0x33, 0x08});
  Add(s, ColumnForm(img));
  Add(s, {0x1B, 0x32, 0x0A, 0x0C});
  Outcome run = Print(s, Options("slip-spacing", 8));
  ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
  ASSERT_EQ(run.images.size(), 1u);
  Picture pic = Load(run.images[0]);
  EXPECT_EQ(pic.height, 24 + 12);
  ExpectExact(pic, img, 0, [](int y) { return y; });
}

TEST(StreamRaster, CutsMakeOneReceiptEach) {
  Image a = RandomImage(8, 10, 1), b = RandomImage(8, 20, 2);
  Bytes s = DefaultForm(a, 0);
  Add(s, {0x1D, 0x56, 0x42, 0x00});
  Add(s, DefaultForm(b, 0));
  Add(s, {0x1D, 0x56, 0x43, 0xFF});
  Outcome run = Print(s, Options("cuts", 9));
  ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
  ASSERT_EQ(run.images.size(), 2u);
  EXPECT_NE(run.images[1].find("receipt-002.png"), std::string::npos);
  ExpectExact(Load(run.images[0]), a, 0, [](int y) { return y; });
  ExpectExact(Load(run.images[1]), b, 0, [](int y) { return y; });
}

}  // namespace
}  // namespace simtest
