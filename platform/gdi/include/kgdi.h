// Device contexts that draw at once: the window manager hands owner-drawn
// controls a DC over an engine surface of its own, so what they draw is there
// as soon as the call returns.
#pragma once
#include "wingdi.h"

namespace kolv {
// A DC drawing on a 32-bit (blue, green, red, unused) engine bitmap at 96
// dots per inch; the caller keeps the surface and deletes it after DeleteDC.
// NULL when the surface is not a 32-bit bitmap.
WINGDIAPI HDC CreateSurfaceDC(HSURF surface);
}  // namespace kolv
