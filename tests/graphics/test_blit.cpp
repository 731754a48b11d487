// BlitRect against a per-pixel reference written from the engine's rules:
// destination pixel (x, y) takes the source pixel under its centre, converted
// to the destination's format and combined bit by bit with the ROP3 (pattern
// bits 0). Sources of every format come from generated BMP files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bmp_file.h"
#include "raster_engine.h"

namespace {

using gfxtest::BmpImage;

struct Dest {
  int bpp, width, height, stride;
  std::vector<uint8_t> bits;
  BitmapDesc Desc() {
    BitmapDesc d{};
    d.width = width, d.height = height, d.bitsPerPixel = static_cast<USHORT>(bpp), d.bits = bits.data();
    d.stride = stride, d.size = static_cast<ULONG>(bits.size());
    return d;
  }
};

Dest RandomDest(std::mt19937& rng, int bpp, int w, int h) {
  Dest d{bpp, w, h, (w * bpp + 7) / 8 + static_cast<int>(rng() % 5), {}};
  d.bits.resize(static_cast<std::size_t>(d.stride) * h);
  for (auto& b : d.bits) b = static_cast<uint8_t>(rng());
  return d;
}

uint8_t Rop(UINT code, uint8_t s, uint8_t d) {
  uint8_t r = 0;
  for (int b = 0; b < 8; ++b) r |= static_cast<uint8_t>(((code >> (2 * ((s >> b) & 1) + ((d >> b) & 1))) & 1) << b);
  return r;
}

bool RopUsesSourceByTable(UINT code) {
  for (UINT i = 0; i < 8; ++i)
    if (((code >> i) & 1) != ((code >> (i ^ 2)) & 1)) return true;
  return false;
}

int64_t Map(int64_t d, int64_t dExtent, int64_t sExtent) {
  return dExtent == sExtent ? d : ((2 * d + 1) * sExtent) / (2 * dExtent);
}

// Returns the number of rows that received at least one pixel.
LONG ReferenceBlit(Dest& dst, const BmpImage& src, const RECTL& dr, const RECTL& sr, UINT rop3, const RECTL* clip,
                   bool multiply) {
  const bool useSource = RopUsesSourceByTable(rop3);
  const int64_t dw = int64_t{dr.right} - dr.left, dh = int64_t{dr.bottom} - dr.top;
  const int64_t sw = int64_t{sr.right} - sr.left, sh = int64_t{sr.bottom} - sr.top;
  LONG rows = 0;
  for (int y = 0; y < dst.height; ++y) {
    bool any = false;
    for (int x = 0; x < dst.width; ++x) {
      if (x < dr.left || x >= dr.right || y < dr.top || y >= dr.bottom) continue;
      if (clip && (x < clip->left || x >= clip->right || y < clip->top || y >= clip->bottom)) continue;
      uint8_t rgb[3] = {0, 0, 0};
      if (useSource) {
        const int64_t sx = sr.left + Map(x - dr.left, dw, sw), sy = sr.top + Map(y - dr.top, dh, sh);
        if (sx < 0 || sx >= src.width || sy < 0 || sy >= src.height) continue;
        gfxtest::ExpectedRgb(src, static_cast<int>(sx), static_cast<int>(sy), rgb);
      }
      any = true;
      uint8_t* row = dst.bits.data() + static_cast<std::size_t>(y) * dst.stride;
      auto combine = [&](uint8_t s, uint8_t& d) { d = multiply ? static_cast<uint8_t>((s * d + 127) / 255) : Rop(rop3, s, d); };
      if (dst.bpp == 24) {
        for (int c = 0; c < 3; ++c) combine(rgb[c], row[3 * x + c]);
      } else if (dst.bpp == 8) {
        combine(static_cast<uint8_t>((5 * rgb[0] + 9 * rgb[1] + 2 * rgb[2]) >> 4), row[x]);
      } else {
        const uint8_t s = (rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255) ? 0xFF : 0x00;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
        row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~mask) | (Rop(rop3, s, row[x / 8]) & mask));
      }
    }
    rows += any;
  }
  return rows;
}

