// QR Code front end: request fields to the data string, the encoding stages,
// and the module matrix drawn into the caller's 1-bit image.
#include "qr_code.h"

#include <climits>
#include <cstring>
#include <new>

#include "qr_bitstream.h"
#include "qr_mask.h"
#include "qr_matrix.h"
#include "qr_segment.h"
#include "qr_state.h"
#include "qr_tables.h"
#include "render.h"

QrEncoderState g_qr;

namespace {

constexpr int32_t kModel1Code = 0x31;
constexpr int32_t kMicroCode = 200;
constexpr char kLevelLetters[4] = {'L', 'M', 'Q', 'H'};

int LevelFromLetter(uint8_t c) {
  switch (c | 0x20) {
    case 'h': return kQrLevelH;
    case 'l': return kQrLevelL;
    case 'q': return kQrLevelQ;
    default: return kQrLevelM;
  }
}

void FillDotRows() {
  int n = g_qr.n;
  int m = g_qr.moduleSize;
  std::memset(g_qr.dotRows, 0, sizeof g_qr.dotRows);
  for (int r = 0; r < n; ++r) {
    uint8_t* row = g_qr.dotRows[r];
    for (int c = 0; c < n; ++c) {
      if (!QrModule(g_qr.symbol, c, r)) continue;
      for (int dot = c * m; dot < c * m + m; ++dot) row[dot >> 3] |= static_cast<uint8_t>(0x80 >> (dot & 7));
    }
  }
}

// Copies `bits` dots of src into the cleared row dst of `stride` bytes,
// starting at dot `offset`.
void CopyDots(const uint8_t* src, int bits, uint8_t* dst, int stride, int offset) {
  int bytes = (bits + 7) / 8;
  int shift = offset & 7;
  int first = offset / 8;
  for (int i = 0; i < bytes; ++i) {
    dst[first + i] |= static_cast<uint8_t>(src[i] >> shift);
    if (shift && first + i + 1 < stride) dst[first + i + 1] |= static_cast<uint8_t>(src[i] << (8 - shift));
  }
}

}  // namespace

int EncodeQrDataString(const uint8_t* string, int length) {
  g_qr.level = LevelFromLetter(string[0]);
  // string[1] is 'A' (automatic segmentation), string[2] the comma.
  int count = length - 3;
  std::memset(g_qr.codewords, 0, sizeof g_qr.codewords);
  std::memset(g_qr.interleaved, 0, sizeof g_qr.interleaved);
  g_qr.version = -1;
  int estimate = SegmentQrData(count);
  if (estimate == -2) return -2;
  if (estimate < 0) return -1;
  g_qr.version = estimate;
  g_qr.n = g_qr.model == kQrMicro ? 2 * estimate + 11 : 4 * estimate + 21;
  const QrCapacity& row = QrCapacityRow(g_qr.model, estimate);
  g_qr.totalCodewords = row.total;
  g_qr.dataCodewords = row.data[g_qr.level];
  g_qr.blocks = row.blocks[g_qr.level];
  int used = BuildQrBitStream(g_qr.codewords);
  if (used <= g_qr.dataCodewords) PadQrCodewords(used);
  AddQrErrorCorrection();
  PlaceQrCodewords();
  ChooseQrMask();
  return 0;
}

int EncodeQrSymbol(bool drawing) {
  if (g_qr.model == kQrMicro && g_qr.level == kQrLevelH) return 0;  // Micro QR has no level H
  int result = EncodeQrDataString(g_qr.dataString.get(), g_qr.dataStringLength);
  if (result == -2) return -2;
  if (result < 0) return 0;
  if (drawing && static_cast<long long>(g_qr.n) * g_qr.moduleSize < kQrMaxSide) FillDotRows();
  return g_qr.n;
}

int32_t RenderQrCode(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  if (request.dataLength < 1 || request.dataLength > static_cast<int32_t>(sizeof request.data)) return kBcBadData;
  if (request.qrModuleSize < 1) return kBcBadData;
  g_qr.model = request.qrModel == kModel1Code ? kQrModel1 : (request.qrModel == kMicroCode ? kQrMicro : kQrModel2);
  g_qr.moduleSize = request.qrModuleSize;
  if (request.qrErrorLevel >= '0' && request.qrErrorLevel <= '3') g_qr.level = request.qrErrorLevel - '0';

  int length = 3 + request.dataLength;
  uint8_t* string = new (std::nothrow) uint8_t[length + 1];
  if (!string) return kBcNoFit;
  string[0] = static_cast<uint8_t>(kLevelLetters[g_qr.level]);
  string[1] = 'A';
  string[2] = ',';
  std::memcpy(string + 3, request.data, request.dataLength);
  string[length] = 0xFF;
  g_qr.dataString.reset(string);
  g_qr.dataStringLength = length;

  int n = EncodeQrSymbol(image != nullptr);
  if (n <= 0) return kBcBadData;

  long long m = g_qr.moduleSize;
  long long side = n * m;
  long long width = side + (request.quietZone == 1 ? 4 * m : 0);
  long long stride = (width + 7) / 8;
  // Sizes beyond the record's 32-bit fields could never be drawn anyway.
  if (stride * width > INT32_MAX) return kBcNoFit;
  if (info) {
    info->width = static_cast<int32_t>(width);
    info->height = static_cast<int32_t>(width);
    info->byteSize = static_cast<int32_t>(stride * width);
  }
  if (request.data[0] == ' ') return kBcBadData;
  if (!image) return kBcOk;
  if (side >= kQrMaxSide) return kBcNoFit;

  uint8_t* row = new (std::nothrow) uint8_t[stride];
  if (!row) return kBcNoFit;
  int quiet = request.quietZone == 1 ? static_cast<int>(2 * m) : 0;
  uint8_t* out = image;
  std::memset(out, 0, stride * quiet);
  out += stride * quiet;
  for (int r = 0; r < n; ++r) {
    std::memset(row, 0, stride);
    CopyDots(g_qr.dotRows[r], static_cast<int>(side), row, static_cast<int>(stride), quiet);
    for (int k = 0; k < m; ++k, out += stride) std::memcpy(out, row, stride);
  }
  std::memset(out, 0, stride * quiet);
  delete[] row;
  return kBcOk;
}
