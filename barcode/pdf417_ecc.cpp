// PDF417 error correction: Reed-Solomon over the prime field of 929
// (ISO/IEC 15438, Annex F), level 0 only.
#include <array>

#include "pdf417.h"

namespace {

constexpr int kPrime = 929;
constexpr int kLevel0[kPdfEccCount] = {27, 917};

// -(a * t) mod 929 for every t, so that the division loop needs no products.
constexpr std::array<uint16_t, kPrime> NegatedMultiples(int a) {
  std::array<uint16_t, kPrime> m{};
  for (int t = 0; t < kPrime; ++t) m[t] = static_cast<uint16_t>((kPrime - a * t % kPrime) % kPrime);
  return m;
}
constexpr auto kNeg0 = NegatedMultiples(kLevel0[0]);
constexpr auto kNeg1 = NegatedMultiples(kLevel0[1]);

}  // namespace

void ComputePdf417Ecc(const uint16_t* data, int n, uint16_t* ecc) {
  // The remainder of the data polynomial (times x^2) by the generator.
  int e0 = 0, e1 = 0;
  for (int i = 0; i < n; ++i) {
    int t = data[i] + e1;
    if (t >= kPrime) t -= kPrime;
    e1 = e0 + kNeg1[t];
    if (e1 >= kPrime) e1 -= kPrime;
    e0 = kNeg0[t];
  }
  // Error-correction codewords are the negated remainder, highest first.
  ecc[0] = static_cast<uint16_t>((kPrime - e1) % kPrime);
  ecc[1] = static_cast<uint16_t>((kPrime - e0) % kPrime);
}
