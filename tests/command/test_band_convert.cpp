// Band conversion into printer orientation, checked against netpbm's pamflip
// for every turn, and the blank-row tests.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "band_convert.h"
#include "dither.h"
#include "kfault.h"
#include "netpbm.h"

namespace {

using gfxtest::Pnm;
using gfxtest::TempDir;

int Bit(const BYTE* rows, LONG stride, LONG x, LONG y) { return (rows[y * stride + x / 8] >> (7 - x % 8)) & 1; }

// pamflip's option for the turn of an angle: 90 turns the right edge to the
// top (counterclockwise), 270 the bottom edge to the left (clockwise).
const char* FlipOf(LONG angle) { return angle == 90 ? "-r90" : angle == 180 ? "-r180" : "-r270"; }

// Every pixel of the converted plane equals pamflip's turn of `upright`, and
// the bits past the width are white.
void ExpectEqualsFlip(const BandPlanes& got, int plane, const Pnm& flipped, const std::string& what) {
  ASSERT_EQ(got.width, flipped.width) << what;
  ASSERT_EQ(got.height, flipped.height) << what;
  for (LONG y = 0; y < got.height; ++y) {
    for (LONG x = 0; x < got.stride * 8; ++x) {
      const int want = x < got.width ? Bit(flipped.data.data(), flipped.RowBytes(), x, y) : 1;
      ASSERT_EQ(Bit(got.planes[plane], got.stride, x, y), want) << what << " at " << x << "," << y;
    }
  }
}

struct Source {
  LONG width, height, stride;
  std::vector<BYTE> bits;
};

// A random 1-bit band whose stride runs past its width, padding bits random too.
Source RandomMono(std::mt19937& rng, LONG width, LONG height) {
  Source s{width, height, (width + 7) / 8 + static_cast<LONG>(rng() % 3), {}};
  s.bits.resize(static_cast<size_t>(s.stride * height));
  for (BYTE& b : s.bits) b = static_cast<BYTE>(rng());
  return s;
}

TEST(ConvertBand, OneBitBandsTurnAsPamflipTurnsThem) {
  std::mt19937 rng(104);
  std::vector<Source> cases;
  for (int i = 0; i < 40; ++i) cases.push_back(RandomMono(rng, 1 + static_cast<LONG>(rng() % 90), 1 + static_cast<LONG>(rng() % 70)));
  cases.push_back(RandomMono(rng, 576, 200));  // a whole receipt-wide band
  cases.push_back(RandomMono(rng, 573, 101));

  TempDir tmp;
  for (size_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(gfxtest::WritePbm(tmp.File(std::to_string(i) + ".pbm"), cases[i].width, cases[i].height,
                                  cases[i].bits.data(), cases[i].stride));
  ASSERT_TRUE(gfxtest::Run("cd " + tmp.path() +
                           " && for f in *.pbm; do for a in 90 180 270; do "
                           "/usr/bin/pamflip -r$a $f > ${f%.pbm}.$a || exit 1; done; done"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Source& s = cases[i];
    const BandBits band{s.bits.data(), s.stride, s.width, s.height, 1};
    for (LONG angle : {90L, 180L, 270L}) {
      const std::string what = std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + std::to_string(angle);
      Pnm flipped;
      ASSERT_TRUE(gfxtest::ReadPnm(tmp.File(std::to_string(i) + "." + std::to_string(angle)), flipped));
      DitherState dither;
      BandPlanes out;
      ASSERT_TRUE(ConvertBandBits(&band, angle, DITHER_THRESHOLD, FALSE, &dither, &out)) << what;
      EXPECT_EQ(out.planeCount, 1);
      EXPECT_EQ(out.stride, (out.width + 7) / 8);
      ExpectEqualsFlip(out, 0, flipped, what);
      FreeBandPlanes(&out);
    }
    // Upright: the band itself.
    DitherState dither;
    BandPlanes out;
    ASSERT_TRUE(ConvertBandBits(&band, 0, DITHER_THRESHOLD, FALSE, &dither, &out));
    EXPECT_EQ(out.planes[0], s.bits.data());
    EXPECT_EQ(out.storage, nullptr);
    EXPECT_EQ(out.stride, s.stride);
    FreeBandPlanes(&out);
  }
}

TEST(ConvertBand, GrayAndColourBandsAreGatheredInPrinterOrientation) {
  // The threshold type decides each pixel alone, so a turned gray band
  // converts to pamflip's turn of the upright band's conversion; 24-bit
  // pixels the same through their gray, on both planes of two-colour paper.
  std::mt19937 rng(105);
  TempDir tmp;
  for (LONG bpp : {8L, 24L}) {
    for (bool two : {false, true}) {
      const LONG w = 29 + static_cast<LONG>(rng() % 20), h = 11 + static_cast<LONG>(rng() % 20);
      const LONG stride = (w * bpp / 8 + 3) & ~3L;
      std::vector<BYTE> bits(static_cast<size_t>(stride * h));
      for (BYTE& b : bits) b = static_cast<BYTE>(rng());
      const BandBits band{bits.data(), stride, w, h, bpp};
      DitherState dither;
      BandPlanes upright;
      ASSERT_TRUE(ConvertBandBits(&band, 0, DITHER_THRESHOLD, two, &dither, &upright));
      ASSERT_EQ(upright.planeCount, two ? 2 : 1);
      for (int plane = 0; plane < upright.planeCount; ++plane) {
        const std::string name = tmp.File("p" + std::to_string(plane));
        ASSERT_TRUE(gfxtest::WritePbm(name + ".pbm", upright.width, upright.height, upright.planes[plane],
                                      upright.stride));
        for (LONG angle : {90L, 180L, 270L}) {
          const std::string what = std::to_string(bpp) + " bpp plane " + std::to_string(plane) + " at " +
                                   std::to_string(angle);
          ASSERT_TRUE(gfxtest::Run(std::string("/usr/bin/pamflip ") + FlipOf(angle) + " " + name + ".pbm > " +
                                   name + ".flip"));
          Pnm flipped;
          ASSERT_TRUE(gfxtest::ReadPnm(name + ".flip", flipped));
          BandPlanes turned;
          ASSERT_TRUE(ConvertBandBits(&band, angle, DITHER_THRESHOLD, two, &dither, &turned)) << what;
          ExpectEqualsFlip(turned, plane, flipped, what);
          FreeBandPlanes(&turned);
        }
      }
      FreeBandPlanes(&upright);
    }
  }
}

TEST(ConvertBand, EveryAllocationFailureFailsTheBand) {
  std::vector<BYTE> bits(64 * 3 * 16, 0x40);
  struct Case {
    LONG bpp, angle, type;
  } cases[] = {{1, 90, 0}, {1, 180, 0}, {8, 0, DITHER_DIFFUSION}, {24, 270, DITHER_DIFFUSION}, {24, 0, DITHER_ORDERED_8X8}};
  for (const Case& c : cases) {
    const BandBits band{bits.data(), 64 * c.bpp / 8, 64, 16, c.bpp};
    for (int k = 0;; ++k) {
      SCOPED_TRACE(testing::Message() << c.bpp << " bpp at " << c.angle << ", allocation " << k);
      DitherState dither;
      BandPlanes out;
      BOOL ok;
      int64_t checks;
      {
        kolv::FaultScope fail(kolv::kFaultAlloc, k);
        ok = ConvertBandBits(&band, c.angle, c.type, TRUE, &dither, &out);
        checks = kolv::FaultChecks(kolv::kFaultAlloc);
      }
      if (checks <= k) {  // every allocation succeeded
        EXPECT_TRUE(ok);
        FreeBandPlanes(&out);
        break;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(out.storage, nullptr);
      EXPECT_EQ(dither.rowBuffer, nullptr);
    }
  }
}

TEST(BlankRows, EveryPixelCounts) {
  EXPECT_FALSE(IsBlankRow(nullptr, 8));
  for (LONG width = 1; width <= 40; ++width) {
    std::vector<BYTE> row((width + 7) / 8, 0xFF);
    row.back() &= static_cast<BYTE>(0xFF00u >> (width % 8 ? width % 8 : 8)) | 0x00;  // padding bits black
    row.back() |= static_cast<BYTE>(0xFF00u >> (width % 8 ? width % 8 : 8));
    EXPECT_TRUE(IsBlankRow(row.data(), width)) << width;
    for (LONG x = 0; x < width; ++x) {
      std::vector<BYTE> dotted = row;
      dotted[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
      EXPECT_FALSE(IsBlankRow(dotted.data(), width)) << width << " dot at " << x;
    }
  }
}

TEST(BlankRows, TrimToTheRowsWithDots) {
  // 120 rows, rows 100-119 black: the dots start at row 100 and end at 120.
  const LONG width = 77, stride = 10, height = 120;
  std::vector<BYTE> plane(static_cast<size_t>(stride * height), 0xFF), colour = plane;
  for (LONG y = 100; y < height; ++y) std::fill_n(plane.begin() + y * stride, stride, 0x00);
  BandPlanes p{{plane.data(), nullptr}, 1, stride, width, height, nullptr};
  LONG top = 0, bottom = height;
  TrimBlankRows(&p, &top, &bottom);
  EXPECT_EQ(top, 100);
  EXPECT_EQ(bottom, 120);

  // Two planes: a row is blank only when it is blank in both.
  std::fill(plane.begin(), plane.end(), 0xFF);
  colour[3 * stride + 9] = 0xFE;  // pixel 79: past the width, not a dot
  colour[7 * stride + 9] = 0xF7;  // pixel 76, the last one
  colour[30 * stride] = 0x7F;
  plane[12 * stride + 4] = 0xEF;
  p.planes[1] = colour.data();
  p.planeCount = 2;
  top = 0, bottom = height;
  TrimBlankRows(&p, &top, &bottom);
  EXPECT_EQ(top, 7);
  EXPECT_EQ(bottom, 31);
  // Within a narrower range; and none at all.
  top = 8, bottom = 20;
  TrimBlankRows(&p, &top, &bottom);
  EXPECT_EQ(top, 12);
  EXPECT_EQ(bottom, 13);
  top = 40, bottom = 500;
  TrimBlankRows(&p, &top, &bottom);
  EXPECT_EQ(top, bottom);
}

}  // namespace
