// Data Matrix encodation: the mode loop with its look-ahead, the six
// encodation schemes of ISO/IEC 16022 and the pad codewords.
#include <algorithm>

#include "datamatrix.h"

namespace {

constexpr uint8_t kLatchC40 = 230;
constexpr uint8_t kLatchBase256 = 231;
constexpr uint8_t kFnc1Codeword = 232;
constexpr uint8_t kUpperShift = 235;
constexpr uint8_t kLatchX12 = 238;
constexpr uint8_t kLatchText = 239;
constexpr uint8_t kLatchEdifact = 240;
constexpr uint8_t kUnlatch = 254;
constexpr uint8_t kEdifactUnlatch = 31 << 2;  // the value 31 in the top six bits
constexpr uint8_t kFirstPad = 129;

// Look-ahead counts are in 1/300 codeword.
constexpr int kOne = 300;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool IsX12(uint8_t c) { return c == 13 || c == '*' || c == '>' || c == ' ' || IsDigit(c) || IsUpper(c); }
bool IsX12Terminator(uint8_t c) { return c == 13 || c == '*' || c == '>'; }
bool IsEdifact(uint8_t c) { return c >= 0x20 && c <= 0x5E; }
int RoundUp(int v) { return (v + kOne - 1) / kOne * kOne; }

// Can the scheme take this character at all? X12 and EDIFACT have small sets.
bool Encodable(int mode, uint8_t c) {
  if (mode == kDmX12) return IsX12(c);
  if (mode == kDmEdifact) return IsEdifact(c);
  return true;
}

struct Encoder {
  const uint8_t* data;
  int count;
  bool fnc1;
  uint8_t* cw;
  int cap;
  int len = 0;
  int pos = 0;
  int noLookUntil = 0;  // ASCII encodes up to here without asking the look-ahead
  int error = kDmOk;

  int Left() const { return cap - len; }
  bool Put(uint8_t v) {
    if (len >= cap) {
      error = kDmErrCapacity;
      return false;
    }
    cw[len++] = v;
    return true;
  }
  bool PutAsciiChar(uint8_t c) {
    if (fnc1 && c == kDmFnc1) return Put(kFnc1Codeword);
    if (c >= 128) return Put(kUpperShift) && Put(static_cast<uint8_t>(c - 127));
    return Put(static_cast<uint8_t>(c + 1));
  }
  bool StartsPair(int i) const { return i + 1 < count && IsDigit(data[i]) && IsDigit(data[i + 1]); }
  // Plain ASCII for data[from..to), digit pairs included, no look-ahead.
  bool PutAsciiRun(int from, int to) {
    for (int i = from; i < to;) {
      if (i + 1 < to && IsDigit(data[i]) && IsDigit(data[i + 1])) {
        if (!Put(static_cast<uint8_t>(130 + (data[i] - '0') * 10 + (data[i + 1] - '0')))) return false;
        i += 2;
      } else {
        if (!PutAsciiChar(data[i])) return false;
        ++i;
      }
    }
    return true;
  }

