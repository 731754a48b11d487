// Model 1: the corner and extension patterns and the fixed layout of
// codeword blocks that takes the place of the zigzag.
#include <cstdint>

#include "qr_matrix.h"
#include "qr_state.h"

namespace {

constexpr uint8_t kVerticalExtension = 0xAA;    // right edge: outer column dark
constexpr uint8_t kHorizontalExtension = 0xF0;  // bottom edge: outer row dark

int g_next = 0;  // next codeword of the stream

uint8_t NextCodeword() {
  int total = g_qr.streamBits / 8;
  return g_next < total ? g_qr.stream[g_next++] : 0;
}

void PutBits(uint8_t codeword, const int (*offsets)[2], int x, int y) {
  for (int i = 0; i < 8; ++i) {
    if (codeword & (0x80 >> i)) QrSetModule(g_qr.modules, x - offsets[i][0], y - offsets[i][1], true);
  }
}

constexpr int kVertical[8][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}};
constexpr int kHorizontal[8][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}};

}  // namespace

void PutModel1VerticalBlock(uint8_t codeword, int x, int y) { PutBits(codeword, kVertical, x, y); }

void PutModel1HorizontalBlock(uint8_t codeword, int x, int y) { PutBits(codeword, kHorizontal, x, y); }

void DrawModel1Patterns() {
  int n = g_qr.n;
  QrSetModule(g_qr.modules, n - 1, n - 1, true);
  ReserveQrArea(n - 2, n - 2, n - 1, n - 1);
  for (int k = 0; n - 9 - 8 * k > 12; ++k) {
    int lo = n - 12 - 8 * k, hi = n - 9 - 8 * k;
    ReserveQrArea(n - 2, lo, n - 1, hi);
    ReserveQrArea(lo, n - 2, hi, n - 1);
  }
}

void PlaceModel1Codewords() {
  int n = g_qr.n;
  int d = n - 1;
  g_next = 0;
  // The two right-hand column pairs, with the extension blocks in the first.
  for (int y = d, k = 0; y > 8; y -= 4, ++k) {
    bool extension = k % 2 == 0 && k != 0 && y > 12;
    PutModel1VerticalBlock(extension ? kVerticalExtension : NextCodeword(), d, y);
  }
  for (int y = d; y > 8; y -= 4) PutModel1VerticalBlock(NextCodeword(), d - 2, y);
  for (int y = d; y > 8; y -= 2) PutModel1HorizontalBlock(NextCodeword(), d - 4, y);
  // Four-column strips between the finder patterns, full height but row 6.
  int x = d - 8;
  for (; x > 8; x -= 4) {
    bool extension = x > 12 && ((n - x - 1) / 4) % 2 == 0;
    PutModel1HorizontalBlock(extension ? kHorizontalExtension : NextCodeword(), x, d);
    for (int y = d - 2; y > 0; y -= 2) {
      if (y == 6) y = 5;
      PutModel1HorizontalBlock(NextCodeword(), x, y);
    }
  }
  // Left of the format column, between the left finder patterns.
  for (; x > 0; x -= 2) {
    if (x == 6) x = 5;
    for (int y = n - 9; y > 8; y -= 4) PutModel1VerticalBlock(NextCodeword(), x, y);
  }
}
