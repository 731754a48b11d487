// The stamp bitmap: where it goes on a page, what it draws into a band from
// BMP files of every depth (against netpbm's reading of the same files), how
// density lightens it, and that damaged or unreadable files draw nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "bmp_file.h"
#include "kroot.h"
#include "netpbm.h"
#include "pdev.h"
#include "stamp.h"
#include "stamp_file.h"
#include "stamp_layout.h"

namespace {

std::unique_ptr<PrivateDevmode> Devmode(int position, int scale = 50) {
  auto dm = std::make_unique<PrivateDevmode>();
  dm->dm.dmYResolution = 180;
  dm->dm.u.s.dmOrientation = 1;
  dm->flagsB = DMB_STAMP;
  dm->stampPosition = static_cast<WORD>(position);
  dm->stampScale = static_cast<WORD>(scale);
  dm->stampDensity = 100;
  return dm;
}

TEST(StampPlacement, PositionsSizesAndTheBottomRule) {
  struct Case {
    const char* what;
    std::function<void(PrivateDevmode&)> set;
    LONG x, y, w, h;
  };
  const Case cases[] = {
      {"centre", [](PrivateDevmode& d) { d.stampPosition = 5; }, 144, 428, 288, 144},
      {"top right", [](PrivateDevmode& d) { d.stampPosition = 3; }, 288, 0, 288, 144},
      {"bottom right", [](PrivateDevmode& d) { d.stampPosition = 9; }, 288, 856, 288, 144},
      {"bottom right, bottom trimmed", [](PrivateDevmode& d) { d.stampPosition = 9, d.trimBlankRows = 2; }, 288, 568, 288, 144},
      {"slip trimming on a roll job", [](PrivateDevmode& d) { d.stampPosition = 9, d.trimBlankRowsSlip = 2; }, 288, 856, 288, 144},
      {"slip job, slip trimming", [](PrivateDevmode& d) { d.stampPosition = 9, d.trimBlankRowsSlip = 2, d.dm.dmYResolution = 72; }, 288, 568, 288, 144},
      {"top trimming only", [](PrivateDevmode& d) { d.stampPosition = 9, d.trimBlankRows = 1; }, 288, 856, 288, 144},
      {"rotated page: the limit is the width", [](PrivateDevmode& d) { d.stampPosition = 4, d.trimBlankRows = 2, d.rotation = 90; }, 0, 140, 288, 144},
      {"unrotated middle row stays", [](PrivateDevmode& d) { d.stampPosition = 4, d.trimBlankRows = 2; }, 0, 428, 288, 144},
      {"position 0 is the first cell", [](PrivateDevmode& d) { d.stampPosition = 0; }, 0, 0, 288, 144},
      {"position 11 is the first cell", [](PrivateDevmode& d) { d.stampPosition = 11; }, 0, 0, 288, 144},
      {"landscape scales by the height", [](PrivateDevmode& d) { d.dm.u.s.dmOrientation = 2; }, 0, 0, 1000, 500},
  };
  for (const Case& c : cases) {
    auto dm = Devmode(1);
    c.set(*dm);
    StampPlacement p{};
    ASSERT_TRUE(PlaceStamp(dm.get(), SIZEL{576, 1000}, 200, 100, &p)) << c.what;
    EXPECT_EQ(p.x, c.x) << c.what;
    EXPECT_EQ(p.y, c.y) << c.what;
    EXPECT_EQ(p.width, c.w) << c.what;
    EXPECT_EQ(p.height, c.h) << c.what;
  }
  // No stamp: off, no scale, a side that rounds to nothing or passes 32767.
  StampPlacement p{};
  auto dm = Devmode(1);
  dm->flagsB = 0;
  EXPECT_FALSE(PlaceStamp(dm.get(), SIZEL{576, 1000}, 200, 100, &p));
  EXPECT_FALSE(PlaceStamp(Devmode(1, 0).get(), SIZEL{576, 1000}, 200, 100, &p));
  EXPECT_FALSE(PlaceStamp(Devmode(10, 1).get(), SIZEL{576, 1000}, 200, 1, &p));
  EXPECT_FALSE(PlaceStamp(Devmode(10, 100).get(), SIZEL{576, 1000}, 1, 100, &p));
  dm = Devmode(1);
  dm->stampDensity = 150;
  EXPECT_EQ(StampDensity(dm.get()), 100);

  // Tiles: two in a row, seven rows, the last cut by the page bottom.
  ASSERT_TRUE(PlaceStamp(Devmode(10).get(), SIZEL{576, 1000}, 200, 100, &p));
  std::vector<RECTL> tiles;
  ForEachStampTile(p, SIZEL{576, 1000}, [&](RECTL r) { tiles.push_back(r); });
  ASSERT_EQ(tiles.size(), 14u);
  EXPECT_EQ(tiles[1].left, 288);
  EXPECT_EQ(tiles[2].left, 0);
  EXPECT_EQ(tiles[2].top, 144);
  EXPECT_EQ(tiles[13].top, 864);
  EXPECT_EQ(tiles[13].bottom, 1008);
}

// A PDEV as the band calls see it, a 24- or 1-bit band surface and a root
// where the stamp files live.
class StampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KolvSetRoot(tmp_.path().c_str()));
    std::filesystem::create_directories(tmp_.File("C/stamps"));
    pdev_ = std::make_unique<GraphicsPdev>();
    pdev_->hdev = reinterpret_cast<HDEV>(&hdevToken_);
  }
  void TearDown() override { Release(); }

  void Band(LONG cx, LONG cy, ULONG format = BMF_24BPP, LONG top = 0) {
    Release();
    const int bpp = format == BMF_1BPP ? 1 : 24;
    pdev_->pageSize = {cx, cy};
    pdev_->bandRect = {0, top, cx, cy};
    band_ = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy - top}, ((cx * bpp + 31) / 32) * 4, format, BMF_TOPDOWN, nullptr));
    so_ = EngLockSurface(band_);
    std::memset(so_->pvBits, 0xFF, so_->cjBits);
  }
  void Release() {
    if (so_) EngUnlockSurface(so_);
    if (band_) EngDeleteSurface(band_);
    so_ = nullptr;
    band_ = nullptr;
  }
  // The stamp file at C:\stamps\<name>.
  void Use(const std::string& name, const std::vector<uint8_t>& bytes, int position, int scale = 50) {
    ASSERT_TRUE(gfxtest::WriteFile(tmp_.File("C/stamps/" + name), bytes));
    UseDevmode(name, position, scale);
  }
  void UseDevmode(const std::string& name, int position, int scale) {
    auto dm = Devmode(position, scale);
    pdev_->devmode = *dm;
    const std::string path = "C:\\stamps\\" + name;
    for (size_t i = 0; i <= path.size(); ++i) pdev_->devmode.stampPath[i] = i < path.size() ? path[i] : 0;
  }
  const uint8_t* Pixel(LONG x, LONG y) const {
    return static_cast<const uint8_t*>(so_->pvScan0) + static_cast<ptrdiff_t>(y) * so_->lDelta + 3 * x;
  }
  bool WhiteAt(LONG x, LONG y) const {
    if (so_->iBitmapFormat == BMF_1BPP) {
      const auto* row = static_cast<const uint8_t*>(so_->pvScan0) + static_cast<ptrdiff_t>(y) * so_->lDelta;
      return (row[x / 8] >> (7 - x % 8)) & 1;
    }
    const uint8_t* p = Pixel(x, y);
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
  }
  // Pixels that are not white, inside and outside a rectangle of the band.
  std::pair<long, long> Dark(const RECTL& r) const {
    long in = 0, out = 0;
    for (LONG y = 0; y < so_->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so_->sizlBitmap.cx; ++x)
        if (!WhiteAt(x, y)) (x >= r.left && x < r.right && y >= r.top && y < r.bottom ? in : out)++;
    return {in, out};
  }
  bool AllWhite() const { return Dark({0, 0, 0, 0}).second == 0; }

  gfxtest::TempDir tmp_;
  std::unique_ptr<GraphicsPdev> pdev_;
  HSURF band_ = nullptr;
  SURFOBJ* so_ = nullptr;
  int hdevToken_ = 0;
};

