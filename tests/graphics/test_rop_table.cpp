// Every ROP3 row function against its truth table, bit by bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "guard_page.h"
#include "rop_table.h"

namespace {

// Result bit = bit (4p + 2s + d) of the code, evaluated one bit at a time.
BYTE TruthTable(UINT code, BYTE p, BYTE s, BYTE d) {
  BYTE r = 0;
  for (int b = 0; b < 8; ++b) {
    const UINT idx = 4 * ((p >> b) & 1) + 2 * ((s >> b) & 1) + ((d >> b) & 1);
    r |= static_cast<BYTE>(((code >> idx) & 1) << b);
  }
  return r;
}

bool UsesSourceByTable(UINT code) {
  for (UINT i = 0; i < 8; ++i)
    if (((code >> i) & 1) != ((code >> (i ^ 2)) & 1)) return true;
  return false;
}
bool UsesPatternByTable(UINT code) {
  for (UINT i = 0; i < 8; ++i)
    if (((code >> i) & 1) != ((code >> (i ^ 4)) & 1)) return true;
  return false;
}

TEST(RopTable, DefiningPropertyOfEveryCode) {
  for (UINT k = 0; k < 256; ++k) {
    BYTE d[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, s[5], p[1] = {0xF0};
    std::memset(s, 0xCC, sizeof s);
    RopTable[k](d, s, p, 1, 5);
    for (BYTE v : d) ASSERT_EQ(v, k) << "code " << k;
  }
}

TEST(RopTable, UseFlagsAgreeWithTruthTables) {
  for (UINT k = 0; k < 256; ++k) {
    EXPECT_EQ(RopUsesSource(k), UsesSourceByTable(k)) << k;
    EXPECT_EQ(RopUsesPattern(k), UsesPatternByTable(k)) << k;
  }
}

// Random rows, patterns of several widths; operands a code does not use sit on a guard page.
TEST(RopTable, RandomRowsMatchTruthTable) {
  std::mt19937 rng(0x5eed);
  const UINT n = 37;
  gfxtest::GuardPage sPage, pPage;
  for (UINT k = 0; k < 256; ++k) {
    for (UINT w : {1u, 2u, 8u, 16u}) {
      std::vector<BYTE> src(n), pat(w), d(n);
      for (auto* v : {&src, &pat, &d})
        for (auto& b : *v) b = static_cast<BYTE>(rng());
      const std::vector<BYTE> before = d;
      // Operands that the code uses end right at a guard; the others are the guard itself.
      const BYTE* s = RopUsesSource(k) ? sPage.Place(src) : sPage.End();
      const BYTE* p = RopUsesPattern(k) ? pPage.Place(pat) : pPage.End();
      RopTable[k](d.data(), s, p, w, n);
      for (UINT i = 0; i < n; ++i)
        ASSERT_EQ(d[i], TruthTable(k, pat[i & (w - 1)], src[i], before[i]))
            << "code " << k << " width " << w << " byte " << i;
    }
  }
}

TEST(RopTable, ZeroLengthTouchesNothing) {
  gfxtest::GuardPage page;
  for (UINT k = 0; k < 256; ++k) RopTable[k](page.End(), page.End(), page.End(), 1, 0);
}

TEST(RopTable, MaskingAndPatternRepeat) {
  BYTE d[3] = {0x5A, 0x5A, 0x5A};
  const BYTE ones[3] = {0xFF, 0xFF, 0xFF}, zeros[3] = {0, 0, 0};
  RopTable[0x22](d, zeros, nullptr, 0, 3);
  EXPECT_EQ(d[0], 0x5A);
  RopTable[0x22](d, ones, nullptr, 0, 3);
  EXPECT_EQ(d[2], 0x00);

  // PATCOPY with an 8-byte pattern repeats every 8 bytes.
  const BYTE pat[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BYTE row[20] = {};
  RopTable[0xF0](row, nullptr, pat, 8, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(row[i], pat[i % 8]);
}

TEST(RopTable, MultiplyRounds) {
  const BYTE s[4] = {255, 128, 0, 3};
  BYTE d[4] = {200, 128, 77, 85};
  RopMultiplyRow(d, s, nullptr, 0, 4);
  EXPECT_EQ(d[0], 200);
  EXPECT_EQ(d[1], 64);  // 16384 / 255 = 64.25
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(d[3], 1);  // 255 / 255
}

}  // namespace