struct Source {
  BmpImage image;
  std::vector<uint8_t> file;
  BitmapDesc desc{};
  std::array<ULONG, 256> palette{};
};

Source MakeSource(std::mt19937& rng, int w, int h, int bpp, uint32_t compression, bool topDown) {
  Source s;
  s.image = gfxtest::RandomImage(rng, w, h, bpp, compression, topDown);
  s.file = gfxtest::EncodeBmp(s.image, rng, true);
  EXPECT_TRUE(gfxtest::ParseBmp(s.file, s.desc, s.palette));
  return s;
}

struct Format {
  int bpp;
  uint32_t compression;
};
constexpr Format kFormats[] = {{1, 0}, {4, 0}, {8, 0}, {16, 0}, {16, 3}, {24, 0}, {32, 0}, {4, 2}, {8, 1}};
constexpr UINT kRops[] = {0xCC, 0x22, 0x88, 0x66, 0xEE, 0x33, 0x00, 0xFF, 0x55, 0xF0, 0x5A, 0xAA, 0xB8, 0x1D};

RECTL RandomRect(std::mt19937& rng, int extentW, int extentH, int w, int h) {
  const LONG l = static_cast<LONG>(rng() % (extentW + 12)) - 8, t = static_cast<LONG>(rng() % (extentH + 12)) - 8;
  return RECTL{l, t, l + w, t + h};
}

TEST(BlitRect, RandomCasesMatchReference) {
  std::mt19937 rng(1087);
  for (int iter = 0; iter < 4000; ++iter) {
    const Format f = kFormats[rng() % std::size(kFormats)];
    // RLE is bottom-up only in a BMP file.
    const bool topDown = f.compression != 1 && f.compression != 2 && rng() % 2;
    Source src = MakeSource(rng, 1 + rng() % 30, 1 + rng() % 20, f.bpp, f.compression, topDown);
    const int dbpp = std::array{1, 8, 24}[rng() % 3];
    Dest dst = RandomDest(rng, dbpp, 1 + rng() % 40, 1 + rng() % 25);
    Dest want = dst;

    const int dw = 1 + rng() % 45, dh = 1 + rng() % 30;
    const bool sameSize = rng() % 2;
    const int sw = sameSize ? dw : 1 + rng() % 40, sh = sameSize ? dh : 1 + rng() % 30;
    const RECTL dr = RandomRect(rng, dst.width, dst.height, dw, dh);
    const RECTL sr = RandomRect(rng, src.image.width, src.image.height, sw, sh);
    RECTL clip = RandomRect(rng, dst.width, dst.height, 1 + rng() % 40, 1 + rng() % 30);
    const RECTL* clipPtr = rng() % 2 ? &clip : nullptr;
    const UINT rop3 = rng() % 4 ? kRops[rng() % std::size(kRops)] : rng() % 256;
    const bool multiply = rop3 == 0x88 && dbpp != 1 && rng() % 2;
    if (multiply) src.desc.flags |= BD_MULTIPLY;

    const BitmapDesc dd = dst.Desc();
    const LONG got = BlitRect(&dd, &src.desc, &dr, &sr, src.palette.data(), (rop3 << 16) | 0x0020, clipPtr);
    const LONG rows = ReferenceBlit(want, src.image, dr, sr, rop3, clipPtr, multiply);
    ASSERT_EQ(got, rows) << "iteration " << iter;
    ASSERT_EQ(dst.bits, want.bits) << "iteration " << iter << " src " << f.bpp << "/" << f.compression << " dst "
                                   << dbpp << " rop " << rop3;
  }
}

// A one-colour source through a 1:1 copy: the converted colour of each mode.
std::vector<uint8_t> BlitOnePixel(int dstBpp, int srcBpp, const std::vector<uint8_t>& pixel, USHORT flags,
                                  const ULONG* palette, UINT rop3 = 0xCC, uint8_t fill = 0x00) {
  std::vector<uint8_t> srcBits(pixel);
  srcBits.resize(4, 0);
  BitmapDesc s{1, 1, static_cast<USHORT>(srcBpp), 0, srcBits.data(), 4, 4, flags};
  std::vector<uint8_t> out(4, fill);
  BitmapDesc d{1, 1, static_cast<USHORT>(dstBpp), 0, out.data(), 4, 4, 0};
  const RECTL r{0, 0, 1, 1};
  EXPECT_EQ(BlitRect(&d, &s, &r, &r, palette, rop3 << 16, nullptr), 1);
  return out;
}