// A 200 x 100 image, black in its top `blackRows` rows, white below.
std::vector<uint8_t> HalfBlack(int blackRows, int bpp = 24) {
  gfxtest::BmpImage img;
  img.width = 200, img.height = 100, img.bitsPerPixel = bpp;
  if (bpp <= 8) img.palette = {0x000000, 0xFFFFFF}, img.palette.resize(std::size_t{1} << bpp, 0xFFFFFF);
  img.pixels.resize(200 * 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) img.pixels[y * 200 + x] = y < blackRows ? 0 : bpp <= 8 ? 1 : 0xFFFFFF;
  std::mt19937 rng(1);
  return gfxtest::EncodeBmp(img, rng, false);
}

TEST_F(StampTest, SolidStampLandsWhereThePlacementSays) {
  Band(576, 1000);
  Use("black.bmp", HalfBlack(100), 5);
  EXPECT_TRUE(DrawStamp(pdev_.get(), so_));
  auto [in, out] = Dark({144, 428, 432, 572});
  EXPECT_EQ(in, 288l * 144);
  EXPECT_EQ(out, 0);

  Band(576, 1000);
  pdev_->devmode.stampPosition = 9;
  pdev_->devmode.trimBlankRows = 2;
  EXPECT_TRUE(DrawStamp(pdev_.get(), so_));
  std::tie(in, out) = Dark({288, 568, 576, 712});
  EXPECT_EQ(in, 288l * 144);
  EXPECT_EQ(out, 0);

  // Tiled with the top 72 of each tile's 144 rows black: the last row of
  // tiles, cut at the page bottom, keeps the tile's scale.
  Band(576, 1000);
  Use("half.bmp", HalfBlack(50), 10);
  EXPECT_TRUE(DrawStamp(pdev_.get(), so_));
  for (LONG y = 0; y < 1000; ++y) {
    const bool black = (y % 144) < 72;
    ASSERT_EQ(WhiteAt(0, y), !black) << y;
    ASSERT_EQ(WhiteAt(575, y), !black) << y;
  }
}

