// The band stage through the exports: item order, blank-row trimming, the row
// walk around items, pages in several bands and turned pages read back by the
// printer simulator, and failures that end the job.
#include <gtest/gtest.h>

#include <cmath>

#include "band_print.h"
#include "bmp_file.h"
#include "kfault.h"
#include "raster_fixture.h"

namespace {

using namespace cmndtest;

// The picture turned by angle as the printer must print it: 90 turns the
// right edge to the top, 270 the bottom edge to the left.
Picture Turned(const Picture& p, LONG angle) {
  if (angle == 0) return p;
  const bool side = angle == 90 || angle == 270;
  Picture t{side ? p.height : p.width, side ? p.width : p.height, std::vector<uint8_t>(p.dots.size())};
  for (LONG y = 0; y < p.height; ++y)
    for (LONG x = 0; x < p.width; ++x) {
      const uint8_t d = p.At(x, y);
      if (angle == 90) t.At(y, p.width - 1 - x) = d;
      if (angle == 270) t.At(p.height - 1 - y, x) = d;
      if (angle == 180) t.At(p.width - 1 - x, p.height - 1 - y) = d;
    }
  return t;
}

Picture Part(const Picture& p, const RECTL& r) {
  Picture part{r.right - r.left, r.bottom - r.top, {}};
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) part.dots.push_back(p.At(x, y));
  return part;
}

// Bands of a page in the order the graphics driver steps them for a
// rotation code: down, rightwards (2), leftwards (3), upwards (4).
std::vector<RECTL> BandsOf(LONG w, LONG h, USHORT code, LONG count) {
  std::vector<RECTL> bands;
  const bool strips = code == PAGE_ROTATE_90 || code == PAGE_ROTATE_270;
  const LONG size = ((strips ? w : h) + count - 1) / count;
  for (LONG at = 0; at < (strips ? w : h); at += size) {
    const LONG end = std::min(at + size, strips ? w : h);
    bands.push_back(strips ? RECTL{at, 0, end, h} : RECTL{0, at, w, end});
  }
  if (code == PAGE_ROTATE_270 || code == PAGE_ROTATE_180) std::reverse(bands.begin(), bands.end());
  return bands;
}

struct Item {
  BandItem item;
  std::string text;
};

class BandTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    Use("KOLVM6Z.INI");
    Dm().currentPaper.lineWidthDots[0] = 0;
  }
  void TearDown() override {
    SetItemPrinter(nullptr);
    RasterTest::TearDown();
  }

  // One page in the given bands, turned by the rotation code; items go with
  // the first band, in its surface coordinates. Answers whether every export
  // succeeded.
  // dirty: the band's dirty rectangle when one band (default: the whole band);
  // shift: the page's rows start that far into the band (a page offset).
  bool PrintPage(const Picture& p, USHORT code, LONG bandCount, const std::vector<Item>& items = {},
                 const RECTL* dirty = nullptr, LONG shift = 0) {
    static const USHORT kAngles[5] = {0, 0, 270, 90, 180};
    pageInfo_.rotationCode = code;
    pageInfo_.rotationAngle = kAngles[code];
    pageInfo_.bitsPerPixel = 1;
    port_ = Port{};
    CmndExtPdev* ext = Enable();
    if (!ext) return false;
    std::mt19937 rng(3);
    bool ok = CmndStartDoc(ext, &Dm().dm, "doc", 7) != 0;
    ok = ok && CmndExtEscape(ext, ESCAPE_PAGE_INFO, sizeof pageInfo_, &pageInfo_);
    ok = ok && CmndStartPage(ext, &Dm().dm, SIZEL{p.width, p.height}, nullptr, 0);
    std::vector<BandItem> records;
    std::string text;
    for (const Item& i : items) {
      records.push_back(i.item);
      records.back().dataOffset = static_cast<ULONG>(text.size());
      records.back().length = static_cast<USHORT>(i.text.size());
      text += i.text;
    }
    bool first = true;
    for (const RECTL& r : BandsOf(p.width, p.height, code, bandCount)) {
      if (!ok) break;
      const Picture part = Part(p, r);
      const LONG stride = ((part.width + 7) / 8 + 3) & ~3;
      std::vector<BYTE> bits = part.Band(stride, rng);
      BandInfo info{};
      info.lDelta = stride;
      info.size = {part.width, part.height};
      info.band = {r.left, r.top - shift, r.right, r.bottom - shift};
      info.dirty = dirty != nullptr ? *dirty : info.band;
      ok = CmndSendBand(ext, bits.data(), &info, first ? records.data() : nullptr,
                        first ? static_cast<DWORD>(records.size()) : 0,
                        reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size())) != 0;
      first = false;
    }
    ok = ok && CmndEndPage(ext);
    ok = CmndEndDoc(ext) != 0 && ok;
    CmndDisableExtPDEV(ext);
    return ok;
  }

  // The rows of each raster graphic and the feeds of the stream, in order.
  std::vector<std::string> RasterAndFeeds() {
    std::vector<std::string> out;
    for (const auto& e : Read(port_.bytes, Dm().modelCode).events) {
      if (e.name == "GS 8 L") out.push_back("rows " + std::to_string(e.params[4]));
      if (e.name == "ESC J") out.push_back("feed " + std::to_string(e.params[0]));
      if (e.name == "ESC $" && !out.empty() && out.back() == "item") out.back() += " at";
    }
    return out;
  }
};

