// The band stage through the exports: item order, blank-row trimming, the row
// walk around items, pages in several bands and turned pages read back by the
// printer simulator, and failures that end the job.
#include <gtest/gtest.h>

#include "band_print.h"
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
  bool PrintPage(const Picture& p, USHORT code, LONG bandCount, const std::vector<Item>& items = {}) {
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
      info.band = r;
      info.dirty = r;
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

}  // namespace