// A band lower on the page holds its part of the page's one stamp.
TEST_F(StampTest, BandsShowTheirPartOfThePageStamp) {
  Band(576, 1000, BMF_24BPP, 500);
  Use("black.bmp", HalfBlack(100), 5);
  EXPECT_TRUE(DrawStamp(pdev_.get(), so_));
  const auto [in, out] = Dark({144, 0, 432, 72});  // page rows 500-571
  EXPECT_EQ(in, 288l * 72);
  EXPECT_EQ(out, 0);
}

TEST_F(StampTest, DensityLightensTheStoredBytes) {
  gfxtest::BmpImage img;
  img.width = 64, img.height = 8, img.bitsPerPixel = 1, img.palette = {0x000000, 0xFFFFFF};
  img.pixels.assign(64 * 8, 0);
  std::mt19937 rng(1);
  const auto file = gfxtest::EncodeBmp(img, rng, false);
  for (int density : {100, 50, 0}) {
    SCOPED_TRACE(density);
    Band(640, 100);
    Use("mono.bmp", file, 1, 10);  // 64 pixels wide: one stamp pixel per image pixel
    pdev_->devmode.stampDensity = static_cast<WORD>(density);
    EXPECT_TRUE(DrawStamp(pdev_.get(), so_));
    for (LONG x = 0; x < 64; ++x) {
      const bool black = density == 100 || (density == 50 && x % 8 == 0);
      EXPECT_EQ(WhiteAt(x, 3), !black) << x;
    }
    EXPECT_TRUE(WhiteAt(64, 3));
  }
}