BandItem TextItem(LONG x, LONG y, LONG cy) {
  BandItem item{};
  item.type = 1;
  item.x = x, item.y = y, item.cx = 12, item.cy = cy;
  return item;
}

TEST(SortBandItems, ByRowThenColumn) {
  BandItem a = TextItem(10, 5, 1), b = TextItem(0, 5, 1), c = TextItem(0, 2, 1);
  BandItem* items[] = {&a, &b, &c, nullptr};
  SortBandItems(items, 0, 2);
  EXPECT_EQ(items[0], &c);
  EXPECT_EQ(items[1], &b);
  EXPECT_EQ(items[2], &a);
  EXPECT_EQ(items[3], nullptr);

  std::mt19937 rng(7);
  std::vector<BandItem> many(200);
  std::vector<BandItem*> order;
  for (BandItem& i : many) i = TextItem(static_cast<LONG>(rng() % 9), static_cast<LONG>(rng() % 9), 1), order.push_back(&i);
  SortBandItems(order.data(), 0, static_cast<LONG>(order.size()) - 1);
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_TRUE(order[i - 1]->y < order[i]->y || (order[i - 1]->y == order[i]->y && order[i - 1]->x <= order[i]->x));
}

TEST_F(BandTest, TrimmedPagePrintsOnlyItsDots) {
  // Rows 0-99 white, 100-119 black: 20 raster rows, nothing fed before them.
  Picture p{576, 120, std::vector<uint8_t>(576 * 120, 0)};
  std::fill(p.dots.begin() + 100 * 576, p.dots.end(), 1);
  Dm().trimBlankRows = 0x3;
  ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1));
  const auto seen = RasterAndFeeds();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "rows 20") << Join(seen);
  // Untrimmed, the white rows go out with the black ones.
  Dm().trimBlankRows = 0;
  ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1));
  EXPECT_EQ(RasterAndFeeds().front(), "rows 120");
}

WORD PrintA(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes) {
  return WriteOutput(ext, bytes, item->length);
}
WORD Refuse(CmndExtPdev*, const BandItem*, const BYTE*) { return 0; }

