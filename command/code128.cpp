// Code 128 data as the printers take it: symbol values on model codes 9 and
// 10, "{" code-set text on the others.
#include "device_items.h"

namespace {

bool IsHex(BYTE c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
BYTE HexValue(BYTE c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsDigit(BYTE c) { return c >= '0' && c <= '9'; }

constexpr BYTE kStartA = 103, kStartB = 104, kStartC = 105;

}  // namespace

WORD HexPair(const BYTE* pair, BYTE* output) {
  if (!pair || !output || !IsHex(pair[0]) || !IsHex(pair[1])) return 0;
  *output = static_cast<BYTE>(HexValue(pair[0]) << 4 | HexValue(pair[1]));
  return 1;
}

void EscapeDecode(const BYTE* text, DWORD length, BYTE* output, DWORD* outputLength) {
  DWORD n = 0;
  for (DWORD i = 0; i < length;) {
    if (text[i] != '\\') {
      output[n++] = text[i++];
      continue;
    }
    if (i + 1 >= length) break;  // an escape cut short by the end is dropped
    const BYTE next = text[i + 1];
    if (next == '\\') {
      // One backslash; the second one starts the next escape.
      output[n++] = '\\';
      i += 1;
    } else if (next == 'x' || next == 'X') {
      if (i + 3 >= length) break;
      BYTE b;
      if (HexPair(text + i + 2, &b)) output[n++] = b;  // else all four are dropped
      i += 4;
    } else {
      i += 1;  // the backslash alone is dropped
    }
  }
  *outputLength = n;
}

WORD Code128Convert(const BYTE* text, DWORD length, BYTE* output, DWORD capacity, DWORD* outputLength) {
  *outputLength = 0;
  if (!text || !output || capacity == 0) return 0;
  static_assert(sizeof(BandItem::length) == 2, "item data fits the decode buffer");
  BYTE decoded[65536];
  DWORD n = 0;
  EscapeDecode(text, length > sizeof decoded ? sizeof decoded : length, decoded, &n);
  DWORD out = 0;
  char set = 'A';
  bool shift = false;
  // Start A unless the data chooses its start set.
  if (!(n >= 2 && decoded[0] == '{' && (decoded[1] == 'A' || decoded[1] == 'B' || decoded[1] == 'C')))
    output[out++] = kStartA;
  for (DWORD i = 0; i < n;) {
    // Each step gives one symbol value: longer data is cut between them.
    if (out >= capacity) break;
    const char use = shift ? (set == 'A' ? 'B' : 'A') : set;
    int value = 0;
    if (decoded[i] == '{' && i + 1 < n) {
      const BYTE k = decoded[i + 1];
      const bool start = out == 0;
      switch (k) {
        case '1': value = 102; break;
        case '2':
        case '3':
          if (set == 'C') return 0;
          value = k == '2' ? 97 : 96;
          break;
        case '4':
          if (set == 'C') return 0;
          value = use == 'A' ? 101 : 100;
          break;
        case 'A':
          if (!start && (set == 'A' || (set == 'B' && shift))) return 0;
          value = start ? kStartA : 101;
          set = 'A', shift = false;
          break;
        case 'B':
          if (!start && (set == 'B' || (set == 'A' && shift))) return 0;
          value = start ? kStartB : 100;
          set = 'B', shift = false;
          break;
        case 'C':
          if (!start && set == 'C') return 0;
          value = start ? kStartC : 99;
          set = 'C', shift = false;
          break;
        case 'S':
          if (set == 'C') return 0;
          value = 98;
          break;
        case '{':
          if (set != 'B' || shift) return 0;
          value = '{' - 32;
          break;
        default:
          ++i;  // the brace is dropped and the character read as it is
          continue;
      }
      output[out++] = static_cast<BYTE>(value);
      i += 2;
      if (k == 'S') shift = true;
      else if (k == '{') shift = false;
      continue;
    }
    const BYTE c = decoded[i];
    DWORD used = 1;
    if (use == 'C') {
      if (i + 1 >= n || !IsDigit(c) || !IsDigit(decoded[i + 1])) return 0;
      value = (c - '0') * 10 + (decoded[i + 1] - '0');
      used = 2;
    } else if (c >= 0x20 && (use == 'A' ? c <= 0x5F : c <= 0x7E)) {
      value = c - 32;
    } else if (use == 'A' && c < 0x20) {
      value = c + 64;
    } else {
      return 0;
    }
    output[out++] = static_cast<BYTE>(value);
    i += used;
    shift = false;
  }
  *outputLength = out;
  return 1;
}

WORD Code128Braces(const BYTE* text, DWORD length, BYTE* output, DWORD capacity, DWORD* outputLength) {
  *outputLength = 0;
  if (!text || !output || length == 0) return 0;
  // The application's own code-set text goes as it stands.
  if (text[0] == '{') {
    DWORD n = 0;
    while (n < length) {
      const DWORD unit = text[n] == '{' && n + 1 < length ? 2 : 1;
      if (n + unit > capacity) break;  // never inside a pair
      n += unit;
    }
    for (DWORD i = 0; i < n; ++i) output[i] = text[i];
    *outputLength = n;
    return 1;
  }
  bool allA = true;
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] > 0x7F) return 0;
    if (text[i] > 0x5F) allA = false;
  }
  // Set A when it holds every byte or the data starts with a control
  // character; else set B, changing where control characters and lower case
  // alternate.
  char set = allA || text[0] < 0x20 ? 'A' : 'B';
  DWORD out = 0;
  if (capacity < 3) return 0;
  output[out++] = '{';
  output[out++] = static_cast<BYTE>(set);
  for (DWORD i = 0; i < length; ++i) {
    const BYTE c = text[i];
    BYTE unit[4];
    DWORD u = 0;
    char need = c < 0x20 ? 'A' : c >= 0x60 ? 'B' : set;
    if (need != set) {
      unit[u++] = '{';
      unit[u++] = static_cast<BYTE>(need);
    }
    if (c == '{') unit[u++] = '{';
    unit[u++] = c;
    if (out + u > capacity) break;  // cut between characters
    for (DWORD k = 0; k < u; ++k) output[out++] = unit[k];
    set = need;
  }
  if (out <= 2) return 0;
  *outputLength = out;
  return 1;
}
