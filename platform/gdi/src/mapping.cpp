// Mapping modes: how a DC's logical coordinates become device pixels, by
// its window and viewport (origins and extents), as the application set them.
#include <cmath>
#include <cstdlib>

#include "gdi.h"

namespace kolv::gdi {
namespace {

// Logical units an inch of the fixed modes (0 for the modes without one).
LONG UnitsPerInch(int mode) {
  // Only the five fixed metric and English modes have a unit length. MM_TEXT, MM_ISOTROPIC and
  // MM_ANISOTROPIC get 0, which SetMapMode reads as no fixed unit.
  switch (mode) {
    case MM_LOMETRIC: return 254;    // 0.1 mm
    case MM_HIMETRIC: return 2540;   // 0.01 mm
    case MM_LOENGLISH: return 100;   // 0.01 inch
    case MM_HIENGLISH: return 1000;  // 0.001 inch
    case MM_TWIPS: return 1440;      // 1/1440 inch
    default: return 0;
  }
}

// Reads pixels per inch from the PDEV's GDIINFO. An axis uses 96 when there is no PDEV or the
// driver reported 0 for it.
void DevicePixels(const Dc* dc, LONG* x, LONG* y) {
  *x = dc->pdev && dc->pdev->gdi.ulLogPixelsX ? LONG(dc->pdev->gdi.ulLogPixelsX) : 96;
  *y = dc->pdev && dc->pdev->gdi.ulLogPixelsY ? LONG(dc->pdev->gdi.ulLogPixelsY) : 96;
}

LONG Round(double v) { return LONG(std::lround(v)); }

// MM_ISOTROPIC: a logical unit is as long on both axes; the viewport extent
// that would make one axis's unit longer is shrunk to the other's.
void KeepSquare(Dc* dc) {
  // Only MM_ISOTROPIC is adjusted; every other mode keeps whatever extents it has.
  if (dc->mapMode != MM_ISOTROPIC) return;
  LONG px, py;
  DevicePixels(dc, &px, &py);
  const double ux = std::fabs(double(dc->viewportExt.cx) / dc->windowExt.cx) / px;  // inches a unit
  const double uy = std::fabs(double(dc->viewportExt.cy) / dc->windowExt.cy) / py;
  // Worked example: windowExt {100,100}, viewportExt {200,100}, 96 dpi both ways. Then ux = 2/96
  // and uy = 1/96, so cx becomes round(1/96*96*100) = 100 and keeps its sign. Equal units change
  // nothing.
  if (ux > uy) {
    const LONG v = Round(uy * px * std::abs(dc->windowExt.cx));
    dc->viewportExt.cx = dc->viewportExt.cx < 0 ? -v : v;
  } else if (uy > ux) {
    const LONG v = Round(ux * py * std::abs(dc->windowExt.cy));
    dc->viewportExt.cy = dc->viewportExt.cy < 0 ? -v : v;
  }
  // Rounding can bring a tiny extent down to 0. Setting it to 1 keeps the later divisions by
  // viewportExt, in ToLogicalX/Y and DPtoLP, away from zero.
  if (dc->viewportExt.cx == 0) dc->viewportExt.cx = 1;
  if (dc->viewportExt.cy == 0) dc->viewportExt.cy = 1;
}

}  // namespace

POINT ToDevice(const Dc* dc, LONG x, LONG y) {
  // MM_TEXT with both origins at 0 is the identity, so points pass through without the
  // floating-point path.
  if (dc->mapMode == MM_TEXT && dc->windowOrg.x == 0 && dc->windowOrg.y == 0 && dc->viewportOrg.x == 0 &&
      dc->viewportOrg.y == 0)
    return POINT{x, y};
  // Shifts by the window origin, scales by viewport/window extent, then shifts by the viewport
  // origin. At MM_LOMETRIC on 96 dpi (window 254, viewport {96,-96}), logical (254,254) becomes
  // (96,-96): y grows upwards.
  const double dx = double(x - dc->windowOrg.x) * dc->viewportExt.cx / dc->windowExt.cx + dc->viewportOrg.x;
  const double dy = double(y - dc->windowOrg.y) * dc->viewportExt.cy / dc->windowExt.cy + dc->viewportOrg.y;
  return POINT{Round(dx), Round(dy)};
}

RECTL ToDevice(const Dc* dc, const RECTL& r) {
  // Both corners are mapped independently. In a y-up mode the result therefore has top below
  // bottom; nothing reorders them.
  const POINT a = ToDevice(dc, r.left, r.top), b = ToDevice(dc, r.right, r.bottom);
  return RECTL{a.x, a.y, b.x, b.y};
}

// These scale lengths, not positions. Origins are ignored and the absolute value is returned
// whatever the signs of the extents, so a width of 254 at MM_LOMETRIC and 96 dpi gives 96.
LONG ToDeviceX(const Dc* dc, LONG w) {
  return std::abs(Round(double(w) * dc->viewportExt.cx / dc->windowExt.cx));
}
LONG ToDeviceY(const Dc* dc, LONG h) {
  return std::abs(Round(double(h) * dc->viewportExt.cy / dc->windowExt.cy));
}
// This is the inverse scale of ToDeviceX/Y. It depends on the viewport extent being nonzero, which
// the setters and KeepSquare maintain.
LONG ToLogicalX(const Dc* dc, LONG w) {
  return std::abs(Round(double(w) * dc->windowExt.cx / dc->viewportExt.cx));
}
LONG ToLogicalY(const Dc* dc, LONG h) {
  return std::abs(Round(double(h) * dc->windowExt.cy / dc->viewportExt.cy));
}

}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI int WINAPI SetMapMode(HDC hdc, int iMode) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return 0;
  // MM_TEXT through MM_ANISOTROPIC are the contiguous valid mode numbers.
  if (iMode < MM_TEXT || iMode > MM_ANISOTROPIC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int previous = dc->mapMode;
  dc->mapMode = iMode;
  if (iMode == MM_TEXT) {
    // MM_TEXT resets only the extents; any origins set earlier stay in force.
    dc->windowExt = dc->viewportExt = SIZE{1, 1};
  } else if (const LONG units = UnitsPerInch(iMode)) {
    // Fixed units, y upwards.
    LONG px, py;
    DevicePixels(dc, &px, &py);
    dc->windowExt = SIZE{units, units};
    // A negative vertical viewport extent flips y, so logical y grows upward in the fixed modes.
    dc->viewportExt = SIZE{px, -py};
  } else {
    // MM_ISOTROPIC and MM_ANISOTROPIC start from the extents in force.
    KeepSquare(dc);
  }
  // Returns the previous mode; 0 is returned only on failure.
  return previous;
}