  int AsciiSegment();
  int C40TextSegment(int mode);
  int X12Segment();
  int EdifactSegment();
  int Base256Segment();
  bool Latch(int mode);
};

constexpr int kDone = -1;
constexpr int kFailed = -2;

// Writes the latch from ASCII into `mode`; X12 and EDIFACT only when the
// character at hand belongs to their set, else ASCII takes it.
bool Encoder::Latch(int mode) {
  switch (mode) {
    case kDmC40: return Put(kLatchC40);
    case kDmText: return Put(kLatchText);
    case kDmX12: return Put(kLatchX12);
    case kDmEdifact: return Put(kLatchEdifact);
    default: return true;  // Base 256 writes its own latch
  }
}

int Encoder::AsciiSegment() {
  bool afterPair = false;
  while (pos < count) {
    bool pair = StartsPair(pos);
    if (!fnc1 && pos >= noLookUntil && (afterPair || !pair)) {
      int m = ChooseEncodation(data, count, pos, kDmAscii);
      if (m != kDmAscii) {
        if (!Encodable(m, data[pos])) {
          noLookUntil = pos + 1;
          continue;
        }
        return m;
      }
    }
    if (pair) {
      if (!Put(static_cast<uint8_t>(130 + (data[pos] - '0') * 10 + (data[pos + 1] - '0')))) return kFailed;
      pos += 2;
      afterPair = true;
    } else {
      if (!PutAsciiChar(data[pos])) return kFailed;
      ++pos;
      afterPair = false;
    }
  }
  return kDone;
}

// C40 and Text values of one character (ISO/IEC 16022, Tables C.1 and C.2).
int C40TextValues(uint8_t c, bool text, uint8_t* out) {
  int n = 0;
  if (c >= 128) {
    out[n++] = 1;
    out[n++] = 30;
    c = static_cast<uint8_t>(c - 128);
  }
  uint8_t basicLetterFirst = text ? 'a' : 'A';
  uint8_t shift3LetterFirst = text ? 'A' : 'a';
  if (c == ' ') {
    out[n++] = 3;
  } else if (IsDigit(c)) {
    out[n++] = static_cast<uint8_t>(c - '0' + 4);
  } else if (c >= basicLetterFirst && c < basicLetterFirst + 26) {
    out[n++] = static_cast<uint8_t>(c - basicLetterFirst + 14);
  } else if (c < 32) {
    out[n++] = 0;
    out[n++] = c;
  } else if (c <= 47) {
    out[n++] = 1;
    out[n++] = static_cast<uint8_t>(c - 33);
  } else if (c >= 58 && c <= 64) {
    out[n++] = 1;
    out[n++] = static_cast<uint8_t>(c - 58 + 15);
  } else if (c >= 91 && c <= 95) {
    out[n++] = 1;
    out[n++] = static_cast<uint8_t>(c - 91 + 22);
  } else if (c == 96) {
    out[n++] = 2;
    out[n++] = 0;
  } else if (c >= shift3LetterFirst && c < shift3LetterFirst + 26) {
    out[n++] = 2;
    out[n++] = static_cast<uint8_t>(c - shift3LetterFirst + 1);
  } else {  // 123-127
    out[n++] = 2;
    out[n++] = static_cast<uint8_t>(c - 123 + 27);
  }
  return n;
}

int Encoder::C40TextSegment(int mode) {
  const bool text = mode == kDmText;
  uint8_t pending[6];
  int np = 0;
  int alignedPos = pos, alignedLen = len;  // last character boundary on a triple boundary
  while (pos < count) {
    np += C40TextValues(data[pos], text, pending + np);
    ++pos;
    while (np >= 3) {
      if (Left() < 2) {
        error = kDmErrCapacity;
        return kFailed;
      }
      int v = 1600 * pending[0] + 40 * pending[1] + pending[2] + 1;
      cw[len++] = static_cast<uint8_t>(v >> 8);
      cw[len++] = static_cast<uint8_t>(v);
      np -= 3;
      std::copy(pending + 3, pending + 3 + np, pending);
    }
    if (np == 0) {
      alignedPos = pos;
      alignedLen = len;
      if (pos < count) {
        int m = ChooseEncodation(data, count, pos, mode);
        if (m != mode) {
          if (Left() >= 1) cw[len++] = kUnlatch;
          return m;
        }
      }
    }
  }
  // End of the data.
  if (np == 0) {
    if (Left() >= 1) cw[len++] = kUnlatch;
    return kDone;
  }
  if (np == 2 && Left() == 2) {
    int v = 1600 * pending[0] + 40 * pending[1] + 1;
    cw[len++] = static_cast<uint8_t>(v >> 8);
    cw[len++] = static_cast<uint8_t>(v);
    return kDone;
  }
  // The characters after the last clean boundary go again in ASCII. When a
  // written triple ends inside a character (a shift), it is taken back too,
  // so that no shift is left dangling before the unlatch.
  bool whole = len == alignedLen;
  len = alignedLen;
  if (whole && np == 1) {
    if (Left() > 1) cw[len++] = kUnlatch;
  } else if (!Put(kUnlatch)) {
    return kFailed;
  }
  return PutAsciiRun(alignedPos, count) ? kDone : kFailed;
}

int X12Value(uint8_t c) {
  if (c == 13) return 0;
  if (c == '*') return 1;
  if (c == '>') return 2;
  if (c == ' ') return 3;
  if (IsDigit(c)) return c - '0' + 4;
  return c - 'A' + 14;
}

int Encoder::X12Segment() {
  uint8_t pending[2];
  int np = 0;
  bool first = true;
  int next = kDone;
  while (pos < count) {
    int m = first ? kDmX12 : ChooseEncodation(data, count, pos, kDmX12);
    first = false;
    if (m == kDmX12 && !IsX12(data[pos])) m = kDmAscii;
    if (m != kDmX12) {
      next = m;
      break;
    }
    if (np == 2) {
      if (Left() < 2) {
        error = kDmErrCapacity;
        return kFailed;
      }
      int v = 1600 * X12Value(pending[0]) + 40 * X12Value(pending[1]) + X12Value(data[pos]) + 1;
      cw[len++] = static_cast<uint8_t>(v >> 8);
      cw[len++] = static_cast<uint8_t>(v);
      np = 0;
    } else {
      pending[np++] = data[pos];
    }
    ++pos;
  }
  if (np == 0) {
    if (Left() >= 1) cw[len++] = kUnlatch;
  } else if (np == 1) {
    if (Left() > 1) cw[len++] = kUnlatch;
    if (!Put(static_cast<uint8_t>(pending[0] + 1))) return kFailed;
  } else {
    if (Left() >= 1) cw[len++] = kUnlatch;
    if (!Put(static_cast<uint8_t>(pending[0] + 1)) || !Put(static_cast<uint8_t>(pending[1] + 1))) return kFailed;
  }
  return next;
}

int Encoder::EdifactSegment() {
  uint8_t group[4];
  int ng = 0;
  int groupStart = pos;
  bool first = true;
  while (pos < count) {
    int m = first ? kDmEdifact : ChooseEncodation(data, count, pos, kDmEdifact);
    first = false;
    if (m == kDmEdifact && !IsEdifact(data[pos])) m = kDmAscii;
    if (m == kDmEdifact && Left() <= 2) {
      // Too little room for a group: the rest is ASCII, without an unlatch.
      noLookUntil = pos + 1;
      return kDmAscii;
    }
    if (m != kDmEdifact) {
      if (Left() > 2) {
        cw[len++] = kEdifactUnlatch;
        if (m == kDmAscii) noLookUntil = pos;
      } else {
        m = kDmAscii;
        noLookUntil = pos;
      }
      pos = groupStart;
      return m;
    }
    group[ng++] = data[pos] & 0x3F;
    ++pos;
    if (ng == 4) {
      cw[len++] = static_cast<uint8_t>(group[0] << 2 | group[1] >> 4);
      cw[len++] = static_cast<uint8_t>(group[1] << 4 | group[2] >> 2);
      cw[len++] = static_cast<uint8_t>(group[2] << 6 | group[3]);
      ng = 0;
      groupStart = pos;
    }
  }
  if (Left() > 2) cw[len++] = kEdifactUnlatch;
  if (ng > 0 && !PutAsciiRun(groupStart, count)) return kFailed;
  return kDone;
}

// The 255-state randomising of Base 256 codewords at 1-based position p.
uint8_t Randomise255(uint8_t v, int p) { return static_cast<uint8_t>((v + (149 * p) % 255 + 1) & 0xFF); }

int Encoder::Base256Segment() {
  int n = count - pos;
  int field = n < 250 ? 1 : 2;
  if (Left() < 1 + field) {
    error = kDmErrBase256Room;
    return kFailed;
  }
  if (Left() < 1 + field + n) {
    error = kDmErrCapacity;
    return kFailed;
  }
  cw[len++] = kLatchBase256;
  if (field == 1) {
    cw[len] = Randomise255(static_cast<uint8_t>(n), len + 1);
    ++len;
  } else {
    cw[len] = Randomise255(static_cast<uint8_t>(n / 250 + 249), len + 1);
    ++len;
    cw[len] = Randomise255(static_cast<uint8_t>(n % 250), len + 1);
    ++len;
  }
  for (; pos < count; ++pos, ++len) cw[len] = Randomise255(data[pos], len + 1);
  return kDone;
}

}  // namespace

