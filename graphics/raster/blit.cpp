// BlitRect: clip, map destination pixels to source pixel centres, convert each
// source row once into the destination's format and combine it with the
// destination row through the ROP3 row function.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raster_engine.h"
#include "rop_table.h"

namespace {

enum class Mode { Color, Gray, Mono };

struct Rgb {
  BYTE r, g, b;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// Zero-filled; large RLE buffers come from fresh pages, so this stays cheap.
template <typename T>
Buffer<T> Allocate(std::size_t count) {
  return Buffer<T>(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T))));
}

// No brush is given to the engine: pattern bits are 0.
constexpr BYTE kPattern[1] = {0x00};

inline Rgb FromPalette(const ULONG* pal, UINT index) {
  const ULONG e = pal[index];
  return {static_cast<BYTE>(e >> 16), static_cast<BYTE>(e >> 8), static_cast<BYTE>(e)};
}

template <int Bits>
inline Rgb DecodePixel(const BYTE* row, LONG x, const ULONG* pal, bool rgb565) {
  if constexpr (Bits == 1) {
    return FromPalette(pal, (row[x / 8] >> (7 - x % 8)) & 1);
  } else if constexpr (Bits == 4) {
    const BYTE b = row[x / 2];
    return FromPalette(pal, (x & 1) ? (b & 0x0F) : (b >> 4));
  } else if constexpr (Bits == 8) {
    return FromPalette(pal, row[x]);
  } else if constexpr (Bits == 16) {
    const UINT v = row[2 * x] | (UINT{row[2 * x + 1]} << 8);
    const BYTE b = static_cast<BYTE>((v & 0x1F) << 3);
    if (rgb565) return {static_cast<BYTE>((v >> 8) & 0xF8), static_cast<BYTE>((v >> 3) & 0xFC), b};
    return {static_cast<BYTE>((v >> 7) & 0xF8), static_cast<BYTE>((v >> 2) & 0xF8), b};
  } else if constexpr (Bits == 24) {
    const BYTE* p = row + 3 * x;
    return {p[2], p[1], p[0]};
  } else if constexpr (Bits == 32) {
    const BYTE* p = row + 4 * x;
    return {p[2], p[1], p[0]};
  } else {
    return {0, 0, 0};  // unknown depth: black
  }
}

struct RowJob {
  const BYTE* srcRow;
  const LONG* cols;  // source column of each destination column
  LONG count;
  const ULONG* palette;
  bool rgb565;
  UINT bitPhase;  // mono: bit of the first byte that the first column lands on
};

// One source row into destination format; a pixel is decoded once per run of
// equal source columns.
template <int Bits, Mode M>
void ConvertRow(BYTE* out, const RowJob& job) {
  LONG prev = -1;
  Rgb c{};
  BYTE gray = 0;
  bool white = false;
  for (LONG i = 0; i < job.count; ++i) {
    const LONG x = job.cols[i];
    if (x != prev) {
      prev = x;
      c = DecodePixel<Bits>(job.srcRow, x, job.palette, job.rgb565);
      gray = static_cast<BYTE>((5 * c.r + 9 * c.g + 2 * c.b) >> 4);
      white = c.r == 255 && c.g == 255 && c.b == 255;
    }
    if constexpr (M == Mode::Color) {
      out[3 * i] = c.r;
      out[3 * i + 1] = c.g;
      out[3 * i + 2] = c.b;
    } else if constexpr (M == Mode::Gray) {
      out[i] = gray;
    } else {
      const UINT bit = job.bitPhase + static_cast<UINT>(i);
      const BYTE mask = static_cast<BYTE>(0x80 >> (bit & 7));
      if (white) out[bit / 8] |= mask;
      else out[bit / 8] &= static_cast<BYTE>(~mask);
    }
  }
}

typedef void (*ConvertFn)(BYTE*, const RowJob&);

