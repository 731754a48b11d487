// PDF417 high-level encoding: the segmentation rule and the text, byte and
// numeric compaction modes of ISO/IEC 15438.
#include <cstring>

#include "pdf417.h"

namespace {

constexpr int kNumericMinRun = 14;
constexpr int kTextMinRun = 5;
constexpr int kTextRunEndsBytes = 7;
constexpr int kNumericGroup = 44;

// Sub-mode switches (values of ISO/IEC 15438, Table 3).
constexpr uint8_t kLL = 27, kML = 28, kAL = 28, kAS = 27, kPS = 29, kPL = 25, kPunctAL = 29;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsTextChar(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == 13 || c == 9 || c == 10; }

constexpr char kMixed[] = "0123456789&\r\t,:#-.$/+%*=^";  // values 0-24, then 26 for space
constexpr char kPunct[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";  // values 0-28

// The character's value in each sub-mode, or -1 when that sub-mode lacks it.
struct SubModeValues {
  int8_t v[4][256];
  constexpr SubModeValues() : v{} {
    for (auto& sub : v) {
      for (auto& x : sub) x = -1;
    }
    for (int c = 'A'; c <= 'Z'; ++c) v[kPdfAlpha][c] = static_cast<int8_t>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) v[kPdfLower][c] = static_cast<int8_t>(c - 'a');
    v[kPdfAlpha][' '] = v[kPdfLower][' '] = v[kPdfMixed][' '] = 26;
    for (int i = 0; kMixed[i]; ++i) v[kPdfMixed][static_cast<uint8_t>(kMixed[i])] = static_cast<int8_t>(i);
    for (int i = 0; kPunct[i]; ++i) v[kPdfPunct][static_cast<uint8_t>(kPunct[i])] = static_cast<int8_t>(i);
  }
};
constexpr SubModeValues kValues;

int ValueIn(int sub, uint8_t c) { return kValues.v[sub][c]; }

// The order in which the sub-modes are searched from each sub-mode.
constexpr int kSearch[4][4] = {
    {kPdfAlpha, kPdfLower, kPdfPunct, kPdfMixed},
    {kPdfLower, kPdfAlpha, kPdfPunct, kPdfMixed},
    {kPdfMixed, kPdfAlpha, kPdfLower, kPdfPunct},
    {kPdfPunct, kPdfAlpha, kPdfMixed, kPdfLower},
};

int FollowingPunct(int pos, int end) {
  int n = 0;
  for (int i = pos + 1; i < end && ValueIn(kPdfPunct, g_pdf.data[i]) >= 0; ++i) ++n;
  return n;
}
int FollowingUpper(int pos, int end) {
  int n = 0;
  for (int i = pos + 1; i < end && g_pdf.data[i] >= 'A' && g_pdf.data[i] <= 'Z'; ++i) ++n;
  return n;
}

bool Append(uint16_t cw) {
  if (g_pdf.codewordCount >= kPdfMaxDataCodewords) {
    g_pdf.overflow = true;
    return false;
  }
  g_pdf.codewords[g_pdf.codewordCount++] = cw;
  return true;
}

// Text values of one segment, at most 3 per character plus the odd pad.
uint8_t g_textValues[3 * kPdfMaxData + 1];

bool EncodeTextSegment(int from, int length) {
  int n = 0;
  for (int i = from; i < from + length; ++i) {
    // Most characters are in the sub-mode in force, which is searched first.
    const int value = ValueIn(g_pdf.subMode, g_pdf.data[i]);
    if (value >= 0) {
      g_textValues[n++] = static_cast<uint8_t>(value);
      continue;
    }
    if (!MapTextCharacter(g_pdf.data[i], i, g_pdf.count, g_textValues + n, &n, &g_pdf.subMode)) return false;
  }
  if (n & 1) {
    static constexpr uint8_t kPad[4] = {kLL, kML, kAL, kPunctAL};
    static constexpr int kAfterPad[4] = {kPdfLower, kPdfMixed, kPdfAlpha, kPdfAlpha};
    g_textValues[n++] = kPad[g_pdf.subMode];
    g_pdf.subMode = kAfterPad[g_pdf.subMode];
  }
  for (int i = 0; i < n; i += 2) {
    if (!Append(static_cast<uint16_t>(30 * g_textValues[i] + g_textValues[i + 1]))) return false;
  }
  return true;
}

bool EncodeByteSegment(int from, int length) {
  const uint8_t* d = g_pdf.data + from;
  int i = 0;
  for (; i + 6 <= length; i += 6) {
    uint64_t v = 0;
    for (int k = 0; k < 6; ++k) v = v << 8 | d[i + k];
    uint16_t group[5];
    for (int k = 4; k >= 0; --k, v /= 900) group[k] = static_cast<uint16_t>(v % 900);
    for (uint16_t cw : group) {
      if (!Append(cw)) return false;
    }
  }
  for (; i < length; ++i) {
    if (!Append(d[i])) return false;
  }
  return true;
}

bool EncodeNumericSegment(int from, int length) {
  for (int start = from; start < from + length; start += kNumericGroup) {
    int n = from + length - start < kNumericGroup ? from + length - start : kNumericGroup;
    // The decimal number "1" followed by the digits, divided down in base 900.
    uint8_t digits[kNumericGroup + 1];
    digits[0] = 1;
    for (int k = 0; k < n; ++k) digits[k + 1] = static_cast<uint8_t>(g_pdf.data[start + k] - '0');
    int len = n + 1;
    uint16_t out[16];
    int m = 0;
    int lead = 0;
    while (lead < len) {
      int rem = 0;
      for (int k = lead; k < len; ++k) {
        int v = rem * 10 + digits[k];
        digits[k] = static_cast<uint8_t>(v / 900);
        rem = v % 900;
      }
      out[m++] = static_cast<uint16_t>(rem);
      while (lead < len && digits[lead] == 0) ++lead;
    }
    while (m > 0) {
      if (!Append(out[--m])) return false;
    }
  }
  return true;
}

}  // namespace

