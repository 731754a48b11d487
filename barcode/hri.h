// Human-readable text under and above the linear symbols.
#pragma once

#include <cstdint>
#include <string>

#include "barcode.h"

// Lays out one text strip in font `request.hriFont` for an image `width` dots
// wide and, when `image` is set, draws it there (the strip's rows, cleared
// first). Reports the bytes, width and height the strip occupies. Returns 1, or
// 0 for an unknown font or a character without a glyph.
int32_t DrawHriText(const BarcodeRequest& request, const char* text, int32_t width, uint8_t* image,
                    int32_t* stripBytes, int32_t* stripWidth, int32_t* stripHeight);

// True when every character of the text has a glyph in the fonts.
bool HriTextDrawable(const std::string& text);

// The text of Code 128 symbol values: at most two characters per value; start,
// switch and shift values show nothing.
std::string BuildCode128Text(const uint8_t* values, int32_t count);
