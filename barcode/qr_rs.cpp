// Reed-Solomon division by the generator prod (x - a^i), i = 0..k-1, in
// GF(256) with x^8 + x^4 + x^3 + x^2 + 1 and a = 2.
#include "qr_rs.h"

#include <array>
#include <cstring>

namespace {

constexpr int kMaxEc = 68;

struct GaloisField {
  std::array<uint8_t, 512> exp{};  // doubled so sums of two logs need no modulo
  std::array<uint16_t, 256> log{};
};

constexpr GaloisField MakeField() {
  GaloisField f;
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    f.exp[i] = static_cast<uint8_t>(x);
    f.exp[i + 255] = static_cast<uint8_t>(x);
    f.log[x] = static_cast<uint16_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  f.exp[510] = f.exp[0];
  f.exp[511] = f.exp[1];
  f.log[0] = 256;  // marks log 0
  return f;
}

constexpr GaloisField kField = MakeField();

// Generators for every count up to kMaxEc, as the logs of their coefficients
// below the leading one, highest power first.
struct Generators {
  uint8_t logs[kMaxEc + 1][kMaxEc];
  Generators() {
    std::memset(logs, 0, sizeof logs);
    for (int k = 1; k <= kMaxEc; ++k) {
      uint8_t poly[kMaxEc + 1] = {1};  // poly[0] leading
      for (int i = 0; i < k; ++i) {
        // multiply by (x + a^i)
        uint8_t next[kMaxEc + 1] = {};
        for (int j = 0; j <= i; ++j) {
          next[j] ^= poly[j];
          if (poly[j]) next[j + 1] ^= kField.exp[kField.log[poly[j]] + i];
        }
        std::memcpy(poly, next, sizeof poly);
      }
      for (int j = 0; j < k; ++j) logs[k][j] = static_cast<uint8_t>(kField.log[poly[j + 1]]);
    }
  }
};

const Generators& GeneratorTable() {
  static const Generators table;
  return table;
}

}  // namespace

void QrReedSolomon(const uint8_t* data, int dataCount, int ecCount, uint8_t* ec) {
  const uint8_t* gen = GeneratorTable().logs[ecCount];
  uint8_t rem[kMaxEc] = {};
  for (int i = 0; i < dataCount; ++i) {
    uint8_t factor = data[i] ^ rem[0];
    std::memmove(rem, rem + 1, ecCount - 1);
    rem[ecCount - 1] = 0;
    if (factor) {
      int lf = kField.log[factor];
      for (int j = 0; j < ecCount; ++j) rem[j] ^= kField.exp[lf + gen[j]];
    }
  }
  std::memcpy(ec, rem, ecCount);
}
