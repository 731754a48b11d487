// Dithering of gray and colour bands into 1-bit planes: the worked pixel
// examples, the two-colour plane table, and every type bit for bit against a
// Python reference written from the conversion rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../kernel/python_oracle.h"
#include "dither.h"
#include "kfault.h"

namespace {

struct Planes {
  LONG width, height, stride;
  std::vector<BYTE> bits[2];
  bool Dot(int plane, LONG x, LONG y) const { return !((bits[plane][y * stride + x / 8] >> (7 - x % 8)) & 1); }
};

// Dithers a band of width x height source pixels (1 or 3 bytes each).
Planes Dither(LONG type, bool two, LONG width, LONG height, LONG bpp, const std::vector<BYTE>& src) {
  Planes p{width, height, (width + 7) / 8, {}};
  for (auto& b : p.bits) b.assign(static_cast<size_t>(p.stride * height), 0x00);
  DitherState d;
  EXPECT_TRUE(InitDither(&d, type, two, width, height, bpp, p.bits[0].data(), two ? p.bits[1].data() : nullptr,
                         p.stride));
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = src.data() + static_cast<size_t>(y * width * bpp);
    if (type == DITHER_DIFFUSION) {
      DiffuseRow(&d, row, y);
    } else {
      DitherRow(&d, row, y);
    }
  }
  if (type == DITHER_DIFFUSION) FinishDiffusion(&d);
  FreeDither(&d);
  return p;
}

TEST(Dither, WorkedPixels) {
  // 24-bit pixels under the threshold type: (200, 200, 200) stays white, (100, 100, 100) is a dot.
  const std::vector<BYTE> rgb = {200, 200, 200, 100, 100, 100};
  Planes p = Dither(DITHER_THRESHOLD, false, 2, 1, 3, rgb);
  EXPECT_FALSE(p.Dot(0, 0, 0));
  EXPECT_TRUE(p.Dot(0, 1, 0));
  // Gray weights 5, 9, 2 over 16 in R, G, B order: (255, 0, 0) is 79, (0, 0, 255) 31, (0, 255, 0) 143.
  const std::vector<BYTE> primaries = {255, 0, 0, 0, 0, 255, 0, 255, 0};
  p = Dither(DITHER_THRESHOLD, false, 3, 1, 3, primaries);
  EXPECT_TRUE(p.Dot(0, 0, 0));
  EXPECT_TRUE(p.Dot(0, 1, 0));
  EXPECT_FALSE(p.Dot(0, 2, 0));

  // The 8 x 8 table is indexed by column first: the threshold at x 1, y 0 is
  // 17 and at x 0, y 1 it is 9; a pixel at the threshold is a dot.
  struct Case {
    LONG type, x, y, threshold;
  } cases[] = {{DITHER_ORDERED_8X8, 1, 0, 17}, {DITHER_ORDERED_8X8, 0, 1, 9}, {DITHER_ORDERED_8X8, 7, 7, 125},
               {DITHER_ORDERED_4X4, 1, 0, 199}, {DITHER_ORDERED_4X4, 0, 1, 71}, {DITHER_THRESHOLD, 3, 5, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " at " << c.x << "," << c.y);
    for (LONG v : {c.threshold, c.threshold + 1}) {
      std::vector<BYTE> gray(static_cast<size_t>(8 * 8), 255);
      gray[static_cast<size_t>(c.y * 8 + c.x)] = static_cast<BYTE>(v);
      p = Dither(c.type, false, 8, 8, 1, gray);
      EXPECT_EQ(p.Dot(0, c.x, c.y), v == c.threshold) << v;
    }
  }
}

