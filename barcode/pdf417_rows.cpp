// PDF417 rows: start pattern, row indicators, data codewords in the row's
// cluster and the stop pattern as width digits, then drawn into the image.
#include <cstring>
#include <memory>
#include <new>

#include "pdf417.h"
#include "pdf417_tables.h"

namespace {

constexpr uint8_t kStart[8] = {8, 1, 1, 1, 1, 1, 1, 3};
constexpr uint8_t kStop[9] = {7, 1, 1, 3, 1, 1, 1, 2, 1};

uint8_t* PutCodeword(uint8_t* out, int cluster, int value) {
  uint32_t w = kPdf417Clusters[cluster][value];
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = static_cast<uint8_t>((w >> shift) & 0xF);
  return out;
}

// Each bit of a byte widened to m bits (m = 1 to 6), most significant first.
struct Spread {
  uint64_t v[7][256];
};
constexpr Spread MakeSpread() {
  Spread t{};
  for (int m = 1; m <= 6; ++m)
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k)
        if (b & (0x80 >> k)) t.v[m][b] |= ((1ull << m) - 1) << (m * (7 - k));
  return t;
}
constexpr Spread kSpread = MakeSpread();

// Modules (one bit each, 1 dark) appended left to right, in 32-bit steps.
class ModuleWriter {
 public:
  explicit ModuleWriter(uint8_t* out) : out_(out) {}
  // Alternate bars and spaces of the given widths, a bar first (at most 32 modules).
  void Widths(const uint8_t* w, int count) {
    for (int i = 0; i < count; ++i) {
      const int n = w[i];
      acc_ = (acc_ << n) | ((i & 1) ? 0 : (1ull << n) - 1);
      bits_ += n;
    }
    if (bits_ >= 32) {
      bits_ -= 32;
      const uint32_t word = static_cast<uint32_t>(acc_ >> bits_);
      out_[0] = static_cast<uint8_t>(word >> 24), out_[1] = static_cast<uint8_t>(word >> 16);
      out_[2] = static_cast<uint8_t>(word >> 8), out_[3] = static_cast<uint8_t>(word);
      out_ += 4;
    }
  }
  void Light(int n) {
    acc_ <<= n;
    bits_ += n;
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

void BuildPdf417Rows() {
  const int R = g_pdf.rows, C = g_pdf.columns;
  for (int r = 0; r < R; ++r) {
    const int cluster = r % 3;
    const int k = 30 * (r / 3);
    int left, right;
    switch (cluster) {
      case 0: left = k + (R - 1) / 3, right = k + C - 1; break;
      case 1: left = k + (R - 1) % 3, right = k + (R - 1) / 3; break;
      default: left = k + C - 1, right = k + (R - 1) % 3; break;
    }
    uint8_t* out = g_pdf.rowDigits[r];
    std::memcpy(out, kStart, sizeof kStart);
    out += sizeof kStart;
    out = PutCodeword(out, cluster, left);
    for (int c = 0; c < C; ++c) out = PutCodeword(out, cluster, g_pdf.codewords[r * C + c]);
    out = PutCodeword(out, cluster, right);
    std::memcpy(out, kStop, sizeof kStop);
    out += sizeof kStop;
    g_pdf.rowLength = static_cast<int>(out - g_pdf.rowDigits[r]);
  }
}

int32_t DrawPdf417Rows(int width, int moduleWidth, int rowHeight, bool quiet, uint8_t* image) {
  const int stride = (width + 7) / 8;
  // One bit per module, then each module widened to its dots.
  const int moduleBytes = (width / moduleWidth + 7) / 8 + 8;
  const size_t dotBytes = static_cast<size_t>(moduleBytes) * moduleWidth;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[moduleBytes + dotBytes]);
  if (!buffer) return kBcNoFit;
  uint8_t* modules = buffer.get();
  uint8_t* row = modules + moduleBytes;
  const int margin = quiet ? 2 * moduleWidth : 0;
  uint8_t* out = image;
  std::memset(out, 0, static_cast<size_t>(stride) * margin);
  out += static_cast<size_t>(stride) * margin;
  const uint64_t* spread = kSpread.v[moduleWidth];
  for (int r = 0; r < g_pdf.rows; ++r) {
    ModuleWriter writer(modules);
    if (quiet) writer.Light(2);
    // Start pattern and codewords: 8 widths, 17 modules each; the stop pattern 9 widths, 18 modules.
    const uint8_t* digits = g_pdf.rowDigits[r];
    int i = 0;
    for (; i + 9 < g_pdf.rowLength; i += 8) writer.Widths(digits + i, 8);
    writer.Widths(digits + i, g_pdf.rowLength - i);
    const uint8_t* end = writer.Finish();
    uint8_t* dots = row;
    for (const uint8_t* m = modules; m < end; ++m)
      for (int k = moduleWidth - 1; k >= 0; --k) *dots++ = static_cast<uint8_t>(spread[*m] >> (8 * k));
    if (dots - row < stride) std::memset(dots, 0, static_cast<size_t>(stride - (dots - row)));
    for (int k = 0; k < rowHeight; ++k, out += stride) std::memcpy(out, row, stride);
  }
  std::memset(out, 0, static_cast<size_t>(stride) * margin);
  return kBcOk;
}
