// QR Code front end stages below RenderQrCode.
#pragma once

#include <cstdint>

// Encodes the data string; when drawing, fills the dot rows. Returns the
// module count n, or 0 when there is no symbol (-2 data with too many segments).
int EncodeQrSymbol(bool drawing);

// Parses and encodes "<level>A,<data>"; `length` counts prefix and data.
// 0: the module matrix is complete; -1: no version holds the data; -2: more
// than 200 segments.
int EncodeQrDataString(const uint8_t* string, int length);
