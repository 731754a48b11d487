#include "bmp_file.h"

#include <algorithm>
#include <cstring>

namespace gfxtest {

namespace {

void Put16(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const std::vector<uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

int IndexBits(const BmpImage& img) {
  if (img.compression == 1) return 8;
  if (img.compression == 2) return 4;
  return img.bitsPerPixel <= 8 ? img.bitsPerPixel : 0;
}

// Rows of one image row in RLE: runs, absolute runs and deltas, from the pixels.
void EncodeRleRow(std::vector<uint8_t>& out, const std::vector<uint32_t>& row, bool rle4, std::mt19937& rng,
                  bool useDeltas) {
  const int w = static_cast<int>(row.size());
  int x = 0;
  while (x < w) {
    if (useDeltas && row[x] == 0 && rng() % 2) {
      int z = 0;
      while (x + z < w && row[x + z] == 0 && z < 255) ++z;
      out.insert(out.end(), {0, 2, static_cast<uint8_t>(z), 0});
      x += z;
      continue;
    }
    // An encoded run repeats one value (RLE8) or one pair of nibbles (RLE4).
    int r = 1;
    while (x + r < w && r < 255 && row[x + r] == row[x + (rle4 ? (r & 1) : 0)]) ++r;
    if (r >= 3 || w - x < 3 || rng() % 4 == 0) {
      const int n = std::min(r, 1 + static_cast<int>(rng() % 255));
      const uint8_t c = rle4 ? static_cast<uint8_t>((row[x] << 4) | (n > 1 ? row[x + 1] : 0)) : static_cast<uint8_t>(row[x]);
      out.insert(out.end(), {static_cast<uint8_t>(n), c});
      x += n;
      continue;
    }
    const int a = std::min(w - x, 3 + static_cast<int>(rng() % 30));
    out.insert(out.end(), {0, static_cast<uint8_t>(a)});
    std::size_t bytes = 0;
    if (rle4) {
      for (int i = 0; i < a; i += 2, ++bytes)
        out.push_back(static_cast<uint8_t>((row[x + i] << 4) | (i + 1 < a ? row[x + i + 1] : 0)));
    } else {
      for (int i = 0; i < a; ++i, ++bytes) out.push_back(static_cast<uint8_t>(row[x + i]));
    }
    if (bytes & 1) out.push_back(0);
    x += a;
  }
}

}  // namespace

BmpImage RandomImage(std::mt19937& rng, int width, int height, int bitsPerPixel, uint32_t compression, bool topDown) {
  BmpImage img;
  img.width = width;
  img.height = height;
  img.bitsPerPixel = compression == 1 ? 8 : compression == 2 ? 4 : bitsPerPixel;
  img.compression = compression;
  img.topDown = topDown;
  img.rgb565 = compression == 3 && rng() % 2;
  const int ib = IndexBits(img);
  if (ib) {
    img.palette.resize(std::size_t{1} << ib);
    for (auto& e : img.palette) e = rng() & 0xFFFFFF;
    if (rng() % 3 == 0) img.palette[img.palette.size() - 1] = 0xFFFFFF;  // some pure white for mono
  }
  img.pixels.resize(static_cast<std::size_t>(width) * height);
  const bool rle = compression == 1 || compression == 2;
  uint32_t current = 0;
  for (auto& p : img.pixels) {
    if (ib) {
      // RLE images get long runs, runs of index 0 and noise.
      if (!rle || rng() % 8 == 0) current = rng() % (1u << ib);
      p = current;
    } else if (bitsPerPixel == 16) {
      p = rng() & (img.rgb565 ? 0xFFFF : 0x7FFF);
    } else {
      p = rng() & (bitsPerPixel == 32 ? 0xFFFFFFFF : 0xFFFFFF);
      if (rng() % 5 == 0) p |= 0xFFFFFF;
    }
  }
  return img;
}

void ExpectedRgb(const BmpImage& img, int x, int y, uint8_t rgb[3]) {
  const uint32_t v = img.At(x, y);
  uint32_t c;
  if (IndexBits(img)) {
    c = img.palette[v];
  } else if (img.bitsPerPixel == 16) {
    const uint32_t b = (v & 0x1F) << 3;
    const uint32_t g = img.rgb565 ? (v >> 3) & 0xFC : (v >> 2) & 0xF8;
    const uint32_t r = img.rgb565 ? (v >> 8) & 0xF8 : (v >> 7) & 0xF8;
    c = (r << 16) | (g << 8) | b;
  } else {
    c = v & 0xFFFFFF;
  }
  rgb[0] = static_cast<uint8_t>(c >> 16);
  rgb[1] = static_cast<uint8_t>(c >> 8);
  rgb[2] = static_cast<uint8_t>(c);
}

std::vector<uint8_t> EncodeBmp(const BmpImage& img, std::mt19937& rng, bool useDeltas) {
  const int ib = IndexBits(img);
  const bool rle = img.compression == 1 || img.compression == 2;
  // Bit-field masks go in a 108-byte version-4 header, where they sit at the
  // same file offsets (54, 58, 62) as after a 40-byte header.
  const bool v4 = img.compression == 3;
  const std::size_t tableBytes = ib ? 4 * img.palette.size() : 0;
  const std::size_t offBits = (v4 ? 14 + 108 : 54) + tableBytes;
  const std::size_t stride = ((static_cast<std::size_t>(img.bitsPerPixel) * img.width + 31) / 32) * 4;

  std::vector<uint8_t> pixels;
  for (int i = 0; i < img.height; ++i) {
    const int y = img.topDown ? i : img.height - 1 - i;  // file order
    std::vector<uint32_t> row(img.pixels.begin() + static_cast<std::ptrdiff_t>(y) * img.width,
                              img.pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * img.width);
    if (rle) {
      EncodeRleRow(pixels, row, img.compression == 2, rng, useDeltas);
      pixels.insert(pixels.end(), {0, static_cast<uint8_t>(i + 1 == img.height ? 1 : 0)});
      continue;
    }
    std::vector<uint8_t> bytes(stride, 0);
    for (int x = 0; x < img.width; ++x) {
      const uint32_t v = row[x];
      switch (img.bitsPerPixel) {
        case 1: bytes[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8)); break;
        case 4: bytes[x / 2] |= static_cast<uint8_t>(x & 1 ? v : v << 4); break;
        case 8: bytes[x] = static_cast<uint8_t>(v); break;
        case 16: Put16(bytes, 2 * x, v); break;
        case 24: bytes[3 * x] = v & 0xFF, bytes[3 * x + 1] = (v >> 8) & 0xFF, bytes[3 * x + 2] = (v >> 16) & 0xFF; break;
        case 32: Put32(bytes, 4 * x, v); break;
      }
    }
    pixels.insert(pixels.end(), bytes.begin(), bytes.end());
  }

