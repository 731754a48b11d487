// The data of the barcode commands as the printer reads it, turned into
// requests for the symbol renderer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render_symbol.h"

namespace sim {

// GS k m with its data, for every system but Code 128.
bool LinearRequest(uint8_t m, std::span<const uint8_t> data, SymbolRequest* request, std::string* error);

// Code 128 as the printer reads it: the symbol values (start value first)
// and the human-readable text of the data characters.
struct Code128Data {
  std::vector<int> values;
  std::string text;
};
// "{" code-set text (model codes other than 9 and 10): "{A", "{B", "{C"
// select a set, "{1"-"{4" are FNC1-FNC4, "{S" shifts, "{{" is a brace in
// set B; set C data are byte values 0-99.
bool Code128FromBraces(std::span<const uint8_t> data, Code128Data* out, std::string* error);
// Symbol values (model codes 9 and 10), the first a start value 103-105.
bool Code128FromValues(std::span<const uint8_t> data, Code128Data* out, std::string* error);
// The 8 digits of the UPC-E symbol (number system, six digits, check) for
// 11 or 12 digits of UPC-A data.
bool UpcEFromUpcA(const std::string& upcA, std::string* upcE, std::string* error);

}  // namespace sim
