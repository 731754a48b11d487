// BMP files for the raster tests, written and read independently of the engine:
// a generator of files (with its own RLE encoder) from known pixels, and the
// header path that turns a file into an engine source descriptor, checking
// that everything it points at lies within the file.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bitmap_desc.h"

namespace gfxtest {

// Pixels in top-down order: palette indexes for 1/4/8 bits and RLE, else the
// stored pixel value (16-bit word, 0xRRGGBB for 24 bits, 0xXXRRGGBB for 32).
struct BmpImage {
  int width = 0, height = 0;
  int bitsPerPixel = 8;
  uint32_t compression = 0;  // 0, 1 RLE8, 2 RLE4, 3 bit fields (16 bits)
  bool topDown = false;
  bool rgb565 = false;       // 16 bits with bit fields: green mask 0x07E0
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> palette;  // BMP colour-table entries 0x00RRGGBB
  uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Random image; RLE images get runs, absolute runs and stretches of index 0.
BmpImage RandomImage(std::mt19937& rng, int width, int height, int bitsPerPixel, uint32_t compression, bool topDown);

// The RGB colour that a BMP reader gives pixel (x, y), from the engine's conversion table.
void ExpectedRgb(const BmpImage& img, int x, int y, uint8_t rgb[3]);

// useDeltas: the RLE encoder may skip stretches of index 0 with delta codes.
std::vector<uint8_t> EncodeBmp(const BmpImage& img, std::mt19937& rng, bool useDeltas);

// The header path of a stamp file: false when the file draws nothing.
bool ParseBmp(const std::vector<uint8_t>& file, BitmapDesc& desc, std::array<ULONG, 256>& palette);

}  // namespace gfxtest
