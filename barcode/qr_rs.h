// Reed-Solomon error correction over GF(256) with the QR polynomial 0x11D.
#pragma once

#include <cstdint>

// Writes the `ecCount` error correction codewords of `dataCount` data codewords.
void QrReedSolomon(const uint8_t* data, int dataCount, int ecCount, uint8_t* ec);