TEST(Dither, TwoColourPlanes) {
  // gray: (black-plane value, colour-plane value) and the dots under the threshold type.
  struct Case {
    BYTE gray;
    LONG black, colour;
    bool blackDot, colourDot;
  } cases[] = {{30, 97, 0, true, true}, {50, 161, 0, false, true}, {150, 255, 103, false, true},
               {200, 255, 175, false, false}, {0, 0, 0, true, true}, {79, 255, 0, false, true},
               {255, 255, 255, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.gray));
    EXPECT_EQ(PlaneValue(PLANE_BLACK, c.gray), c.black);
    EXPECT_EQ(PlaneValue(PLANE_COLOUR, c.gray), c.colour);
    EXPECT_EQ(PlaneValue(PLANE_SINGLE, c.gray), c.gray);
    const Planes p = Dither(DITHER_THRESHOLD, true, 1, 1, 1, {c.gray});
    EXPECT_EQ(p.Dot(0, 0, 0), c.blackDot);
    EXPECT_EQ(p.Dot(1, 0, 0), c.colourDot);
  }
}

TEST(Dither, GrayRampsDarkenSteadily) {
  // A constant gray over a whole tile: the ordered types print one dot per
  // threshold at or above the gray, so the dot count falls by one step per
  // table entry from all black to all white; diffusion keeps the average.
  for (LONG type : {DITHER_ORDERED_4X4, DITHER_ORDERED_8X8, DITHER_THRESHOLD, DITHER_DIFFUSION}) {
    long last = 64 * 64 + 1;
    for (int g = 0; g <= 255; ++g) {
      const Planes p = Dither(type, false, 64, 64, 1, std::vector<BYTE>(64 * 64, static_cast<BYTE>(g)));
      long dots = 0;
      for (LONG y = 0; y < 64; ++y)
        for (LONG x = 0; x < 64; ++x) dots += p.Dot(0, x, y);
      if (type == DITHER_DIFFUSION) {
        EXPECT_NEAR(dots / 4096.0, (255 - g) / 255.0, 0.02) << "gray " << g;
      } else {
        EXPECT_LE(dots, last) << type << " gray " << g;
      }
      last = dots;
      EXPECT_EQ(dots, g == 0 ? 4096 : g == 255 ? 0 : dots) << type << " gray " << g;
    }
  }
  // Any other type leaves the band white.
  const Planes p = Dither(7, false, 8, 8, 1, std::vector<BYTE>(64, 0));
  EXPECT_EQ(p.bits[0], std::vector<BYTE>(8, 0xFF));
}

// The conversion rules, written out on their own in Python.
const char kReference[] = R"PY(
import sys
M4 = [165, 71, 103, 135, 199, 7, 39, 231, 119, 151, 183, 87, 55, 247, 215, 23]
M8 = [97, 9, 41, 105, 153, 241, 209, 145, 17, 1, 33, 65, 233, 249, 217, 185,
      49, 25, 57, 81, 201, 225, 193, 169, 113, 73, 89, 121, 137, 177, 161, 129,
      157, 245, 213, 149, 101, 13, 45, 109, 237, 253, 221, 189, 21, 5, 37, 69,
      205, 229, 197, 173, 53, 29, 61, 85, 141, 181, 165, 133, 117, 77, 93, 125]

def muldiv(a, b, c):  # rounded half away from zero; here never negative
    return (2 * a * b + c) // (2 * c)

def tdiv(a, b):  # integer division truncating toward zero
    q = abs(a) // b
    return q if a >= 0 else -q

def plane_value(mode, c):
    if mode == 1:
        return muldiv(c, 255, 79) if c < 80 else 255
    if mode == 2:
        return 0 if c < 79 else muldiv(c - 79, 255, 176)
    return c

