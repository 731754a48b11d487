// Function patterns, format and version information and codeword placement of
// Model 2 and Micro QR as ISO/IEC 18004 draws them, plus what Model 1 shares.
#include "qr_matrix.h"

#include <cstring>

#include "qr_state.h"

namespace {

constexpr uint32_t kFormatGenerator = 0x537;
constexpr uint32_t kVersionGenerator = 0x1F25;
constexpr uint32_t kModel2FormatMask = 0x5412;
constexpr uint32_t kMicroFormatMask = 0x4445;
constexpr uint32_t kModel1FormatMask = 0x2825;

// Level indicators of L, M, Q, H.
constexpr int kLevelBits[4] = {1, 0, 3, 2};
// Micro QR symbol numbers by version and level (-1: no such symbol).
constexpr int kMicroSymbolNumber[4][3] = {{0, -1, -1}, {1, 2, -1}, {3, 4, -1}, {5, 6, 7}};

void Dark(int x, int y) { QrSetModule(g_qr.modules, x, y, true); }

bool StreamBit(int i) { return (g_qr.stream[i >> 3] >> (7 - (i & 7))) & 1; }

// The two-column zigzag of ISO/IEC 18004 over the data modules.
void PlaceAlongPath(int top, int bottom, int lastColumn, bool skipTimingColumn) {
  int n = g_qr.n;
  int bit = 0;
  bool upward = true;
  for (int right = n - 1; right >= lastColumn; right -= 2) {
    if (skipTimingColumn && right == 6) right = 5;
    for (int i = 0; i <= bottom - top; ++i) {
      int y = upward ? bottom - i : top + i;
      for (int dx = 0; dx < 2; ++dx) {
        int x = right - dx;
        if (!QrModule(g_qr.reserved, x, y)) continue;
        if (bit >= g_qr.streamBits) return;
        if (StreamBit(bit)) Dark(x, y);
        ++bit;
      }
    }
    upward = !upward;
  }
}

void DrawMicroPatterns() {
  int n = g_qr.n;
  DrawQrFinder(0, 0);
  ReserveQrArea(0, 0, 8, 8);
  for (int i = 8; i < n; ++i) {
    if (i % 2 == 0) {
      Dark(i, 0);
      Dark(0, i);
    }
  }
  ReserveQrArea(8, 0, n - 1, 0);
  ReserveQrArea(0, 8, 0, n - 1);
}

void DrawModel2Patterns() {
  int n = g_qr.n;
  int step = 0;
  int coords[7];
  int count = QrAlignmentCoordinates(n, coords, &step);
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < count; ++j) DrawQrAlignment(coords[i], coords[j]);
  // Along the timing patterns, short of the finder patterns.
  for (int c = n - 7 - step; step > 0 && c >= step / 2 + 7; c -= step) {
    DrawQrAlignment(6, c);
    DrawQrAlignment(c, 6);
  }
  if (g_qr.version >= 6) {
    uint32_t bits = QrVersionBits(g_qr.version + 1);
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 3; ++j) {
        bool dark = (bits >> (3 * i + j)) & 1;
        QrSetModule(g_qr.modules, i, n - 11 + j, dark);
        QrSetModule(g_qr.modules, n - 11 + j, i, dark);
      }
    }
    ReserveQrArea(0, n - 11, 5, n - 9);
    ReserveQrArea(n - 11, 0, n - 9, 5);
  }
}

}  // namespace

void ReserveQrArea(int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) QrSetModule(g_qr.reserved, x, y, false);
}

uint32_t QrFormatBits(int data5) {
  uint32_t value = static_cast<uint32_t>(data5) << 10;
  uint32_t rem = value;
  for (int bit = 14; bit >= 10; --bit) {
    if (rem & (1u << bit)) rem ^= kFormatGenerator << (bit - 10);
  }
  return value | rem;
}

uint32_t QrVersionBits(int version) {
  uint32_t value = static_cast<uint32_t>(version) << 12;
  uint32_t rem = value;
  for (int bit = 17; bit >= 12; --bit) {
    if (rem & (1u << bit)) rem ^= kVersionGenerator << (bit - 12);
  }
  return value | rem;
}

