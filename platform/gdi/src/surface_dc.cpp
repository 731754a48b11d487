// DCs over an engine surface: no driver, every operation played onto the
// surface by the engine as soon as it is recorded.
#include <kgdi.h>

#include "gdi.h"

namespace kolv::gdi {
namespace {
// No driver functions: every call goes to the engine.
Driver& NoDriver() {
  static Driver d;
  return d;
}
HPALETTE Bgr() {
  static HPALETTE p = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  return p;
}
}  // namespace
}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI HDC kolv::CreateSurfaceDC(HSURF surface) {
  SURFOBJ* pso = surface ? EngLockSurface(surface) : nullptr;
  if (!pso || pso->iBitmapFormat != BMF_32BPP) {
    if (pso) EngUnlockSurface(pso);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_unique<Dc>();
  dc->immediate = true;
  dc->inPage = true;
  dc->driver = &NoDriver();
  dc->pdev = std::make_unique<Pdev>();
  Pdev* p = dc->pdev.get();
  p->hsurf = surface;
  p->pso = pso;
  p->gdi.ulHorzRes = ULONG(pso->sizlBitmap.cx);
  p->gdi.ulVertRes = ULONG(pso->sizlBitmap.cy);
  p->gdi.ulLogPixelsX = p->gdi.ulLogPixelsY = 96;
  p->gdi.cBitsPixel = 32;
  p->gdi.cPlanes = 1;
  p->gdi.ulTechnology = DT_RASDISPLAY;
  p->gdi.szlPhysSize = pso->sizlBitmap;
  p->dev.hpalDefault = Bgr();
  LOGFONTW lf{};
  lf.lfHeight = -11;
  lf.lfWeight = FW_NORMAL;
  const char16_t face[] = u"DejaVu Sans";
  for (size_t i = 0; i < sizeof face / 2; ++i) lf.lfFaceName[i] = face[i];
  p->dev.lfDefaultFont = p->dev.lfAnsiVarFont = p->dev.lfAnsiFixFont = lf;
  dc->hpen = GetStockObject(BLACK_PEN);
  dc->hbrush = GetStockObject(WHITE_BRUSH);
  dc->hfont = GetStockObject(SYSTEM_FONT);
  Dc* raw = dc.release();
  RegisterDc(raw);
  return reinterpret_cast<HDC>(raw);
}
