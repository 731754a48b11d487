// Threshold, ordered and Floyd-Steinberg dithering of one band into its planes.
#include "dither.h"

#include <array>
#include <cstring>
#include <utility>

#include <winmath.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KOLV_DITHER_X86 1
#endif

namespace {

// A byte's bits in reverse order: vector masks hold the first pixel in bit 0,
// the planes in bit 7.
constexpr std::array<BYTE, 256> MakeReversed() {
  std::array<BYTE, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < 8; ++k)
      if (b & (1u << k)) t[b] |= static_cast<BYTE>(0x80u >> k);
  return t;
}
constexpr std::array<BYTE, 256> kReversed = MakeReversed();

// Per plane mode, each source value's plane value, and for each threshold t
// the largest source value whose plane value is still <= t (-1: none). The
// plane values never fall as the source rises, so a dot test on the plane
// value is one on the source value.
struct PlaneTables {
  SHORT value[2][256];
  SHORT limit[2][256];
};
const PlaneTables& Tables() {
  static const PlaneTables t = [] {
    PlaneTables r{};
    for (int m = 0; m < 2; ++m) {
      const LONG mode = m == 0 ? PLANE_BLACK : PLANE_COLOUR;
      for (LONG c = 0; c < 256; ++c) r.value[m][c] = static_cast<SHORT>(PlaneValue(mode, c));
      LONG c = -1;
      for (LONG th = 0; th < 256; ++th) {
        while (c < 255 && r.value[m][c + 1] <= th) ++c;
        r.limit[m][th] = static_cast<SHORT>(c);
      }
    }
    return r;
  }();
  return t;
}
inline int TableIndex(LONG mode) { return mode == PLANE_BLACK ? 0 : 1; }

#if KOLV_DITHER_X86
bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// The gray values (16 bits each) of 16 R, G, B pixels.
__attribute__((target("ssse3"))) inline void Gray16(const BYTE* p, __m128i* lo, __m128i* hi) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i r = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(v0, _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(v1, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1))),
      _mm_shuffle_epi8(v2, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)));
  const __m128i g = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(v0, _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(v1, _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1))),
      _mm_shuffle_epi8(v2, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)));
  const __m128i b = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(v0, _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(v1, _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1))),
      _mm_shuffle_epi8(v2, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)));
  const __m128i zero = _mm_setzero_si128(), five = _mm_set1_epi16(5), nine = _mm_set1_epi16(9);
  auto gray = [&](__m128i r16, __m128i g16, __m128i b16) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r16, five), _mm_mullo_epi16(g16, nine)),
                                      _mm_add_epi16(b16, b16));
    return _mm_srli_epi16(sum, 4);
  };
  *lo = gray(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
  *hi = gray(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
}

// Dots of whole groups of 16 pixels against 8 per-position limits (a dot
// where the source value is <= the limit); returns the pixels done.
__attribute__((target("ssse3"))) LONG DitherWide(const BYTE* pixels, LONG width, LONG bytesPerPixel,
                                                 const SHORT limits[8], BYTE* out) {
  const __m128i lim = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limits));
  const __m128i zero = _mm_setzero_si128();
  const LONG groups = width / 16;
  for (LONG g = 0; g < groups; ++g) {
    __m128i lo, hi;
    if (bytesPerPixel == 3) {
      Gray16(pixels + 48 * g, &lo, &hi);
    } else {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * g));
      lo = _mm_unpacklo_epi8(v, zero);
      hi = _mm_unpackhi_epi8(v, zero);
    }
    // Set bits are pixels left white.
    const unsigned white =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(lo, lim), _mm_cmpgt_epi16(hi, lim))));
    out[2 * g] &= kReversed[white & 0xFF];
    out[2 * g + 1] &= kReversed[white >> 8];
  }
  return 16 * groups;
}

