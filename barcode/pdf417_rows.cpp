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

// Sets dots [from, from + n) of a row, n >= 1.
void SetDots(uint8_t* row, int from, int n) {
  const int last = from + n - 1;
  const int fb = from >> 3, lb = last >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - (last & 7)));
  if (fb == lb) {
    row[fb] |= head & tail;
    return;
  }
  row[fb] |= head;
  std::memset(row + fb + 1, 0xFF, lb - fb - 1);
  row[lb] |= tail;
}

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
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[stride]);
  if (!row) return kBcNoFit;
  const int margin = quiet ? 2 * moduleWidth : 0;
  uint8_t* out = image;
  std::memset(out, 0, static_cast<size_t>(stride) * margin);
  out += static_cast<size_t>(stride) * margin;
  for (int r = 0; r < g_pdf.rows; ++r) {
    std::memset(row.get(), 0, stride);
    int x = margin;
    for (int i = 0; i < g_pdf.rowLength; ++i) {
      int w = g_pdf.rowDigits[r][i] * moduleWidth;
      if (!(i & 1)) SetDots(row.get(), x, w);  // bars at even places, spaces between
      x += w;
    }
    for (int k = 0; k < rowHeight; ++k, out += stride) std::memcpy(out, row.get(), stride);
  }
  std::memset(out, 0, static_cast<size_t>(stride) * margin);
  return kBcOk;
}
