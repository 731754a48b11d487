// The stamp file: a BMP whose header is checked against the bytes read
// before anything points into it.
#include "stamp_file.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kHeaderEnd = 54;     // file header and 40-byte information header
constexpr size_t kGreenMaskAt = 58;   // low half of the green mask of BI_BITFIELDS
constexpr uint16_t kGreenMask555 = 0x03E0;
constexpr size_t kMaxPath = 1024;     // characters of a stored path

uint16_t U16(const BYTE* p, size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }
uint32_t U32(const BYTE* p, size_t at) {
  return p[at] | (uint32_t{p[at + 1]} << 8) | (uint32_t{p[at + 2]} << 16) | (uint32_t{p[at + 3]} << 24);
}

// A byte moved toward white: the density keeps that share of its distance.
BYTE Lighten(BYTE b, int density) {
  if (b == 0xFF) return b;
  return static_cast<BYTE>((100 - density) / 100.0 * (255 - b) + b);
}

bool KnownDepth(uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

BOOL ReadStampFile(BYTE* file, size_t size, int density, StampImage* out) {
  if (!file || !out || size < kHeaderEnd || file[0] != 'B' || file[1] != 'M') return FALSE;
  if (density < 0) density = 0;
  if (density > 100) density = 100;
  const uint64_t offBits = U32(file, 10);
  const LONG width = static_cast<LONG>(U32(file, 18));
  const LONG rawHeight = static_cast<LONG>(U32(file, 22));
  const uint16_t bits = U16(file, 28);
  const uint32_t compression = U32(file, 30);
  const uint64_t sizeImage = U32(file, 34);
  if (width < 1 || rawHeight == 0 || rawHeight == INT_MIN || !KnownDepth(bits) ||
      compression > BD_COMPRESSION_BITFIELDS) {
    return FALSE;
  }
  const bool rle = compression == BD_COMPRESSION_RLE8 || compression == BD_COMPRESSION_RLE4;
  const bool masks16 = bits == 16 && compression == BD_COMPRESSION_BITFIELDS;
  if (masks16 && size < kGreenMaskAt + 2) return FALSE;
  const LONG height = rawHeight < 0 ? -rawHeight : rawHeight;
  const uint64_t stride = (uint64_t{bits} * static_cast<uint64_t>(width) + 31) / 32 * 4;
  // RLE data are read as the depth their compression names.
  const int pixelBits = compression == BD_COMPRESSION_RLE8 ? 8 : compression == BD_COMPRESSION_RLE4 ? 4 : bits;
  const uint64_t tableEntries = pixelBits <= 8 ? uint64_t{1} << pixelBits : 0;
  if (offBits > size || kHeaderEnd + 4 * tableEntries > size || offBits + sizeImage > size) return FALSE;
  if (!rle && offBits + stride * static_cast<uint64_t>(height) > size) return FALSE;
  if (stride > INT_MAX) return FALSE;

  *out = {};
  for (uint64_t i = 0; i < tableEntries; ++i) out->palette[i] = U32(file, kHeaderEnd + 4 * i);
  BYTE* pixels = file + offBits;
  if (density < 100) {
    if (rle) {
      // Run codes are not pixels: the colours they index are lightened.
      for (uint64_t i = 0; i < tableEntries; ++i) {
        const ULONG e = out->palette[i];
        out->palette[i] = Lighten(BYTE(e), density) | (ULONG{Lighten(BYTE(e >> 8), density)} << 8) |
                          (ULONG{Lighten(BYTE(e >> 16), density)} << 16) | (e & 0xFF000000u);
      }
    } else {
      for (uint64_t i = 0; i < sizeImage; ++i) pixels[i] = Lighten(pixels[i], density);
    }
  }
  BitmapDesc& d = out->desc;
  d.width = width;
  d.height = height;
  d.bitsPerPixel = bits;
  d.compression = compression;
  d.bits = pixels;
  d.size = static_cast<ULONG>(sizeImage);
  d.stride = static_cast<LONG>(stride);
  d.flags = 0;
  if (masks16 && U16(file, kGreenMaskAt) != kGreenMask555) d.flags |= BD_RGB565;
  if (rawHeight > 0) d.flags |= BD_BOTTOMUP;
  out->width = width;
  out->height = height;
  return TRUE;
}

// Only regular files are read: a FIFO or device would hold the page until
// something wrote to it.
BYTE* ReadWholeStampFile(const WCHAR* stored, size_t capacity, DWORD* size) {
  if (!stored || capacity == 0 || capacity > kMaxPath) return nullptr;
  WCHAR path[kMaxPath];
  std::memcpy(path, stored, capacity * sizeof(WCHAR));
  path[capacity - 1] = 0;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return nullptr;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  *size = GetFileSize(file, nullptr);
  BYTE* bytes = nullptr;
  if (*size != INVALID_FILE_SIZE) bytes = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, *size ? *size : 1));
  DWORD done = 0;
  if (bytes && *size && (!ReadFile(file, bytes, *size, &done, nullptr) || done != *size)) {
    GlobalFree(bytes);
    bytes = nullptr;
  }
  CloseHandle(file);
  return bytes;
}
