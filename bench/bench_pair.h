// Our code against an anchor in the same process: the two are timed in
// alternating batches, round after round, and each side's median batch is
// taken, so drift in the machine's load falls on both alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

struct PairTiming {
  double ours = 0, anchor = 0;  // seconds per call, medians
  double Ratio() const { return anchor > 0 ? ours / anchor : 0; }
};

namespace benchpair {

template <typename F>
double Batch(int reps, F& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace benchpair

// rounds (at least 5) batches of reps calls of each, alternating.
template <typename A, typename B>
PairTiming Alternate(int rounds, int reps, A&& ours, B&& anchor) {
  ours();  // warm the caches and the allocator
  anchor();
  std::vector<double> a, b;
  rounds = std::max(rounds, 5);
  for (int r = 0; r < rounds; ++r) {
    if (r % 2) {
      b.push_back(benchpair::Batch(reps, anchor));
      a.push_back(benchpair::Batch(reps, ours));
    } else {
      a.push_back(benchpair::Batch(reps, ours));
      b.push_back(benchpair::Batch(reps, anchor));
    }
  }
  return {benchpair::Median(a), benchpair::Median(b)};
}

// One line: what was timed, ours, the anchor by name, the ratio and its goal
// (none when goal is 0).
inline void PrintPair(const char* what, const PairTiming& t, const char* anchor, double goal) {
  std::printf("%-48s ours %9.1f us  %s %9.1f us  ratio %5.2f", what, t.ours * 1e6, anchor, t.anchor * 1e6, t.Ratio());
  if (goal > 0) std::printf(" (goal <= %.2f)%s", goal, t.Ratio() <= goal ? "" : "  OVER");
  std::printf("\n");
}
