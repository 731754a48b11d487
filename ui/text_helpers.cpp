// Lengths in fixed point, hexadecimal command text, blanks and rotation names.
#include <climits>
#include <cstdio>
#include <cstring>

#include "dialog_helpers.h"

namespace {

// Copies each byte as one code unit from 0 to 255 and stops at cch - 1 characters, so the result
// is always terminated; cch must be at least 1.
void Widen(const char* narrow, WCHAR* wide, size_t cch) {
  size_t i = 0;
  for (; i + 1 < cch && narrow[i] != 0; ++i) wide[i] = WCHAR(static_cast<unsigned char>(narrow[i]));
  wide[i] = 0;
}

// Any character that is not a hexadecimal digit counts as 0, so "G1" reads as 0x01.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

template <class Char>
int StripBlanksIn(Char* text, int maxLength) {
  int out = 0;
  for (int in = 0; in < maxLength && text[in] != 0; ++in) {
    if (text[in] != Char(' ')) text[out++] = text[in];
  }
  text[out] = 0;
  return out;
}

// A blank after every complete pair, working from the end so nothing is read
// after it is overwritten; the text is cut to what the buffer holds.
template <class Char>
int SpaceHexPairsIn(Char* text, size_t capacity) {
  // Worked example with capacity 8 and "ABCDE": length 5, pairs 2, total 7. The odd 'E' moves to
  // slot 6, and the pairs are rebuilt from the back, giving "AB CD E". The trailing odd character
  // gets no blank.
  if (capacity == 0) return 0;
  size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  // Text with no terminator inside the capacity is treated as if its last slot were the
  // terminator.
  if (length == capacity) length = capacity - 1;
  size_t pairs = length / 2, total = length + pairs;
  // Worked example with capacity 6 and "ABCDEF": length becomes 5, total 7 is too long, then 6 is
  // still too long, then length 3 gives total 4, so the result is "AB C".
  while (total + 1 > capacity) {
    // Drop whole characters from the end until the spaced text fits.
    --length;
    pairs = length / 2;
    total = length + pairs;
  }
  text[total] = 0;
  size_t out = total;
  if (length % 2 == 1) text[--out] = text[length - 1];
  for (size_t p = pairs; p > 0; --p) {
    text[--out] = Char(' ');
    text[--out] = text[2 * p - 1];
    text[--out] = text[2 * p - 2];
  }
  return int(total);
}

}  // namespace

// The value is split at the decimal point, so 1234 hundredths gives "12.34" and 5 gives "0.05".
// Any other kind leaves text untouched. Widen cuts the result to 15 characters.
void FormatFixedPoint(LONG value, int kind, WCHAR text[16]) {
  char narrow[32];
  if (kind == FIXED_HUNDREDTHS) {
    std::snprintf(narrow, sizeof narrow, "%ld.%.2ld", long(value / 100), long(value % 100));
  } else if (kind == FIXED_TENTHS) {
    std::snprintf(narrow, sizeof narrow, "%ld.%ld", long(value / 10), long(value % 10));
  } else {
    return;
  }
  Widen(narrow, text, 16);
}

void SetFixedPointText(HWND window, int id, LONG value, int kind) {
  // Zeroed first, so an unknown kind puts empty text in the control.
  WCHAR text[16] = {0};
  FormatFixedPoint(value, kind, text);
  SetDlgItemTextW(window, id, text);
}

// Reads at most 33 characters. Any character other than a digit or one dot, including a blank or a
// minus sign, gives 0. With 2 decimals, "12.5" becomes 1250 and "1.239" becomes 123: extra digits
// are cut off, not rounded. With 0 decimals, everything after the dot is ignored. The result is
// capped at INT_MAX.
LONG ParseFixedPoint(HWND window, int id, int decimals) {
  WCHAR text[34] = {0};
  GetDlgItemTextW(window, id, text, 34);
  // Long digit runs saturate instead of wrapping.
  constexpr long long kMax = LLONG_MAX / 10 - 9;
  long long whole = 0, fraction = 0;
  int fractionDigits = -1;
  for (const WCHAR* p = text; *p != 0; ++p) {
    if (*p == u'.') {
      if (fractionDigits >= 0) return 0;
      fractionDigits = 0;
      if (decimals <= 0) break;
      continue;
    }
    if (*p < u'0' || *p > u'9') return 0;
    const int digit = *p - u'0';
    if (fractionDigits < 0) {
      whole = whole > kMax ? LLONG_MAX / 10 : whole * 10 + digit;
    } else {
      fraction = fraction * 10 + digit;
      if (++fractionDigits >= decimals) break;
    }
  }
  // Pads the fraction to the full count of decimals, so "12." and "12" both give a fraction of 0.
  for (int i = fractionDigits < 0 ? 0 : fractionDigits; i < decimals; ++i) fraction *= 10;
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // If whole * scale + fraction would pass LLONG_MAX, the result is LLONG_MAX instead.
  const long long result = whole > (LLONG_MAX - fraction) / scale ? LLONG_MAX : whole * scale + fraction;
  return result > LONG(INT_MAX) ? LONG(INT_MAX) : LONG(result);
}

// Each pair gives one byte, high nibble first. A lone last digit fills the high nibble, so "41A"
// gives 0x41 0xA0. A "00" pair yields a zero byte, which readers using strlen take as the end.
int HexPairsToBytes(BYTE* bytes, size_t capacity, const char* text) {
  if (capacity == 0) return 0;
  size_t n = 0;
  for (size_t i = 0; text[i] != 0 && n + 1 < capacity; i += 2) {
    const char low = text[i + 1];
    bytes[n++] = BYTE(HexValue(text[i]) << 4 | HexValue(low));
    if (low == 0) break;
  }
  bytes[n] = 0;
  return int(n);
}

// Writes uppercase digits and stops at the first zero byte. Each byte needs two characters plus
// room for the terminator, so a capacity of 5 holds two bytes.
int BytesToHexPairs(char* text, size_t capacity, const BYTE* bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (capacity == 0) return 0;
  size_t n = 0;
  for (size_t i = 0; bytes[i] != 0 && n + 2 < capacity; ++i) {
    text[n++] = kDigits[bytes[i] >> 4];
    text[n++] = kDigits[bytes[i] & 15];
  }
  text[n] = 0;
  return int(n);
}

// Narrow text is read to 399 characters and wide text to 401, so buffers need one slot more for
// the terminator.
int StripBlanks(char* text) { return StripBlanksIn(text, 399); }
int StripBlanksW(WCHAR* text) { return StripBlanksIn(text, 401); }
int SpaceHexPairs(char* text, size_t capacity) { return SpaceHexPairsIn(text, capacity); }
int SpaceHexPairsW(WCHAR* text, size_t capacity) { return SpaceHexPairsIn(text, capacity); }

void RotationName(int angle, WCHAR text[16]) {
  // Only 0, 90, 180 and 270 have names; any other angle leaves text unchanged.
  const char* name = angle == 0 ? "Normal" : angle == 90 ? "90" : angle == 180 ? "180" : angle == 270 ? "270" : nullptr;
  if (name != nullptr) Widen(name, text, 16);
}
