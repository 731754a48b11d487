// BI_RLE8 / BI_RLE4 expansion: the format's rules, its bounds, and a fixed-seed
// mutation fuzz of the decoder and of the BMP header path into BlitRect.
// Input and output sit against inaccessible pages, so a stray access faults in
// every build, not only under the sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bmp_file.h"
#include "guard_page.h"
#include "raster_engine.h"

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& input, ULONG compression, LONG stride, LONG height) {
  gfxtest::GuardPage in, out;
  const std::size_t n = static_cast<std::size_t>(stride) * height;
  BYTE* o = out.Zeroed(n);
  BitmapDesc d{stride * (compression == BD_COMPRESSION_RLE4 ? 2 : 1), height, 8, compression, nullptr,
               static_cast<ULONG>(input.size()), stride, 0};
  EXPECT_TRUE(DecodeRleRows(in.Place(input), o, &d));
  return std::vector<uint8_t>(o, o + n);
}

using V = std::vector<uint8_t>;

TEST(DecodeRleRows, FormatRules) {
  struct C {
    const char* what;
    ULONG compression;
    LONG stride, height;
    V input, want;
  } cases[] = {
      {"runs and end of line", BD_COMPRESSION_RLE8, 3, 2, {3, 0x41, 0, 0, 2, 0x42, 0, 1}, {0x41, 0x41, 0x41, 0x42, 0x42, 0}},
      {"nibble run", BD_COMPRESSION_RLE4, 3, 1, {5, 0x12}, {0x12, 0x12, 0x10}},
      {"absolute run padded to even", BD_COMPRESSION_RLE4, 4, 1, {0, 5, 0x12, 0x34, 0x50, 0, 2, 0x77}, {0x12, 0x34, 0x57, 0x70}},
      {"odd absolute run in RLE8", BD_COMPRESSION_RLE8, 5, 1, {0, 3, 7, 8, 9, 0, 1, 6}, {7, 8, 9, 6, 0}},
      {"delta", BD_COMPRESSION_RLE8, 8, 2, {2, 0x11, 0, 2, 3, 1, 1, 0x22, 0, 1}, {0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0}},
      {"end of bitmap stops", BD_COMPRESSION_RLE8, 2, 1, {1, 5, 0, 1, 1, 6}, {5, 0}},
      {"run wider than the row", BD_COMPRESSION_RLE8, 4, 2, {255, 0xAA, 0, 0, 1, 0xBB}, {0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0, 0, 0}},
      {"rows past the buffer", BD_COMPRESSION_RLE8, 2, 1, {0, 0, 2, 9, 0, 2, 0, 200, 2, 9}, {0, 0}},
      {"delta past the row", BD_COMPRESSION_RLE4, 2, 1, {0, 2, 255, 0, 4, 0x99}, {0, 0}},
      {"truncated absolute run", BD_COMPRESSION_RLE8, 4, 1, {0, 200, 1, 2}, {1, 2, 0, 0}},
      {"truncated delta", BD_COMPRESSION_RLE8, 2, 1, {1, 3, 0, 2, 1}, {3, 0}},
      {"odd trailing byte", BD_COMPRESSION_RLE8, 2, 1, {1, 3, 4}, {3, 0}},
  };
  for (const C& c : cases) EXPECT_EQ(Decode(c.input, c.compression, c.stride, c.height), c.want) << c.what;
}

TEST(DecodeRleRows, NibblesAreMergedIntoTheZeroFilledRow) {
  // A delta to an odd column: the next pixel lands in a low nibble.
  EXPECT_EQ(Decode({1, 0x30, 0, 2, 2, 0, 1, 0x50}, BD_COMPRESSION_RLE4, 2, 1), (V{0x30, 0x05}));
  EXPECT_EQ(Decode({1, 0x30, 1, 0x40}, BD_COMPRESSION_RLE4, 1, 1), (V{0x34}));
}

void Mutate(std::mt19937& rng, std::vector<uint8_t>& b, std::size_t protect = 0) {
  const int edits = 1 + rng() % 6;
  for (int e = 0; e < edits && b.size() > protect; ++e) {
    const std::size_t at = protect + rng() % (b.size() - protect);
    switch (rng() % 5) {
      case 0: b[at] = static_cast<uint8_t>(rng()); break;
      case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 2: b[at] = std::array<uint8_t, 5>{0, 1, 2, 0xFF, 3}[rng() % 5]; break;
      case 3: b.resize(at); break;
      default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
    }
  }
}

