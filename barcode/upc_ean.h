// UPC/EAN helpers shared by the encoders and reachable from tests.
#pragma once

#include <cstdint>

// The check digit of `length` digits: weights 3 and 1 alternate from the right.
char UpcEanCheckDigit(const char* digits, int32_t length);

// UPC-E zero suppression of the 11 UPC-A digits (number system first) into six
// digits; false when the digits have no UPC-E form.
bool CompressUpcE(const char* upcA, char* six);