TEST_F(BandTest, RowWalkSendsItemsInTheirRows) {
  // Graphics on rows 0-80 of 120, a text line 24 rows high on row 40: rows
  // 0-39 as raster, the line, then the rows below the line; the rows under
  // it are not sent, so the receipt keeps its length (the page ends with
  // its 180-dot feed).
  std::mt19937 rng(40);
  Picture p = RandomPicture(rng, 576, 120);
  for (LONG y = 81; y < 120; ++y)
    for (LONG x = 0; x < 576; ++x) p.At(x, y) = 0;
  const std::vector<Item> items = {{TextItem(0, 40, 24), "A"}};
  SetItemPrinter(PrintA);
  ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1, items));
  EXPECT_EQ(Join(RasterAndFeeds()), "rows 40\nfeed 0\nrows 56\nfeed 180\n");
  EXPECT_EQ(Read(port_.bytes, Dm().modelCode).errors.size(), 0u);

  // A refused item is passed over: its row splits the raster and nothing else.
  SetItemPrinter(Refuse);
  ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1, items));
  EXPECT_EQ(Join(RasterAndFeeds()), "rows 40\nrows 80\nfeed 180\n");

  // Items of one row come codes first, and a line reaching into the next
  // item's row takes that row into the same pass.
  BandItem code = TextItem(100, 10, 50);
  code.type = ITEM_BARCODE_FIRST;
  const std::vector<Item> rows = {{TextItem(0, 10, 20), "B"}, {code, "C"}, {TextItem(0, 40, 30), "D"}};
  SetItemPrinter(PrintA);
  ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1, rows));
  EXPECT_EQ(Join(RasterAndFeeds()), "rows 10\nfeed 0\nfeed 0\nrows 50\nfeed 180\n");
  const std::string stream(port_.bytes.begin(), port_.bytes.end());
  EXPECT_NE(stream.find("CB"), std::string::npos);
}

TEST_F(BandTest, PagesInSeveralBandsPrintAsOne) {
  // White rows at the top and in the middle, a dot-free band among them.
  std::mt19937 rng(77);
  Picture p = RandomPicture(rng, 230, 300, 80);
  for (LONG y = 0; y < 300; ++y)
    for (LONG x = 0; x < 230; ++x)
      if (y < 50 || (y >= 150 && y < 210)) p.At(x, y) = 0;
  for (WORD trim : {0, 3}) {
    for (USHORT code : {PAGE_ROTATE_NONE, PAGE_ROTATE_90, PAGE_ROTATE_270, PAGE_ROTATE_180}) {
      SCOPED_TRACE(testing::Message() << "trim " << trim << " code " << code);
      Dm().trimBlankRows = trim;
      std::vector<Paper> one;
      ASSERT_TRUE(PrintPage(p, code, 1));
      EXPECT_EQ(Render(Dm().modelCode, 576, &one), "");
      ASSERT_EQ(one.size(), 1u);
      static const LONG kAngles[5] = {0, 0, 270, 90, 180};
      const Picture turned = Turned(p, kAngles[code]);
      EXPECT_EQ(ComparePlaced(one[0], 1, turned, turned.width), "");
      for (LONG bands : {2, 7}) {
        std::vector<Paper> many;
        ASSERT_TRUE(PrintPage(p, code, bands));
        EXPECT_EQ(Render(Dm().modelCode, 576, &many), "");
        ASSERT_EQ(many.size(), 1u);
        EXPECT_EQ(many[0].height, one[0].height) << bands << " bands";
        EXPECT_TRUE(many[0].inks == one[0].inks) << bands << " bands";
      }
    }
  }
}

