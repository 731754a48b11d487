// Version choice, the data bit stream, padding and error correction.
#pragma once

#include <cstdint>

int ChooseQrVersion();
int ChooseMicroQrVersion();

// Each writes one segment (mode indicator, count, data) from `dest`, whose
// `freeBits` low bits are still free (8: empty). Returns the bytes completed.
int PutNumericSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count);
int PutAlphanumericSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count);
int PutByteSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count);
int PutKanjiSegment(const uint8_t* data, uint8_t* dest, int& freeBits, int version, int count);

// Writes the stream for the chosen version; returns its bytes, terminator included.
int BuildQrBitStream(uint8_t* buffer);

// Fills bytes `used` to the data codeword count with 0xEC, 0x11, ...
void PadQrCodewords(int used);

int AddQrErrorCorrection();