// Gray values of whole groups of 16 R, G, B pixels; returns the pixels done.
__attribute__((target("ssse3"))) LONG GrayWide(const BYTE* pixels, LONG width, SHORT* values) {
  const LONG groups = width / 16;
  for (LONG g = 0; g < groups; ++g) {
    __m128i lo, hi;
    Gray16(pixels + 48 * g, &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 16 * g), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 16 * g + 8), hi);
  }
  return 16 * groups;
}
#endif

inline LONG SourceValue(const DitherState* d, const BYTE* pixels, LONG x) {
  return d->bytesPerPixel == 3 ? GrayOf(pixels + 3 * x) : pixels[x];
}

// Each plane's values of one source row into its part of a diffusion row.
void LoadRow(DitherState* d, SHORT* row, const BYTE* pixels) {
  const LONG w = d->width;
  // The gray (or source) values once, into the first plane's part.
  LONG x = 0;
#if KOLV_DITHER_X86
  if (d->bytesPerPixel == 3 && HaveSsse3()) x = GrayWide(pixels, w, row);
#endif
  for (; x < w; ++x) row[x] = static_cast<SHORT>(SourceValue(d, pixels, x));
  for (LONG p = d->planeCount - 1; p >= 0; --p) {
    const LONG mode = d->planes[p].mode;
    if (mode != PLANE_BLACK && mode != PLANE_COLOUR) continue;  // single plane: the value itself
    const SHORT* table = Tables().value[TableIndex(mode)];
    SHORT* values = row + p * w;
    for (LONG i = 0; i < w; ++i) values[i] = table[row[i]];
  }
}

// Prints row y from `current`, spreading each pixel's error to the right and
// into `next` (none below the last row). The error passed right stays in a
// register, and the three shares for the row below are summed before they
// are stored (values stay far inside 16 bits, so the sums are exact).
void OutputRow(DitherState* d, LONG y, SHORT* current, SHORT* next) {
  const LONG w = d->width;
  for (LONG p = 0; p < d->planeCount; ++p) {
    const SHORT* cur = current + p * w;
    SHORT* below = next != nullptr ? next + p * w : nullptr;
    BYTE* out = d->planes[p].bits + static_cast<size_t>(y) * static_cast<size_t>(d->stride);
    LONG carry = 0;       // 7/16 of the left neighbour's error
    LONG addLeft = 0;     // still to add to below[x - 1]
    LONG addHere = 0;     // still to add to below[x]
    unsigned dots = 0;
    for (LONG x = 0; x < w; ++x) {
      const LONG v = static_cast<SHORT>(cur[x] + carry);
      const bool dot = v < 128;
      const LONG e = dot ? v : v - 255;
      dots |= static_cast<unsigned>(dot) << (7 - (x & 7));
      if ((x & 7) == 7) {
        out[x >> 3] &= static_cast<BYTE>(~dots);
        dots = 0;
      }
      carry = e * 7 / 16;
      if (below != nullptr) {
        if (x > 0) below[x - 1] = static_cast<SHORT>(below[x - 1] + addLeft + 3 * e / 16);
        addLeft = addHere + 5 * e / 16;
        addHere = e / 16;
      }
    }
    if (w & 7) out[w >> 3] &= static_cast<BYTE>(~dots);
    if (below != nullptr && w > 0) below[w - 1] = static_cast<SHORT>(below[w - 1] + addLeft);
  }
}

}  // namespace

LONG PlaneValue(LONG mode, LONG c) {
  switch (mode) {
    case PLANE_BLACK: return c < 80 ? MulDiv(c, 255, 79) : 255;
    case PLANE_COLOUR: return c < 79 ? 0 : MulDiv(c - 79, 255, 176);
    default: return c;
  }
}