template <Mode M>
ConvertFn PickConvert(int bits) {
  switch (bits) {
    case 1: return &ConvertRow<1, M>;
    case 4: return &ConvertRow<4, M>;
    case 8: return &ConvertRow<8, M>;
    case 16: return &ConvertRow<16, M>;
    case 24: return &ConvertRow<24, M>;
    case 32: return &ConvertRow<32, M>;
    default: return &ConvertRow<0, M>;
  }
}

ConvertFn PickConvert(int bits, Mode mode) {
  switch (mode) {
    case Mode::Color: return PickConvert<Mode::Color>(bits);
    case Mode::Gray: return PickConvert<Mode::Gray>(bits);
    default: return PickConvert<Mode::Mono>(bits);
  }
}

inline bool KnownDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Sizes within the engine's limits and rows at least as long as the pixels they hold.
bool DescriptorOk(const BitmapDesc& d, int bits) {
  if (d.width < 0 || d.width > BD_MAX_EXTENT || d.height < 0 || d.height > BD_MAX_EXTENT) return false;
  if (!d.bits || d.stride < 0) return false;
  const int64_t rowBytes = KnownDepth(bits) ? (int64_t{d.width} * bits + 7) / 8 : 0;
  return d.stride >= rowBytes;
}

// Pixel-centre mapping of destination offset d onto a source extent.
inline LONG Scale(int64_t d, int64_t dExtent, int64_t sExtent) {
  return dExtent == sExtent ? static_cast<LONG>(d) : static_cast<LONG>(((2 * d + 1) * sExtent) / (2 * dExtent));
}

}  // namespace