// Files of every depth and row order, written by ppmtobmp where it can and
// by our own writer for what it cannot, drawn scaled, against bmptopnm's
// reading scaled by nearest neighbour at pixel centres.
TEST_F(StampTest, FilesOfEveryDepthMatchBmptopnm) {
  struct FileCase {
    int bpp;
    uint32_t compression;
    bool topDown, rgb565, byPpmtobmp;
  };
  const FileCase cases[] = {
      {1, 0, false, false, true},   {4, 0, false, false, true},  {8, 0, false, false, true},
      {24, 0, false, false, true},  {1, 0, true, false, false},  {8, 0, true, false, false},
      {24, 0, true, false, false},  {32, 0, false, false, false}, {32, 0, true, false, false},
      {16, 0, false, false, false}, {16, 3, false, false, false}, {16, 3, false, true, false},
      {8, 1, false, false, false},  {4, 2, false, false, false},
  };
  std::mt19937 rng(3110);
  for (const FileCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bits, compression " << c.compression << (c.topDown ? " top-down" : ""));
    const int w = 5 + static_cast<int>(rng() % 60), h = 3 + static_cast<int>(rng() % 30);
    std::vector<uint8_t> file;
    if (c.byPpmtobmp) {
      // A picture of at most 2^bpp colours for ppmtobmp to index.
      const size_t colours = c.bpp == 24 ? 4096 : size_t{1} << c.bpp;
      std::vector<uint32_t> pal(colours);
      for (auto& e : pal) e = rng() & 0xFFFFFF;
      std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
      for (int i = 0; i < w * h; ++i) {
        const uint32_t v = pal[rng() % colours];
        ppm += char(v >> 16), ppm += char(v >> 8), ppm += char(v);
      }
      ASSERT_TRUE(gfxtest::WriteFile(tmp_.File("in.ppm"), std::vector<uint8_t>(ppm.begin(), ppm.end())));
      ASSERT_TRUE(gfxtest::Run("/usr/bin/ppmtobmp -windows -bpp=" + std::to_string(c.bpp) + " " + tmp_.File("in.ppm") +
                               " > " + tmp_.File("in.bmp") + " 2>/dev/null"));
      file = gfxtest::ReadFile(tmp_.File("in.bmp"));
      ASSERT_EQ(file[28], c.bpp);
    } else {
      gfxtest::BmpImage img = gfxtest::RandomImage(rng, w, h, c.bpp, c.compression, c.topDown);
      if (c.compression == 3 && img.rgb565 != c.rgb565) {
        img.rgb565 = c.rgb565;
        for (auto& p : img.pixels) p &= c.rgb565 ? 0xFFFF : 0x7FFF;
      }
      file = gfxtest::EncodeBmp(img, rng, false);  // bmptopnm follows no RLE deltas
      ASSERT_TRUE(gfxtest::WriteFile(tmp_.File("in.bmp"), file));
    }
    ASSERT_TRUE(gfxtest::Run("/usr/bin/bmptopnm " + tmp_.File("in.bmp") + " > " + tmp_.File("out.pnm") + " 2>/dev/null"));
    gfxtest::Pnm pnm;
    ASSERT_TRUE(gfxtest::ReadPnm(tmp_.File("out.pnm"), pnm));

    Band(300, 3000);
    Use("in.bmp", file, 1);
    ASSERT_TRUE(DrawStamp(pdev_.get(), so_));
    const LONG sw = 150, sh = MulDiv(h, 150, w);
    for (LONG y = 0; y < sh; ++y)
      for (LONG x = 0; x < sw; ++x) {
        const LONG ix = ((2 * x + 1) * w) / (2 * sw), iy = ((2 * y + 1) * h) / (2 * sh);
        const uint8_t* row = pnm.data.data() + static_cast<size_t>(iy) * pnm.RowBytes();
        uint8_t want[3];
        if (pnm.bitmap) want[0] = want[1] = want[2] = ((row[ix / 8] >> (7 - ix % 8)) & 1) ? 0 : 255;
        else if (pnm.channels == 1) want[0] = want[1] = want[2] = row[ix];
        else std::memcpy(want, row + 3 * ix, 3);
        if (c.bpp == 16) {
          // bmptopnm widens the 5- and 6-bit channels; the engine shifts them.
          const int bits[3] = {5, c.rgb565 ? 6 : 5, 5};
          for (int k = 0; k < 3; ++k) want[k] = uint8_t(((want[k] * ((1 << bits[k]) - 1) + 127) / 255) << (8 - bits[k]));
        }
        const uint8_t* got = Pixel(x, y);
        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << x << "," << y;
      }
    EXPECT_TRUE(WhiteAt(sw, 0));
  }
}