int QrAlignmentCoordinates(int n, int* out, int* step) {
  *step = 0;
  if (n < 25) return 0;
  int b = (n - 14) / 28;
  *step = ((2 * n - 2 * b - 28) / (b + 1) + 1) / 4 * 2 + 2;
  int count = 0;
  for (int c = n - 7; c > 11; c -= *step) out[count++] = c;
  return count;
}

void DrawQrFinder(int x, int y) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      bool ring = dx == 0 || dx == 6 || dy == 0 || dy == 6;
      bool centre = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
      QrSetModule(g_qr.modules, x + dx, y + dy, ring || centre);
    }
  }
}

void DrawQrAlignment(int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      bool ring = dx == -2 || dx == 2 || dy == -2 || dy == 2;
      QrSetModule(g_qr.modules, cx + dx, cy + dy, ring || (dx == 0 && dy == 0));
    }
  }
  ReserveQrArea(cx - 2, cy - 2, cx + 2, cy + 2);
}

void DrawQrCommonPatterns() {
  int n = g_qr.n;
  DrawQrFinder(0, 0);
  DrawQrFinder(n - 7, 0);
  DrawQrFinder(0, n - 7);
  ReserveQrArea(0, 0, 7, 7);
  ReserveQrArea(n - 8, 0, n - 1, 7);
  ReserveQrArea(0, n - 8, 7, n - 1);
  for (int i = 8; i <= n - 9; ++i) {
    if (i % 2 == 0) {
      Dark(i, 6);
      Dark(6, i);
    }
  }
  ReserveQrArea(8, 6, n - 9, 6);
  ReserveQrArea(6, 8, 6, n - 9);
  ReserveQrArea(0, 8, 8, 8);
  ReserveQrArea(n - 8, 8, n - 1, 8);
  ReserveQrArea(8, 0, 8, 7);
  ReserveQrArea(8, n - 8, 8, n - 1);
  Dark(8, n - 8);
}

void DrawQrFunctionPatterns() {
  if (g_qr.model == kQrMicro) {
    DrawMicroPatterns();
    return;
  }
  DrawQrCommonPatterns();
  if (g_qr.model == kQrModel2) {
    DrawModel2Patterns();
  } else {
    DrawModel1Patterns();
  }
}

void WriteQrFormatInfo(int mask) {
  int n = g_qr.n;
  uint32_t word;
  if (g_qr.model == kQrMicro) {
    int symbol = kMicroSymbolNumber[g_qr.version][g_qr.level];
    word = QrFormatBits((symbol << 2) | (mask & 3)) ^ kMicroFormatMask;
    for (int i = 0; i < 7; ++i) QrSetModule(g_qr.modules, 8, i + 1, (word >> i) & 1);
    QrSetModule(g_qr.modules, 8, 8, (word >> 7) & 1);
    for (int i = 8; i < 15; ++i) QrSetModule(g_qr.modules, 15 - i, 8, (word >> i) & 1);
    return;
  }
  uint32_t maskWord = g_qr.model == kQrModel2 ? kModel2FormatMask : kModel1FormatMask;
  word = QrFormatBits((kLevelBits[g_qr.level] << 3) | (mask & 7)) ^ maskWord;
  auto bit = [&](int i) { return ((word >> i) & 1) != 0; };
  for (int i = 0; i < 6; ++i) QrSetModule(g_qr.modules, 8, i, bit(i));
  QrSetModule(g_qr.modules, 8, 7, bit(6));
  QrSetModule(g_qr.modules, 8, 8, bit(7));
  QrSetModule(g_qr.modules, 7, 8, bit(8));
  for (int i = 9; i < 15; ++i) QrSetModule(g_qr.modules, 14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) QrSetModule(g_qr.modules, n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) QrSetModule(g_qr.modules, 8, n - 15 + i, bit(i));
}

void PlaceQrCodewords() {
  int n = g_qr.n;
  std::memset(g_qr.modules, 0, sizeof g_qr.modules);
  std::memset(g_qr.reserved, 0, sizeof g_qr.reserved);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) QrSetModule(g_qr.reserved, x, y, true);
  DrawQrFunctionPatterns();
  if (g_qr.model == kQrModel2) {
    PlaceAlongPath(0, n - 1, 1, true);
  } else if (g_qr.model == kQrMicro) {
    PlaceAlongPath(1, n - 1, 2, false);
  } else {
    PlaceModel1Codewords();
  }
}
