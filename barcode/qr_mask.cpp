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

// The penalties count bits: the baseline build gets a second copy for
// machines with a popcount instruction, chosen when the library loads. Not
// under ThreadSanitizer: the chooser runs while the program is being
// relocated, before the sanitizer's runtime is set up, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KOLV_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define KOLV_POPCOUNT_CLONES
#endif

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

constexpr bool MaskCondition(int pattern, int i, int j) {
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

// Last position at or before `from` whose bit equals `dark`, or -1.
int PrevWithColour(const Line& line, int from, bool dark) {
  while (from >= 0) {
    int k = from >> 6;
    uint64_t word = dark ? line.w[k] : ~line.w[k];
    int top = from & 63;
    if (top < 63) word &= (2ull << top) - 1;
    if (word) return (k << 6) + 63 - std::countl_zero(word);
    from = (k << 6) - 1;
  }
  return -1;
}

// The line moved s (1..63) positions up: bit p of the result is bit p - s.
inline Line Up(const Line& a, int s) {
  return Line{{a.w[0] << s, (a.w[1] << s) | (a.w[0] >> (64 - s)), (a.w[2] << s) | (a.w[1] >> (64 - s))}};
}
inline Line Down(const Line& a, int s) {
  return Line{{(a.w[0] >> s) | (a.w[1] << (64 - s)), (a.w[1] >> s) | (a.w[2] << (64 - s)), a.w[2] >> s}};
}
inline Line And(const Line& a, const Line& b) { return Line{{a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2]}}; }
inline int Count(const Line& a) { return std::popcount(a.w[0]) + std::popcount(a.w[1]) + std::popcount(a.w[2]); }

// Positions 0 .. n - 1.
inline Line Within(int n) {
  Line m{};
  for (int k = 0; k < 3; ++k) {
    int bits = n - 64 * k;
    m.w[k] = bits >= 64 ? ~0ull : bits > 0 ? (1ull << bits) - 1 : 0;
  }
  return m;
}

// Run and finder-like penalty of one line of n modules, on whole words: a run
// of len >= 5 scores len - 2, which is its modules with four like ones before
// them plus two for the first such module. A finder-like pattern (runs u, u,
// 3u, u, u from dark) is looked for only around dark runs of 3 or more, and
// its outer light runs count as long when they are the line's first or last.
KOLV_POPCOUNT_CLONES int LinePenalty(const Line& raw, int n) {
  Line line, starts;
  int penalty;
  if (n <= 64) {  // versions 1 to 11: one word
    const uint64_t in = n == 64 ? ~0ull : (1ull << n) - 1;
    const uint64_t l = raw.w[0] & in;
    const uint64_t same = ~(l ^ (l << 1)) & in & ~1ull;
    const uint64_t deep = same & (same << 1) & (same << 2) & (same << 3);
    penalty = std::popcount(deep) + 2 * std::popcount(deep & ~(deep << 1));
    line = Line{{l, 0, 0}};
    starts = Line{{l & ~(l << 1) & (l >> 1) & (l >> 2), 0, 0}};
  } else {
    const Line in = Within(n);
    line = And(raw, in);
    // Positions 1 .. n - 1 whose module is like the one before.
    const Line up = Up(line, 1);
    Line same{{~(line.w[0] ^ up.w[0]), ~(line.w[1] ^ up.w[1]), ~(line.w[2] ^ up.w[2])}};
    same.w[0] &= ~1ull;
    same = And(same, in);
    const Line deep = And(And(same, Up(same, 1)), And(Up(same, 2), Up(same, 3)));
    const Line deepUp = Up(deep, 1);
    const Line firsts{{deep.w[0] & ~deepUp.w[0], deep.w[1] & ~deepUp.w[1], deep.w[2] & ~deepUp.w[2]}};
    penalty = Count(deep) + 2 * Count(firsts);
    // Starts of dark runs at least 3 long.
    starts = Line{{line.w[0] & ~up.w[0], line.w[1] & ~up.w[1], line.w[2] & ~up.w[2]}};
    starts = And(starts, And(Down(line, 1), Down(line, 2)));
  }
  for (int k = 0; k < 3; ++k) {
    for (uint64_t word = starts.w[k]; word; word &= word - 1) {
      const int s = 64 * k + std::countr_zero(word);
      const int e = NextWithColour(line, s, false, n);
      const int len = e - s;
      if (len % 3 != 0 || s == 0) continue;
      const int u = len / 3;
      // Before the centre: light [s - u, s), dark [s - 2u, s - u).
      const int p1 = PrevWithColour(line, s - 1, true);
      if (p1 < 0 || p1 != s - u - 1) continue;
      const int p2 = PrevWithColour(line, p1, false);
      if (p1 - p2 != u) continue;
      int before = kBoundaryLight;
      if (p2 >= 0) {
        const int p3 = PrevWithColour(line, p2, true);
        if (p3 >= 0) before = p2 - p3;
      }
      // After it: light [e, e + u), dark [e + u, e + 2u).
      if (e >= n) continue;
      const int q1 = NextWithColour(line, e, true, n);
      if (q1 >= n || q1 != e + u) continue;
      const int q2 = NextWithColour(line, q1, false, n);
      if (q2 - q1 != u) continue;
      int after = kBoundaryLight;
      if (q2 < n) {
        const int q3 = NextWithColour(line, q2, true, n);
        if (q3 < n) after = q3 - q2;
      }
      if (before >= 4 * u || after >= 4 * u) penalty += kFinderPenalty;
    }
  }
  return penalty;
}

