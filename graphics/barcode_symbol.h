// The steps of a barcode-font text that need no device: hexadecimal input,
// Code 128 symbol values, and turning a 1-bit symbol image.
#pragma once

#include <windows.h>

// Pairs of hexadecimal digits (0-9, A-F, a-f; anything else counts as 0)
// replaced in place by their byte values; the new length, length / 2.
ULONG HexToBytes(BYTE* bytes, ULONG length);

// Code 128 text turned into the symbol values the barcode library draws:
// an optional "{A", "{B" or "{C" head, '{' pairs for set changes and
// function characters. out holds at least 2 * length + 1 values. Returns the
// number of values, or -1 when the text has no symbol (a character that
// neither set A nor set B holds, anything but digit pairs in set C).
LONG Code128Values(const BYTE* text, ULONG length, BYTE* out);

// A 1-bit image (bit 7 leftmost, rows top down, 1 dark) turned by a slot's
// rotation (90, 180, 270). Returns the new image (GlobalAlloc'd, rows of
// (outSize->cx + 7) / 8 bytes) and the rectangle of it that holds the symbol;
// NULL for another angle or without memory.
BYTE* RotateMonoBitmap(const BYTE* image, SIZEL size, LONG stride, LONG angle, SIZEL* outSize, RECTL* valid);
