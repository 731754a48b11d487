// Engine surfaces described for the raster engine.
#include <gtest/gtest.h>

#include <vector>

#include "raster_engine.h"
#include "surface_desc.h"

namespace {

TEST(SurfaceToBitmapDesc, FormatsAndGeometry) {
  std::vector<BYTE> bits(4 * 12);
  struct C {
    ULONG format;
    BOOL ok;
    USHORT bpp;
    ULONG compression;
  } cases[] = {
      {BMF_1BPP, 1, 1, 0},  {BMF_4BPP, 1, 4, 0},  {BMF_8BPP, 1, 8, 0},  {BMF_16BPP, 1, 16, 0},
      {BMF_24BPP, 1, 24, 0}, {BMF_32BPP, 1, 32, 0}, {BMF_4RLE, 1, 4, 2},  {BMF_8RLE, 1, 8, 1},
      {BMF_JPEG, 0, 0, 0},  {BMF_PNG, 0, 0, 0},    {0, 0, 0, 0},
  };
  for (const C& c : cases) {
    for (LONG delta : {12, -12}) {
      SURFOBJ so{};
      so.sizlBitmap = SIZEL{4, 4};
      so.cjBits = static_cast<ULONG>(bits.size());
      so.pvBits = bits.data();
      so.pvScan0 = delta < 0 ? bits.data() + 3 * 12 : bits.data();  // bottom-up: scan 0 is the last row
      so.lDelta = delta;
      so.iBitmapFormat = c.format;
      so.fjBitmap = delta > 0 ? BMF_TOPDOWN : 0;
      BitmapDesc d{};
      d.flags = 0x77;
      ASSERT_EQ(SurfaceToBitmapDesc(&d, &so), c.ok) << c.format;
      if (!c.ok) continue;
      EXPECT_EQ(d.width, 4);
      EXPECT_EQ(d.height, 4);
      EXPECT_EQ(d.bitsPerPixel, c.bpp);
      EXPECT_EQ(d.compression, c.compression);
      EXPECT_EQ(d.bits, bits.data());
      EXPECT_EQ(d.size, bits.size());
      EXPECT_EQ(d.stride, 12);
      EXPECT_EQ(d.flags, 0);
    }
  }
}

TEST(SurfaceToBitmapDesc, TopDownSurfaceTakesRowYAtYStrides) {
  std::vector<BYTE> bits(3 * 8, 0x00);
  SURFOBJ so{};
  so.sizlBitmap = SIZEL{2, 3};
  so.cjBits = static_cast<ULONG>(bits.size());
  so.pvBits = so.pvScan0 = bits.data();
  so.lDelta = 8;
  so.iBitmapFormat = BMF_24BPP;
  so.fjBitmap = BMF_TOPDOWN;
  BitmapDesc d{};
  ASSERT_TRUE(SurfaceToBitmapDesc(&d, &so));
  const RECTL r{1, 2, 2, 3};
  EXPECT_EQ(BlitRect(&d, nullptr, &r, nullptr, nullptr, 0x00FF0062, nullptr), 1);  // WHITENESS
  for (std::size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(bits[i], i >= 19 && i < 22 ? 0xFF : 0x00) << i;
}

}  // namespace