// Files that are not BMPs or whose header is damaged draw nothing (TRUE);
// files that cannot be read give FALSE, and a FIFO is not waited on.
TEST_F(StampTest, DamagedAndUnreadableFilesDrawNothing) {
  const std::vector<uint8_t> good = HalfBlack(100, 8);
  auto put32 = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    if (f.size() >= at + 4) std::memcpy(f.data() + at, b, 4);
    return f;
  };
  auto put16 = [](std::vector<uint8_t> f, size_t at, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    if (f.size() >= at + 2) std::memcpy(f.data() + at, b, 2);
    return f;
  };
  auto cut = [](std::vector<uint8_t> f, size_t n) {
    f.resize(n);
    return f;
  };
  std::vector<uint8_t> masks = HalfBlack(100, 24);
  masks = put16(put32(masks, 30, 3), 28, 16);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"empty", {}},
      {"not BM", put16(good, 0, 0x4142)},
      {"53 bytes", cut(good, 53)},
      {"16-bit masks cut at 59 bytes", cut(masks, 59)},
      {"width 0", put32(good, 18, 0)},
      {"negative width", put32(good, 18, uint32_t(-200))},
      {"height 0", put32(good, 22, 0)},
      {"height INT_MIN", put32(good, 22, 0x80000000u)},
      {"3 bits", put16(good, 28, 3)},
      {"compression 4", put32(good, 30, 4)},
      {"pixels past the end", put32(good, 10, uint32_t(good.size() - 10))},
      {"offset past the end", put32(good, 10, 0xFFFFFFF0u)},
      {"colour table past the end", cut(HalfBlack(100, 8), 54 + 1000)},
      {"image size past the end", put32(good, 34, 0xFFFFFFFFu)},
      {"huge width", put32(good, 18, 0x7FFFFFFFu)},
  };
  for (const Case& c : cases) {
    Band(576, 300);
    Use("bad.bmp", c.file, 1);
    EXPECT_TRUE(DrawStamp(pdev_.get(), so_)) << c.what;
    EXPECT_TRUE(AllWhite()) << c.what;
  }
  Band(576, 300);
  UseDevmode("missing.bmp", 1, 50);
  EXPECT_FALSE(DrawStamp(pdev_.get(), so_));
  UseDevmode("", 1, 50);  // the folder itself
  EXPECT_FALSE(DrawStamp(pdev_.get(), so_));
  ASSERT_EQ(mkfifo(tmp_.File("C/stamps/fifo.bmp").c_str(), 0600), 0);
  UseDevmode("fifo.bmp", 1, 50);
  EXPECT_FALSE(DrawStamp(pdev_.get(), so_));
  UseDevmode("black.bmp", 1, 0);
  EXPECT_FALSE(DrawStamp(pdev_.get(), so_));  // scale 0: off
  EXPECT_TRUE(AllWhite());
}

}  // namespace
