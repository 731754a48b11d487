#include <cstring>

#include "hri.h"
#include "hri_fonts.h"

namespace {

constexpr HriFont kFonts[4] = {
    {12, 24, &kHriGlyphs1[0][0]},
    {13, 28, &kHriGlyphs2[0][0]},
    {9, 24, &kHriGlyphs3[0][0]},
    {10, 28, &kHriGlyphs4[0][0]},
};

// Code 128 set A shows its control characters (values 64 to 95) as a comma.
void AppendCode128Value(std::string& text, int set, int value) {
  if (set == 'A') {
    if (value < 64) text += static_cast<char>(0x20 + value);
    else if (value < 96) text += ',';
  } else if (set == 'B') {
    if (value < 96) text += static_cast<char>(0x20 + value);
  } else if (value < 100) {
    text += static_cast<char>('0' + value / 10);
    text += static_cast<char>('0' + value % 10);
  }
}

}  // namespace

const HriFont* HriFontFor(int32_t font) { return font >= 1 && font <= 4 ? &kFonts[font - 1] : nullptr; }

int HriGlyphIndex(uint8_t c) {
  if (c <= 0x20) return 0;
  if (c <= 0x7F) return c - 0x20;
  if (c == 0xFE) return 96;
  if (c == 0xFF) return 97;
  return -1;
}

bool HriTextDrawable(const std::string& text) {
  for (char c : text) {
    if (HriGlyphIndex(static_cast<uint8_t>(c)) < 0) return false;
  }
  return true;
}

int32_t DrawHriText(const BarcodeRequest& request, const char* text, int32_t width, uint8_t* image,
                    int32_t* stripBytes, int32_t* stripWidth, int32_t* stripHeight) {
  const HriFont* font = HriFontFor(request.hriFont);
  if (!font) return 0;
  const int32_t count = static_cast<int32_t>(std::strlen(text));
  const int32_t textWidth = font->cellWidth * count;
  const int32_t strip = width > textWidth ? width : textWidth;
  const int32_t stride = (strip + 7) / 8;
  *stripBytes = stride * font->cellHeight;
  *stripWidth = strip;
  *stripHeight = font->cellHeight;
  if (!image) return 1;
  for (int32_t i = 0; i < count; ++i) {
    if (HriGlyphIndex(static_cast<uint8_t>(text[i])) < 0) return 0;
  }

  std::memset(image, 0, static_cast<size_t>(*stripBytes));
  const int32_t left = (strip - textWidth) / 2;
  // Only the leftmost cellWidth bits of a glyph row belong to the cell.
  const uint16_t cellMask = static_cast<uint16_t>(0xFFFF << (16 - font->cellWidth));
  for (int32_t y = 0; y < font->cellHeight; ++y) {
    uint8_t* row = image + static_cast<size_t>(y) * stride;
    int32_t x = left;
    for (int32_t i = 0; i < count; ++i, x += font->cellWidth) {
      const int glyph = HriGlyphIndex(static_cast<uint8_t>(text[i]));
      const uint16_t bits = font->glyphs[glyph * font->cellHeight + y] & cellMask;
      if (!bits) continue;
      // The cell's dots span at most three bytes; a byte with no dot is never
      // touched, so the last cell of a row cannot reach past the row.
      const uint32_t window = (static_cast<uint32_t>(bits) << 16) >> (x & 7);
      uint8_t* p = row + x / 8;
      for (int b = 0; b < 3; ++b) {
        const uint8_t part = static_cast<uint8_t>(window >> (24 - 8 * b));
        if (part) p[b] |= part;
      }
    }
  }
  return 1;
}

std::string BuildCode128Text(const uint8_t* values, int32_t count) {
  std::string text;
  if (count <= 0) return text;
  int set = 'C';
  int32_t i = 0;
  switch (values[0]) {
    case 103: set = 'A'; i = 1; break;
    case 104: set = 'B'; i = 1; break;
    case 105: set = 'C'; i = 1; break;
    default: break;  // no start value: set C, and the first value is text
  }
  int shiftBack = 0;  // the set to return to after a shifted value, 0 when none
  for (; i < count; ++i) {
    const int v = values[i];
    if (set == 'A' && v == 100) set = 'B';
    else if (set == 'A' && v == 99) set = 'C';
    else if (set == 'B' && v == 101) set = 'A';
    else if (set == 'B' && v == 99) set = 'C';
    else if (set == 'C' && v == 101) set = 'A';
    else if (set == 'C' && v == 100) set = 'B';
    else if ((set == 'A' || set == 'B') && v == 98) {
      // A shift while one is pending is ignored; the pending one stays.
      if (!shiftBack) {
        shiftBack = set;
        set = set == 'A' ? 'B' : 'A';
      }
      continue;
    } else {
      AppendCode128Value(text, set, v);
    }
    if (shiftBack) {
      // The shifted value has been read: back to the set before the shift.
      set = shiftBack;
      shiftBack = 0;
    }
  }
  return text;
}