bool MapTextCharacter(uint8_t c, int pos, int end, uint8_t* values, int* count, int* subMode) {
  const int sub = *subMode;
  int target = -1;
  for (int s : kSearch[sub]) {
    if (ValueIn(s, c) >= 0) {
      target = s;
      break;
    }
  }
  if (target < 0) return false;
  uint8_t* v = values;
  if (target != sub) {
    switch (sub) {
      case kPdfAlpha:
      case kPdfLower:
        if (target == kPdfPunct) {
          if (FollowingPunct(pos, end) <= 2) {
            *v++ = kPS;
            break;  // a shift: the sub-mode stays
          }
          *v++ = kML;
          *v++ = kPL;
        } else if (target == kPdfMixed) {
          *v++ = kML;
        } else if (target == kPdfLower) {
          *v++ = kLL;
        } else {  // Lower to Alpha
          if (FollowingUpper(pos, end) <= 3) {
            *v++ = kAS;
            break;
          }
          *v++ = kML;
          *v++ = kAL;
        }
        *subMode = target;
        break;
      case kPdfMixed:
        if (target == kPdfPunct) {
          if (FollowingPunct(pos, end) <= 2) {
            *v++ = kPS;
            break;
          }
          *v++ = kPL;
        } else {
          *v++ = target == kPdfAlpha ? kAL : kLL;
        }
        *subMode = target;
        break;
      default:  // from Punctuation every way out passes through Alpha
        *v++ = kPunctAL;
        if (target == kPdfMixed) *v++ = kML;
        if (target == kPdfLower) *v++ = kLL;
        *subMode = target;
        break;
    }
  }
  *v++ = static_cast<uint8_t>(ValueIn(target, c));
  *count += static_cast<int>(v - values);
  return true;
}

Pdf417Segment NextPdf417Segment(int pos) {
  if (g_pdf.digitRun[pos] >= kNumericMinRun) return {kPdfNumeric, g_pdf.digitRun[pos]};
  if (g_pdf.textRun[pos] >= kTextMinRun) return {kPdfText, g_pdf.textRun[pos]};
  int end = pos + 1;
  while (end < g_pdf.count && g_pdf.digitRun[end] < kNumericMinRun && g_pdf.textRun[end] < kTextRunEndsBytes) ++end;
  return {kPdfByte, end - pos};
}

bool EncodePdf417Data() {
  const int n = g_pdf.count;
  g_pdf.digitRun[n] = g_pdf.textRun[n] = 0;
  for (int i = n - 1; i >= 0; --i) {
    uint8_t c = g_pdf.data[i];
    g_pdf.digitRun[i] = IsDigit(c) ? g_pdf.digitRun[i + 1] + 1 : 0;
    g_pdf.textRun[i] = IsTextChar(c) ? g_pdf.textRun[i + 1] + 1 : 0;
  }
  g_pdf.mode = kPdfText;
  g_pdf.subMode = kPdfAlpha;
  g_pdf.codewordCount = 1;  // the length descriptor's place
  g_pdf.overflow = false;
  for (g_pdf.pos = 0; g_pdf.pos < n;) {
    Pdf417Segment seg = NextPdf417Segment(g_pdf.pos);
    const int from = g_pdf.pos;
    g_pdf.pos += seg.length;
    if (seg.mode == kPdfByte && seg.length == 1 && g_pdf.mode == kPdfText) {
      if (!Append(kPdfShiftByte) || !Append(g_pdf.data[from])) return false;
      continue;
    }
    int latch = seg.mode == kPdfByte ? (seg.length % 6 == 0 ? kPdfByte6 : kPdfByte) : seg.mode;
    if (latch != g_pdf.mode) {
      if (!Append(static_cast<uint16_t>(latch))) return false;
      g_pdf.mode = latch;
      if (latch == kPdfText) g_pdf.subMode = kPdfAlpha;
    }
    bool ok = seg.mode == kPdfText      ? EncodeTextSegment(from, seg.length)
              : seg.mode == kPdfNumeric ? EncodeNumericSegment(from, seg.length)
                                        : EncodeByteSegment(from, seg.length);
    if (!ok) return false;
  }
  return true;
}
