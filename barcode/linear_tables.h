// The bar and space patterns of the linear symbologies, from their published
// standards. Data in linear_tables.cpp.
#pragma once

#include <cstdint>

// UPC/EAN digit sets (ISO/IEC 15420), seven modules each, '1' a dark module.
extern const char* const kEanSetA[10];  // odd parity, left half
extern const char* const kEanSetB[10];  // even parity, left half
extern const char* const kEanSetC[10];  // right half
// EAN-13: per leading digit, 'A' or 'B' for digits 2 to 7.
extern const char* const kEan13Parity[10];
// UPC-E, number system 0: per check digit, 'A' (odd) or 'B' (even) for the six digits.
extern const char* const kUpcEParity[10];

// Code 39 (ISO/IEC 16388): the 44 characters and their nine elements
// (bar first), bit 8 the first element, a set bit wide.
extern const char kCode39Chars[45];
extern const uint16_t kCode39Patterns[44];

// ITF (ISO/IEC 16390): five elements per digit, bit 4 the first, a set bit wide.
extern const uint8_t kItfPatterns[10];

// Codabar: the 20 characters and their seven elements (bar first), bit 6 the
// first element, a set bit wide.
extern const char kCodabarChars[21];
extern const uint8_t kCodabarPatterns[20];

// Code 93: nine modules per value 0 to 46 (bit 8 the first module, a set bit
// dark), then the start/stop character at index 47.
constexpr int kCode93StartStop = 47;
extern const char kCode93Chars[44];  // values 0 to 42 as characters
extern const uint16_t kCode93Patterns[48];
// The full-ASCII table: per byte 0 to 127, one or two symbol values (-1 when one).
struct Code93Ascii {
  int8_t first;
  int8_t second;
};
extern const Code93Ascii kCode93Ascii[128];

// Code 128 (ISO/IEC 15417): six element widths in modules per value 0 to 105,
// bar first; value 106 (stop) has seven.
constexpr int kCode128Stop = 106;
extern const char* const kCode128Widths[107];