TEST(BlitRect, ColourConversions) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(BlitOnePixel(24, 16, {0x00, 0xF8}, BD_RGB565, nullptr), (V{248, 0, 0, 0}));
  EXPECT_EQ(BlitOnePixel(24, 16, {0x00, 0x7C}, 0, nullptr), (V{248, 0, 0, 0}));
  EXPECT_EQ(BlitOnePixel(8, 24, {0, 255, 0}, 0, nullptr)[0], 143);  // bytes are blue, green, red
  EXPECT_EQ(BlitOnePixel(8, 24, {0, 0, 255}, 0, nullptr)[0], 79);
  EXPECT_EQ(BlitOnePixel(8, 24, {255, 0, 0}, 0, nullptr)[0], 31);
  EXPECT_EQ(BlitOnePixel(1, 24, {255, 255, 255}, 0, nullptr)[0] & 0x80, 0x80);
  EXPECT_EQ(BlitOnePixel(1, 24, {255, 255, 254}, 0, nullptr, 0xCC, 0xFF)[0] & 0x80, 0);
  EXPECT_EQ(BlitOnePixel(24, 32, {1, 2, 3, 4}, 0, nullptr), (V{3, 2, 1, 0}));
  EXPECT_EQ(BlitOnePixel(24, 2, {0xFF}, 0, nullptr, 0xCC, 0x77), (V{0, 0, 0, 0x77}));  // unknown depth: black
  const ULONG pal[16] = {0x000000, 0x123456};
  EXPECT_EQ(BlitOnePixel(24, 4, {0x1F}, 0, pal), (V{0x12, 0x34, 0x56, 0}));
}

TEST(BlitRect, BarcodeImageWithAndNotSource) {
  const ULONG pal[2] = {0x000000, 0xFFFFFF};
  for (int bpp : {1, 8, 24}) {
    for (uint8_t image : {0xFF, 0x00}) {
      std::vector<uint8_t> srcBits(2 * 4, image);
      BitmapDesc s{16, 4, 1, 0, srcBits.data(), 8, 2, 0};
      Dest dst{bpp, 20, 6, (20 * bpp + 7) / 8, {}};
      dst.bits.assign(static_cast<std::size_t>(dst.stride) * 6, 0xFF);
      const BitmapDesc d = dst.Desc();
      const RECTL dr{2, 1, 18, 5}, sr{0, 0, 16, 4};
      ASSERT_EQ(BlitRect(&d, &s, &dr, &sr, pal, 0x00220326, nullptr), 4);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 20; ++x) {
          const bool inside = x >= 2 && x < 18 && y >= 1 && y < 5 && image == 0xFF;
          const uint8_t* row = dst.bits.data() + y * dst.stride;
          const bool white = bpp == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x * bpp / 8] == 0xFF;
          ASSERT_EQ(white, !inside) << bpp << " " << x << "," << y;
        }
    }
  }
}

TEST(BlitRect, MonoCopyKeepsNeighbouringBits) {
  const ULONG pal[2] = {0x000000, 0xFFFFFF};
  uint8_t srcBits[4] = {0x00};  // three black pixels
  BitmapDesc s{3, 1, 1, 0, srcBits, 4, 4, 0};
  uint8_t row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  BitmapDesc d{32, 1, 1, 0, row, 4, 4, 0};
  const RECTL dr{5, 0, 8, 1}, sr{0, 0, 3, 1};
  EXPECT_EQ(BlitRect(&d, &s, &dr, &sr, pal, 0x00CC0020, nullptr), 1);
  EXPECT_EQ(row[0], 0xF8);
  EXPECT_EQ(row[1], 0xFF);
}

