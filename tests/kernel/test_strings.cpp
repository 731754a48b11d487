// UTF-16 and ANSI string helpers: lengths, bounded copies, comparisons and
// case mapping (checked against Python's Unicode database).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "wstr.h"
#include "python_oracle.h"

namespace {

using kerneltest::RunPython;

TEST(Strings, LengthsCopiesAndConcatenation) {
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u""), 0);
  EXPECT_EQ(lstrlenW(u"Druck\u00E9"), 6);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);

  WCHAR buffer[8];
  EXPECT_EQ(lstrcpyW(buffer, u"abc"), buffer);
  EXPECT_TRUE(std::u16string(buffer) == u"abc");
  EXPECT_EQ(lstrcatW(buffer, u"de"), buffer);
  EXPECT_TRUE(std::u16string(buffer) == u"abcde");
  EXPECT_EQ(lstrcpyW(nullptr, u"x"), nullptr);
  EXPECT_EQ(lstrcatW(buffer, nullptr), nullptr);

  char narrow[8];
  lstrcpyA(narrow, "ab");
  lstrcatA(narrow, "cd");
  EXPECT_STREQ(narrow, "abcd");
}

TEST(Strings, BoundedCopyAlwaysTerminates) {
  struct Case {
    int max;
    std::u16string want;
  };
  const Case cases[] = {{1, u""}, {2, u"a"}, {4, u"abc"}, {5, u"abcd"}, {6, u"abcd"}, {100, u"abcd"}};
  for (const auto& c : cases) {
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(lstrcpynW(buffer, u"abcd", c.max), buffer);
    EXPECT_TRUE(std::u16string(buffer) == c.want) << c.max;
    // Nothing is written past the terminator.
    EXPECT_EQ(buffer[c.want.size() + 1], u'#') << c.max;
  }
  WCHAR untouched[2] = {u'#', u'#'};
  EXPECT_EQ(lstrcpynW(untouched, u"abc", 0), untouched);
  EXPECT_EQ(untouched[0], u'#');
  EXPECT_EQ(lstrcpynW(nullptr, u"abc", 4), nullptr);
  char narrow[4];
  lstrcpynA(narrow, "abcdef", 4);
  EXPECT_STREQ(narrow, "abc");

  WCHAR fixed[6];
  EXPECT_TRUE(kolv::WStrCopy(fixed, 6, u"abcde"));
  EXPECT_FALSE(kolv::WStrCopy(fixed, 6, u"abcdef"));
  EXPECT_TRUE(std::u16string(fixed) == u"abcde");
  EXPECT_FALSE(kolv::WStrCopy(fixed, 0, u""));
  ASSERT_TRUE(kolv::WStrCopy(fixed, 6, u"ab"));
  EXPECT_TRUE(kolv::WStrAppend(fixed, 6, u"cd"));
  EXPECT_FALSE(kolv::WStrAppend(fixed, 6, u"ef"));
  EXPECT_TRUE(std::u16string(fixed) == u"abcde");
  EXPECT_EQ(kolv::WStrLen(fixed), 5u);
}

TEST(Strings, ComparisonOrder) {
  struct Case {
    const WCHAR* a;
    const WCHAR* b;
    int cmp;
    int cmpi;
  };
  const Case cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", -1, 0},   // lower case first, equal without case
      {u"a", u"B", -1, -1},      // letters before case
      {u"B", u"a", 1, 1},
      {u"ab", u"abc", -1, -1},
      {u"", u"a", -1, -1},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", -1, 0},
      {u"\u0436", u"\u0416", -1, 0},  // Cyrillic zhe
      {u"_", u"a", -1, -1},
      {nullptr, u"a", -1, -1},
      {u"a", nullptr, 1, 1},
      {nullptr, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    std::string label = c.a ? std::to_string(c.a[0]) : "null";
    EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp) << label;
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.cmpi) << label;
  }
  EXPECT_EQ(lstrcmpA("abc", "ABC"), -1);
  EXPECT_EQ(lstrcmpiA("Stra\xDF" "e", "STRA\xDF" "E"), 0);
  EXPECT_EQ(lstrcmpiA("\xE9", "\xC9"), 0);  // ANSI e-acute against E-acute
  EXPECT_TRUE(kolv::WStrEqualNoCase(u"C:\\Windows\\System32", u"c:\\WINDOWS\\system32"));
  EXPECT_FALSE(kolv::WStrEqualNoCase(u"KOLVM4Z", u"KOLVM4ZX"));
}

TEST(Strings, CaseMappingMatchesUnicodeSimpleMappings) {
  // Python answers the full mapping; where it is longer than one character
  // (sharp s, dotted capital I) the simple mapping keeps the character.
  std::string out = RunPython(
      "ranges = [range(0, 0x180), range(0x370, 0x3D0), range(0x400, 0x530)]\n"
      "for r in ranges:\n"
      "    for c in r:\n"
      "        ch = chr(c); u = ch.upper(); l = ch.lower()\n"
      "        print(c, ord(u) if len(u) == 1 else -1, ord(l) if len(l) == 1 else -1)\n");
  std::istringstream lines(out);
  long c, upper, lower;
  int seen = 0;
  while (lines >> c >> upper >> lower) {
    ++seen;
    WCHAR ch = static_cast<WCHAR>(c);
    if (upper >= 0) {
      EXPECT_EQ(kolv::WCharUpper(ch), upper) << "upper of U+" << std::hex << c;
    } else {
      EXPECT_EQ(kolv::WCharUpper(ch), ch) << "upper of U+" << std::hex << c;
    }
    if (lower >= 0) {
      EXPECT_EQ(kolv::WCharLower(ch), lower) << "lower of U+" << std::hex << c;
    }
  }
  EXPECT_EQ(seen, 0x180 + 0x60 + 0x130);
}

TEST(Strings, CharUpperAndLowerInPlaceAndSingleCharacters) {
  WCHAR text[] = u"Gr\u00FC\u00DFe \u00FF\u0451";
  EXPECT_EQ(CharUpperW(text), text);
  EXPECT_TRUE(std::u16string(text) == u"GR\u00DC\u00DFE \u0178\u0401");
  EXPECT_EQ(CharLowerBuffW(text, 3), 3u);
  EXPECT_TRUE(std::u16string(text) == u"gr\u00FC\u00DFE \u0178\u0401");
  // A pointer with a zero high word carries one character.
  auto single = reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(u'\u00E9'))));
  EXPECT_EQ(single, 0xC9u);
  // ANSI text is mapped through code page 1252: y-diaeresis goes to 0x9F, s-caron to 0x8A.
  char ansi[] = "a\xE9\xFF\x9A\xDF";
  CharUpperA(ansi);
  EXPECT_STREQ(ansi, "A\xC9\x9F\x8A\xDF");
  CharLowerA(ansi);
  EXPECT_STREQ(ansi, "a\xE9\xFF\x9A\xDF");
}

}  // namespace
