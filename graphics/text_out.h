// Text output: text in a device font, and TrueType text that the font
// substitution table maps to one, becomes band items; other text goes to the
// engine.
#pragma once

#include <windows.h>
#include <winddi.h>

struct GraphicsPdev;

// PDEV text flags
#define TEXT_SUBSTITUTED 0x1u  // the current text comes from a substituted TrueType font

BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);

// The device-font id that the substitution table gives the string's TrueType
// face, sized by the text height for the resident families; 0 for none.
ULONG LookupFontSubstitute(GraphicsPdev* pdev, FONTOBJ* pfo, STROBJ* pstro);
// Turns the string's glyph batches into items of the font id.
BOOL TextToItems(GraphicsPdev* pdev, SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, ULONG fontId);
// One batch of glyphs; text holds the batch's characters.
BOOL DeviceTextOut(GraphicsPdev* pdev, SURFOBJ* pso, ULONG count, const GLYPHPOS* glyphs, const WCHAR* text,
                   FONTOBJ* pfo, STROBJ* pstro, const RECTL* clip, ULONG fontId);
// Appends one item and its bytes to the band's buffers (or grows the last
// item); FALSE when the item array or the text buffer is full.
BOOL AddTextItem(GraphicsPdev* pdev, FONTOBJ* pfo, const IFIMETRICS* ifi, POINTL position, SIZEL size, ULONG length,
                 const BYTE* bytes, ULONG type, BOOL singleByte, USHORT codePage);
