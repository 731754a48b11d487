// Mutated stamp files of every depth through the file reader and, when it
// accepts them, through the blit into 24- and 1-bit surfaces. Each file lies
// in a buffer of exactly its size, so the sanitizer pass sees any read past
// it. Fixed seeds and a fixed number of files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bmp_file.h"
#include "raster_engine.h"
#include "stamp_file.h"

namespace {

constexpr int kFilesPerSeed = 400;

std::vector<uint8_t> Mutate(std::vector<uint8_t> f, std::mt19937& rng) {
  // Header fields are where damage matters: aim half of the changes there.
  static const size_t kFields[] = {2, 10, 14, 18, 22, 26, 28, 30, 34, 46, 54, 58};
  static const uint32_t kValues[] = {0, 1, 2, 3, 4, 8, 16, 24, 32, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF,
                                     0x80000000u, 0xFFFFFFFFu, 54, 1078};
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n && !f.empty(); ++i) {
    switch (rng() % 5) {
      case 0: f[rng() % f.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: f[rng() % f.size()] = static_cast<uint8_t>(rng()); break;
      case 2: f.resize(rng() % (f.size() + 1)); break;
      default: {
        const size_t at = kFields[rng() % std::size(kFields)];
        uint32_t v = kValues[rng() % std::size(kValues)];
        if (rng() % 3 == 0) v = static_cast<uint32_t>(rng());
        for (int k = 0; k < 4 && at + k < f.size(); ++k) f[at + k] = static_cast<uint8_t>(v >> (8 * k));
        break;
      }
    }
  }
  return f;
}

TEST(StampFuzz, MutatedFilesReadAndBlitSafely) {
  struct Seed {
    int bpp;
    uint32_t compression;
    bool topDown;
  };
  const Seed seeds[] = {{1, 0, false}, {4, 0, true},  {8, 0, false}, {16, 0, false}, {16, 3, true},
                        {24, 0, false}, {32, 0, true}, {8, 1, false}, {4, 2, false}};
  std::vector<uint8_t> d24(37 * 3 * 23), d1(4 * 29);
  BitmapDesc dst24{37, 23, 24, 0, d24.data(), static_cast<ULONG>(d24.size()), 37 * 3, 0};
  BitmapDesc dst1{29, 29, 1, 0, d1.data(), static_cast<ULONG>(d1.size()), 4, 0};
  int accepted = 0, total = 0;
  for (size_t s = 0; s < std::size(seeds); ++s) {
    std::mt19937 rng(1700 + static_cast<unsigned>(s));
    const gfxtest::BmpImage img =
        gfxtest::RandomImage(rng, 1 + rng() % 40, 1 + rng() % 20, seeds[s].bpp, seeds[s].compression, seeds[s].topDown);
    const std::vector<uint8_t> base = gfxtest::EncodeBmp(img, rng, true);
    for (int i = 0; i < kFilesPerSeed; ++i, ++total) {
      const std::vector<uint8_t> bytes = i == 0 ? base : Mutate(base, rng);
      std::unique_ptr<BYTE[]> file(new BYTE[bytes.size() ? bytes.size() : 1]);
      std::memcpy(file.get(), bytes.data(), bytes.size());
      StampImage stamp;
      if (!ReadStampFile(file.get(), bytes.size(), static_cast<int>(rng() % 101), &stamp)) continue;
      ++accepted;
      const RECTL source = {0, 0, stamp.width, stamp.height};
      const RECTL whole24 = {0, 0, 37, 23}, whole1 = {-3, 2, 26, 31};
      EXPECT_GE(BlitRect(&dst24, &stamp.desc, &whole24, &source, stamp.palette, 0x00CC0020, nullptr), -1);
      EXPECT_GE(BlitRect(&dst1, &stamp.desc, &whole1, &source, stamp.palette, 0x00CC0020, nullptr), -1);
    }
  }
  // The unmutated seeds and a share of the mutants get through to the blit.
  EXPECT_GE(accepted, static_cast<int>(std::size(seeds)));
  EXPECT_LT(accepted, total);
}

}  // namespace
