// PDF417 rows: start pattern, row indicators, data codewords in the row's
// cluster and the stop pattern, drawn into the image.
#include <cstring>

#include "pdf417.h"
#include "pdf417_tables.h"

namespace {

constexpr uint32_t kStartModules = 0x1FEA8;  // 8,1,1,1,1,1,1,3: 17 modules
constexpr uint32_t kStopModules = 0x3FA29;   // 7,1,1,3,1,1,1,2,1: 18 modules
constexpr int kMaxModules = 17 * (kPdfMaxColumns + 3) + 18 + 4;

// Every codeword's 17 modules (1 dark, first module in bit 16) in each cluster,
// made once from the width table.
struct ModulePatterns {
  uint32_t v[3][929];
  ModulePatterns() {
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 929; ++c) {
        const uint32_t w = kPdf417Clusters[k][c];
        uint32_t m = 0;
        for (int shift = 28, i = 0; shift >= 0; shift -= 4, ++i) {
          const int n = (w >> shift) & 0xF;
          m = (m << n) | ((i & 1) ? 0 : (1u << n) - 1);
        }
        v[k][c] = m;
      }
    }
  }
};
const ModulePatterns& Patterns() {
  static const ModulePatterns p;
  return p;
}

// Each bit of a byte widened to m bits (m = 1 to 6), most significant first,
// left-aligned in 64 bits so that its bytes can be stored high byte first.
struct Spread {
  uint64_t v[7][256];
};
constexpr Spread MakeSpread() {
  Spread t{};
  for (int m = 1; m <= 6; ++m)
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k)
        if (b & (0x80 >> k)) t.v[m][b] |= ((1ull << m) - 1) << (64 - m * (k + 1));
  return t;
}
constexpr Spread kSpread = MakeSpread();

inline void StoreHigh(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Modules (one bit each, 1 dark) appended left to right.
class ModuleWriter {
 public:
  explicit ModuleWriter(uint8_t* out) : out_(out) {}
  // n modules (at most 32), the first in bit n - 1.
  void Put(uint32_t modules, int n) {
    acc_ = (acc_ << n) | modules;
    bits_ += n;
    if (bits_ >= 32) {
      bits_ -= 32;
      const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc_ >> bits_));
      std::memcpy(out_, &word, 4);
      out_ += 4;
    }
  }
  // The rest, padded light to whole bytes; returns the end.
  uint8_t* Finish() {
    while (bits_ > 0) {
      const int take = bits_ >= 8 ? 8 : bits_;
      *out_++ = static_cast<uint8_t>(((acc_ >> (bits_ - take)) << (8 - take)) & 0xFF);
      bits_ -= take;
    }
    return out_;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace

int32_t DrawPdf417Rows(int width, int moduleWidth, int rowHeight, bool quiet, uint8_t* image) {
  const ModulePatterns& patterns = Patterns();
  const int R = g_pdf.rows, C = g_pdf.columns;
  const int stride = (width + 7) / 8;
  // One bit per module, then each module widened to its dots; room for whole
  // 8-byte stores past the end.
  uint8_t modules[(kMaxModules + 7) / 8 + 8];
  uint8_t row[(kMaxModules * 6 + 7) / 8 + 16];
  const int margin = quiet ? 2 * moduleWidth : 0;
  uint8_t* out = image;
  std::memset(out, 0, static_cast<size_t>(stride) * margin);
  out += static_cast<size_t>(stride) * margin;
  const uint64_t* spread = kSpread.v[moduleWidth];
  for (int r = 0; r < R; ++r) {
    const int cluster = r % 3;
    const int k = 30 * (r / 3);
    int left, right;
    switch (cluster) {
      case 0: left = k + (R - 1) / 3, right = k + C - 1; break;
      case 1: left = k + (R - 1) % 3, right = k + (R - 1) / 3; break;
      default: left = k + C - 1, right = k + (R - 1) % 3; break;
    }
    const uint32_t* pattern = patterns.v[cluster];
    ModuleWriter writer(modules);
    if (quiet) writer.Put(0, 2);
    writer.Put(kStartModules, 17);
    writer.Put(pattern[left], 17);
    const uint16_t* cw = g_pdf.codewords + r * C;
    for (int c = 0; c < C; ++c) writer.Put(pattern[cw[c]], 17);
    writer.Put(pattern[right], 17);
    writer.Put(kStopModules, 18);
    const uint8_t* end = writer.Finish();
    uint8_t* dots = row;
    if (moduleWidth == 1) {
      dots += end - modules;
      std::memcpy(row, modules, static_cast<size_t>(end - modules));
    } else {
      for (const uint8_t* m = modules; m < end; ++m, dots += moduleWidth) StoreHigh(dots, spread[*m]);
    }
    if (dots - row < stride) std::memset(dots, 0, static_cast<size_t>(stride - (dots - row)));
    for (int h = 0; h < rowHeight; ++h, out += stride) std::memcpy(out, row, stride);
  }
  std::memset(out, 0, static_cast<size_t>(stride) * margin);
  return kBcOk;
}
