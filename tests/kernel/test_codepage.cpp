// Code-page conversions against Python's own codecs, run at test time, so the
// expected tables come from outside this code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "winerror.h"
#include "winnls.h"
#include "python_oracle.h"

namespace {

using kerneltest::RunPython;

// decoded[cp][byte] = the character Python's codec gives, or -1 where it has none.
std::map<int, std::vector<long>> SingleByteOracle() {
  static const std::map<int, std::vector<long>> oracle = [] {
    std::string out = RunPython(
        "for cp in (437, 850, 1252):\n"
        "    for b in range(256):\n"
        "        try:\n"
        "            print(cp, b, ord(bytes([b]).decode('cp%d' % cp)))\n"
        "        except UnicodeDecodeError:\n"
        "            print(cp, b, -1)\n");
    std::map<int, std::vector<long>> table;
    std::istringstream lines(out);
    int cp, b;
    long c;
    while (lines >> cp >> b >> c) {
      table[cp].resize(256, -2);
      table[cp][b] = c;
    }
    return table;
  }();
  return oracle;
}

// What Windows maps a byte to: the codec's character, and for the five bytes
// code page 1252 leaves undefined, the C1 control of the same value.
WCHAR Expected(long codec, int byte) { return static_cast<WCHAR>(codec >= 0 ? codec : byte); }

TEST(CodePageOracle, EveryByteOfTheSingleBytePagesDecodesAsTheCodec) {
  auto oracle = SingleByteOracle();
  ASSERT_EQ(oracle.size(), 3u);
  for (const auto& [cp, table] : oracle) {
    ASSERT_EQ(table.size(), 256u);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(testing::Message() << "cp " << cp << " byte " << b);
      ASSERT_NE(table[b], -2);
      if (table[b] < 0) {
        ASSERT_EQ(cp, 1252);  // only 1252 has holes
      }
      char in = static_cast<char>(b);
      WCHAR out = 0xDEAD;
      ASSERT_EQ(MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, &out, 1), 1);
      EXPECT_EQ(out, Expected(table[b], b));
    }
  }
}

TEST(CodePageOracle, EveryByteRoundTripsAndNothingElseMaps) {
  for (const auto& [cp, table] : SingleByteOracle()) {
    std::map<WCHAR, int> byteOf;
    for (int b = 0; b < 256; ++b) byteOf[Expected(table[b], b)] = b;
    // Each page holds 256 distinct characters.
    ASSERT_EQ(byteOf.size(), 256u) << cp;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
      WCHAR in = static_cast<WCHAR>(c);
      char out = 0;
      BOOL used = -1;
      ASSERT_EQ(WideCharToMultiByte(cp, 0, &in, 1, &out, 1, nullptr, &used), 1);
      auto it = byteOf.find(in);
      if (it != byteOf.end()) {
        ASSERT_EQ(static_cast<unsigned char>(out), it->second) << "cp " << cp << " U+" << std::hex << c;
        ASSERT_EQ(used, FALSE);
      } else {
        ASSERT_EQ(out, '?') << "cp " << cp << " U+" << std::hex << c;
        ASSERT_EQ(used, TRUE);
      }
    }
  }
}

TEST(CodePageOracle, SelectorsNameTheSystemPages) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  // 0x80 differs in every page: the euro sign in 1252, C-cedilla in 437 and 850.
  const char euro = static_cast<char>(0x80), box = static_cast<char>(0xB5);
  WCHAR w = 0;
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &euro, 1, &w, 1), 1);
  EXPECT_EQ(w, 0x20AC);
  ASSERT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, &euro, 1, &w, 1), 1);
  EXPECT_EQ(w, 0x20AC);
  ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, &euro, 1, &w, 1), 1);
  EXPECT_EQ(w, 0x00C7);
  // 0xB5 tells 437 (a box drawing) from 850 (A-acute).
  ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, &box, 1, &w, 1), 1);
  EXPECT_EQ(w, 0x2561);
  ASSERT_EQ(MultiByteToWideChar(850, 0, &box, 1, &w, 1), 1);
  EXPECT_EQ(w, 0x00C1);
}

