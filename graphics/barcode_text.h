// Text in a barcode or 2D-code font: the symbol of one registered slot, as a
// device item or drawn into the band.
#pragma once

#include <windows.h>
#include <winddi.h>

struct GraphicsPdev;

// bytes: the converted text, which hexadecimal input rewrites in place;
// position: the symbol's top left on the band surface; fontId 100-107 or
// 150-157. TRUE also when nothing is drawn.
BOOL EmitBarcodeText(GraphicsPdev* pdev, SURFOBJ* pso, BYTE* bytes, ULONG length, POINTL position, FONTOBJ* pfo,
                     ULONG fontId);