TEST(DecodeRleRows, MutationFuzz) {
  std::mt19937 rng(0xF022);
  gfxtest::GuardPage in, out;
  for (int iter = 0; iter < 20000; ++iter) {
    const bool rle4 = rng() % 2;
    std::vector<uint8_t> data;
    if (rng() % 4) {
      const gfxtest::BmpImage img = gfxtest::RandomImage(rng, 1 + rng() % 60, 1 + rng() % 20, 8, rle4 ? 2 : 1, false);
      const std::vector<uint8_t> file = gfxtest::EncodeBmp(img, rng, true);
      const std::size_t off = file[10] | (file[11] << 8);
      data.assign(file.begin() + static_cast<std::ptrdiff_t>(off), file.end());
      Mutate(rng, data);
    } else {
      data.resize(rng() % 64);
      for (auto& v : data) v = static_cast<uint8_t>(rng() % 4 ? rng() % 4 : rng());
    }
    if (data.size() > in.capacity()) data.resize(in.capacity());
    const LONG stride = 1 + rng() % 40, height = 1 + rng() % 24;
    BitmapDesc d{stride, height, 8, rle4 ? BD_COMPRESSION_RLE4 : BD_COMPRESSION_RLE8, nullptr,
                 static_cast<ULONG>(data.size()), stride, 0};
    ASSERT_TRUE(DecodeRleRows(in.Place(data), out.Zeroed(static_cast<std::size_t>(stride) * height), &d));
  }
}

// Generated files with their header fields and bytes mutated, read by the
// header path and drawn stretched into small destinations of each depth.
TEST(BmpHeaderPath, MutationFuzz) {
  std::mt19937 rng(0xB3);
  constexpr int kFormats[][2] = {{1, 0}, {4, 0}, {8, 0}, {16, 0}, {16, 3}, {24, 0}, {32, 0}, {4, 2}, {8, 1}};
  constexpr uint32_t kInteresting[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 24, 31, 32, 54, 0x7FFF, 0x8000, 0xFFFF,
                                       0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF8001};
  constexpr std::size_t kFields[][2] = {{10, 4}, {18, 4}, {22, 4}, {28, 2}, {30, 4}, {34, 4}, {58, 2}};
  std::vector<uint8_t> out(64 * 64 * 3);
  for (int iter = 0; iter < 6000; ++iter) {
    const auto& f = kFormats[rng() % std::size(kFormats)];
    const bool rle = f[1] == 1 || f[1] == 2;
    const gfxtest::BmpImage img =
        gfxtest::RandomImage(rng, 1 + rng() % 40, 1 + rng() % 30, f[0], static_cast<uint32_t>(f[1]), !rle && rng() % 2);
    std::vector<uint8_t> file = gfxtest::EncodeBmp(img, rng, true);
    const int fieldEdits = rng() % 3;
    for (int e = 0; e < fieldEdits; ++e) {
      const auto& field = kFields[rng() % std::size(kFields)];
      uint32_t v = kInteresting[rng() % std::size(kInteresting)];
      if (rng() % 3 == 0) v = static_cast<uint32_t>(rng());
      for (std::size_t i = 0; i < field[1]; ++i) file[field[0] + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    if (rng() % 2) Mutate(rng, file, 54);
    if (rng() % 8 == 0) file.resize(rng() % file.size());

    BitmapDesc src{};
    std::array<ULONG, 256> palette{};
    if (!gfxtest::ParseBmp(file, src, palette)) continue;
    const int bpp = std::array{1, 8, 24}[rng() % 3];
    const LONG w = 1 + rng() % 64, h = 1 + rng() % 64;
    BitmapDesc dst{w, h, static_cast<USHORT>(bpp), 0, out.data(), static_cast<ULONG>(out.size()), (w * bpp + 7) / 8, 0};
    const RECTL dr{static_cast<LONG>(rng() % 20) - 10, static_cast<LONG>(rng() % 20) - 10, w, h};
    const RECTL sr{0, 0, src.width, src.height};
    const LONG rows = BlitRect(&dst, &src, &dr, &sr, palette.data(), rng() % 2 ? 0x00CC0020 : 0x00220326, nullptr);
    ASSERT_LE(rows, h);
  }
}

}  // namespace
