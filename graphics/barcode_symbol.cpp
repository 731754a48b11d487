// Hexadecimal input, Code 128 values and the rotation of symbol images.
#include "barcode_symbol.h"

#include <cstring>

#include "rotate.h"

namespace {

BYTE HexDigit(BYTE c) {
  if (c >= '0' && c <= '9') return static_cast<BYTE>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<BYTE>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<BYTE>(c - 'a' + 10);
  return 0;
}

// Code 128 symbol values.
enum : BYTE {
  kFnc3 = 96,
  kFnc2 = 97,
  kShift = 98,
  kCodeC = 99,
  kCodeB = 100,  // also FNC4 in set B
  kCodeA = 101,  // also FNC4 in set A
  kFnc1 = 102,
  kStartA = 103,
  kStartB = 104,
  kBrace = 123,  // a '{' that starts no pair
};

enum class Set { A, B, C };

bool InA(BYTE c) { return c < 0x60; }
bool InB(BYTE c) { return c >= 0x20 && c < 0x80; }
BYTE ValueIn(Set set, BYTE c) { return set == Set::A && c < 0x20 ? static_cast<BYTE>(c + 64) : static_cast<BYTE>(c - 32); }
bool Digit(BYTE c) { return c >= '0' && c <= '9'; }

// Values from text[i] on in set `set` (A or B at first).
LONG Encode(const BYTE* text, ULONG length, ULONG i, Set set, BYTE* out, LONG n) {
  bool shifted = false;  // the next character is read in the other of A and B
  while (i < length) {
    const BYTE c = text[i];
    if (set == Set::C) {
      if (c == '{' && i + 1 < length && (text[i + 1] == 'A' || text[i + 1] == 'B' || text[i + 1] == '1')) {
        const BYTE p = text[i + 1];
        out[n++] = p == 'A' ? kCodeA : p == 'B' ? kCodeB : kFnc1;
        if (p != '1') set = p == 'A' ? Set::A : Set::B;
        i += 2;
        continue;
      }
      if (i + 1 >= length || !Digit(c) || !Digit(text[i + 1])) return -1;
      out[n++] = static_cast<BYTE>((c - '0') * 10 + (text[i + 1] - '0'));
      i += 2;
      continue;
    }
    if (c == '{' && !shifted) {
      const BYTE p = i + 1 < length ? text[i + 1] : 0;
      bool pair = true;
      switch (p) {
        case 'A': pair = set == Set::B; if (pair) out[n++] = kCodeA, set = Set::A; break;
        case 'B': pair = set == Set::A; if (pair) out[n++] = kCodeB, set = Set::B; break;
        case 'C': out[n++] = kCodeC, set = Set::C; break;
        case '1': out[n++] = kFnc1; break;
        case '2': out[n++] = kFnc2; break;
        case '3': out[n++] = kFnc3; break;
        case '4': out[n++] = set == Set::A ? BYTE{kCodeA} : BYTE{kCodeB}; break;
        case 'S': out[n++] = kShift, shifted = true; break;
        case '{': out[n++] = set == Set::A ? BYTE{kBrace} : ValueIn(Set::B, '{'); break;
        default: pair = false; break;
      }
      if (pair) {
        i += 2;
        continue;
      }
      // A '{' that starts no pair stays itself, and what follows is read as usual.
      out[n++] = kBrace;
      ++i;
      continue;
    }
    const Set in = shifted ? (set == Set::A ? Set::B : Set::A) : set;
    const bool held = in == Set::A ? InA(c) : InB(c);
    if (held) {
      out[n++] = ValueIn(in, c);
    } else if (!shifted && (in == Set::A ? InB(c) : InA(c))) {
      // Only the other set holds it: one character through Shift.
      out[n++] = kShift;
      out[n++] = ValueIn(in == Set::A ? Set::B : Set::A, c);
    } else {
      return -1;
    }
    shifted = false;
    ++i;
  }
  return n;
}

constexpr BYTE kNibbleReverse[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
BYTE Reverse(BYTE b) { return static_cast<BYTE>((kNibbleReverse[b & 0x0F] << 4) | kNibbleReverse[b >> 4]); }

LONG Round8(LONG v) { return (v + 7) & ~7; }

}  // namespace

ULONG HexToBytes(BYTE* bytes, ULONG length) {
  const ULONG n = length / 2;
  for (ULONG i = 0; i < n; ++i)
    bytes[i] = static_cast<BYTE>((HexDigit(bytes[2 * i]) << 4) | HexDigit(bytes[2 * i + 1]));
  return n;
}

LONG Code128Values(const BYTE* text, ULONG length, BYTE* out) {
  if (length >= 2 && text[0] == '{') {
    switch (text[1]) {
      case 'A': out[0] = kStartA; return Encode(text, length, 2, Set::A, out, 1);
      case 'B': out[0] = kStartB; return Encode(text, length, 2, Set::B, out, 1);
      case 'C': {
        // The library starts the symbol in set C; the bytes are values
        // already, apart from three pairs.
        LONG n = 0;
        for (ULONG i = 2; i < length; ++i) {
          const BYTE p = i + 1 < length ? text[i + 1] : 0;
          if (text[i] == '{' && (p == 'B' || p == 'A' || p == '1')) {
            out[n++] = p == 'B' ? kCodeB : p == 'A' ? kCodeA : kFnc1;
            ++i;
          } else {
            out[n++] = text[i];
          }
        }
        return n;
      }
      default: break;
    }
  }
  // Text that names its own values: an unknown '{' head, or a start value.
  if ((length >= 2 && text[0] == '{') || (length >= 1 && (text[0] == 'g' || text[0] == 'h' || text[0] == 'i'))) {
    std::memcpy(out, text, length);
    return static_cast<LONG>(length);
  }
  out[0] = kStartA;
  return Encode(text, length, 0, Set::A, out, 1);
}

BYTE* RotateMonoBitmap(const BYTE* image, SIZEL size, LONG stride, LONG angle, SIZEL* outSize, RECTL* valid) {
  const LONG w = size.cx, h = size.cy;
  if (!image || w <= 0 || h <= 0 || stride < (w + 7) / 8) return nullptr;
  // A slot's 90 degrees turn the symbol clockwise, which the rotation
  // routine calls 270.
  const LONG turn = angle == 90 ? 270 : angle == 270 ? 90 : angle;
  SIZEL out;
  RECTL rect;
  switch (turn) {
    case 90:
      out = {h, Round8(w)};
      rect = {0, out.cy - w, h, out.cy};
      break;
    case 180:
      out = {Round8(w), h};
      rect = {out.cx - w, 0, out.cx, h};
      break;
    case 270:
      // The image fills the left columns; its padding lies to their right.
      out = {Round8(h), w};
      rect = {0, 0, h, w};
      break;
    default:
      return nullptr;
  }
  const LONG outStride = (out.cx + 7) / 8;
  const SIZE_T bytes = static_cast<SIZE_T>((out.cy + 7) / 8) * static_cast<SIZE_T>(outStride) * 8;
  auto* dst = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
  if (!dst) return nullptr;
  if (turn == 180) {
    for (LONG y = 0; y < h; ++y) {
      const BYTE* src = image + static_cast<SIZE_T>(h - 1 - y) * stride;
      BYTE* row = dst + static_cast<SIZE_T>(y) * outStride;
      for (LONG j = 0; j < outStride; ++j) row[j] = Reverse(src[outStride - 1 - j]);
    }
  } else {
    RotateMonoBitmap90(dst, outStride, image, stride, w, h, turn);
  }
  *outSize = out;
  *valid = rect;
  return dst;
}
