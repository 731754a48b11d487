// PDF417 front end: data columns from the column mode, compaction, the fit
// into rows and columns, level 0 error correction, rows and drawing.
#include <cstring>

#include "pdf417.h"
#include "render.h"

Pdf417State g_pdf;

namespace {

constexpr int kRowHeights[6] = {4, 7, 10, 13, 17, 20};  // by module width 1-6
constexpr int kFixedModuleWidth = 2;                    // the 0x2nn column modes
constexpr int kPad = 900;
constexpr int kMinRows = 3;
constexpr int kBytesPerColumn = 42;
constexpr int kMaxRequestData = static_cast<int>(sizeof(BarcodeRequest::data));

// Rows for the codewords so far, the pads and the length descriptor.
// False when they cannot make a symbol.
bool FitPdf417Matrix() {
  const int total = g_pdf.codewordCount + kPdfEccCount;
  if (total > kPdfMaxCodewords) return false;
  const int cols = g_pdf.columns;
  int rows = (total + cols - 1) / cols;
  if (rows < kMinRows) rows = kMinRows;
  if (rows > kPdfMaxRows || cols > kPdfMaxColumns) return false;
  // Rounding the rows up may ask for more pads than the symbol holds.
  if (rows * cols > kPdfMaxCodewords) return false;
  g_pdf.rows = rows;
  while (g_pdf.codewordCount < rows * cols - kPdfEccCount) g_pdf.codewords[g_pdf.codewordCount++] = kPad;
  g_pdf.codewords[0] = static_cast<uint16_t>(g_pdf.codewordCount);
  return true;
}

}  // namespace

int32_t RenderPdf417(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  if (request.dataLength < 1 || request.dataLength > kMaxRequestData) return kBcBadData;
  if (request.data[0] == ' ') return kBcBadData;
  if (request.dataLength > kPdfMaxData) return kBcNoFit;

  int moduleWidth = request.moduleWidth;
  switch (request.pdfColumnMode) {
    case 0x101:
    case 0x102: g_pdf.columns = request.dataLength / kBytesPerColumn + 1; break;
    case 0x201: g_pdf.columns = 12, moduleWidth = kFixedModuleWidth; break;
    case 0x202: g_pdf.columns = 8, moduleWidth = kFixedModuleWidth; break;
    default: return kBcBadColumnMode;
  }
  if (moduleWidth < 1 || moduleWidth > 6) return kBcBadModuleWidth;

  std::memcpy(g_pdf.data, request.data, request.dataLength);
  g_pdf.count = request.dataLength;
  if (!EncodePdf417Data() || !FitPdf417Matrix()) return kBcNoFit;
  const bool quiet = request.quietZone == 1;
  const int modules = 17 * (g_pdf.columns + 3) + 18 + (quiet ? 4 : 0);
  const int rowHeight = kRowHeights[moduleWidth - 1];
  const int width = modules * moduleWidth;
  const int height = rowHeight * g_pdf.rows + (quiet ? 4 * moduleWidth : 0);
  if (info) {
    info->width = width;
    info->height = height;
    info->byteSize = (width + 7) / 8 * height;
  }
  if (!image) return kBcOk;
  // The error correction only feeds the rows, which only the drawing needs.
  const int n = g_pdf.codewordCount;
  ComputePdf417Ecc(g_pdf.codewords, n, g_pdf.ecc);
  for (int j = 0; j < kPdfEccCount; ++j) g_pdf.codewords[n + j] = g_pdf.ecc[j];
  return DrawPdf417Rows(width, moduleWidth, rowHeight, quiet, image);
}
