// PDF417 internals: the module-wide working state and the encoding stages.
#pragma once

#include <cstdint>

#include "barcode.h"

constexpr int kPdfMaxData = 3072;
constexpr int kPdfMaxCodewords = 928;      // data, pads and error correction
constexpr int kPdfMaxDataCodewords = 926;  // the length descriptor and 925 more
constexpr int kPdfMaxRows = 90;
constexpr int kPdfMaxColumns = 30;
constexpr int kPdfEccCount = 2;            // error-correction level 0

// Compaction modes, named by their latch codewords.
enum : int { kPdfText = 900, kPdfByte = 901, kPdfNumeric = 902, kPdfShiftByte = 913, kPdfByte6 = 924 };
enum PdfSubMode : int { kPdfAlpha, kPdfLower, kPdfMixed, kPdfPunct };

struct Pdf417Segment {
  int mode;  // kPdfText, kPdfNumeric or kPdfByte (latch decided by the caller)
  int length;
};

struct Pdf417State {
  uint8_t data[kPdfMaxData];
  int count;
  int pos;       // where the next segment starts
  int mode;      // current compaction mode (latch codeword)
  int subMode;   // current text sub-mode
  uint16_t digitRun[kPdfMaxData + 1];  // consecutive digits from each position
  uint16_t textRun[kPdfMaxData + 1];   // consecutive text characters from each position
  uint16_t codewords[kPdfMaxCodewords];  // [0] is the length descriptor
  int codewordCount;
  bool overflow;
  int columns, rows;
  uint16_t ecc[kPdfEccCount];
};

extern Pdf417State g_pdf;

// Segmentation and compaction of g_pdf.data into g_pdf.codewords (after the
// descriptor). False when the codewords do not fit the list.
bool EncodePdf417Data();
Pdf417Segment NextPdf417Segment(int pos);
bool MapTextCharacter(uint8_t c, int pos, int end, uint8_t* values, int* count, int* subMode);

// Level 0 error correction of data[0..n) into ecc (in symbol order).
void ComputePdf417Ecc(const uint16_t* data, int n, uint16_t* ecc);

// Draws every row of g_pdf from its codewords, rows and columns: module width
// and row height in dots, a quiet zone of 2 modules around when quiet. Returns 1.
int32_t DrawPdf417Rows(int width, int moduleWidth, int rowHeight, bool quiet, uint8_t* image);
