// Generated BMP files of every depth and both run-length formats, read through
// the header path and BlitRect, against netpbm's bmptopnm.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "netpbm.h"
#include "raster_engine.h"

namespace {

struct FileCase {
  int bpp;
  uint32_t compression;
  bool topDown;
  bool rgb565;
};

// The file as this engine draws it: a 1:1 copy into a 24-bit surface.
std::vector<uint8_t> DrawFile(const std::vector<uint8_t>& file, int& width, int& height) {
  BitmapDesc src{};
  std::array<ULONG, 256> palette{};
  if (!gfxtest::ParseBmp(file, src, palette)) return {};
  width = src.width, height = src.height;
  std::vector<uint8_t> out(static_cast<std::size_t>(width) * 3 * height, 0xFF);
  BitmapDesc dst{width, height, 24, 0, out.data(), static_cast<ULONG>(out.size()), width * 3, 0};
  const RECTL r{0, 0, width, height};
  EXPECT_EQ(BlitRect(&dst, &src, &r, &r, palette.data(), 0x00CC0020, nullptr), height);
  return out;
}

// bmptopnm writes PBM, PGM or PPM by the colours it finds; all become RGB here.
std::vector<uint8_t> ToRgb(const gfxtest::Pnm& p) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* row = p.data.data() + static_cast<std::size_t>(y) * p.RowBytes();
      if (p.bitmap) {
        const uint8_t v = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        rgb.insert(rgb.end(), {v, v, v});
      } else if (p.channels == 1) {
        rgb.insert(rgb.end(), {row[x], row[x], row[x]});
      } else {
        rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
      }
    }
  return rgb;
}

TEST(BmpFiles, DecodedAsBmptopnmReadsThem) {
  const FileCase cases[] = {
      {1, 0, false, false},  {1, 0, true, false},  {4, 0, false, false},  {4, 0, true, false},
      {8, 0, false, false},  {8, 0, true, false},  {24, 0, false, false}, {24, 0, true, false},
      {32, 0, false, false}, {32, 0, true, false}, {16, 0, false, false}, {16, 0, true, false},
      {16, 3, false, false}, {16, 3, false, true}, {8, 1, false, false},  {4, 2, false, false},
  };
  std::mt19937 rng(3110);
  gfxtest::TempDir tmp;
  std::vector<std::vector<uint8_t>> files;
  std::string names;
  for (const FileCase& c : cases) {
    for (int rep = 0; rep < 3; ++rep) {
      gfxtest::BmpImage img = gfxtest::RandomImage(rng, 1 + rng() % 70, 1 + rng() % 40, c.bpp, c.compression, c.topDown);
      if (c.compression == 3 && img.rgb565 != c.rgb565) {
        img.rgb565 = c.rgb565;
        for (auto& p : img.pixels) p &= c.rgb565 ? 0xFFFF : 0x7FFF;
      }
      // bmptopnm does not follow RLE delta codes; other tests cover them.
      files.push_back(gfxtest::EncodeBmp(img, rng, false));
      const std::string name = std::to_string(files.size() - 1);
      ASSERT_TRUE(gfxtest::WriteFile(tmp.File(name + ".bmp"), files.back()));
      names += " " + name;
    }
  }
  ASSERT_TRUE(gfxtest::Run("cd " + tmp.path() + " && for n in" + names +
                           "; do /usr/bin/bmptopnm $n.bmp > $n.pnm 2>/dev/null || exit 1; done"));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileCase& c = cases[i / 3];
    gfxtest::Pnm pnm;
    ASSERT_TRUE(gfxtest::ReadPnm(tmp.File(std::to_string(i) + ".pnm"), pnm)) << i;
    int w = 0, h = 0;
    const std::vector<uint8_t> ours = DrawFile(files[i], w, h);
    ASSERT_EQ(w, pnm.width);
    ASSERT_EQ(h, pnm.height);
    std::vector<uint8_t> theirs = ToRgb(pnm);
    if (c.bpp == 16) {
      // bmptopnm widens 5- and 6-bit channels by 255 / (2^n - 1); the engine shifts them left.
      const int bits[3] = {5, c.rgb565 ? 6 : 5, 5};
      for (std::size_t k = 0; k < theirs.size(); ++k) {
        const int n = bits[k % 3], top = (1 << n) - 1;
        theirs[k] = static_cast<uint8_t>(((theirs[k] * top + 127) / 255) << (8 - n));
      }
    }
    ASSERT_EQ(ours, theirs) << "file " << i << ": " << c.bpp << " bits, compression " << c.compression
                                << (c.topDown ? " top-down" : " bottom-up");
  }
}

}  // namespace
