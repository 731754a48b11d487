// Fills and blits: FillRect, PatBlt, BitBlt, StretchBlt and AlphaBlend
// (sources from a memory DC's DIB section), StretchDIBits and
// SetDIBitsToDevice. Sources are copied when drawn, so the page replays
// what the application drew even after it changed its bits.
#include <cstdlib>

#include "gdi.h"

namespace kolv::gdi {
namespace {
inline bool UsesSource(ULONG rop3) { return (((rop3 >> 2) ^ rop3) & 0x33) != 0; }
inline ULONG Rop3Of(DWORD rop) { return (rop >> 16) & 0xFF; }

RECTL Rect(LONG x, LONG y, LONG w, LONG h) { return RECTL{x, y, x + w, y + h}; }

Op BlitOp(Dc* dc, Op::Kind kind, const RECTL& dst) {
  Op op;
  op.kind = kind;
  op.dst = dst;
  op.brush = CurrentBrush(dc);
  op.bkMode = dc->bkMode;
  op.bkColor = dc->bkColor;
  return op;
}

// The bitmap selected into a memory DC.
const Image* SourceImage(HDC hdcSrc) {
  Dc* src = DcFromHandle(hdcSrc);
  if (!src) return nullptr;
  Object* bm = src->memory ? ObjectFromHandle(src->hbitmap) : nullptr;
  if (!bm || bm->kind != ObjKind::Bitmap || !bm->bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return bm->bitmap.get();
}

bool InsideImage(const Image& img, const RECTL& r) {
  const LONG l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
  const LONG rr = std::max(r.left, r.right), b = std::max(r.top, r.bottom);
  return l >= 0 && t >= 0 && rr <= img.so->sizlBitmap.cx && b <= img.so->sizlBitmap.cy;
}

// A stretch with a raster operation other than a copy: the source is
// stretched first, then combined one to one.
ImagePtr Stretched(const Image& src, const RECTL& srcRect, LONG w, LONG h) {
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ImagePtr out = ImageFromDib(&bmi, nullptr, DIB_RGB_COLORS);
  if (!out) return nullptr;
  XLATEOBJ* xo = kolv::EngCreateXlate(src.pal, out->pal);
  RECTL d{0, 0, w, h}, s = srcRect;
  const BOOL ok = EngStretchBlt(out->so, src.so, nullptr, nullptr, xo, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR);
  kolv::EngDeleteXlate(xo);
  return ok ? out : nullptr;
}

// Records a blit of an image: a copy, a stretch, or a combination.
BOOL ImageBlit(Dc* dc, const RECTL& dst, const ImagePtr& img, const RECTL& srcRect, DWORD rop) {
  const ULONG rop3 = Rop3Of(rop);
  const LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  if (rop3 == 0xCC && (sw != dw || sh != dh)) {
    Op op = BlitOp(dc, Op::Stretch, dst);
    op.src = img;
    op.srcRect = srcRect;
    Record(dc, std::move(op));
    return TRUE;
  }
  ImagePtr src = img;
  RECTL sr = srcRect, d = dst;
  auto normalize = [](RECTL& r) {
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
  };
  if (sw == dw && sh == dh) {
    // Equal signs on both sides mirror twice: a plain copy.
    normalize(sr);
    normalize(d);
  } else {
    if (dw < 0 || dh < 0 || sw < 0 || sh < 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    src = Stretched(*img, srcRect, dw, dh);
    if (!src) return FALSE;
    sr = RECTL{0, 0, dw, dh};
  }
  Op op = BlitOp(dc, rop3 == 0xCC ? Op::Copy : Op::Blit, d);
  op.src = src;
  op.srcRect = sr;
  op.rop4 = rop3 | (rop3 << 8);
  op.useBrush = true;
  Record(dc, std::move(op));
  return TRUE;
}

BOOL PatternBlit(Dc* dc, const RECTL& dst, const BrushState& brush, ULONG rop3) {
  Op op = BlitOp(dc, Op::Blit, dst);
  op.brush = brush;
  op.useBrush = true;
  op.rop4 = rop3 | (rop3 << 8);
  if (op.brush.style == BS_NULL && ((((rop3 >> 4) ^ rop3) & 0x0F) != 0)) return TRUE;  // a null brush paints nothing
  Record(dc, std::move(op));
  return TRUE;
}
}  // namespace
}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  Dc* dc = DrawingDc(hDC);
  Object* b = dc ? ObjectFromHandle(hbr) : nullptr;
  if (!dc || !lprc || !b || b->kind != ObjKind::Brush) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Judged in device pixels: with y upwards a rectangle's bottom lies below
  // its top in logical units; what is empty there paints nothing.
  const RECTL r = ToDevice(dc, RECTL{lprc->left, lprc->top, lprc->right, lprc->bottom});
  if (r.right <= r.left || r.bottom <= r.top) return 1;
  return PatternBlit(dc, r, b->brush, 0xF0);
}

WINGDIAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  if (UsesSource(Rop3Of(rop))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL r = ToDevice(dc, Rect(x, y, w, h));
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  if (r.left == r.right || r.top == r.bottom) return TRUE;
  return PatternBlit(dc, r, CurrentBrush(dc), Rop3Of(rop));
}

WINGDIAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  if (!UsesSource(Rop3Of(rop))) return PatBlt(hdc, x, y, cx, cy, rop);
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

WINGDIAPI BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                                 int ySrc, int wSrc, int hSrc, DWORD rop) {
  Dc* dc = DrawingDc(hdcDest);
  if (!dc) return FALSE;
  if (!UsesSource(Rop3Of(rop))) return PatBlt(hdcDest, xDest, yDest, wDest, hDest, rop);
  const Image* img = SourceImage(hdcSrc);
  if (!img) return FALSE;
  const RECTL sr = Rect(xSrc, ySrc, wSrc, hSrc);
  if (!InsideImage(*img, sr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!wDest || !hDest || !wSrc || !hSrc) return TRUE;
  if (!dc->inPage) return TRUE;
  ImagePtr copy = CopyImage(*img, RECTL{0, 0, img->so->sizlBitmap.cx, img->so->sizlBitmap.cy});
  if (!copy) return FALSE;
  return ImageBlit(dc, ToDevice(dc, Rect(xDest, yDest, wDest, hDest)), copy, sr, rop);
}

WINGDIAPI BOOL WINAPI AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                                 int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
  Dc* dc = DrawingDc(hdcDest);
  if (!dc) return FALSE;
  const Image* img = SourceImage(hdcSrc);
  if (!img) return FALSE;
  const RECTL sr = Rect(xoriginSrc, yoriginSrc, wSrc, hSrc);
  // Alpha blending takes no mirroring and needs the source inside its bitmap.
  if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0 || !InsideImage(*img, sr) || ftn.BlendOp != AC_SRC_OVER ||
      ((ftn.AlphaFormat & AC_SRC_ALPHA) && img->so->iBitmapFormat != BMF_32BPP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!wDest || !hDest || !wSrc || !hSrc || !dc->inPage) return TRUE;
  ImagePtr copy = CopyImage(*img, RECTL{0, 0, img->so->sizlBitmap.cx, img->so->sizlBitmap.cy});
  if (!copy) return FALSE;
  RECTL dst = ToDevice(dc, Rect(xoriginDest, yoriginDest, wDest, hDest));
  if (dst.right < dst.left) std::swap(dst.left, dst.right);  // a mapping's turn is no mirroring here
  if (dst.bottom < dst.top) std::swap(dst.top, dst.bottom);
  Op op = BlitOp(dc, Op::Alpha, dst);
  op.src = std::move(copy);
  op.srcRect = sr;
  op.blend = ftn;
  Record(dc, std::move(op));
  return TRUE;
}