int ChooseEncodation(const uint8_t* data, int count, int pos, int current) {
  int c[kDmModeCount];
  if (current == kDmAscii) {
    c[kDmAscii] = 0;
    c[kDmC40] = c[kDmText] = c[kDmX12] = c[kDmEdifact] = kOne;
    c[kDmBase256] = 345;
  } else {
    c[kDmAscii] = kOne;
    c[kDmC40] = c[kDmText] = c[kDmX12] = c[kDmEdifact] = 2 * kOne;
    c[kDmBase256] = 675;
    c[current] = 0;
  }
  // Is c[m] + extra below (or, with orEqual, at most) every other count?
  auto beats = [&c](int m, int extra, bool orEqual) {
    for (int o = 0; o < kDmModeCount; ++o) {
      if (o == m) continue;
      if (orEqual ? c[m] + extra > c[o] : c[m] + extra >= c[o]) return false;
    }
    return true;
  };
  for (int i = pos; i < count; ++i) {
    uint8_t ch = data[i];
    bool high = ch >= 128;
    if (IsDigit(ch)) {
      c[kDmAscii] += 150;
    } else {
      c[kDmAscii] = RoundUp(c[kDmAscii]) + (high ? 600 : 300);
    }
    c[kDmC40] += (ch == ' ' || IsDigit(ch) || IsUpper(ch)) ? 200 : high ? 800 : 400;
    c[kDmText] += (ch == ' ' || IsDigit(ch) || IsLower(ch)) ? 200 : high ? 800 : 400;
    c[kDmX12] += IsX12(ch) ? 200 : high ? 1300 : 1000;
    c[kDmEdifact] += IsEdifact(ch) ? 225 : high ? 1275 : 975;
    c[kDmBase256] += ch == 234 ? 1200 : 300;
    if (i - pos + 1 < 4) continue;
    if (beats(kDmAscii, kOne, true)) return kDmAscii;
    if (beats(kDmBase256, kOne, true)) return kDmBase256;
    if (beats(kDmEdifact, kOne, false)) return kDmEdifact;
    if (beats(kDmText, kOne, false)) return kDmText;
    if (beats(kDmX12, kOne, false)) return kDmX12;
    int c40 = c[kDmC40] + kOne;
    if (c40 < c[kDmAscii] && c40 < c[kDmBase256] && c40 < c[kDmText]) {
      if (c[kDmC40] < c[kDmX12]) return kDmC40;
      if (c[kDmC40] == c[kDmX12]) {
        for (int j = i + 1; j < count; ++j) {
          if (IsX12Terminator(data[j])) return kDmX12;
          if (!IsX12(data[j])) return kDmC40;
        }
      }
    }
  }
  for (int& v : c) v = RoundUp(v);
  if (beats(kDmAscii, 0, true)) return kDmAscii;
  if (beats(kDmBase256, 0, false)) return kDmBase256;
  if (beats(kDmEdifact, 0, false)) return kDmEdifact;
  if (beats(kDmText, 0, false)) return kDmText;
  if (beats(kDmX12, 0, false)) return kDmX12;
  return kDmC40;
}

