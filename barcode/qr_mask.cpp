// The eight data masks of ISO/IEC 18004 (four for Micro QR) and the choice:
// all masks are ordered by their count of one-colour 2x2 blocks, and only the
// best three get the full run, finder-like and dark-proportion penalty.
#include "qr_mask.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "qr_matrix.h"
#include "qr_state.h"

namespace {

constexpr int kNoScore = -32768;
constexpr int kPreScoreBase = 20888;
constexpr int kBlockWeight = 3;
constexpr int kFinderPenalty = 40;
constexpr int kBoundaryLight = 127;  // a line's edges count as long light runs
// Micro QR masks 0 to 3 are the patterns 001, 100, 110, 111.
constexpr int kMicroPatterns[4] = {1, 4, 6, 7};

struct Line {
  uint64_t w[3];
};

Line LoadRow(const QrPlane plane, int y) {
  Line line{};
  std::memcpy(line.w, plane[y], kQrPlaneBytes);
  return line;
}

bool MaskCondition(int pattern, int i, int j) {
  switch (pattern) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// First position at or after `from` whose bit equals `dark`, or n.
int NextWithColour(const Line& line, int from, bool dark, int n) {
  while (from < n) {
    int k = from >> 6;
    uint64_t word = dark ? line.w[k] : ~line.w[k];
    word &= ~0ull << (from & 63);
    if (word) {
      int pos = (k << 6) + std::countr_zero(word);
      return pos < n ? pos : n;
    }
    from = (k + 1) << 6;
  }
  return n;
}

// Run and finder-like penalty of one line of n modules.
int LinePenalty(const Line& line, int n) {
  int runs[kQrPlaneRows + 2];
  int count = 0;
  bool dark = line.w[0] & 1;
  if (dark) runs[count++] = 0;  // the line starts with an empty light run
  int penalty = 0;
  for (int p = 0; p < n;) {
    int q = NextWithColour(line, p, !dark, n);
    int len = q - p;
    if (len >= 5) penalty += len - 2;
    runs[count++] = len;
    dark = !dark;
    p = q;
  }
  if (dark) runs[count++] = 0;  // after a final dark run
  // runs alternate light, dark, ..., light
  for (int i = 1; i + 4 < count; i += 2) {
    int u = runs[i];
    if (runs[i + 1] != u || runs[i + 2] != 3 * u || runs[i + 3] != u || runs[i + 4] != u) continue;
    int before = i - 1 == 0 ? kBoundaryLight : runs[i - 1];
    int after = i + 5 == count - 1 ? kBoundaryLight : runs[i + 5];
    if (before >= 4 * u || after >= 4 * u) penalty += kFinderPenalty;
  }
  return penalty;
}

void WriteMaskRow(int pattern, int i, uint8_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  for (int j = 0; j < 24; ++j) {
    if (MaskCondition(pattern, i, j)) out[j >> 3] |= static_cast<uint8_t>(1u << (j & 7));
  }
}

}  // namespace

void BuildQrMaskPlane(int pattern) {
  int n = g_qr.n;
  for (int i = 0; i < n; ++i) {
    uint8_t row[3];
    WriteMaskRow(pattern, i, row);
    for (int b = 0; b < kQrPlaneBytes; ++b) g_qr.symbol[i][b] = row[b % 3] & g_qr.reserved[i][b];
  }
}

void ApplyQrMask(int pattern, int mask) {
  WriteQrFormatInfo(mask);
  BuildQrMaskPlane(pattern);
  for (int i = 0; i < g_qr.n; ++i)
    for (int b = 0; b < kQrPlaneBytes; ++b) g_qr.symbol[i][b] ^= g_qr.modules[i][b];
}

int CountQrSameColourBlocks() {
  int n = g_qr.n;
  int count = 0;
  Line upper = LoadRow(g_qr.symbol, 0);
  for (int y = 0; y + 1 < n; ++y) {
    Line lower = LoadRow(g_qr.symbol, y + 1);
    for (int k = 0; k < 3; ++k) {
      uint64_t a = upper.w[k];
      uint64_t nextA = k < 2 ? upper.w[k + 1] : 0;
      uint64_t e = ~(a ^ lower.w[k]);
      uint64_t nextE = k < 2 ? ~(nextA ^ lower.w[k + 1]) : 0;
      uint64_t horizontal = ~(a ^ ((a >> 1) | (nextA << 63)));
      uint64_t same = e & ((e >> 1) | (nextE << 63)) & horizontal;
      int first = k * 64;
      int limit = n - 1 - first;  // block origins x = 0 .. n - 2
      if (limit <= 0) break;
      if (limit < 64) same &= (1ull << limit) - 1;
      count += std::popcount(same);
    }
    upper = lower;
  }
  return count;
}

int QrMaskPenalty() {
  int n = g_qr.n;
  int penalty = 0;
  int darkCount = 0;
  Line columns[kQrPlaneRows] = {};
  for (int y = 0; y < n; ++y) {
    Line row = LoadRow(g_qr.symbol, y);
    penalty += LinePenalty(row, n);
    for (int k = 0; k < 3; ++k) {
      darkCount += std::popcount(row.w[k]);
      for (uint64_t w = row.w[k]; w; w &= w - 1) {
        int x = k * 64 + std::countr_zero(w);
        columns[x].w[y >> 6] |= 1ull << (y & 63);
      }
    }
  }
  for (int x = 0; x < n; ++x) penalty += LinePenalty(columns[x], n);
  int percent = darkCount / (n * n / 100);
  penalty += 10 * std::abs((percent - 50) / 5);
  return penalty;
}

int ScoreMicroQrMask() {
  int n = g_qr.n;
  int right = 0, bottom = 0;
  for (int i = 1; i < n; ++i) {
    right += QrModule(g_qr.symbol, n - 1, i);
    bottom += QrModule(g_qr.symbol, i, n - 1);
  }
  int low = right < bottom ? right : bottom;
  int high = right < bottom ? bottom : right;
  return 16 * low + high;
}

void ChooseQrMask() {
  if (g_qr.model == kQrMicro) {
    int best = 0, bestScore = -1;
    for (int m = 0; m < 4; ++m) {
      ApplyQrMask(kMicroPatterns[m], m);
      int score = ScoreMicroQrMask();
      if (score > bestScore) {
        bestScore = score;
        best = m;
      }
    }
    ApplyQrMask(kMicroPatterns[best], best);
    g_qr.lastMask = best;
    return;
  }
  struct Place {
    int mask;
    int score;
  } places[3] = {{0, kNoScore}, {0, kNoScore}, {0, kNoScore}};
  for (int m = 0; m < 8; ++m) {
    ApplyQrMask(m, m);
    int pre = kPreScoreBase - kBlockWeight * CountQrSameColourBlocks();
    for (int i = 0; i < 3; ++i) {
      if (pre > places[i].score) {
        for (int j = 2; j > i; --j) places[j] = places[j - 1];
        places[i] = Place{m, pre};
        break;
      }
    }
  }
  int finals[3];
  for (int i = 0; i < 3; ++i) {
    ApplyQrMask(places[i].mask, places[i].mask);
    finals[i] = places[i].score - QrMaskPenalty();
  }
  int chosen = g_qr.lastMask;
  int held = kNoScore;
  if (finals[0] > kNoScore) {
    chosen = places[0].mask;
    held = finals[0];
  }
  for (int i = 1; i < 3; ++i) {
    if (finals[i] > held) {
      chosen = places[i].mask;
      held = finals[i];
    }
  }
  ApplyQrMask(chosen, chosen);
  g_qr.lastMask = chosen;
}