TEST(BlitRect, StretchRepeatsAndReduces) {
  // 2 x 2 -> 4 x 4 in gray: each source pixel becomes a 2 x 2 block.
  uint8_t src24[2 * 8] = {10, 10, 10, 20, 20, 20, 0, 0, 30, 30, 30, 40, 40, 40, 0, 0};
  BitmapDesc s{2, 2, 24, 0, src24, 16, 8, 0};
  uint8_t out[16] = {};
  BitmapDesc d{4, 4, 8, 0, out, 16, 4, 0};
  const RECTL dr{0, 0, 4, 4}, sr{0, 0, 2, 2};
  ASSERT_EQ(BlitRect(&d, &s, &dr, &sr, nullptr, 0x00CC0020, nullptr), 4);
  const uint8_t want[16] = {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40};
  EXPECT_EQ(0, std::memcmp(out, want, 16));

  // A 4-pixel row reduced to 2 takes columns 1 and 3.
  uint8_t row8[4] = {1, 2, 3, 4};
  ULONG gray[256];
  for (int i = 0; i < 256; ++i) gray[i] = 0x010101u * i;
  BitmapDesc s8{4, 1, 8, 0, row8, 4, 4, 0};
  uint8_t out2[4] = {};
  BitmapDesc d2{2, 1, 8, 0, out2, 4, 4, 0};
  const RECTL dr2{0, 0, 2, 1}, sr2{0, 0, 4, 1};
  ASSERT_EQ(BlitRect(&d2, &s8, &dr2, &sr2, gray, 0x00CC0020, nullptr), 1);
  EXPECT_EQ(out2[0], 2);
  EXPECT_EQ(out2[1], 4);
}

const ULONG kZeroPalette[256] = {};

TEST(BlitRect, RefusalsDrawNothing) {
  std::vector<uint8_t> srcBits(64, 0x11), dstBits(64, 0x5A);
  BitmapDesc s{4, 4, 8, 0, srcBits.data(), 64, 4, 0};
  const RECTL r{0, 0, 4, 4};
  auto blit = [&](BitmapDesc d, BitmapDesc src, RECTL dr, RECTL sr, const ULONG* p = kZeroPalette) {
    return BlitRect(&d, &src, &dr, &sr, p, 0x00CC0020, nullptr);
  };
  const BitmapDesc d24{4, 4, 24, 0, dstBits.data(), 64, 12, 0};
  for (USHORT bpp : {16, 32, 4, 0}) {
    BitmapDesc d = d24;
    d.bitsPerPixel = bpp;
    EXPECT_EQ(blit(d, s, r, r), -1) << bpp;
  }
  BitmapDesc wide = s;
  wide.width = 40000;
  EXPECT_EQ(blit(d24, wide, r, r), -1);
  EXPECT_EQ(blit(d24, s, RECTL{0, 0, 65536, 4}, r), -1);  // once wrapped to 0 and divided by it
  EXPECT_EQ(blit(d24, s, r, RECTL{0, 0, 40000, 4}), -1);
  EXPECT_EQ(blit(d24, s, r, r, nullptr), -1);  // indexed source without palette
  BitmapDesc shortRows = s;
  shortRows.stride = 3;
  EXPECT_EQ(blit(d24, shortRows, r, r), -1);
  EXPECT_EQ(blit(d24, s, RECTL{4, 4, 8, 8}, r), 0);   // outside the destination
  EXPECT_EQ(blit(d24, s, RECTL{2, 0, 0, 4}, r), 0);   // negative width
  for (uint8_t b : dstBits) ASSERT_EQ(b, 0x5A);

  // A 24-bit row wider than 21845 pixels is drawn whole.
  const LONG w = 30000;
  std::vector<uint8_t> big(static_cast<std::size_t>(w) * 3, 0x00), src24(static_cast<std::size_t>(w) * 3, 0xFF);
  BitmapDesc bd{w, 1, 24, 0, big.data(), static_cast<ULONG>(big.size()), w * 3, 0};
  BitmapDesc bs{w, 1, 24, 0, src24.data(), static_cast<ULONG>(src24.size()), w * 3, 0};
  EXPECT_EQ(blit(bd, bs, RECTL{0, 0, w, 1}, RECTL{0, 0, w, 1}), 1);
  EXPECT_EQ(big, src24);
}

}  // namespace
