// The data of the barcode commands as the printer reads it, turned into
// requests for the symbol renderer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "render_symbol.h"

namespace sim {

// GS k m with its data. Code 128 data is read in the model's form: symbol
// values (model codes 9 and 10) or "{" code-set text (the others).
bool LinearRequest(int modelCode, uint8_t m, std::span<const uint8_t> data,
                   SymbolRequest* request, std::string* error);

// Code 128 data as "{A", "{B", "{C" text (set C data are byte values 0-99).
bool Code128FromBraces(std::span<const uint8_t> data, std::string* text, std::string* error);
// Code 128 data as symbol values, the first a start value 103-105.
bool Code128FromValues(std::span<const uint8_t> data, std::string* text, std::string* error);
// The 8 digits of the UPC-E symbol (number system, six digits, check) for
// 11 or 12 digits of UPC-A data.
bool UpcEFromUpcA(const std::string& upcA, std::string* upcE, std::string* error);

}  // namespace sim