// UTF-8 byte strings in hexadecimal, decoded by Python with errors="replace"
// (one U+FFFD per maximal ill-formed subpart) and strictly.
TEST(CodePageOracle, Utf8DecodingMatchesTheCodecIncludingBadSequences) {
  const std::vector<std::string> inputs = {
      "41",        "c3a9",          "e282ac",     "f09f9880",   "f48fbfbf",  "c0af",     "e080af",
      "eda080",    "f4908080",      "80",         "bf41",       "c341",      "e282",     "e28241",
      "f09f98",    "fe",            "ff41",       "c2",         "efbfbd",    "e0a080",   "ed9fbf",
      "ee8080",    "f0908080",      "c1bf",       "f5808080",   "41e2",      "e2e282ac", "f09f41f09f9880",
      "6162630064"};
  std::string args;
  for (const auto& in : inputs) args += in + " ";
  std::string out = RunPython(
      "import sys\n"
      "for h in sys.argv[1:]:\n"
      "    b = bytes.fromhex(h)\n"
      "    u = b.decode('utf-8', 'replace').encode('utf-16-le').hex()\n"
      "    try:\n"
      "        b.decode('utf-8'); ok = 1\n"
      "    except UnicodeDecodeError:\n"
      "        ok = 0\n"
      "    print(h, u or '-', ok)\n",
      args);
  std::istringstream lines(out);
  std::string hex, units;
  int valid;
  size_t seen = 0;
  while (lines >> hex >> units >> valid) {
    SCOPED_TRACE(hex);
    ++seen;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::u16string expected;
    for (size_t i = 0; units != "-" && i < units.size(); i += 4) {
      int lo = std::stoi(units.substr(i, 2), nullptr, 16), hi = std::stoi(units.substr(i + 2, 2), nullptr, 16);
      expected += static_cast<char16_t>(lo | (hi << 8));
    }
    int n = static_cast<int>(bytes.size());
    int need = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), n, nullptr, 0);
    ASSERT_EQ(need, static_cast<int>(expected.size()));
    std::u16string got(need, u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), n, got.data(), need), need);
    EXPECT_EQ(got, expected);
    SetLastError(0);
    int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), n, got.data(), need);
    if (valid) {
      EXPECT_EQ(strict, need);
    } else {
      EXPECT_EQ(strict, 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
  EXPECT_EQ(seen, inputs.size());
}

TEST(CodePageOracle, Utf8EncodingMatchesTheCodecAcrossTheCodeSpace) {
  std::string out = RunPython(
      "cps = list(range(0, 0x110000, 251)) + [0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xfffd, 0xffff,\n"
      "       0x10000, 0x10ffff]\n"
      "for c in cps:\n"
      "    if 0xd800 <= c <= 0xdfff: continue\n"
      "    print(chr(c).encode('utf-16-le').hex(), chr(c).encode('utf-8').hex())\n");
  std::istringstream lines(out);
  std::string units, bytes;
  int seen = 0;
  while (lines >> units >> bytes) {
    ++seen;
    std::u16string in;
    for (size_t i = 0; i < units.size(); i += 4) {
      in += static_cast<char16_t>(std::stoi(units.substr(i, 2), nullptr, 16) |
                                  (std::stoi(units.substr(i + 2, 2), nullptr, 16) << 8));
    }
    char buffer[8];
    int n = WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), buffer, sizeof buffer,
                                nullptr, nullptr);
    std::string hex;
    for (int i = 0; i < n; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(buffer[i]));
      hex += two;
    }
    ASSERT_EQ(hex, bytes);
    // And back.
    WCHAR wide[4];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, buffer, n, wide, 4), static_cast<int>(in.size()));
    ASSERT_EQ(std::u16string(wide, in.size()), in);
  }
  EXPECT_GT(seen, 4000);
}

