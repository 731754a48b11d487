// Automatic segmentation: runs of one class are merged or split by comparing
// their bit costs, three closed runs at a time.
#include "qr_segment.h"

#include "qr_bitstream.h"
#include "qr_state.h"
#include "qr_tables.h"

namespace {

bool g_overflow = false;

bool IsAlphanumeric(uint8_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case ' ': case '$': case '%': case '*': case '+': case '-': case '.': case '/': case ':':
      return true;
    default:
      return false;
  }
}

void AppendSegment(uint8_t mode, int32_t length, const uint8_t* start) {
  if (g_qr.segmentCount >= kQrMaxSegments) {
    g_overflow = true;
    return;
  }
  g_qr.segments[g_qr.segmentCount++] = QrSegment{mode, length, start};
}

void AppendRun(const QrRun& r) { AppendSegment(r.mode, r.length, r.start); }

// One pass over the data at the version estimate in g_qr.version; false when
// the list overflows.
bool SegmentPass(const uint8_t* data, int count) {
  g_overflow = false;
  g_qr.segmentCount = 0;
  g_qr.closedRuns = 0;
  QrRun* runs = g_qr.runs;
  const uint8_t* end = data + count;
  const uint8_t* p = data;
  uint8_t cls = ClassifyQrChar(p);
  runs[0] = QrRun{cls, 0, p};
  p += cls == kQrKanji ? 2 : 1;
  while (p < end) {
    if (g_qr.segmentCount >= kQrMaxSegments) return false;  // pending runs would not fit
    cls = ClassifyQrChar(p);
    QrRun& open = runs[g_qr.closedRuns];
    if (cls != open.mode) {
      open.length = static_cast<int32_t>(p - open.start);
      ++g_qr.closedRuns;
      runs[g_qr.closedRuns] = QrRun{cls, 0, p};
      if (g_qr.closedRuns == 3) ReduceQrRunWindow();
    }
    p += cls == kQrKanji ? 2 : 1;
  }
  QrRun& last = runs[g_qr.closedRuns];
  last.length = static_cast<int32_t>(end - last.start);
  ++g_qr.closedRuns;
  runs[g_qr.closedRuns] = QrRun{kQrEnd, 0, end};
  switch (g_qr.closedRuns) {
    case 1:
      AppendRun(runs[0]);
      break;
    case 2:
      FlushQrRunPair();
      break;
    default:
      ReduceQrRunWindow();
      FlushQrRunPair();
      break;
  }
  return !g_overflow;
}

}  // namespace

uint8_t ClassifyQrChar(const uint8_t* p) {
  uint8_t c0 = p[0];
  uint8_t c1 = p[1];
  if (c0 >= '0' && c0 <= '9') return kQrNumeric;
  if (IsAlphanumeric(c0)) return kQrAlphanumeric;
  if (((c0 >= 0x81 && c0 <= 0x9F) || (c0 >= 0xE0 && c0 <= 0xEA)) && c1 >= 0x40 && c1 <= 0xFC && c1 != 0x7F)
    return kQrKanji;
  if (c0 == 0xEB && c1 >= 0x40 && c1 <= 0xBF) return kQrKanji;
  return kQrByte;
}

uint8_t MergeQrClasses(uint8_t x, uint8_t y) {
  uint8_t larger = x > y ? x : y;
  if (larger == kQrKanji && x != y) return kQrByte;
  return larger;
}

int QrSegmentBits(int mode, int length) {
  int v = g_qr.version;
  int overhead;
  if (g_qr.model == kQrMicro) {
    int mv = v < 0 ? 0 : v;
    overhead = QrMicroModeBits(mv) + QrCountLength(kQrMicro, mv, mode);
  } else {
    overhead = 4 + QrCountLength(g_qr.model, v, mode);
  }
  return QrDataBits(mode, length) + overhead;
}

void ReduceQrRunWindow() {
  QrRun* r = g_qr.runs;
  const QrRun a = r[0], b = r[1], c = r[2], open = r[3];
  int cA = QrSegmentBits(a.mode, a.length);
  int cB = QrSegmentBits(b.mode, b.length);
  int cC = QrSegmentBits(c.mode, c.length);
  int sBC = cB + cC;
  uint8_t mAB = MergeQrClasses(a.mode, b.mode);
  int cAB = QrSegmentBits(mAB, a.length + b.length);
  uint8_t mBC = MergeQrClasses(b.mode, c.mode);
  int cBC = QrSegmentBits(mBC, b.length + c.length);
  uint8_t mABC = MergeQrClasses(mAB, mBC);
  int cABC = QrSegmentBits(mABC, a.length + b.length + c.length);

  enum { kEmitA, kMergeAB, kMergeBC } action;
  bool threeWay = false;
  bool checkBC = false;
  if (cABC <= cAB + cC) {
    int rest = cA + (cBC < sBC ? cBC : sBC);
    if (cABC <= rest) {
      threeWay = true;
    } else {
      checkBC = true;
    }
  } else if (cBC >= sBC) {
    checkBC = !(cAB <= cA + cB);
  } else {
    checkBC = !(cAB + cC <= cA + cBC);
  }
  action = kMergeAB;
  if (threeWay) {
    if (mABC == kQrByte && cBC <= sBC && MergeQrClasses(mBC, open.mode) == kQrAlphanumeric) action = kMergeBC;
  } else if (checkBC) {
    action = (mBC == kQrByte || cBC > sBC) ? kEmitA : kMergeBC;
  }

  switch (action) {
    case kEmitA:
      AppendRun(a);
      r[0] = b;
      r[1] = c;
      break;
    case kMergeAB:
      r[0] = QrRun{mAB, a.length + b.length, a.start};
      r[1] = c;
      break;
    case kMergeBC:
      r[1] = QrRun{mBC, b.length + c.length, b.start};
      break;
  }
  r[2] = open;
  g_qr.closedRuns = 2;
}

bool FlushQrRunPair() {
  const QrRun a = g_qr.runs[0], b = g_qr.runs[1];
  uint8_t m = MergeQrClasses(a.mode, b.mode);
  if (QrSegmentBits(m, a.length + b.length) <= QrSegmentBits(a.mode, a.length) + QrSegmentBits(b.mode, b.length)) {
    AppendSegment(m, a.length + b.length, a.start);
  } else {
    AppendRun(a);
    AppendRun(b);
  }
  return !g_overflow;
}

int SegmentQrData(int count) {
  const uint8_t* data = g_qr.dataString.get() + 3;
  bool micro = g_qr.model == kQrMicro;
  int passVersion = micro ? 1 : 0;
  int estimate = -1;
  for (int pass = 0; pass < 4; ++pass) {
    g_qr.version = passVersion;
    if (!SegmentPass(data, count)) return -2;
    estimate = micro ? ChooseMicroQrVersion() : ChooseQrVersion();
    int next = estimate;
    if (micro) {
      if (estimate == passVersion) break;
      if (estimate < 0) {
        if (passVersion == 3) break;
        next = 3;
      }
    } else {
      if (estimate < 9 || (estimate <= 25 && passVersion >= 9) || (estimate >= 26 && passVersion >= 26)) break;
    }
    passVersion = next;
  }
  g_qr.version = estimate;
  return estimate;
}
