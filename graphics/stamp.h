// The stamp bitmap printed on every page.
#pragma once

#include <winddi.h>

struct GraphicsPdev;

// Draws the DEVMODE's stamp into a band just erased: the page's stamp, in
// page coordinates, cut to the part of the page the band holds. TRUE when it
// was drawn or the file holds no usable bitmap; FALSE when the stamp is off
// or the file or the working surface cannot be had.
BOOL DrawStamp(GraphicsPdev* pdev, SURFOBJ* band);