WINGDIAPI int WINAPI GetMapMode(HDC hdc) {
  Dc* dc = DcFromHandle(hdc);
  return dc ? dc->mapMode : 0;
}

WINGDIAPI BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE lpsz) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return FALSE;
  // The previous extent is reported before any check, so callers get it even when the mode ignores
  // the change.
  if (lpsz) *lpsz = dc->windowExt;
  // The other modes have their extents fixed: the call changes nothing.
  if (dc->mapMode != MM_ISOTROPIC && dc->mapMode != MM_ANISOTROPIC) return TRUE;
  // Zero extents are rejected because every mapping divides by them.
  if (x == 0 || y == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dc->windowExt = SIZE{x, y};
  // Re-squares against the new window extent, which may rewrite one component of the viewport
  // extent.
  KeepSquare(dc);
  return TRUE;
}

WINGDIAPI BOOL WINAPI SetViewportExtEx(HDC hdc, int x, int y, LPSIZE lpsz) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return FALSE;
  if (lpsz) *lpsz = dc->viewportExt;
  if (dc->mapMode != MM_ISOTROPIC && dc->mapMode != MM_ANISOTROPIC) return TRUE;
  if (x == 0 || y == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dc->viewportExt = SIZE{x, y};
  // In MM_ISOTROPIC the requested viewport extent may be shrunk on one axis right away.
  KeepSquare(dc);
  return TRUE;
}

WINGDIAPI BOOL WINAPI GetWindowExtEx(HDC hdc, LPSIZE lpsize) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || !lpsize) return FALSE;
  *lpsize = dc->windowExt;
  return TRUE;
}

WINGDIAPI BOOL WINAPI GetViewportExtEx(HDC hdc, LPSIZE lpsize) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || !lpsize) return FALSE;
  *lpsize = dc->viewportExt;
  return TRUE;
}

WINGDIAPI BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->windowOrg;
  // Origins are accepted in every mode and are never checked.
  dc->windowOrg = POINT{x, y};
  return TRUE;
}

WINGDIAPI BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->viewportOrg;
  dc->viewportOrg = POINT{x, y};
  return TRUE;
}

WINGDIAPI BOOL WINAPI LPtoDP(HDC hdc, LPPOINT lppt, int c) {
  Dc* dc = DcFromHandle(hdc);
  // A null array is accepted only with a count of 0; negative counts fail.
  if (!dc || (!lppt && c > 0) || c < 0) return FALSE;
  for (int i = 0; i < c; ++i) lppt[i] = ToDevice(dc, lppt[i].x, lppt[i].y);
  return TRUE;
}

WINGDIAPI BOOL WINAPI DPtoLP(HDC hdc, LPPOINT lppt, int c) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || (!lppt && c > 0) || c < 0) return FALSE;
  for (int i = 0; i < c; ++i) {
    // This is the inverse of ToDevice's formula. There is no MM_TEXT shortcut, but with unit
    // extents and zero origins each point comes back unchanged.
    const double x = double(lppt[i].x - dc->viewportOrg.x) * dc->windowExt.cx / dc->viewportExt.cx + dc->windowOrg.x;
    const double y = double(lppt[i].y - dc->viewportOrg.y) * dc->windowExt.cy / dc->viewportExt.cy + dc->windowOrg.y;
    lppt[i] = POINT{Round(x), Round(y)};
  }
  return TRUE;
}
