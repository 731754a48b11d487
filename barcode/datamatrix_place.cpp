// ECC 200 module placement (ISO/IEC 16022, Annex F) and the assembly of the
// data regions with their finder and alternating patterns.
#include <cstring>

#include "datamatrix.h"

namespace {

constexpr uint8_t kUnset = 2;

struct Placer {
  const uint8_t* cw;
  uint8_t* map;
  int nrow, ncol;

  // Bit 1 is the most significant bit of the codeword.
  void Module(int row, int col, int chr, int bit) {
    if (row < 0) {
      row += nrow;
      col += 4 - ((nrow + 4) % 8);
    }
    if (col < 0) {
      col += ncol;
      row += 4 - ((ncol + 4) % 8);
    }
    map[row * ncol + col] = (cw[chr] >> (8 - bit)) & 1;
  }
  // The standard eight-module shape with its last module at (row, col).
  void Utah(int row, int col, int chr) {
    Module(row - 2, col - 2, chr, 1);
    Module(row - 2, col - 1, chr, 2);
    Module(row - 1, col - 2, chr, 3);
    Module(row - 1, col - 1, chr, 4);
    Module(row - 1, col, chr, 5);
    Module(row, col - 2, chr, 6);
    Module(row, col - 1, chr, 7);
    Module(row, col, chr, 8);
  }
  void Corner1(int chr) {
    Module(nrow - 1, 0, chr, 1);
    Module(nrow - 1, 1, chr, 2);
    Module(nrow - 1, 2, chr, 3);
    Module(0, ncol - 2, chr, 4);
    Module(0, ncol - 1, chr, 5);
    Module(1, ncol - 1, chr, 6);
    Module(2, ncol - 1, chr, 7);
    Module(3, ncol - 1, chr, 8);
  }
  void Corner2(int chr) {
    Module(nrow - 3, 0, chr, 1);
    Module(nrow - 2, 0, chr, 2);
    Module(nrow - 1, 0, chr, 3);
    Module(0, ncol - 4, chr, 4);
    Module(0, ncol - 3, chr, 5);
    Module(0, ncol - 2, chr, 6);
    Module(0, ncol - 1, chr, 7);
    Module(1, ncol - 1, chr, 8);
  }
  void Corner3(int chr) {
    Module(nrow - 3, 0, chr, 1);
    Module(nrow - 2, 0, chr, 2);
    Module(nrow - 1, 0, chr, 3);
    Module(0, ncol - 2, chr, 4);
    Module(0, ncol - 1, chr, 5);
    Module(1, ncol - 1, chr, 6);
    Module(2, ncol - 1, chr, 7);
    Module(3, ncol - 1, chr, 8);
  }
  void Corner4(int chr) {
    Module(nrow - 1, 0, chr, 1);
    Module(nrow - 1, ncol - 1, chr, 2);
    Module(0, ncol - 3, chr, 3);
    Module(0, ncol - 2, chr, 4);
    Module(0, ncol - 1, chr, 5);
    Module(1, ncol - 3, chr, 6);
    Module(1, ncol - 2, chr, 7);
    Module(1, ncol - 1, chr, 8);
  }
  bool Unset(int row, int col) const { return map[row * ncol + col] == kUnset; }
};

}  // namespace

void PlaceDataMatrixModules(const uint8_t* codewords, uint8_t* map, int mapRows, int mapCols) {
  Placer p{codewords, map, mapRows, mapCols};
  std::memset(map, kUnset, static_cast<size_t>(mapRows) * mapCols);
  int chr = 0, row = 4, col = 0;
  do {
    if (row == mapRows && col == 0) p.Corner1(chr++);
    if (row == mapRows - 2 && col == 0 && mapCols % 4) p.Corner2(chr++);
    if (row == mapRows - 2 && col == 0 && mapCols % 8 == 4) p.Corner3(chr++);
    if (row == mapRows + 4 && col == 2 && !(mapCols % 8)) p.Corner4(chr++);
    // Sweep up and to the right ...
    do {
      if (row < mapRows && col >= 0 && p.Unset(row, col)) p.Utah(row, col, chr++);
      row -= 2;
      col += 2;
    } while (row >= 0 && col < mapCols);
    row += 1;
    col += 3;
    // ... then down and to the left.
    do {
      if (row >= 0 && col < mapCols && p.Unset(row, col)) p.Utah(row, col, chr++);
      row += 2;
      col -= 2;
    } while (row < mapRows && col >= 0);
    row += 3;
    col += 1;
  } while (row < mapRows || col < mapCols);
  // The fixed pattern in the lower right corner when it stayed unfilled.
  if (p.Unset(mapRows - 1, mapCols - 1)) {
    map[(mapRows - 1) * mapCols + mapCols - 1] = 1;
    map[(mapRows - 2) * mapCols + mapCols - 2] = 1;
    map[(mapRows - 1) * mapCols + mapCols - 2] = 0;
    map[(mapRows - 2) * mapCols + mapCols - 1] = 0;
  }
}

void BuildDataMatrixSymbol(const DataMatrixSize& size, const uint8_t* map, uint8_t* modules) {
  const int h = size.regionRows + 2, w = size.regionCols + 2;
  const int mapCols = DmMapCols(size);
  for (int y = 0; y < size.rows; ++y) {
    const int ry = y % h, by = y / h;
    uint8_t* out = modules + y * size.cols;
    if (ry == h - 1) {
      std::memset(out, 1, size.cols);  // finder: solid bottom row
    } else if (ry == 0) {
      for (int x = 0; x < size.cols; ++x) out[x] = ((x % w) & 1) == 0;  // alternating top row, dark first
    } else {
      // Each region's row of the mapping matrix between its finder column
      // (solid, left) and its alternating column (right).
      const uint8_t* in = map + (by * size.regionRows + ry - 1) * mapCols;
      for (int bx = 0; bx < size.regionsH; ++bx, out += w, in += size.regionCols) {
        out[0] = 1;
        std::memcpy(out + 1, in, size.regionCols);
        out[w - 1] = static_cast<uint8_t>(ry & 1);
      }
    }
  }
}
