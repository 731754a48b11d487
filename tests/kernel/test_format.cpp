// The formatter: the standard integer and string conversions against the C
// library's own snprintf, then the Windows meanings that differ from it, and
// the buffer contracts of the wrappers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wformat.h"

namespace {

// The full output, embedded zero bytes included.
std::string N(const char* format, ...) {
  char buffer[1200];
  va_list args;
  va_start(args, format);
  int n = _vsnprintf_s(buffer, sizeof buffer, _TRUNCATE, format, args);
  va_end(args);
  return n < 0 ? std::string("<-1>") : std::string(buffer, static_cast<size_t>(n));
}

std::u16string W(const WCHAR* format, ...) {
  WCHAR buffer[1200];
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, 1200, _TRUNCATE, format, args);
  va_end(args);
  return n < 0 ? std::u16string(u"<-1>") : std::u16string(buffer, static_cast<size_t>(n));
}

std::u16string Widen(const std::string& s) {
  return std::u16string(s.begin(), s.end());  // ASCII only
}

TEST(FormatOracle, IntegerConversionsMatchTheCLibrary) {
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ "};
  const char* widths[] = {"", "1", "6", "12"};
  const char* precisions[] = {"", ".0", ".1", ".5"};
  const int values[] = {0, 1, -1, 42, -42, 7, 2147483647, -2147483647 - 1, 0xBEEF};
  int checked = 0;
  for (char type : std::string("diuxXo")) {
    for (const char* f : flags) {
      for (const char* w : widths) {
        for (const char* p : precisions) {
          std::string format = std::string("[%") + f + w + p + type + "]";
          for (int v : values) {
            char expected[64];
            std::snprintf(expected, sizeof expected, format.c_str(), v);
            ASSERT_EQ(N(format.c_str(), v), expected) << format << " " << v;
            ASSERT_EQ(W(Widen(format).c_str(), v), Widen(expected)) << format << " " << v;
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST(FormatOracle, WidthAndPrecisionFromArgumentsMatchTheCLibrary) {
  const int widths[] = {-8, -1, 0, 3, 9};
  const int precisions[] = {-3, 0, 2, 7};
  for (int w : widths) {
    for (int p : precisions) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "[%*.*d|%*.*s]", w, p, -123, w, p, "abcdef");
      EXPECT_EQ(N("[%*.*d|%*.*s]", w, p, -123, w, p, "abcdef"), expected) << w << " " << p;
    }
  }
}

TEST(FormatOracle, SixtyFourBitAndSmallSizesMatchTheCLibrary) {
  const long long values[] = {0, -1, 4294967296LL, -9223372036854775807LL - 1, 9223372036854775807LL};
  for (long long v : values) {
    char expected[160];
    std::snprintf(expected, sizeof expected, "%lld %llu %llx %20lld %hd %hu %hhd %hhx", v,
                  static_cast<unsigned long long>(v), static_cast<unsigned long long>(v), v, static_cast<int>(v),
                  static_cast<unsigned>(v), static_cast<int>(v), static_cast<unsigned>(v));
    EXPECT_EQ(N("%I64d %I64u %llx %20lld %hd %hu %hhd %hhx", v, v, v, v, static_cast<int>(v), static_cast<unsigned>(v),
                static_cast<int>(v), static_cast<unsigned>(v)),
              expected);
  }
}

TEST(Format, WindowsMeaningsOfStringsAndCharacters) {
  const char* narrow = "n\xE9";  // e-acute in the ANSI page
  const WCHAR* wide = u"w\u00E9\u20AC";
  struct Case {
    std::string got;
    std::string want;
  };
  const Case narrowCases[] = {
      {N("%s|%hs", narrow, narrow), "n\xE9|n\xE9"},
      // Wide arguments reach narrow output through code page 1252.
      {N("%S|%ls|%ws|%lS", wide, wide, wide, wide), "w\xE9\x80|w\xE9\x80|w\xE9\x80|w\xE9\x80"},
      {N("%S", u"\u4E2D"), "?"},
      {N("%c|%hc|%C|%lc|%wc", 'a', 'b', u'\u00E9', u'\u20AC', u'x'), "a|b|\xE9|\x80|x"},
      {N("%s|%S|%5.2s|", static_cast<const char*>(nullptr), static_cast<const WCHAR*>(nullptr), "abc"),
       "(null)|(null)|   ab|"},
      {N("%05s|%-5s|%03c", "ab", "ab", 'z'), "000ab|ab   |00z"},
      {N("%.3S|%.1ws", u"abcdef", u"xyz"), "abc|x"},
      {N("%%|%-3d|%%", 1), "%|1  |%"},
  };
  for (size_t i = 0; i < std::size(narrowCases); ++i) {
    EXPECT_EQ(narrowCases[i].got, narrowCases[i].want) << "narrow case " << i;
  }
  struct WideCase {
    std::u16string got;
    std::u16string want;
  };
  const WideCase wideCases[] = {
      {W(u"%s|%ls|%ws", wide, wide, wide), u"w\u00E9\u20AC|w\u00E9\u20AC|w\u00E9\u20AC"},
      // In a wide function %S is narrow, and so is %hs; both widen through 1252.
      {W(u"%S|%hs|%hS", narrow, narrow, "\x80"), u"n\u00E9|n\u00E9|\u20AC"},
      {W(u"%c|%C|%hc|%lc", u'\u0416', 'q', '\x9C', u'z'), u"\u0416|q|\u0153|z"},
      {W(u"%s|%S", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)"},
      {W(u"%-4s|%4S|", u"ab", "cd"), u"ab  |  cd|"},
  };
  for (size_t i = 0; i < std::size(wideCases); ++i) {
    EXPECT_TRUE(wideCases[i].got == wideCases[i].want) << "wide case " << i;
  }
}

TEST(Format, WindowsIntegerSizesAndPointers) {
  // long is 32-bit on Windows: %ld takes a LONG, %lx a DWORD.
  LONG negative = -5;
  DWORD big = 0xFFFFFFFFu;
  EXPECT_EQ(N("%ld|%lu|%lx|%08lX", negative, big, big, 0xABCDu), "-5|4294967295|ffffffff|0000ABCD");
  EXPECT_EQ(N("%I32d|%I64x|%Iu|%zu", -7, 0x123456789ABCDEFULL, static_cast<size_t>(1) << 40, static_cast<size_t>(3)),
            "-7|123456789abcdef|1099511627776|3");
  EXPECT_EQ(N("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF");
  EXPECT_EQ(N("%p|%20p", nullptr, reinterpret_cast<void*>(0x1)), "0000000000000000|    0000000000000001");
  EXPECT_TRUE(W(u"%p", reinterpret_cast<void*>(0x12)) == u"0000000000000012");
}

TEST(Format, FormatsThePackageWrites) {
  EXPECT_TRUE(W(u"%02d:%02d:%02d.%03d\t[%ws:%04x]", 9, 5, 3, 7, u"INF", 0x4001) == u"09:05:03.007\t[INF:4001]");
  EXPECT_TRUE(W(u"%ls%ls.log", u"C:\\logs\\", u"COM1_Printer_lmon") == u"C:\\logs\\COM1_Printer_lmon.log");
  EXPECT_TRUE(W(u"%ls%ls%04d%02d%02d%02d%02d%02d.log", u"D\\", u"n", 2024, 1, 2, 3, 4, 5) ==
              u"D\\n20240102030405.log");
  EXPECT_TRUE(W(u"%wsProgramData\\Haldorn", u"C:\\") == u"C:\\ProgramData\\Haldorn");
  EXPECT_EQ(N("%s%04X%04X.tmp", "C:\\Temp\\", 0x1A, 0x12345), "C:\\Temp\\001A12345.tmp");
  EXPECT_EQ(N("%ld.%.2ld|%ld.%ld", 12L, 5L, 3L, 0L), "12.05|3.0");
  EXPECT_EQ(N("\n[LM] Version : %s Date : %04d/%02d/%02d\n", "3.23.1.0", 2024, 3, 9),
            "\n[LM] Version : 3.23.1.0 Date : 2024/03/09\n");
  EXPECT_EQ(N("Send %02X%02X%02X\n", 0x10, 0x04, 0x1), "Send 100401\n");
  EXPECT_EQ(N("[%d.%02d - %d.%02d]", 1, 5, 20, 0), "[1.05 - 20.00]");
}

TEST(Format, PercentCOfZeroWritesAZeroByteThatIsCounted) {
  char buffer[16];
  int n = _snprintf_s(buffer, sizeof buffer, _TRUNCATE, "\x1B%c%c%cZ", 0x33, 0, 0xFF);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buffer, 5), std::string("\x1B\x33\0\xFFZ", 5));
  EXPECT_EQ(buffer[5], '\0');
  WCHAR wide[8];
  ASSERT_EQ(_snwprintf_s(wide, 8, _TRUNCATE, u"a%cb", 0), 3);
  EXPECT_TRUE(std::u16string(wide, 3) == std::u16string(u"a\0b", 3));
}

TEST(Format, SecureFormsCutOrRefuseAndReportMinusOne) {
  char b[8];
  struct Case {
    size_t size;
    size_t count;
    const char* text;
    int result;
    std::string content;
  };
  const Case cases[] = {
      {8, _TRUNCATE, "1234567", 7, "1234567"},   // fits exactly with its terminator
      {8, _TRUNCATE, "12345678", -1, "1234567"},  // cut to what fits
      {8, 3, "12", 2, "12"},                      // count above the length
      {8, 3, "123", 3, "123"},                    // count equal to the length
      {8, 3, "12345", -1, "123"},                 // count below the length: cut at count
      {8, 8, "1234567", 7, "1234567"},
      {8, 8, "12345678", -1, ""},  // count not below the size and no room: empty
      {4, 100, "abcdef", -1, ""},
  };
  for (const auto& c : cases) {
    std::fill(std::begin(b), std::end(b), 'x');
    EXPECT_EQ(_snprintf_s(b, c.size, c.count, "%s", c.text), c.result) << c.text << " " << c.count;
    EXPECT_EQ(std::string(b), c.content) << c.text << " " << c.count;
  }
  // Nothing to write into, or nothing to format.
  EXPECT_EQ(_snprintf_s(nullptr, 8, _TRUNCATE, "x"), -1);
  EXPECT_EQ(_snprintf_s(b, 0, _TRUNCATE, "x"), -1);
  b[0] = 'x';
  EXPECT_EQ(_snprintf_s(b, 8, _TRUNCATE, nullptr), -1);
  EXPECT_EQ(b[0], '\0');
  WCHAR w[4];
  EXPECT_EQ(_snwprintf_s(w, 4, _TRUNCATE, u"%ls", u"wxyz"), -1);
  EXPECT_TRUE(std::u16string(w) == u"wxy");
}

TEST(Format, BadFormatsFail) {
  char b[16] = "x";
  for (const char* format : {"%f", "%n", "%q", "abc%", "%5", "%.e", "%Lf"}) {
    EXPECT_EQ(_snprintf_s(b, sizeof b, _TRUNCATE, format, 1.0), -1) << format;
    EXPECT_STREQ(b, "") << format;
  }
  EXPECT_EQ(kolv::FormatA("%y"), "");
}

TEST(Format, LegacyFormsTerminateOnlyWhenThereIsRoom) {
  char b[8];
  std::fill(std::begin(b), std::end(b), 'x');
  EXPECT_EQ(_snprintf(b, 4, "%d", 123), 3);
  EXPECT_STREQ(b, "123");
  std::fill(std::begin(b), std::end(b), 'x');
  EXPECT_EQ(_snprintf(b, 4, "%d", 1234), 4);
  EXPECT_EQ(std::string(b, 5), "1234x");  // exactly full: no terminator
  std::fill(std::begin(b), std::end(b), 'x');
  EXPECT_EQ(_snprintf(b, 4, "%d", 12345), -1);
  EXPECT_EQ(std::string(b, 5), "1234x");
  EXPECT_EQ(_snprintf(nullptr, 0, "%s", "length"), 6);
  WCHAR w[4];
  EXPECT_EQ(_snwprintf(w, 4, u"%s", u"abcd"), 4);
  EXPECT_EQ(_snwprintf(w, 4, u"%s", u"abcde"), -1);
}

TEST(Format, WsprintfStopsAt1024Characters) {
  std::vector<WCHAR> wide(2000, u'x');
  std::u16string long1500(1500, u'a');
  EXPECT_EQ(wsprintfW(wide.data(), u"%s", long1500.c_str()), 1023);
  EXPECT_EQ(wide[1022], u'a');
  EXPECT_EQ(wide[1023], 0);
  EXPECT_EQ(wsprintfW(wide.data(), u"%d-%S", 17, "ab"), 5);
  EXPECT_TRUE(std::u16string(wide.data()) == u"17-ab");
  char narrow[1100];
  EXPECT_EQ(wsprintfA(narrow, "%s|%S|%c", "ab", u"\u00FC", 0), 6);
  EXPECT_EQ(std::string(narrow, 6), std::string("ab|\xFC|\0", 6));
}

TEST(Format, StringHelpers) {
  EXPECT_EQ(kolv::FormatA("%s=%d", "n", 3), "n=3");
  EXPECT_TRUE(kolv::FormatW(u"%s=%S", u"n", "3") == u"n=3");
}

}  // namespace
