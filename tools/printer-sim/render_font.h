// The printer's two resident fonts (A 12 x 24, B 9 x 17) in code pages 437
// and 850; the glyph data is generated (render_font_gen.py).
#pragma once

#include <cstdint>

namespace sim {

struct FontFace {
  int width;
  int height;
  // Per code table (0: 437, 1: 850): 224 glyphs for codes 0x20-0xFF, each
  // `height` rows whose bit 15 is the leftmost dot.
  const uint16_t* glyphs[2];
};

extern const FontFace kFaces[2];

// The rows of one glyph; codes below 0x20 have none (nullptr).
inline const uint16_t* GlyphRows(int face, int table, uint8_t code) {
  if (code < 0x20) return nullptr;
  const FontFace& f = kFaces[face];
  return f.glyphs[table] + static_cast<int>(code - 0x20) * f.height;
}

}  // namespace sim