TEST_F(BandTest, ABandThatCannotBePrintedEndsTheJob) {
  // 24 bits a pixel with error diffusion: every allocation of the band stage
  // in turn, and the printer's information unreadable.
  Dm().dm.dmDitherType = 5;
  const LONG w = 64, h = 16, stride = w * 3;
  std::vector<BYTE> bits(static_cast<size_t>(stride * h), 0x30);
  for (int k = 0;; ++k) {
    SCOPED_TRACE(k);
    port_ = Port{};
    CmndExtPdev* ext = Enable();
    ASSERT_NE(ext, nullptr);
    pageInfo_.bitsPerPixel = 24;
    ASSERT_TRUE(CmndStartDoc(ext, &Dm().dm, "doc", 7));
    ASSERT_TRUE(CmndExtEscape(ext, ESCAPE_PAGE_INFO, sizeof pageInfo_, &pageInfo_));
    ASSERT_TRUE(CmndStartPage(ext, &Dm().dm, SIZEL{w, h}, nullptr, 0));
    BandInfo info{0, stride, {w, h}, {0, 0, w, h}, {0, 0, w, h}, 0};
    BandItem item = TextItem(0, 3, 10);
    WORD sent;
    int64_t checks;
    {
      kolv::FaultScope fail(kolv::kFaultAlloc, k);
      sent = CmndSendBand(ext, bits.data(), &info, &item, 1, reinterpret_cast<const BYTE*>("x"), 1);
      checks = kolv::FaultChecks(kolv::kFaultAlloc);
    }
    const bool failed = checks > k;
    EXPECT_EQ(sent, failed ? 0 : 1);
    EXPECT_EQ((ext->outputFlags & OUT_STOP) != 0, failed);
    CmndEndPage(ext);
    EXPECT_EQ(CmndEndDoc(ext), failed ? 0 : 1);
    CmndDisableExtPDEV(ext);
    if (!failed) {
      EXPECT_FALSE(port_.bytes.empty());
      break;
    }
    EXPECT_TRUE(port_.bytes.empty()) << "nothing of the job reaches the printer";
  }

  port_ = Port{};
  CmndExtPdev* ext = CmndEnableExtPDEV(&Dm().dm, reinterpret_cast<HANDLE>(0x10), buffer_.data());
  ASSERT_NE(ext, nullptr);
  ext->write = CaptureWrite;
  ASSERT_TRUE(CmndExtEscape(ext, ESCAPE_SETTINGS_BLOCK, sizeof(SettingsBlock), settings_));
  ASSERT_TRUE(CmndStartDoc(ext, &Dm().dm, "doc", 7));
  ASSERT_TRUE(CmndExtEscape(ext, ESCAPE_PAGE_INFO, sizeof pageInfo_, &pageInfo_));
  ASSERT_TRUE(CmndStartPage(ext, &Dm().dm, SIZEL{w, h}, nullptr, 0));
  BandInfo info{0, stride, {w, h}, {0, 0, w, h}, {0, 0, w, h}, 0};
  EXPECT_EQ(CmndSendBand(ext, bits.data(), &info, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(CmndStartPage(ext, &Dm().dm, SIZEL{w, h}, nullptr, 0), 0);  // sticky
  EXPECT_EQ(CmndEndDoc(ext), 0);
  CmndDisableExtPDEV(ext);
  EXPECT_TRUE(port_.bytes.empty());
}


// The stamp the driver drew on a page whose blank bottom is trimmed: moved up
// into the printed rows where it would be cut off, else printed where drawn.
class StampMergeTest : public BandTest {
 protected:
  struct Case {
    int position, scale;
    LONG imageW, imageH;
    LONG contentTop, contentBottom;  // GDI rows of the page's drawing
    USHORT code = PAGE_ROTATE_NONE;
    LONG shift = 0;
    LONG contentLeft = 0, contentRight = 576;
  };
  static constexpr LONG kPageW = 576, kPageH = 400;

  static LONG Scaled(LONG a, LONG b, LONG c) { return static_cast<LONG>(std::lround(double(a) * b / c)); }

  // Where the driver draws the stamp: the size from the page and the image,
  // the corner from the position's cell, moved up by twice its height where
  // it reaches the bottom of a page trimmed at the bottom.
  RECTL Drawn(const Case& c, WORD trim) {
    const LONG w = Scaled(kPageW, c.scale, 100), h = Scaled(c.imageH, w, c.imageW);
    LONG x = 0, y = 0;
    if (c.position != 10) {
      const LONG xs[3] = {0, (kPageW - w) / 2, kPageW - w}, ys[3] = {0, (kPageH - h) / 2, kPageH - h};
      x = xs[(c.position - 1) % 3];
      y = ys[(c.position - 1) / 3];
    }
    const LONG limit = Dm().rotation == 90 || Dm().rotation == 270 ? kPageW - 10 : kPageH;
    if (limit - y <= h && (trim & 2)) y -= 2 * h;
    return {x, y, x + w, y + h};
  }

  // The rows [top, bottom) a GDI rectangle covers on the turned page.
  static std::pair<LONG, LONG> TurnedRows(const RECTL& r, LONG angle) {
    if (angle == 90) return {kPageW - r.right, kPageW - r.left};
    if (angle == 270) return {r.left, r.right};
    if (angle == 180) return {kPageH - r.bottom, kPageH - r.top};
    return {r.top, r.bottom};
  }

  // Prints the case and compares the paper with what must print; answers
  // whether the stamp was to be moved.
  bool Run(const Case& c, WORD trim) {
    static const LONG kAngles[5] = {0, 0, 270, 90, 180};
    const LONG angle = kAngles[c.code];
    SCOPED_TRACE(testing::Message() << "position " << c.position << " scale " << c.scale << " image " << c.imageW
                                    << "x" << c.imageH << " trim " << trim << " angle " << angle << " shift "
                                    << c.shift);
    Dm().trimBlankRows = trim;
    Dm().stampPosition = static_cast<WORD>(c.position);
    Dm().stampScale = static_cast<WORD>(c.scale);
    std::mt19937 rng(c.position * 7 + trim);
    gfxtest::BmpImage img;
    img.width = c.imageW, img.height = c.imageH, img.bitsPerPixel = 1;
    img.palette = {0x000000, 0xFFFFFF};
    img.pixels.assign(static_cast<size_t>(c.imageW * c.imageH), 0);
    const std::vector<uint8_t> bmp = gfxtest::EncodeBmp(img, rng, false);
    const std::u16string path = Put("stamp.bmp", std::string(bmp.begin(), bmp.end()));
    std::copy(path.begin(), path.end(), Dm().stampPath);
    Dm().stampPath[path.size()] = 0;

    // The band: the drawing, and the stamp (a frame round random dots) as
    // the driver put it, cut to the band; the dirty rectangle holds only the
    // drawing.
    Picture band{kPageW, kPageH, std::vector<uint8_t>(static_cast<size_t>(kPageW * kPageH), 0)};
    Picture drawing = band;
    for (LONG y = c.contentTop; y < c.contentBottom; ++y)
      for (LONG x = c.contentLeft; x < c.contentRight; ++x) drawing.At(x, y) = (y == c.contentTop || rng() % 2) ? 1 : 0;
    const RECTL place = Drawn(c, trim);
    const LONG w = place.right - place.left, h = place.bottom - place.top;
    std::vector<uint8_t> pattern(static_cast<size_t>(w * h));
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        pattern[static_cast<size_t>(y * w + x)] = (x == 0 || y == 0 || x == w - 1 || y == h - 1 || rng() % 3 == 0);
    for (LONG ty = place.top; ty < kPageH; ty += h) {
      for (LONG tx = place.left; tx < kPageW; tx += w) {
        for (LONG y = 0; y < h; ++y)
          for (LONG x = 0; x < w; ++x) {
            const LONG bx = tx + x, by = ty + y + c.shift;
            if (bx >= 0 && bx < kPageW && by >= 0 && by < kPageH && pattern[static_cast<size_t>(y * w + x)])
              band.At(bx, by) = 1;
          }
        if (c.position != 10) break;
      }
      if (c.position != 10) break;
    }
    for (size_t i = 0; i < band.dots.size(); ++i) band.dots[i] |= drawing.dots[i];
    const RECTL dirty{c.contentLeft, c.contentTop - c.shift, c.contentRight, c.contentBottom - c.shift};

    // What must print: the turned band's rows the trimming keeps, with the
    // stamp's rows laid over them where the stamp lies below them.
    Picture want = Turned(band, angle);
    auto [top, bottom] = TurnedRows({c.contentLeft, c.contentTop, c.contentRight, c.contentBottom}, angle);
    const LONG first = (trim & 1) ? top : 0, end = (trim & 2) ? bottom : want.height;
    auto [o, stampEnd] = TurnedRows(place, angle);
    o += c.shift, stampEnd += c.shift;
    const LONG b = stampEnd - o;
    bool moved = false;
    if ((trim & 2) && c.position != 10 && o >= end) {
      const LONG rows = end - first;
      const bool middle = c.position >= 4 && c.position <= 6, lowest = c.position >= 7;
      LONG to = first + (b < rows ? (middle ? rows / 2 : rows - b) : 1), from = o, count = b;
      if ((trim & 1) && b >= rows) count = b / 3, from = o + (middle ? b / 3 : lowest ? b / 2 : 0);
      if (from + count <= want.height && to + count <= want.height) {
        moved = true;
        for (LONG k = 0; k < count; ++k)
          for (LONG x = 0; x < want.width; ++x) want.At(x, to + k) |= want.At(x, from + k);
      }
    }
    const Picture printed = Part(want, {0, first, want.width, std::max(first, end)});

    EXPECT_TRUE(PrintPage(band, c.code, 1, {}, &dirty, c.shift));
    std::vector<Paper> paper;
    EXPECT_EQ(Render(Dm().modelCode, 576, &paper), "");
    if (paper.size() != 1) {
      ADD_FAILURE() << paper.size() << " papers";
      return moved;
    }
    EXPECT_EQ(ComparePlaced(paper[0], 1, printed, printed.width), "");
    return moved;
  }
};

TEST_F(StampMergeTest, StampMovesIntoTrimmedPage) {
  Dm().flagsB |= DMB_STAMP;
  // A square stamp smaller than the printed rows, and a tall one taller
  // than them, at every position under every trimming.
  const Case kinds[] = {{0, 12, 40, 40, 40, 150}, {0, 8, 40, 80, 40, 80}};
  int moved = 0, kept = 0;
  for (const Case& kind : kinds)
    for (int position = 1; position <= 10; ++position)
      for (WORD trim = 0; trim <= 3; ++trim) {
        Case c = kind;
        c.position = position;
        (Run(c, trim) ? moved : kept)++;
      }
  EXPECT_EQ(moved, 2 * 6 * 2) << "positions 4-9 move under bottom trimming";
  EXPECT_EQ(kept, 80 - moved);

  // A turned page: the stamp's rows on the paper are the page's columns.
  Dm().rotation = 90;
  EXPECT_TRUE(Run({3, 12, 40, 40, 0, 400, PAGE_ROTATE_90, 0, 200, 400}, 3));
  Dm().rotation = 0;
}

TEST_F(StampMergeTest, RowsOutsideTheBandMergeNothing) {
  Dm().flagsB |= DMB_STAMP;
  // Turned upside down, the stamp moved up above the page now reaches below
  // its bottom; a page offset pushes a middle stamp past the band's end.
  for (WORD trim : {2, 3}) {
    EXPECT_FALSE(Run({8, 30, 40, 40, 250, 380, PAGE_ROTATE_180}, trim));
    EXPECT_FALSE(Run({5, 12, 40, 40, 40, 150, PAGE_ROTATE_NONE, 200}, trim));
  }
  // No stamp file, or one that is not a picture: the page prints as drawn.
  Picture p{kPageW, 100, std::vector<uint8_t>(kPageW * 100, 0)};
  for (LONG x = 0; x < kPageW; ++x) p.At(x, 10) = 1;
  Dm().stampPosition = 8;
  Dm().stampScale = 20;
  Dm().trimBlankRows = 3;
  for (const char* text : {"", "BM", "not a bitmap at all, not even close to one................................"}) {
    const std::u16string path = Put("bad.bmp", text);
    std::copy(path.begin(), path.end(), Dm().stampPath);
    Dm().stampPath[path.size()] = 0;
    ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1));
    EXPECT_EQ(Join(RasterAndFeeds()), "rows 1\nfeed 180\n") << text;
  }
  const std::u16string missing = u"C:\\drv\\none.bmp";
  std::copy(missing.begin(), missing.end(), Dm().stampPath);
  Dm().stampPath[missing.size()] = 0;
  ASSERT_TRUE(PrintPage(p, PAGE_ROTATE_NONE, 1));
  EXPECT_EQ(Join(RasterAndFeeds()), "rows 1\nfeed 180\n");
}

}  // namespace