data = open(sys.argv[1], 'rb').read()
out = []
pos = 0
while pos < len(data):
    dtype, two, w, h, bpp = [int.from_bytes(data[pos + 4 * i:pos + 4 * i + 4], 'little') for i in range(5)]
    pos += 20
    pix = data[pos:pos + w * h * bpp]
    pos += w * h * bpp
    def source(x, y):
        at = (y * w + x) * bpp
        if bpp == 3:
            r, g, b = pix[at], pix[at + 1], pix[at + 2]
            return (5 * r + 9 * g + 2 * b) >> 4
        return pix[at]
    modes = [1, 2] if two else [3]
    for mode in modes:
        dots = [[False] * w for _ in range(h)]
        if dtype in (257, 258, 260):
            for y in range(h):
                for x in range(w):
                    c = plane_value(mode, source(x, y))
                    t = 127 if dtype == 260 else (M4[(x % 4) * 4 + y % 4] if dtype == 257 else M8[(x % 8) * 8 + y % 8])
                    dots[y][x] = c <= t
        elif dtype == 5:
            rows = [[plane_value(mode, source(x, y)) for x in range(w)] for y in range(h)]
            for y in range(h):
                for x in range(w):
                    v = rows[y][x]
                    dot = v < 128
                    dots[y][x] = dot
                    e = v if dot else v - 255
                    if x + 1 < w:
                        rows[y][x + 1] += tdiv(e * 7, 16)
                    if y + 1 < h:
                        if x > 0:
                            rows[y + 1][x - 1] += tdiv(3 * e, 16)
                        rows[y + 1][x] += tdiv(5 * e, 16)
                        if x + 1 < w:
                            rows[y + 1][x + 1] += tdiv(e, 16)
        line = []
        for y in range(h):
            for bx in range((w + 7) // 8):
                byte = 0xFF
                for k in range(8):
                    x = bx * 8 + k
                    if x < w and dots[y][x]:
                        byte &= ~(0x80 >> k)
                line.append('%02x' % byte)
        out.append(''.join(line))
print('\n'.join(out))
)PY";

std::string Hex(const std::vector<BYTE>& b) {
  std::string s;
  char two[3];
  for (BYTE v : b) std::snprintf(two, sizeof two, "%02x", v), s += two;
  return s;
}

TEST(Dither, EveryTypeMatchesTheReference) {
  struct Band {
    LONG type;
    bool two;
    LONG w, h, bpp;
    std::vector<BYTE> pixels;
  };
  std::mt19937 rng(19);
  std::vector<Band> bands;
  for (LONG type : {DITHER_DIFFUSION, DITHER_ORDERED_4X4, DITHER_ORDERED_8X8, DITHER_THRESHOLD}) {
    for (bool two : {false, true}) {
      for (LONG bpp : {1L, 3L}) {
        // Odd sizes, a single row and a single column, and a smooth ramp
        // where diffusion carries errors far.
        for (const auto& [w, h] : {std::pair<LONG, LONG>{37, 23}, {1, 9}, {13, 1}, {64, 16}}) {
          Band b{type, two, w, h, bpp, std::vector<BYTE>(static_cast<size_t>(w * h * bpp))};
          for (size_t i = 0; i < b.pixels.size(); ++i)
            b.pixels[i] = w == 64 ? static_cast<BYTE>((i / bpp % 64) * 4) : static_cast<BYTE>(rng());
          bands.push_back(std::move(b));
        }
      }
    }
  }
  char path[] = "/tmp/kolv_dither_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  for (const Band& b : bands) {
    const uint32_t head[5] = {static_cast<uint32_t>(b.type), b.two ? 1u : 0u, static_cast<uint32_t>(b.w),
                              static_cast<uint32_t>(b.h), static_cast<uint32_t>(b.bpp)};
    std::fwrite(head, sizeof head, 1, f);
    std::fwrite(b.pixels.data(), 1, b.pixels.size(), f);
  }
  std::fclose(f);
  const std::string expected = kerneltest::RunPython(kReference, path);
  std::remove(path);

  std::string got;
  for (const Band& b : bands) {
    const Planes p = Dither(b.type, b.two, b.w, b.h, b.bpp, b.pixels);
    got += Hex(p.bits[0]) + "\n";
    if (b.two) got += Hex(p.bits[1]) + "\n";
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got, expected);
}

TEST(Dither, DiffusionRowsThatCannotBeAllocated) {
  std::vector<BYTE> plane(8, 0);
  DitherState d;
  kolv::FaultScope fail(kolv::kFaultAlloc, 0);
  EXPECT_FALSE(InitDither(&d, DITHER_DIFFUSION, FALSE, 8, 8, 1, plane.data(), nullptr, 1));
  FreeDither(&d);
  // Types without diffusion need no rows.
  kolv::FaultScope failAgain(kolv::kFaultAlloc, 0, -1);
  EXPECT_TRUE(InitDither(&d, DITHER_THRESHOLD, FALSE, 8, 8, 1, plane.data(), nullptr, 1));
  FreeDither(&d);
}

}  // namespace
