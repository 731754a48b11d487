// The device-free steps of barcode-font text: hexadecimal input, Code 128
// symbol values, and symbol images turned as the slot says (against pamflip).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "barcode_symbol.h"
#include "netpbm.h"

namespace {

std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

TEST(HexInput, PairsBecomeBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"7B43", "{C"}, {"aF", "\xAF"}, {"7", ""}, {"zz41", std::string("\0A", 2)}, {"3132333", "123"}};
  for (const Case& c : cases) {
    std::vector<BYTE> b = Bytes(c.in);
    const ULONG n = HexToBytes(b.data(), static_cast<ULONG>(b.size()));
    EXPECT_EQ(std::string(b.begin(), b.begin() + n), c.out) << c.in;
  }
}

TEST(Code128, TextBecomesSymbolValues) {
  struct Case {
    std::string text;
    std::vector<int> values;  // empty: no symbol
  };
  const Case cases[] = {
      {"{Babc", {104, 65, 66, 67}},
      {"12345", {103, 17, 18, 19, 20, 21}},
      {"AB\x01", {103, 33, 34, 65}},                      // control characters in set A
      {"{A{1AB{2{3{4", {103, 102, 33, 34, 97, 96, 101}},  // function characters of set A
      {"{B{1ab{4", {104, 102, 65, 66, 100}},              // FNC4 is 100 in set B
      {"AB{{", {103, 33, 34, 123}},                       // "{{" in set A
      {"{Bab{{", {104, 65, 66, 91}},                      // and in set B: '{' itself
      {"AB{", {103, 33, 34, 123}},                        // a last '{'
      {"A{XB", {103, 33, 123, 56, 34}},                   // '{' before a character of no pair
      {"ab", {103, 98, 65, 98, 66}},                      // set B characters in set A, by Shift
      {"{B\x05z", {104, 98, 69, 90}},                     // a set A character in set B
      {"{AA{Bb", {103, 33, 100, 66}},                     // after {B, set B
      {"{Bb{Aa\x02", {104, 66, 101, 98, 65, 66}},         // after {A, set A
      {"{A{Sa", {103, 98, 65}},                           // an explicit Shift
      {"AB{C1234{Bx", {103, 33, 34, 99, 12, 34, 100, 88}},  // digit pairs in set C
      {"{C\x0c\x22{Bx{1", {12, 34, 100, 'x', 102}},       // a {C text names its values
      {"ghij", {'g', 'h', 'i', 'j'}},                     // start values given
      {"{Xyz", {'{', 'X', 'y', 'z'}},
      {"AB{C123", {}},                                    // an odd digit in set C
      {"AB{C1x", {}},
      {"A\x80", {}},                                      // in neither set
      {"{B\xE9", {}},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> out(2 * c.text.size() + 1);
    const LONG n = Code128Values(reinterpret_cast<const BYTE*>(c.text.data()), static_cast<ULONG>(c.text.size()), out.data());
    if (c.values.empty()) {
      EXPECT_EQ(n, -1) << c.text;
      continue;
    }
    ASSERT_GE(n, 0) << c.text;
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + n), c.values) << c.text;
  }
}

// Random images of every width phase turned by each slot angle: the symbol
// rectangle of the result equals pamflip's rotation, and only padding lies
// outside it. A slot's 90 degrees turn the symbol clockwise.
TEST(SymbolRotation, EqualsPamflip) {
  gfxtest::TempDir tmp;
  std::mt19937 rng(3111);
  for (int rep = 0; rep < 12; ++rep) {
    const LONG w = 1 + static_cast<LONG>(rng() % 40), h = 1 + static_cast<LONG>(rng() % 30), stride = (w + 7) / 8;
    std::vector<BYTE> img(static_cast<size_t>(stride) * h);
    for (auto& b : img) b = static_cast<BYTE>(rng());
    ASSERT_TRUE(gfxtest::WritePbm(tmp.File("in.pbm"), w, h, img.data(), stride));
    for (LONG angle : {90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h << " by " << angle);
      const std::string flip = angle == 90 ? "-r270" : angle == 180 ? "-r180" : "-r90";
      ASSERT_TRUE(gfxtest::Run("/usr/bin/pamflip " + flip + " " + tmp.File("in.pbm") + " > " + tmp.File("out.pbm")));
      gfxtest::Pnm want;
      ASSERT_TRUE(gfxtest::ReadPnm(tmp.File("out.pbm"), want));
      SIZEL size;
      RECTL valid;
      BYTE* out = RotateMonoBitmap(img.data(), SIZEL{w, h}, stride, angle, &size, &valid);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(valid.right - valid.left, want.width);
      ASSERT_EQ(valid.bottom - valid.top, want.height);
      ASSERT_LE(valid.right, size.cx);
      const LONG outStride = (size.cx + 7) / 8;
      for (LONG y = 0; y < want.height; ++y)
        for (LONG x = 0; x < want.width; ++x) {
          const LONG ox = valid.left + x, oy = valid.top + y;
          const bool ours = (out[oy * outStride + ox / 8] >> (7 - ox % 8)) & 1;
          const bool theirs = (want.data[y * want.RowBytes() + x / 8] >> (7 - x % 8)) & 1;
          ASSERT_EQ(ours, theirs) << x << "," << y;
        }
      GlobalFree(out);
    }
  }
  // A 10 x 3 image turned by 270: 3 wide, 16 high, the symbol in rows 6-15.
  std::vector<BYTE> small(2 * 3, 0xFF);
  SIZEL size;
  RECTL valid;
  BYTE* out = RotateMonoBitmap(small.data(), SIZEL{10, 3}, 2, 270, &size, &valid);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(size.cx, 3);
  EXPECT_EQ(size.cy, 16);
  EXPECT_EQ(valid.top, 6);
  EXPECT_EQ(valid.bottom, 16);
  GlobalFree(out);
  SIZEL none;
  EXPECT_EQ(RotateMonoBitmap(small.data(), SIZEL{10, 3}, 2, 45, &none, &valid), nullptr);
}

}  // namespace