TEST(CodePage, LoneSurrogatesBecomeReplacementOrFailStrictly) {
  const WCHAR lone[] = {u'a', 0xD800, u'b', 0xDC00};
  char out[16];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 4, out, sizeof out, nullptr, nullptr), 8);
  EXPECT_EQ(std::string(out, 8), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 4, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, SizeQueriesTerminatorsAndShortBuffers) {
  // -1 converts through the terminating zero and counts it.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  WCHAR wide[8];
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82\xAC", -1, nullptr, 0), 2);

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The supplementary character needs both units of its pair.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  EXPECT_EQ(WideCharToMultiByte(437, 0, u"\u00E9t\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
  char narrow[8];
  ASSERT_EQ(WideCharToMultiByte(437, 0, u"\u00E9t\u00E9", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\x82t\x82");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, DefaultCharacterIsTheCallersAndIsReported) {
  char out[4] = {};
  BOOL used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(1252, 0, u"a\u4E2Db", 3, out, 4, "#", &used), 3);
  EXPECT_EQ(std::string(out, 3), "a#b");
  EXPECT_EQ(used, TRUE);
  // A pair outside the page gives one default character per unit.
  ASSERT_EQ(WideCharToMultiByte(850, WC_NO_BEST_FIT_CHARS, u"\U0001F600", 2, out, 4, nullptr, &used), 2);
  EXPECT_EQ(std::string(out, 2), "??");
}

TEST(CodePage, BadArgumentsFailWithTheDocumentedErrors) {
  WCHAR wide[4];
  char narrow[4];
  BOOL used;
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"null source", [&] { return MultiByteToWideChar(1252, 0, nullptr, 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"zero length", [&] { return MultiByteToWideChar(1252, 0, "a", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(1252, 0, "a", -2, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"null buffer with size", [&] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"negative size", [&] { return MultiByteToWideChar(1252, 0, "a", 1, wide, -1); }, ERROR_INVALID_PARAMETER},
      {"unknown page", [&] { return MultiByteToWideChar(932, 0, "a", 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"flag for UTF-8", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"unknown flag", [&] { return MultiByteToWideChar(1252, 0x100, "a", 1, wide, 4); }, ERROR_INVALID_FLAGS},
      {"w null source", [&] { return WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"w zero length", [&] { return WideCharToMultiByte(1252, 0, u"a", 0, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"w null buffer with size", [&] { return WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"w default char for UTF-8", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"w used flag for UTF-8", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"w strict flag for 1252",
       [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"w unknown page", [&] { return WideCharToMultiByte(936, 0, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(CodePage, CodePageInformation) {
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  ASSERT_TRUE(GetCPInfo(CP_UTF8, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  EXPECT_FALSE(GetCPInfo(932, &info));
  for (UINT cp : {437u, 850u, 1252u, 65001u}) EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  EXPECT_FALSE(IsValidCodePage(932));
  // No supported page has lead bytes.
  for (int b = 0; b < 256; ++b) ASSERT_FALSE(IsDBCSLeadByte(static_cast<BYTE>(b)));
  EXPECT_FALSE(IsDBCSLeadByteEx(850, 0x81));
}

TEST(CodePage, ByteHelpersLookUpOnePageExactly) {
  struct Case {
    UINT cp;
    WCHAR ch;
    int byte;  // -1: the page lacks it
  };
  const Case cases[] = {
      {437, 0x00E9, 0x82}, {850, 0x00E9, 0x82}, {437, 0x00D0, -1},  {850, 0x00D0, 0xD1},
      {437, 0x20AC, -1},   {850, 0x20AC, -1},   {1252, 0x20AC, 0x80}, {CP_OEMCP, 0x2593, 0xB2},
      {CP_ACP, 0x0178, 0x9F}, {437, 0x007F, 0x7F}, {437, 0x2302, -1},  // no glyph characters
  };
  for (const auto& c : cases) {
    BYTE byte = 0;
    bool found = kolv::CodePageByte(c.cp, c.ch, &byte);
    EXPECT_EQ(found, c.byte >= 0) << c.cp << " U+" << std::hex << static_cast<int>(c.ch);
    if (found) {
      EXPECT_EQ(byte, c.byte) << c.cp << " U+" << std::hex << static_cast<int>(c.ch);
      WCHAR back = 0;
      ASSERT_TRUE(kolv::CodePageChar(c.cp, byte, &back));
      EXPECT_EQ(back, c.ch);
    }
  }
  BYTE byte;
  WCHAR ch;
  EXPECT_FALSE(kolv::CodePageByte(CP_UTF8, u'a', &byte));
  EXPECT_FALSE(kolv::CodePageChar(932, 'a', &ch));
}

}  // namespace
