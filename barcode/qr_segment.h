// Character classes and the automatic segmentation of QR data.
#pragma once

#include <cstdint>

// Class of the character starting at p (looks at p[0] and p[1]).
uint8_t ClassifyQrChar(const uint8_t* p);

// Merged class of two classes: the larger, but byte when kanji meets another class.
uint8_t MergeQrClasses(uint8_t x, uint8_t y);

// Bits of a segment of a class over `length` bytes at the current version estimate.
int QrSegmentBits(int mode, int length);

void ReduceQrRunWindow();
// Appends the last two runs; false when the segment list is full.
bool FlushQrRunPair();

// Splits the `count` data bytes of the data string into the segment list and
// leaves the version estimate in g_qr.version. Returns the estimate, -1 when
// no version holds the data, -2 when the data needs more than 200 segments.
int SegmentQrData(int count);