BOOL InitDither(DitherState* d, LONG ditherType, BOOL two, LONG width, LONG height, LONG bytesPerPixel,
                BYTE* plane1, BYTE* plane2, LONG stride) {
  std::memset(d, 0, sizeof(*d));
  d->ditherType = ditherType;
  d->planeCount = two ? 2 : 1;
  d->planes[0] = {two ? PLANE_BLACK : PLANE_SINGLE, plane1};
  d->planes[1] = {two ? PLANE_COLOUR : 0, two ? plane2 : nullptr};
  d->stride = stride;
  d->width = width;
  d->height = height;
  d->bytesPerPixel = bytesPerPixel;
  const size_t planeBytes = static_cast<size_t>(stride) * static_cast<size_t>(height > 0 ? height : 0);
  for (LONG p = 0; p < d->planeCount; ++p) std::memset(d->planes[p].bits, 0xFF, planeBytes);
  if (ditherType != DITHER_DIFFUSION || width <= 0) return TRUE;
  d->kernel = 1;  // Floyd-Steinberg
  d->diffusionBytesPerPixel = bytesPerPixel;
  d->rowCount = 2;
  const size_t rowValues = static_cast<size_t>(d->planeCount) * static_cast<size_t>(width);
  d->rowBuffer = static_cast<SHORT*>(GlobalAlloc(GPTR, 2 * rowValues * sizeof(SHORT)));
  if (d->rowBuffer == nullptr) return FALSE;
  d->rows[0] = d->rowBuffer;
  d->rows[1] = d->rowBuffer + rowValues;
  return TRUE;
}

void DitherRow(DitherState* d, const BYTE* pixels, LONG y) {
  const LONG type = d->ditherType;
  if (type != DITHER_ORDERED_4X4 && type != DITHER_ORDERED_8X8 && type != DITHER_THRESHOLD) return;
  // Each output row's thresholds repeat every 8 pixels: one lookup row.
  BYTE thresholds[8];
  for (LONG x = 0; x < 8; ++x)
    thresholds[x] = type == DITHER_THRESHOLD    ? 127
                    : type == DITHER_ORDERED_4X4 ? kDitherMatrix4[(x & 3) * 4 + (y & 3)]
                                                 : kDitherMatrix8[(x & 7) * 8 + (y & 7)];
  for (LONG p = 0; p < d->planeCount; ++p) {
    const LONG mode = d->planes[p].mode;
    BYTE* out = d->planes[p].bits + static_cast<size_t>(y) * static_cast<size_t>(d->stride);
    LONG done = 0;
#if KOLV_DITHER_X86
    if (HaveSsse3()) {
      SHORT limits[8];
      const bool plane = mode == PLANE_BLACK || mode == PLANE_COLOUR;
      for (LONG k = 0; k < 8; ++k)
        limits[k] = plane ? Tables().limit[TableIndex(mode)][thresholds[k]] : static_cast<SHORT>(thresholds[k]);
      done = DitherWide(pixels, d->width, d->bytesPerPixel, limits, out);
    }
#endif
    for (LONG x0 = done; x0 < d->width; x0 += 8) {
      const LONG n = d->width - x0 < 8 ? d->width - x0 : 8;
      BYTE dots = 0;
      for (LONG k = 0; k < n; ++k) {
        LONG c = SourceValue(d, pixels, x0 + k);
        if (mode != PLANE_SINGLE) c = PlaneValue(mode, c);
        dots |= static_cast<BYTE>((c <= thresholds[k]) << (7 - k));
      }
      out[x0 >> 3] &= static_cast<BYTE>(~dots);
    }
  }
}

void DiffuseRow(DitherState* d, const BYTE* pixels, LONG r) {
  if (d->rowBuffer == nullptr) return;
  if (r == 0) {
    LoadRow(d, d->rows[0], pixels);
    return;
  }
  if (r >= 2) std::swap(d->rows[0], d->rows[1]);
  LoadRow(d, d->rows[1], pixels);
  OutputRow(d, r - 1, d->rows[0], d->rows[1]);
}

void FinishDiffusion(DitherState* d) {
  if (d->rowBuffer == nullptr || d->height <= 0) return;
  // A one-row band never moved its row out of the current buffer.
  if (d->height >= 2) std::swap(d->rows[0], d->rows[1]);
  OutputRow(d, d->height - 1, d->rows[0], nullptr);
}

void FreeDither(DitherState* d) {
  if (d->rowBuffer != nullptr) GlobalFree(d->rowBuffer);
  std::memset(d, 0, sizeof(*d));
}
