#include "render_symbol.h"

#include <zint.h>

#include <memory>

namespace sim {

namespace {

struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

bool EncodeSymbol(const SymbolRequest& request, ModuleMatrix* out, std::string* error) {
  std::unique_ptr<zint_symbol, SymbolDeleter> sym(ZBarcode_Create());
  if (!sym) {
    *error = "out of memory";
    return false;
  }
  sym->symbology = request.symbology;
  sym->option_1 = request.option1;
  sym->option_2 = request.option2;
  sym->option_3 = request.option3;
  sym->input_mode = request.inputMode;
  // A warning means zint changed what was asked; firmware would refuse.
  sym->warn_level = WARN_FAIL_ALL;
  if (request.data.empty()) {
    *error = "no data";
    return false;
  }
  int rc = ZBarcode_Encode(sym.get(), request.data.data(), static_cast<int>(request.data.size()));
  if (rc != 0) {
    *error = sym->errtxt[0] ? sym->errtxt : "cannot be encoded";
    return false;
  }
  out->rows = sym->rows;
  out->cols = sym->width;
  out->cells.assign(static_cast<size_t>(out->rows) * out->cols, 0);
  out->rowHeights.assign(out->rows, 1.0f);
  for (int r = 0; r < out->rows; ++r) {
    // zint packs eight modules per byte, least significant bit first.
    for (int c = 0; c < out->cols; ++c)
      out->cells[static_cast<size_t>(r) * out->cols + c] = (sym->encoded_data[r][c >> 3] >> (c & 7)) & 1;
    if (sym->row_height[r] > 0) out->rowHeights[r] = sym->row_height[r];
  }
  out->text = reinterpret_cast<const char*>(sym->text);
  return true;
}

}  // namespace sim
