// 1-bit rotation against netpbm's pamflip, plus the padding rules: padding
// rows carry the source's padding bits, padding columns come out white (1).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "netpbm.h"
#include "rotate.h"

namespace {

using gfxtest::Pnm;
using gfxtest::TempDir;

int Bit(const std::vector<uint8_t>& rows, int stride, int x, int y) { return (rows[y * stride + x / 8] >> (7 - x % 8)) & 1; }

struct Case {
  int width, height, srcStride;
  std::vector<uint8_t> src;
};

Case MakeCase(std::mt19937& rng, int w, int h) {
  Case c{w, h, (w + 7) / 8 + static_cast<int>(rng() % 3), {}};
  c.src.resize(static_cast<std::size_t>(c.srcStride) * h);
  for (auto& b : c.src) b = static_cast<uint8_t>(rng());
  return c;
}

// Rotates c by angle and checks it against pamflip's result in `flipped`.
void CheckRotation(const Case& c, int angle, const Pnm& flipped) {
  const int wp = (c.width + 7) / 8 * 8, hp = (c.height + 7) / 8 * 8;
  const int dstStride = hp / 8 + 2;  // bytes past the rotated columns must stay as they were
  std::vector<uint8_t> dst(static_cast<std::size_t>(dstStride) * wp, 0x5A);
  RotateMonoBitmap90(dst.data(), dstStride, c.src.data(), c.srcStride, c.width, c.height, angle);

  ASSERT_EQ(flipped.width, c.height);
  ASSERT_EQ(flipped.height, c.width);
  const int firstImageRow = angle == 90 ? wp - c.width : 0;
  for (int r = 0; r < wp; ++r) {
    for (int col = 0; col < hp; ++col) {
      const int got = Bit(dst, dstStride, col, r);
      int want;
      if (col >= c.height) {
        want = 1;  // missing source rows of the last block
      } else if (r >= firstImageRow && r < firstImageRow + c.width) {
        want = Bit(flipped.data, flipped.RowBytes(), col, r - firstImageRow);
      } else {
        // Padding row: the source's padding bits at x = Wp - 1 - r (90) or x = r (270).
        const int x = angle == 90 ? wp - 1 - r : r;
        const int y = angle == 90 ? col : c.height - 1 - col;
        want = Bit(c.src, c.srcStride, x, y);
      }
      ASSERT_EQ(got, want) << c.width << "x" << c.height << " angle " << angle << " row " << r << " col " << col;
    }
    for (int b = hp / 8; b < dstStride; ++b) ASSERT_EQ(dst[r * dstStride + b], 0x5A);
  }
}

// Runs pamflip -r90 and -r270 over every case in one shell.
void CompareWithPamflip(const std::vector<Case>& cases) {
  TempDir tmp;
  for (std::size_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(gfxtest::WritePbm(tmp.File(std::to_string(i) + ".pbm"), cases[i].width, cases[i].height,
                                  cases[i].src.data(), cases[i].srcStride));
  ASSERT_TRUE(gfxtest::Run("cd " + tmp.path() +
                           " && for f in *.pbm; do /usr/bin/pamflip -r90 $f > ${f%.pbm}.r90 && "
                           "/usr/bin/pamflip -r270 $f > ${f%.pbm}.r270 || exit 1; done"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int angle : {90, 270}) {
      Pnm flipped;
      ASSERT_TRUE(gfxtest::ReadPnm(tmp.File(std::to_string(i) + (angle == 90 ? ".r90" : ".r270")), flipped));
      ASSERT_TRUE(flipped.bitmap);
      CheckRotation(cases[i], angle, flipped);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The w x h piece of a packed 1-bit image at (x0, y0), as an image of its own.
Pnm Piece(const Pnm& image, int x0, int y0, int w, int h) {
  Pnm piece;
  piece.width = w;
  piece.height = h;
  piece.bitmap = true;
  piece.data.assign(static_cast<std::size_t>(piece.RowBytes()) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (Bit(image.data, image.RowBytes(), x0 + x, y0 + y))
        piece.data[y * piece.RowBytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return piece;
}

// Every size up to 40 x 40 (all of them up to 17 on either side). One pamflip
// run per angle over all of them stacked in one image: a rotation moves each
// stacked piece whole, so each piece of the result is pamflip's answer for it.
TEST(RotateMonoBitmap90, SmallImagesEqualPamflip) {
  std::mt19937 rng(90270);
  std::vector<Case> cases;
  for (int w = 1; w <= 40; ++w)
    for (int h = 1; h <= 40; ++h)
      if (w <= 17 || h <= 17 || rng() % 4 == 0) cases.push_back(MakeCase(rng, w, h));

  const int width = 40;
  std::vector<int> top;  // each case's first row in the stack
  int height = 0;
  for (const Case& c : cases) {
    top.push_back(height);
    height += c.height;
  }
  const int stride = (width + 7) / 8;
  std::vector<uint8_t> stack(static_cast<std::size_t>(stride) * height, 0);
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (int y = 0; y < cases[i].height; ++y)
      for (int x = 0; x < cases[i].width; ++x)
        if (Bit(cases[i].src, cases[i].srcStride, x, y))
          stack[(top[i] + y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));

  TempDir tmp;
  ASSERT_TRUE(gfxtest::WritePbm(tmp.File("stack.pbm"), width, height, stack.data(), stride));
  ASSERT_TRUE(gfxtest::Run("cd " + tmp.path() +
                           " && /usr/bin/pamflip -r90 stack.pbm > stack.r90 && /usr/bin/pamflip -r270 stack.pbm > stack.r270"));
  Pnm r90, r270;
  ASSERT_TRUE(gfxtest::ReadPnm(tmp.File("stack.r90"), r90));
  ASSERT_TRUE(gfxtest::ReadPnm(tmp.File("stack.r270"), r270));
  ASSERT_TRUE(r90.bitmap && r270.bitmap);
  ASSERT_EQ(r90.width, height);
  ASSERT_EQ(r270.width, height);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Counter-clockwise, the stack's rows become columns from the left and its
    // left edge the bottom; clockwise, columns from the right and the top.
    CheckRotation(c, 90, Piece(r90, top[i], width - c.width, c.height, c.width));
    if (::testing::Test::HasFatalFailure()) return;
    CheckRotation(c, 270, Piece(r270, height - top[i] - c.height, 0, c.height, c.width));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(RotateMonoBitmap90, BandsEqualPamflip) {
  std::mt19937 rng(576);
  CompareWithPamflip({MakeCase(rng, 576, 2000), MakeCase(rng, 2000, 576), MakeCase(rng, 573, 1003)});
}

// The rotation pixel by pixel as the routine is defined: 90 sends (x, y) to
// column y of row Wp - 1 - x, 270 to column H - 1 - y of row x; the source is
// read in whole bytes, and columns of missing rows in the last block are 1.
std::vector<uint8_t> ReferenceRotation(const Case& c, int angle, int dstStride, uint8_t fill) {
  const int wp = (c.width + 7) / 8 * 8, hp = (c.height + 7) / 8 * 8;
  std::vector<uint8_t> dst(static_cast<std::size_t>(dstStride) * wp, fill);
  auto put = [&](int row, int col, int v) {
    uint8_t& b = dst[static_cast<std::size_t>(row) * dstStride + col / 8];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (col % 8));
    b = v ? (b | m) : (b & ~m);
  };
  for (int row = 0; row < wp; ++row) {
    for (int col = 0; col < hp; ++col) {
      const int y = angle == 90 ? col : c.height - 1 - col;
      const int x = angle == 90 ? wp - 1 - row : row;
      put(row, col, (y >= 0 && y < c.height) ? Bit(c.src, c.srcStride, x, y) : 1);
    }
  }
  return dst;
}

// Random sizes, strides and contents, wide and tall enough that every way
// through the routine (whole groups of blocks, the columns and blocks left
// over, a last partial block) is taken, against the definition.
TEST(RotateMonoBitmap90, RandomSizesEqualTheDefinition) {
  std::mt19937 rng(3111);
  for (int i = 0; i < 300; ++i) {
    const int w = 1 + static_cast<int>(rng() % (i < 100 ? 48 : 400));
    const int h = 1 + static_cast<int>(rng() % (i < 100 ? 48 : 300));
    const Case c = MakeCase(rng, w, h);
    const int dstStride = (h + 7) / 8 + static_cast<int>(rng() % 3);
    for (int angle : {90, 270}) {
      const int wp = (w + 7) / 8 * 8;
      std::vector<uint8_t> got(static_cast<std::size_t>(dstStride) * wp, 0xA5);
      RotateMonoBitmap90(got.data(), dstStride, c.src.data(), c.srcStride, w, h, angle);
      ASSERT_EQ(got, ReferenceRotation(c, angle, dstStride, 0xA5)) << w << "x" << h << " stride " << c.srcStride
                                                                     << "/" << dstStride << " angle " << angle;
    }
  }
}

TEST(RotateMonoBitmap90, OtherAnglesAndEmptySourcesWriteNothing) {
  std::vector<uint8_t> src(16, 0x00), dst(64, 0x77);
  for (int angle : {0, 180, -90, 360}) RotateMonoBitmap90(dst.data(), 2, src.data(), 2, 10, 8, angle);
  RotateMonoBitmap90(dst.data(), 2, src.data(), 2, 0, 8, 90);
  RotateMonoBitmap90(dst.data(), 2, src.data(), 2, 10, 0, 270);
  for (uint8_t b : dst) EXPECT_EQ(b, 0x77);
}

}  // namespace
