// Text: glyph handles and advances from the realized font (the driver's
// DrvQueryFontData for device faces, the engine's glyphs for TrueType),
// alignment to the reference point, the background box, and the recorded
// string for DrvTextOut or EngTextOut.
#include <winnls.h>
#include <wstr.h>

#include "gdi.h"

namespace kolv::gdi {
namespace {
constexpr UINT kMaxChars = 0x10000;

struct Layout {
  std::vector<HGLYPH> glyphs;
  std::vector<LONG> dx;
  LONG width = 0;
};

bool LayOut(Dc* dc, const RealFont& f, const WCHAR* s, UINT n, const INT* lpDx, Layout* out) {
  out->glyphs.resize(n);
  out->dx.resize(n);
  if (f.device) {
    auto data = dc->driver->Get<PFN_DrvQueryFontData>(INDEX_DrvQueryFontData);
    const HGLYPH fallback = DeviceGlyph(f.glyphs, f.Ifi()->wcDefaultChar);
    for (UINT i = 0; i < n; ++i) {
      HGLYPH hg = DeviceGlyph(f.glyphs, s[i]);
      if (hg == HGLYPH(-1)) hg = fallback == HGLYPH(-1) ? 0 : fallback;
      out->glyphs[i] = hg;
      GLYPHDATA gd{};
      LONG adv = f.aveWidth;
      if (data && data(dc->pdev->dhpdev, f.fo, QFD_GLYPHANDBITMAP, hg, &gd, nullptr, 0) != LONG(FD_ERROR))
        adv = (gd.fxD + 8) >> 4;
      out->dx[i] = adv;
    }
  } else if (n) {
    STROBJ* so = kolv::EngCreateString(f.fo, s, n, POINTL{0, 0}, nullptr, true);
    if (!so) return false;
    for (UINT i = 0; i < n; ++i) {
      out->glyphs[i] = so->pgp[i].hg;
      out->dx[i] = (i + 1 < n ? so->pgp[i + 1].ptl.x : so->rclBkGround.right) - so->pgp[i].ptl.x;
    }
    kolv::EngDeleteString(so);
  }
  if (lpDx)
    for (UINT i = 0; i < n; ++i) out->dx[i] = lpDx[i];
  out->width = 0;
  for (LONG d : out->dx) out->width += d;
  return true;
}
}  // namespace
}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                                  const INT* lpDx) {
  Dc* dc = DrawingDc(hdc);
  if (!dc) return FALSE;
  if ((c && !lpString) || c > kMaxChars || (options & ETO_GLYPH_INDEX)) {
    SetLastError(options & ETO_GLYPH_INDEX ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontPtr font = CurrentFont(dc);
  // Advances given in logical units, laid out in pixels.
  std::vector<INT> dx;
  if (lpDx) {
    dx.resize(c);
    for (UINT i = 0; i < c; ++i) dx[i] = (lpDx[i] < 0 ? -1 : 1) * ToDeviceX(dc, lpDx[i]);
  }
  Layout lay;
  if (!font || !LayOut(dc, *font, lpString, c, lpDx ? dx.data() : nullptr, &lay)) return FALSE;
  POINT ref = (dc->textAlign & TA_UPDATECP) ? dc->cur : POINT{x, y};
  ref = ToDevice(dc, ref.x, ref.y);
  LONG x0 = ref.x;
  switch (dc->textAlign & TA_CENTER) {
    case TA_RIGHT: x0 = ref.x - lay.width; break;
    case TA_CENTER: x0 = ref.x - lay.width / 2; break;
  }
  LONG base = ref.y + font->ascent;
  switch (dc->textAlign & TA_BASELINE) {
    case TA_BASELINE: base = ref.y; break;
    case TA_BOTTOM: base = ref.y - font->descent; break;
  }
  if (dc->textAlign & TA_UPDATECP) {
    // The current position moves past the text in the direction it runs.
    if ((dc->textAlign & TA_CENTER) == TA_LEFT) dc->cur.x += ToLogicalX(dc, lay.width);
    else if ((dc->textAlign & TA_CENTER) == TA_RIGHT) dc->cur.x -= ToLogicalX(dc, lay.width);
  }
  Op op;
  op.kind = Op::Text;
  op.font = font;
  op.text.assign(lpString ? lpString : u"", c);
  op.glyphs = std::move(lay.glyphs);
  op.dx = std::move(lay.dx);
  op.defaultPlacement = lpDx == nullptr;
  op.origin = POINTL{x0, base};
  op.bkRect = RECTL{x0, base - font->ascent, x0 + lay.width, base + font->descent};
  op.textColor = dc->textColor;
  op.bkColor = dc->bkColor;
  op.bkMode = dc->bkMode;
  RECTL rect{};
  if (lprect) {
    rect = ToDevice(dc, RECTL{lprect->left, lprect->top, lprect->right, lprect->bottom});
    if (rect.right < rect.left) std::swap(rect.left, rect.right);
    if (rect.bottom < rect.top) std::swap(rect.top, rect.bottom);
  }
  if ((options & ETO_OPAQUE) && lprect) {
    op.opaque = true;
    op.opaqueRect = rect;
  } else if (dc->bkMode == OPAQUE && c) {
    op.opaque = true;
    op.opaqueRect = op.bkRect;
  }
  if ((options & ETO_CLIPPED) && lprect) {
    op.clipped = true;
    op.clip = rect;
  }
  if (!c) {
    if (!op.opaque) return TRUE;
    // No text: only the opaque rectangle is painted.
    Op fill;
    fill.kind = Op::Blit;
    fill.dst = op.opaqueRect;
    fill.brush.style = BS_SOLID;
    fill.brush.color = dc->bkColor;
    fill.rop4 = 0xF0F0;
    fill.useBrush = true;
    fill.clipped = op.clipped;
    fill.clip = op.clip;
    Record(dc, std::move(fill));
    return TRUE;
  }
  Record(dc, std::move(op));
  return TRUE;
}

WINGDIAPI BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  if (c < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, UINT(c), nullptr);
}

WINGDIAPI BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  if (c < 0 || (c && !lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string w(size_t(c), u'\0');
  const int n = c ? MultiByteToWideChar(CP_ACP, 0, lpString, c, w.data(), c) : 0;
  if (c && n <= 0) return FALSE;
  return ExtTextOutW(hdc, x, y, 0, nullptr, w.data(), UINT(n), nullptr);
}

WINGDIAPI BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || !lptm || dc->memory) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontPtr f = CurrentFont(dc);
  if (!f) return FALSE;
  FillTextMetrics(*f, lptm);
  // In the DC's logical units.
  for (LONG* v : {&lptm->tmHeight, &lptm->tmAscent, &lptm->tmDescent, &lptm->tmInternalLeading,
                  &lptm->tmExternalLeading})
    *v = ToLogicalY(dc, *v);
  for (LONG* v : {&lptm->tmAveCharWidth, &lptm->tmMaxCharWidth, &lptm->tmOverhang}) *v = ToLogicalX(dc, *v);
  return TRUE;
}

WINGDIAPI BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || !psizl || c < 0 || (c && !lpString) || UINT(c) > kMaxChars || dc->memory) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontPtr f = CurrentFont(dc);
  Layout lay;
  if (!f || !LayOut(dc, *f, lpString, UINT(c), nullptr, &lay)) return FALSE;
  *psizl = SIZE{ToLogicalX(dc, lay.width), ToLogicalY(dc, f->ascent + f->descent)};
  return TRUE;
}

WINGDIAPI int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR lpName) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || dc->memory) return 0;
  FontPtr f = CurrentFont(dc);
  if (!f) return 0;
  if (!lpName) return int(f->face.size() + 1);
  if (c <= 0) return 0;
  kolv::WStrCopy(lpName, size_t(c), f->face);
  return int(std::min<size_t>(f->face.size(), size_t(c - 1)));
}
