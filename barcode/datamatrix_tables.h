// ECC 200 symbol attributes (ISO/IEC 16022, Table 7), indexed as the request's
// size index: 0-23 squares, 25-30 rectangles; index 24 is not a size.
#pragma once

#include <cstdint>

struct DataMatrixSize {
  uint8_t rows, cols;              // symbol size in modules
  uint8_t regionRows, regionCols;  // data region interior
  uint8_t regionsV, regionsH;      // data regions down and across
  uint16_t dataCodewords, eccCodewords;
  uint8_t blocks;
  uint8_t eccPerBlock;
};

constexpr int kDmSizeCount = 31;
constexpr int kDmNotASize = 24;
constexpr int kDmFirstRectangle = 25;
constexpr int kDmMaxDataCodewords = 1558;
constexpr int kDmMaxModules = 144;

extern const DataMatrixSize kDataMatrixSizes[kDmSizeCount];

inline bool DmValidSizeIndex(int index) { return index >= 0 && index < kDmSizeCount && index != kDmNotASize; }
inline int DmMapRows(const DataMatrixSize& s) { return s.regionRows * s.regionsV; }
inline int DmMapCols(const DataMatrixSize& s) { return s.regionCols * s.regionsH; }
