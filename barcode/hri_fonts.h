// The four built-in text fonts: 96 glyphs for 0x20 to 0x7F, then the solid
// block (0xFE) and the hollow square (0xFF). Data in hri_fonts.cpp.
#pragma once

#include <cstdint>

constexpr int kHriGlyphCount = 98;

extern const uint16_t kHriGlyphs1[kHriGlyphCount][24];
extern const uint16_t kHriGlyphs2[kHriGlyphCount][28];
extern const uint16_t kHriGlyphs3[kHriGlyphCount][24];
extern const uint16_t kHriGlyphs4[kHriGlyphCount][28];

struct HriFont {
  int32_t cellWidth;       // dots
  int32_t cellHeight;      // rows
  const uint16_t* glyphs;  // cellHeight rows per glyph, most significant bit leftmost
};

// The font for `hriFont` 1 to 4, or NULL.
const HriFont* HriFontFor(int32_t font);

// The glyph of a text character, or -1 when the fonts have none (0x80 to 0xFD).
int HriGlyphIndex(uint8_t c);