WINGDIAPI int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                                   int SrcWidth, int SrcHeight, const VOID* lpBits, const BITMAPINFO* lpbmi,
                                   UINT iUsage, DWORD rop) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return 0;
  if (!UsesSource(Rop3Of(rop))) return PatBlt(hdc, xDest, yDest, DestWidth, DestHeight, rop) ? std::abs(SrcHeight) : 0;
  if (!lpBits || !lpbmi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ImagePtr img = ImageFromDib(lpbmi, lpBits, iUsage);
  if (!img) return 0;
  // A bottom-up DIB counts ySrc from its last row.
  const LONG height = img->so->sizlBitmap.cy;
  const LONG top = lpbmi->bmiHeader.biHeight > 0 ? height - ySrc - SrcHeight : ySrc;
  const RECTL sr = Rect(xSrc, top, SrcWidth, SrcHeight);
  if (!InsideImage(*img, sr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!DestWidth || !DestHeight || !SrcWidth || !SrcHeight) return 0;
  return ImageBlit(dc, ToDevice(dc, Rect(xDest, yDest, DestWidth, DestHeight)), img, sr, rop) ? std::abs(SrcHeight)
                                                                                                : 0;
}

WINGDIAPI int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                                       UINT StartScan, UINT cLines, const VOID* lpvBits, const BITMAPINFO* lpbmi,
                                       UINT ColorUse) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return 0;
  if (!lpvBits || !lpbmi || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || w > 0x7FFFFFFF ||
      h > 0x7FFFFFFF || !cLines) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& bh = lpbmi->bmiHeader;
  const bool rle = bh.biCompression == BI_RLE4 || bh.biCompression == BI_RLE8;
  ImagePtr img = rle ? ImageFromDib(lpbmi, lpvBits, ColorUse) : ImageFromDib(lpbmi, lpvBits, ColorUse, StartScan, cLines);
  if (!img) return 0;
  const LONG height = img->so->sizlBitmap.cy;
  const bool bottomUp = bh.biHeight > 0;
  // Only the scan lines given are drawn: clip the source to them (rows in
  // top-down order).
  LONG rowsTop = 0, rowsBottom = height;
  if (!rle) {
    const LONG first = LONG(std::min<UINT>(StartScan, UINT(height)));
    const LONG last = LONG(std::min<UINT>(UINT(first) + cLines, UINT(height)));
    rowsTop = bottomUp ? height - last : first;
    rowsBottom = bottomUp ? height - first : last;
  }
  const LONG top = bottomUp ? height - ySrc - LONG(h) : ySrc;
  RECTL sr = Rect(xSrc, top, LONG(w), LONG(h));
  // Pixels are copied one for one: only the destination corner is mapped.
  const POINT at = ToDevice(dc, xDest, yDest);
  RECTL dst = Rect(at.x, at.y, LONG(w), LONG(h));
  const RECTL whole{0, rowsTop, img->so->sizlBitmap.cx, rowsBottom};
  RECTL vis{std::max(sr.left, whole.left), std::max(sr.top, whole.top), std::min(sr.right, whole.right),
            std::min(sr.bottom, whole.bottom)};
  if (vis.left >= vis.right || vis.top >= vis.bottom) return int(cLines);
  dst = RECTL{dst.left + vis.left - sr.left, dst.top + vis.top - sr.top, dst.left + vis.right - sr.left,
              dst.top + vis.bottom - sr.top};
  Op op = BlitOp(dc, Op::Copy, dst);
  op.src = std::move(img);
  op.srcRect = vis;
  Record(dc, std::move(op));
  return int(cLines);
}
