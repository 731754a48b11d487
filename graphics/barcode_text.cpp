// Barcode and 2D-code fonts. Symbols are not produced yet: the text is taken
// and nothing is drawn.
#include "barcode_text.h"

BOOL EmitBarcodeText(GraphicsPdev* pdev, SURFOBJ* pso, BYTE* bytes, ULONG length, POINTL position, FONTOBJ* pfo,
                     ULONG fontId) {
  return TRUE;
}