LONG BlitRect(const BitmapDesc* dst, const BitmapDesc* src, const RECTL* dstRect, const RECTL* srcRect,
              const ULONG* palette, ULONG rop, const RECTL* clip) {
  if (!dst || !dstRect) return -1;
  Mode mode;
  switch (dst->bitsPerPixel) {
    case 24: mode = Mode::Color; break;
    case 8: mode = Mode::Gray; break;
    case 1: mode = Mode::Mono; break;
    default: return -1;
  }
  if (!DescriptorOk(*dst, dst->bitsPerPixel)) return -1;

  const UINT rop3 = (rop >> 16) & 0xFF;
  const bool useSource = RopUsesSource(rop3);
  const bool direct = rop3 == 0xCC && mode != Mode::Mono;
  RopRowFn rowFn = RopTable[rop3];

  const int64_t dw = int64_t{dstRect->right} - dstRect->left, dh = int64_t{dstRect->bottom} - dstRect->top;
  if (dw > BD_MAX_EXTENT || dh > BD_MAX_EXTENT) return -1;
  if (dw <= 0 || dh <= 0) return 0;
  const LONG dl = dstRect->left, dt = dstRect->top;
  const SIZEL dstSize{dst->width, dst->height};

  RECTL dc, sc;
  int srcBits = 0;
  bool rle = false;
  int64_t sw = 0, sh = 0;
  if (useSource) {
    if (!src || !srcRect) return -1;
    srcBits = src->bitsPerPixel;
    if (src->compression == BD_COMPRESSION_RLE4) srcBits = 4, rle = true;
    else if (src->compression == BD_COMPRESSION_RLE8) srcBits = 8, rle = true;
    if (!DescriptorOk(*src, srcBits)) return -1;
    if (srcBits <= 8 && KnownDepth(srcBits) && !palette) return -1;
    sw = int64_t{srcRect->right} - srcRect->left;
    sh = int64_t{srcRect->bottom} - srcRect->top;
    if (sw > BD_MAX_EXTENT || sh > BD_MAX_EXTENT) return -1;
    if (sw <= 0 || sh <= 0) return 0;
    if (rop3 == 0x88 && (src->flags & BD_MULTIPLY)) rowFn = RopMultiplyRow;
    const SIZEL srcSize{src->width, src->height};
    const BOOL ok = (dw == sw && dh == sh)
                        ? ClipCopyRects(&dc, &sc, dl, dt, srcRect->left, srcRect->top, static_cast<LONG>(dw),
                                        static_cast<LONG>(dh), dstSize, srcSize, clip)
                        : ClipStretchRects(&dc, &sc, dl, dt, static_cast<LONG>(dw), static_cast<LONG>(dh), dstSize,
                                           srcRect->left, srcRect->top, static_cast<LONG>(sw), static_cast<LONG>(sh),
                                           src->width, src->height, clip);
    if (!ok) return 0;
  } else if (!ClipRect(&dc, dl, dt, static_cast<LONG>(dw), static_cast<LONG>(dh), dst->width, dst->height, clip)) {
    return 0;
  }

  const LONG cw = dc.right - dc.left, ch = dc.bottom - dc.top;
  const std::size_t pixelBytes = mode == Mode::Color ? 3 : 1;
  const std::size_t spanOffset = mode == Mode::Mono ? dc.left / 8 : dc.left * pixelBytes;
  const std::size_t spanBytes =
      mode == Mode::Mono ? static_cast<std::size_t>((dc.right - 1) / 8 - dc.left / 8 + 1) : cw * pixelBytes;

  // Every buffer is had before the first row is touched.
  Buffer<LONG> cols;
  Buffer<BYTE> converted, decoded;
  if (useSource) {
    cols = Allocate<LONG>(cw);
    if (!cols) return -1;
    for (LONG j = 0; j < cw; ++j) cols[j] = srcRect->left + Scale(j + dc.left - dl, dw, sw);
    if (!direct) {
      converted = Allocate<BYTE>(mode == Mode::Color ? (spanBytes + 3) & ~std::size_t{3} : spanBytes);
      if (!converted) return -1;
    }
    if (rle) {
      decoded = Allocate<BYTE>(static_cast<std::size_t>(src->stride) * static_cast<std::size_t>(src->height));
      if (!decoded) return -1;
      DecodeRleRows(src->bits, decoded.get(), src);
    }
  }

  const BYTE* srcBase = useSource ? (rle ? decoded.get() : src->bits) : nullptr;
  const std::ptrdiff_t srcStride = useSource ? src->stride : 0, dstStride = dst->stride;
  const bool bottomUp = useSource && (src->flags & BD_BOTTOMUP);
  const ConvertFn convert = useSource ? PickConvert(srcBits, mode) : nullptr;
  RowJob job{nullptr, cols.get(), cw, palette, useSource && (src->flags & BD_RGB565), static_cast<UINT>(dc.left & 7)};
  // Mono: bits of the first and last byte outside the span keep their values.
  const BYTE keepLeft = static_cast<BYTE>(0xFF00 >> (dc.left & 7));
  const BYTE keepRight = static_cast<BYTE>(0x7F >> ((dc.right - 1) & 7));

  LONG prevStored = -1;
  for (LONG y = dc.top; y < dc.bottom; ++y) {
    BYTE* span = dst->bits + y * dstStride + spanOffset;
    if (useSource) {
      const LONG line = srcRect->top + Scale(y - dt, dh, sh);
      const LONG stored = bottomUp ? src->height - line - 1 : line;
      if (stored != prevStored) {
        job.srcRow = srcBase + stored * srcStride;
        convert(direct ? span : converted.get(), job);
        prevStored = stored;
      } else if (direct) {
        std::memcpy(span, span - dstStride, spanBytes);
      }
      if (direct) continue;
    }
    if (mode == Mode::Mono) {
      BYTE* last = span + spanBytes - 1;
      const BYTE saveFirst = *span, saveLast = *last;
      rowFn(span, converted.get(), kPattern, 1, static_cast<UINT>(spanBytes));
      *span = static_cast<BYTE>((*span & ~keepLeft) | (saveFirst & keepLeft));
      *last = static_cast<BYTE>((*last & ~keepRight) | (saveLast & keepRight));
    } else {
      // Equivalent to three length-1 calls per pixel: the pattern is one byte.
      rowFn(span, converted.get(), kPattern, 1, static_cast<UINT>(spanBytes));
    }
  }
  return ch;
}
