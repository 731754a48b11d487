// Lines and shapes, recorded as paths in page coordinates (28.4 fixed
// point) with the pen and brush in force when they were drawn.
#include <algorithm>
#include <cmath>

#include "gdi.h"

namespace kolv::gdi {
namespace {
constexpr ULONG kMaxPoints = 0x100000;

POINTFIX Fix(double x, double y) { return POINTFIX{FIX(std::lround(x * 16)), FIX(std::lround(y * 16))}; }
POINTFIX Fix(const POINT& p) { return POINTFIX{p.x * 16, p.y * 16}; }

Op PathOp(Dc* dc, bool closed) {
  Op op;
  op.kind = Op::Path;
  op.pen = CurrentPen(dc);
  // A pen's width is logical; 0 is one pixel at every scale.
  if (op.pen.width > 0) op.pen.width = std::max<LONG>(1, ToDeviceX(dc, op.pen.width));
  op.stroke = op.pen.style != PS_NULL;
  op.brush = CurrentBrush(dc);
  op.fill = closed && op.brush.style != BS_NULL;
  op.bkMode = dc->bkMode;
  op.bkColor = dc->bkColor;
  op.fillMode = dc->polyFillMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  return op;
}

BOOL Shape(HDC hdc, const POINT* pts, size_t n, bool closed, bool bezier, bool device = false) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  if (!pts || n < 2 || n > kMaxPoints || (bezier && (n - 1) % 3 != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Op op = PathOp(dc, closed);
  auto at = [&](const POINT& p) { return device ? Fix(p) : Fix(ToDevice(dc, p.x, p.y)); };
  op.path.push_back({PathCmd::Move, at(pts[0])});
  for (size_t i = 1; i < n; ++i) op.path.push_back({bezier ? PathCmd::Bezier : PathCmd::Line, at(pts[i])});
  if (closed) op.path.push_back({PathCmd::Close, {}});
  Record(dc, std::move(op));
  return TRUE;
}
}  // namespace
}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->cur;
  dc->cur = POINT{x, y};
  return TRUE;
}

WINGDIAPI BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  const POINT pts[2] = {dc->cur, POINT{x, y}};
  dc->cur = pts[1];
  return Shape(hdc, pts, 2, false, false);
}

WINGDIAPI BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
  return Shape(hdc, apt, cpt < 0 ? 0 : size_t(cpt), false, false);
}

WINGDIAPI BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt) {
  return Shape(hdc, apt, cpt < 0 ? 0 : size_t(cpt), true, false);
}

WINGDIAPI BOOL WINAPI PolyBezier(HDC hdc, const POINT* apt, DWORD cpt) {
  return Shape(hdc, apt, cpt, false, true);
}

WINGDIAPI BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  // The corners in device pixels; the figure is laid out there.
  const POINT a = ToDevice(dc, left, top), b = ToDevice(dc, right, bottom);
  left = a.x, top = a.y, right = b.x, bottom = b.y;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // The outline runs on the last column and row inside the rectangle, so
  // the figure covers [left, right) x [top, bottom) as a fill does.
  const POINT pts[4] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
  if (right - left < 2 || bottom - top < 2) return TRUE;
  return Shape(hdc, pts, 4, true, false, true);
}

WINGDIAPI BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  const POINT a = ToDevice(dc, left, top), b = ToDevice(dc, right, bottom);
  left = a.x, top = a.y, right = b.x, bottom = b.y;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (right - left < 2 || bottom - top < 2) return TRUE;
  // Four Bezier arcs inscribed in the same figure as Rectangle's.
  const double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
  const double rx = (right - 1 - left) / 2.0, ry = (bottom - 1 - top) / 2.0, k = 0.5522847498;
  Op op = PathOp(dc, true);
  op.path.push_back({PathCmd::Move, Fix(cx + rx, cy)});
  const double q[4][6] = {{cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry},
                          {cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy},
                          {cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry},
                          {cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy}};
  for (const auto& c : q)
    for (int i = 0; i < 6; i += 2) op.path.push_back({PathCmd::Bezier, Fix(c[i], c[i + 1])});
  op.path.push_back({PathCmd::Close, {}});
  Record(dc, std::move(op));
  return TRUE;
}
