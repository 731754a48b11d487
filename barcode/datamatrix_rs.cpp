// Reed-Solomon error correction of ECC 200: GF(256) with the field polynomial
// 0x12D, generator roots 2^1 .. 2^n, blocks interleaved (ISO/IEC 16022, 5.7).
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "datamatrix.h"

namespace {

constexpr int kFieldPoly = 0x12D;

struct Gf256 {
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
  constexpr Gf256() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= kFieldPoly;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
  }
  constexpr uint8_t Mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
};

constexpr Gf256 kGf;

// Generator coefficients g[1..n] of x^n + g1 x^(n-1) + ... + gn, as logarithms
// (every coefficient is nonzero), built once per ECC length in use.
struct Generator {
  int n = 0;
  std::array<int, 69> logCoef{};
};

// The ECC lengths of the size table are 5 to 68; a small cache keyed by length.
Generator g_generators[69];

const Generator& GeneratorFor(int n) {
  Generator& g = g_generators[n];
  if (g.n == n) return g;
  std::array<uint8_t, 69> poly{};
  poly[0] = 1;
  for (int i = 1; i <= n; ++i) {
    uint8_t root = kGf.exp[i];
    for (int k = i; k >= 1; --k) poly[k] = static_cast<uint8_t>(poly[k] ^ kGf.Mul(poly[k - 1], root));
  }
  for (int k = 1; k <= n; ++k) g.logCoef[k] = kGf.log[poly[k]];
  g.n = n;
  return g;
}

}  // namespace

// For one ECC length, the products of every byte f with the generator's
// coefficients g1 .. gn, row f, so that one division step is a shift and an
// XOR of whole words. Built on first use; NULL when memory is short.
const uint8_t* ProductsFor(const Generator& g) {
  static std::unique_ptr<uint8_t[]> tables[69];
  std::unique_ptr<uint8_t[]>& t = tables[g.n];
  if (!t) {
    t.reset(new (std::nothrow) uint8_t[256 * static_cast<size_t>(g.n)]());
    if (!t) return nullptr;
    for (int f = 1; f < 256; ++f)
      for (int k = 1; k <= g.n; ++k) t[f * g.n + k - 1] = kGf.exp[kGf.log[f] + g.logCoef[k]];
  }
  return t.get();
}

void ComputeDataMatrixEcc(const uint8_t* data, int dataCount, uint8_t* ecc, int eccCount) {
  const Generator& g = GeneratorFor(eccCount);
  for (int j = 0; j < eccCount; ++j) ecc[j] = 0;
  if (const uint8_t* products = ProductsFor(g)) {
    for (int i = 0; i < dataCount; ++i) {
      const uint8_t* p = products + (data[i] ^ ecc[0]) * eccCount;
      int j = 0;
      for (; j + 8 < eccCount; j += 8) {
        uint64_t a, b;
        std::memcpy(&a, ecc + j + 1, 8);
        std::memcpy(&b, p + j, 8);
        a ^= b;
        std::memcpy(ecc + j, &a, 8);
      }
      for (; j + 1 < eccCount; ++j) ecc[j] = ecc[j + 1] ^ p[j];
      ecc[eccCount - 1] = p[eccCount - 1];
    }
    return;
  }
  for (int i = 0; i < dataCount; ++i) {
    uint8_t f = data[i] ^ ecc[0];
    if (f == 0) {
      for (int j = 0; j + 1 < eccCount; ++j) ecc[j] = ecc[j + 1];
      ecc[eccCount - 1] = 0;
      continue;
    }
    const uint8_t* e = &kGf.exp[kGf.log[f]];
    for (int j = 0; j + 1 < eccCount; ++j) ecc[j] = ecc[j + 1] ^ e[g.logCoef[j + 1]];
    ecc[eccCount - 1] = e[g.logCoef[eccCount]];
  }
}

void AddDataMatrixEcc(const DataMatrixSize& size, uint8_t* codewords, uint8_t* blockWork) {
  const int blocks = size.blocks;
  const int dataTotal = size.dataCodewords;
  const int eccLen = size.eccPerBlock;
  uint8_t* blockData = blockWork;
  uint8_t* eccs = blockWork + kDmBlockDataMax;  // blocks x eccLen
  for (int b = 0; b < blocks; ++b) {
    int n = 0;
    for (int k = b; k < dataTotal; k += blocks) blockData[n++] = codewords[k];
    ComputeDataMatrixEcc(blockData, n, eccs + b * eccLen, eccLen);
  }
  // Every codeword position k belongs to block k mod blocks, the error
  // correction positions after the data included (for 144x144 the first of
  // them therefore goes to block 8, as readers expect).
  int next[kDmMaxBlocks] = {};
  for (int k = dataTotal; k < dataTotal + blocks * eccLen; ++k) {
    int b = k % blocks;
    codewords[k] = eccs[b * eccLen + next[b]++];
  }
}
