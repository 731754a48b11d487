// The barcode library's one export and the records that cross its boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// A barcode request: 7149 bytes, packed, 32-bit little-endian integers.
struct BarcodeRequest {
  int32_t symbology;      // 1-9 linear, 0x100 PDF417, 0x200 QR Code, 0x300 reserved, 0x400 Data Matrix
  int32_t moduleWidth;    // linear and PDF417: 1-6; Data Matrix: module size in dots 2-16
  int32_t barHeight;      // linear: 1-255
  int32_t pdfColumnMode;  // PDF417: 0x101, 0x102, 0x201, 0x202
  int32_t quietZone;      // 0 or 1
  int32_t hriFont;        // linear: 1-4 while text is requested
  int32_t hriPosition;    // linear: 0 none, 1 above, 2 below, 3 both
  uint8_t data[7089];
  int32_t dataLength;     // 1-7089
  int32_t qrModel;        // 0x31 Model 1, 200 Micro QR, else Model 2
  int32_t qrModuleSize;
  int32_t qrErrorLevel;   // '0'-'3' for L, M, Q, H; else the previous level
  int32_t dataBarParam;   // never read by the library
  int32_t dmShape;        // 0/'0' square, 1/'1' rectangle
  int32_t dmColumns;      // 0 automatic
  int32_t dmRows;         // 0 automatic
};

// The size of the image a request gives.
struct BarcodeImageInfo {
  int32_t width;     // dots
  int32_t height;    // rows
  int32_t byteSize;  // stride * height, stride = ceil(width / 8)
};
#pragma pack(pop)

static_assert(sizeof(BarcodeRequest) == 7149);
static_assert(offsetof(BarcodeRequest, moduleWidth) == 4);
static_assert(offsetof(BarcodeRequest, barHeight) == 8);
static_assert(offsetof(BarcodeRequest, pdfColumnMode) == 12);
static_assert(offsetof(BarcodeRequest, quietZone) == 16);
static_assert(offsetof(BarcodeRequest, hriFont) == 20);
static_assert(offsetof(BarcodeRequest, hriPosition) == 24);
static_assert(offsetof(BarcodeRequest, data) == 28);
static_assert(offsetof(BarcodeRequest, dataLength) == 7117);
static_assert(offsetof(BarcodeRequest, qrModel) == 7121);
static_assert(offsetof(BarcodeRequest, qrModuleSize) == 7125);
static_assert(offsetof(BarcodeRequest, qrErrorLevel) == 7129);
static_assert(offsetof(BarcodeRequest, dataBarParam) == 7133);
static_assert(offsetof(BarcodeRequest, dmShape) == 7137);
static_assert(offsetof(BarcodeRequest, dmColumns) == 7141);
static_assert(offsetof(BarcodeRequest, dmRows) == 7145);
static_assert(sizeof(BarcodeImageInfo) == 12);

// Symbology codes.
enum : int32_t {
  kSymUpcA = 1,
  kSymUpcE = 2,
  kSymEan13 = 3,
  kSymEan8 = 4,
  kSymCode39 = 5,
  kSymItf = 6,
  kSymCodabar = 7,
  kSymCode93 = 8,
  kSymCode128 = 9,
  kSymPdf417 = 0x100,
  kSymQrCode = 0x200,
  kSymReserved = 0x300,
  kSymDataMatrix = 0x400,
};

// Status codes of BarcodeBlock (callers read the low 16 bits).
enum : int32_t {
  kBcOk = 1,
  kBcBadSymbology = 16,
  kBcBadModuleWidth = 32,
  kBcBadBarHeight = 48,
  kBcBadColumnMode = 64,
  kBcBadQuietZone = 80,
  kBcBadHriFont = 96,
  kBcBadHriPosition = 112,
  kBcBadData = 128,
  kBcNoFit = 144,
};

// Size query (info set, image NULL) or render (image set; info filled too when set).
typedef int32_t (*PFN_BarcodeBlock)(const BarcodeRequest* request, BarcodeImageInfo* info, uint8_t* image);
extern "C" int32_t BarcodeBlock(const BarcodeRequest* request, BarcodeImageInfo* info, uint8_t* image);
