// Working state of the QR Code encoder. It lives in module storage for the
// life of the process and is rebuilt by every request, except the error level
// and the last chosen mask, which carry over; one request at a time.
#pragma once

#include <cstdint>
#include <memory>

enum : int { kQrModel1 = 0, kQrModel2 = 1, kQrMicro = 2 };
enum : int { kQrLevelL = 0, kQrLevelM = 1, kQrLevelQ = 2, kQrLevelH = 3 };
// Character classes, which are also the segment modes; kQrEnd marks the end of
// the data in the run window.
enum : uint8_t { kQrNumeric = 0, kQrAlphanumeric = 1, kQrByte = 2, kQrKanji = 3, kQrEnd = 4 };

constexpr int kQrMaxSegments = 200;
constexpr int kQrPlaneRows = 177;
constexpr int kQrPlaneBytes = 23;  // 184 modules per row
constexpr int kQrCodewordBytes = 3808;
constexpr int kQrDotRowBytes = 80;  // 640 dots
constexpr int kQrMaxSide = 576;     // sides of this many dots or more are not drawn

struct QrSegment {
  uint8_t mode;
  int32_t length;  // data bytes; a kanji character counts two
  const uint8_t* start;
};

struct QrRun {
  uint8_t mode;
  int32_t length;
  const uint8_t* start;
};

using QrPlane = uint8_t[kQrPlaneRows][kQrPlaneBytes];

struct QrEncoderState {
  int model = kQrModel2;
  int level = kQrLevelM;  // a process that has seen no valid level encodes at M
  int moduleSize = 1;

  std::unique_ptr<uint8_t[]> dataString;  // prefix, data, end byte 0xFF
  int dataStringLength = 0;               // prefix and data, without the end byte

  int version = -1;  // version index, -1 while none is chosen
  int n = 0;         // modules per side

  QrSegment segments[kQrMaxSegments];
  int segmentCount = 0;
  QrRun runs[4];  // up to three closed runs and the open one
  int closedRuns = 0;

  // Capacity row of the chosen version at the level.
  int totalCodewords = 0;
  int dataCodewords = 0;
  int blocks = 0;

  QrPlane modules;   // function patterns and unmasked codewords
  QrPlane symbol;    // masked symbol, what is rendered
  QrPlane reserved;  // 1 = data module
  uint8_t codewords[kQrCodewordBytes];
  uint8_t interleaved[kQrCodewordBytes];
  const uint8_t* stream = nullptr;  // codewords in placement order
  int streamBits = 0;

  uint8_t dotRows[kQrPlaneRows][kQrDotRowBytes];
  int lastMask = 0;
};

extern QrEncoderState g_qr;

inline bool QrModule(const QrPlane plane, int x, int y) { return (plane[y][x >> 3] >> (x & 7)) & 1; }

inline void QrSetModule(QrPlane plane, int x, int y, bool dark) {
  uint8_t bit = static_cast<uint8_t>(1u << (x & 7));
  if (dark) {
    plane[y][x >> 3] |= bit;
  } else {
    plane[y][x >> 3] &= static_cast<uint8_t>(~bit);
  }
}
