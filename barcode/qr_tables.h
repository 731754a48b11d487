// The standard's tables for the three QR models: capacities, error correction
// blocks and count lengths.
#pragma once

#include <cstdint>

struct QrCapacity {
  uint16_t total;    // codewords of the symbol
  uint16_t data[4];  // data codewords at L, M, Q, H (0: level not available)
  uint8_t blocks[4];
};

extern const QrCapacity kQrModel2Capacity[40];
// Model 1 data counts leave out the first codeword (lead bits and first mode).
extern const QrCapacity kQrModel1Capacity[14];
extern const QrCapacity kQrMicroCapacity[4];
// Micro QR data capacity in bits at L, M, Q, H.
extern const uint8_t kQrMicroDataBits[4][4];

// Count length of a mode at a version index of a model; Micro QR also has
// a mode indicator of 0 to 3 bits.
int QrCountLength(int model, int version, int mode);
int QrMicroModeBits(int version);

// Data bits of a segment of a mode over `length` bytes.
int QrDataBits(int mode, int length);

// The capacity row of a model, version index and level.
const QrCapacity& QrCapacityRow(int model, int version);