// Every pattern repeats every 12 rows and every 6 columns (24 bits = 3
// bytes), so a whole row of the plane is one of 12 per pattern.
constexpr int kMaskPeriod = 12;
struct MaskRows {
  uint8_t row[8][kMaskPeriod][kQrPlaneBytes];
};
constexpr MaskRows MakeMaskRows() {
  MaskRows t{};
  for (int p = 0; p < 8; ++p)
    for (int i = 0; i < kMaskPeriod; ++i)
      for (int j = 0; j < 8 * kQrPlaneBytes; ++j)
        if (MaskCondition(p, i, j % 24)) t.row[p][i][j >> 3] |= static_cast<uint8_t>(1u << (j & 7));
  return t;
}
constexpr MaskRows kMaskRows = MakeMaskRows();

}  // namespace

void BuildQrMaskPlane(int pattern) {
  int n = g_qr.n;
  const auto& rows = kMaskRows.row[pattern & 7];
  for (int i = 0; i < n; ++i) {
    const uint8_t* mask = rows[i % kMaskPeriod];
    for (int b = 0; b < kQrPlaneBytes; ++b) g_qr.symbol[i][b] = mask[b] & g_qr.reserved[i][b];
  }
}

void ApplyQrMask(int pattern, int mask) {
  WriteQrFormatInfo(mask);
  // The mask plane and the XOR in one pass, a word at a time (bytes 0-7,
  // 8-15 and 15-22 of a row: the overlap is computed twice alike).
  const auto& rows = kMaskRows.row[pattern & 7];
  for (int i = 0; i < g_qr.n; ++i) {
    const uint8_t* m = rows[i % kMaskPeriod];
    for (int at : {0, 8, 15}) {
      uint64_t w, r, d;
      std::memcpy(&w, m + at, 8);
      std::memcpy(&r, g_qr.reserved[i] + at, 8);
      std::memcpy(&d, g_qr.modules[i] + at, 8);
      w = (w & r) ^ d;
      std::memcpy(g_qr.symbol[i] + at, &w, 8);
    }
  }
}

KOLV_POPCOUNT_CLONES int CountQrSameColourBlocks() {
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

KOLV_POPCOUNT_CLONES int QrMaskPenalty() {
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
