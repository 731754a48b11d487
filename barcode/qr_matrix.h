// The module matrix: function patterns, format and version information, and
// the placement of the codewords.
#pragma once

#include <cstdint>

void PlaceQrCodewords();
void DrawQrFunctionPatterns();
void DrawQrCommonPatterns();
void DrawQrFinder(int x, int y);
void DrawQrAlignment(int cx, int cy);
void WriteQrFormatInfo(int mask);

// Model 2 alignment centres away from the timing patterns: the coordinates
// n - 7, n - 7 - step, ... above 11, whose every pair holds a pattern; returns
// how many (0 for version 1) and the step.
int QrAlignmentCoordinates(int n, int* out, int* step);

// 15-bit format word before the model's mask word, and the 18-bit version word.
uint32_t QrFormatBits(int data5);
uint32_t QrVersionBits(int version);

// Model 1: extension areas and the fixed block layout.
void DrawModel1Patterns();
void PlaceModel1Codewords();
void PutModel1VerticalBlock(uint8_t codeword, int x, int y);
void PutModel1HorizontalBlock(uint8_t codeword, int x, int y);

// Marks a rectangle as function modules.
void ReserveQrArea(int x0, int y0, int x1, int y1);
