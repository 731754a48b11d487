// Transform objects: affine transforms applied to points and vectors.
#include <kengine.h>

#include <cmath>
#include <new>

#include "engine.h"

namespace kolv::eng {
namespace {
Registry& Xforms() {
  static Registry r;
  return r;
}
struct XformImpl {
  XFORMOBJ xo;
  XFORML m;
};
XformImpl* XformFromObj(XFORMOBJ* pxo) { return Xforms().Has(pxo) ? reinterpret_cast<XformImpl*>(pxo) : nullptr; }
}  // namespace

ULONG XformGet(XFORMOBJ* pxo, XFORML* out) {
  XformImpl* x = XformFromObj(pxo);
  if (!x) return 0xFFFFFFFF;
  *out = x->m;
  const XFORML& m = x->m;
  if (m.eM12 != 0 || m.eM21 != 0) return GX_GENERAL;
  if (m.eM11 != 1 || m.eM22 != 1) return GX_SCALE;
  return (m.eDx != 0 || m.eDy != 0) ? GX_OFFSET : GX_IDENTITY;
}

}  // namespace kolv::eng

using namespace kolv::eng;

XFORMOBJ* kolv::EngCreateXform(const XFORML& xf) {
  auto* x = new (std::nothrow) XformImpl{XFORMOBJ{0}, xf};
  if (!x) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Xforms().Add(x);
  return &x->xo;
}

void kolv::EngDeleteXform(XFORMOBJ* pxo) {
  if (XformImpl* x = XformFromObj(pxo)) {
    Xforms().Remove(x);
    delete x;
  }
}

ENGAPI ULONG APIENTRY XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) {
  XFORML tmp;
  ULONG r = XformGet(pxo, pxform ? pxform : &tmp);
  if (r == 0xFFFFFFFF) SetLastError(ERROR_INVALID_PARAMETER);
  return r;
}

ENGAPI BOOL APIENTRY XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) {
  XFORML m;
  if (XformGet(pxo, &m) == 0xFFFFFFFF || (cPoints && (!pvIn || !pvOut)) || iMode > XF_INV_FXTOL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool inverse = iMode == XF_INV_LTOL || iMode == XF_INV_FXTOL;
  double a = m.eM11, b = m.eM12, c = m.eM21, d = m.eM22, dx = m.eDx, dy = m.eDy;
  if (inverse) {
    const double det = a * d - b * c;
    if (det == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    const double idx = -(dx * ia + dy * ic), idy = -(dx * ib + dy * id);
    a = ia, b = ib, c = ic, d = id, dx = idx, dy = idy;
  }
  // Fixed-point input (XF_INV_FXTOL) is in sixteenths; fixed-point output
  // (XF_LTOFX) likewise.
  const double inScale = iMode == XF_INV_FXTOL ? 1.0 / 16 : 1.0, outScale = iMode == XF_LTOFX ? 16.0 : 1.0;
  const auto* in = static_cast<const POINTL*>(pvIn);
  auto* out = static_cast<POINTL*>(pvOut);
  for (ULONG i = 0; i < cPoints; ++i) {
    const double x = in[i].x * inScale, y = in[i].y * inScale;
    const double X = (x * a + y * c + dx) * outScale, Y = (x * b + y * d + dy) * outScale;
    if (!std::isfinite(X) || !std::isfinite(Y) || std::fabs(X) > 2147483647.0 || std::fabs(Y) > 2147483647.0) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the result does not fit a POINTL
      return FALSE;
    }
    out[i] = POINTL{LONG(std::lround(X)), LONG(std::lround(Y))};
  }
  return TRUE;
}
