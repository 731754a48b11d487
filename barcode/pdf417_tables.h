// PDF417 symbol character patterns (ISO/IEC 15438, Annex A).
#pragma once

#include <cstdint>

// [cluster / 3][codeword]: eight bar/space widths, one hexadecimal digit each,
// the first bar in the top digit.
extern const uint32_t kPdf417Clusters[3][929];