int EncodeDataMatrixData(const uint8_t* data, int count, bool fnc1, bool asciiOnly, uint8_t* cw, int capacity) {
  Encoder e{data, count, fnc1, cw, capacity};
  if (asciiOnly) e.noLookUntil = count;
  int mode = kDmAscii;
  while (true) {
    int next;
    switch (mode) {
      case kDmC40:
      case kDmText: next = e.C40TextSegment(mode); break;
      case kDmX12: next = e.X12Segment(); break;
      case kDmEdifact: next = e.EdifactSegment(); break;
      case kDmBase256: next = e.Base256Segment(); break;
      default: next = e.AsciiSegment(); break;
    }
    if (next == kFailed) return -(e.error ? e.error : kDmErrCapacity);
    if (next == kDone) break;
    if (e.pos >= count) break;
    // Every segment ends back in ASCII; move on from there.
    if (next != kDmAscii && !Encodable(next, data[e.pos])) {
      e.noLookUntil = std::max(e.noLookUntil, e.pos + 1);
      next = kDmAscii;
    }
    if (!e.Latch(next)) return -kDmErrCapacity;
    mode = next;
  }
  return e.len;
}

void PadDataMatrixCodewords(uint8_t* cw, int used, int capacity) {
  if (used >= capacity) return;
  cw[used] = kFirstPad;
  for (int i = used + 1; i < capacity; ++i) {
    int p = i + 1;
    int v = 130 + (149 * p) % 253;
    if (v > 254) v -= 254;
    cw[i] = static_cast<uint8_t>(v);
  }
}
