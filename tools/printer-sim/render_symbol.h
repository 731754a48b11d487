// Barcodes and 2D codes as the printer's firmware draws them: the data and
// options received are encoded by libzint into a module matrix, which the
// page then draws at the module size the stream chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ModuleMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<uint8_t> cells;   // rows x cols, 1 = dark module
  std::vector<float> rowHeights;  // per row, in modules (stacked symbols)
  std::string text;             // human-readable text of linear codes
  bool dark(int r, int c) const { return cells[static_cast<size_t>(r) * cols + c] != 0; }
};

struct SymbolRequest {
  int symbology = 0;  // BARCODE_... of zint.h
  int option1 = -1;
  int option2 = 0;
  int option3 = 0;
  int inputMode = 0;  // DATA_MODE unless stated
  std::vector<uint8_t> data;
};

// False with zint's reason when the data or options cannot be encoded.
bool EncodeSymbol(const SymbolRequest& request, ModuleMatrix* out, std::string* error);

// QR Code Model 1, which zint does not draw: encoded by the barcode
// library's core (linked in for this symbology alone). level is 0-3 for
// L, M, Q, H.
bool EncodeQrModel1(const std::vector<uint8_t>& data, int level, ModuleMatrix* out, std::string* error);

}  // namespace sim