  std::vector<uint8_t> file(offBits, 0);
  file[0] = 'B', file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(offBits + pixels.size()));
  Put32(file, 10, static_cast<uint32_t>(offBits));
  Put32(file, 14, v4 ? 108 : 40);
  Put32(file, 18, static_cast<uint32_t>(img.width));
  Put32(file, 22, static_cast<uint32_t>(img.topDown ? -img.height : img.height));
  Put16(file, 26, 1);
  Put16(file, 28, static_cast<uint32_t>(img.bitsPerPixel));
  Put32(file, 30, img.compression);
  Put32(file, 34, static_cast<uint32_t>(pixels.size()));
  Put32(file, 38, 2835);
  Put32(file, 42, 2835);
  if (ib) {
    Put32(file, 46, static_cast<uint32_t>(img.palette.size()));
    for (std::size_t i = 0; i < img.palette.size(); ++i) Put32(file, 54 + 4 * i, img.palette[i]);
  } else if (img.compression == 3) {
    Put32(file, 54, img.rgb565 ? 0xF800 : 0x7C00);
    Put32(file, 58, img.rgb565 ? 0x07E0 : 0x03E0);
    Put32(file, 62, 0x001F);
  }
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

bool ParseBmp(const std::vector<uint8_t>& file, BitmapDesc& desc, std::array<ULONG, 256>& palette) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const uint64_t offBits = Get32(file, 10);
  const int32_t width = static_cast<int32_t>(Get32(file, 18));
  const int32_t heightField = static_cast<int32_t>(Get32(file, 22));
  const uint32_t bits = Get16(file, 28), compression = Get32(file, 30), sizeImage = Get32(file, 34);
  if (width <= 0 || heightField == 0) return false;
  const int64_t height = heightField < 0 ? -int64_t{heightField} : heightField;
  const uint64_t stride = ((uint64_t{bits} * static_cast<uint64_t>(width) + 31) / 32) * 4;
  const bool rle = compression == 1 || compression == 2;
  const uint64_t dataBytes = rle ? sizeImage : stride * static_cast<uint64_t>(height);
  if (offBits > file.size() || dataBytes > file.size() - offBits) return false;
  if (stride > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;

  // Colour table: what lies between the header and the pixel data, at most 256 entries.
  palette.fill(0);
  const uint64_t tableEnd = std::min<uint64_t>(offBits, file.size());
  for (std::size_t i = 0; i < 256 && 54 + 4 * i + 4 <= tableEnd; ++i) palette[i] = Get32(file, 54 + 4 * i);

  desc = BitmapDesc{};
  desc.width = width;
  desc.height = static_cast<LONG>(height);
  desc.bitsPerPixel = static_cast<USHORT>(bits);
  desc.compression = compression;
  desc.bits = const_cast<BYTE*>(file.data() + offBits);
  desc.size = sizeImage;
  desc.stride = static_cast<LONG>(stride);
  if (bits == 16 && compression == 3) {
    if (file.size() < 60) return false;  // the masks lie past the end
    if (Get16(file, 58) != 0x03E0) desc.flags |= BD_RGB565;
  }
  if (heightField > 0) desc.flags |= BD_BOTTOMUP;
  return true;
}

}  // namespace gfxtest
