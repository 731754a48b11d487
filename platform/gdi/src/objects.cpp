// Logical objects (pens, brushes, fonts, DIB sections), stock objects,
// selection into a DC, and the DC's attributes.
#include <wstr.h>

#include <cstring>
#include <unordered_set>

#include "gdi.h"

namespace kolv::gdi {
namespace {
// Guards the registry of live objects; every insert, lookup and erase takes this lock.
std::mutex g_objLock;
std::unordered_set<Object*>& Objects() {
  // Allocated on the heap and never deleted, so lookups keep working during static destruction.
  static auto* s = new std::unordered_set<Object*>;
  return *s;
}

}  // namespace

// Each handle handed out is the Object pointer itself. Registering it here is what lets
// ObjectFromHandle accept it later.
Object* NewObject(ObjKind kind) {
  auto* o = new Object{kind};
  std::lock_guard<std::mutex> guard(g_objLock);
  Objects().insert(o);
  return o;
}

namespace {
Object* StockObject(int i) {
  // Indexed by the stock-object constants up to DEFAULT_GUI_FONT. Indices without an entry below
  // stay null, and GetStockObject returns null for them.
  static Object* stock[DEFAULT_GUI_FONT + 1] = {};
  static std::once_flag once;
  // Built once, on first use, by whichever thread arrives first. The stock flag set on each object
  // makes DeleteObject a no-op for it.
  std::call_once(once, [] {
    auto brush = [](UINT style, COLORREF c) {
      Object* o = NewObject(ObjKind::Brush);
      o->stock = true;
      o->brush.style = style;
      o->brush.color = c;
      return o;
    };
    auto pen = [](UINT style, COLORREF c) {
      Object* o = NewObject(ObjKind::Pen);
      o->stock = true;
      o->pen.style = style;
      o->pen.color = c;
      return o;
    };
    auto font = [](BYTE pitch, const char16_t* face) {
      Object* o = NewObject(ObjKind::Font);
      o->stock = true;
      o->font.lfWeight = FW_NORMAL;
      o->font.lfPitchAndFamily = pitch;
      WStrCopy(o->font.lfFaceName, LF_FACESIZE, face);
      return o;
    };
    stock[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    stock[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
    stock[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
    stock[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
    stock[BLACK_BRUSH] = brush(BS_SOLID, 0);
    stock[NULL_BRUSH] = brush(BS_NULL, 0);
    stock[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
    stock[BLACK_PEN] = pen(PS_SOLID, 0);
    stock[NULL_PEN] = pen(PS_NULL, 0);
    // CurrentFont swaps these stock fonts for the device's LOGFONTs, except DEFAULT_GUI_FONT,
    // which is realized from its own fields like an application font.
    stock[OEM_FIXED_FONT] = font(FIXED_PITCH | FF_MODERN, u"");
    stock[ANSI_FIXED_FONT] = font(FIXED_PITCH | FF_MODERN, u"");
    stock[ANSI_VAR_FONT] = font(VARIABLE_PITCH | FF_SWISS, u"");
    // The device's own default font (DEVINFO) stands behind these.
    stock[SYSTEM_FONT] = font(0, u"System");
    stock[DEVICE_DEFAULT_FONT] = font(0, u"System");
    stock[DEFAULT_GUI_FONT] = font(VARIABLE_PITCH | FF_SWISS, u"");
  });
  // Out-of-range indices give null rather than reading past the table.
  return i >= 0 && i <= DEFAULT_GUI_FONT ? stock[i] : nullptr;
}
}  // namespace

Object* ObjectFromHandle(HGDIOBJ h) {
  std::lock_guard<std::mutex> guard(g_objLock);
  // A handle is accepted only while it is in the registry, so a deleted or foreign pointer yields
  // null without being dereferenced.
  auto* o = static_cast<Object*>(h);
  return h && Objects().count(o) ? o : nullptr;
}

// A selected object that was deleted falls back to the DC's default.
const PenState& CurrentPen(Dc* dc) {
  Object* o = ObjectFromHandle(dc->hpen);
  // Fallback for a null, deleted or wrong-kind pen handle.
  return (o && o->kind == ObjKind::Pen ? o : StockObject(BLACK_PEN))->pen;
}
const BrushState& CurrentBrush(Dc* dc) {
  Object* o = ObjectFromHandle(dc->hbrush);
  return (o && o->kind == ObjKind::Brush ? o : StockObject(WHITE_BRUSH))->brush;
}

FontPtr CurrentFont(Dc* dc) {
  Object* o = ObjectFromHandle(dc->hfont);
  // The font fallback goes to SYSTEM_FONT, which the next step then replaces with the device
  // default.
  if (!o || o->kind != ObjKind::Font) o = StockObject(SYSTEM_FONT);
  LOGFONTW lf = o->font;
  // Stock fonts take the driver's LOGFONTs as they are and skip the logical-to-device scaling
  // below.
  if (o == StockObject(SYSTEM_FONT) || o == StockObject(DEVICE_DEFAULT_FONT)) lf = dc->pdev->dev.lfDefaultFont;
  else if (o == StockObject(ANSI_VAR_FONT)) lf = dc->pdev->dev.lfAnsiVarFont;
  else if (o == StockObject(ANSI_FIXED_FONT) || o == StockObject(OEM_FIXED_FONT)) lf = dc->pdev->dev.lfAnsiFixFont;
  else {
    // The application's heights are logical; the font is realized in pixels.
    const LONG h = ToDeviceY(dc, lf.lfHeight), w = ToDeviceX(dc, lf.lfWidth);
    // The sign carries the LOGFONT meaning (negative selects by character height), so only the
    // magnitude is scaled. At MM_LOMETRIC and 96 dpi, an lfHeight of -254 becomes -96.
    lf.lfHeight = lf.lfHeight < 0 ? -h : h;
    lf.lfWidth = lf.lfWidth < 0 ? -w : w;
  }
  return MapFont(dc, lf);
}

}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI HGDIOBJ WINAPI GetStockObject(int i) { return StockObject(i); }

WINGDIAPI DWORD WINAPI GetObjectType(HGDIOBJ h) {
  // The registry is checked first, so a handle found there is typed as a pen, brush, font or
  // bitmap before any DC lookup.
  if (Object* o = ObjectFromHandle(h)) {
    switch (o->kind) {
      case ObjKind::Pen: return OBJ_PEN;
      case ObjKind::Brush: return OBJ_BRUSH;
      case ObjKind::Font: return OBJ_FONT;
      case ObjKind::Bitmap: return OBJ_BITMAP;
    }
  }
  // Otherwise the same pointer is tried as a DC handle; memory DCs report OBJ_MEMDC.
  if (Dc* dc = DcFromHandle(static_cast<HDC>(h))) return dc->memory ? OBJ_MEMDC : OBJ_DC;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

WINGDIAPI int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  Object* o = ObjectFromHandle(h);
  // Only bitmap objects backed by a surface can be described; pens, brushes and fonts fail here.
  if (!o || o->kind != ObjKind::Bitmap || !o->bitmap || !o->bitmap->so) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks for the size needed.
  if (!pv) return int(sizeof(BITMAP));
  if (c < int(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const SURFOBJ* so = o->bitmap->so;
  // Indexed by the surface's BMF_ format number; formats beyond the table report 0 bits per pixel.
  static const WORD kBits[] = {0, 1, 4, 8, 16, 24, 32};
  BITMAP b{};
  b.bmWidth = so->sizlBitmap.cx;
  b.bmHeight = so->sizlBitmap.cy;
  // Bottom-up surfaces have a negative lDelta, so the row stride is its magnitude.
  b.bmWidthBytes = so->lDelta < 0 ? -so->lDelta : so->lDelta;
  b.bmPlanes = 1;
  b.bmBitsPixel = so->iBitmapFormat < 7 ? kBits[so->iBitmapFormat] : 0;
  b.bmBits = o->bits;
  std::memcpy(pv, &b, sizeof b);
  return int(sizeof b);
}

WINGDIAPI HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Object* o = NewObject(ObjKind::Pen);
  // Negative widths become 0. The colour is masked to its three RGB bytes, dropping the top byte
  // of the COLORREF.
  o->pen = PenState{UINT(iStyle), cWidth < 0 ? 0 : cWidth, color & 0xFFFFFF};
  return reinterpret_cast<HPEN>(o);
}

WINGDIAPI HPEN WINAPI CreatePenIndirect(const LOGPEN* p) {
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only lopnWidth.x is used; CreatePen checks the style.
  return CreatePen(int(p->lopnStyle), p->lopnWidth.x, p->lopnColor);
}

WINGDIAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  Object* o = NewObject(ObjKind::Brush);
  o->brush.style = BS_SOLID;
  o->brush.color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(o);
}

WINGDIAPI HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color) {
  if (iHatch < HS_HORIZONTAL || iHatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Object* o = NewObject(ObjKind::Brush);
  o->brush.style = BS_HATCHED;
  o->brush.color = color & 0xFFFFFF;
  o->brush.hatch = ULONG(iHatch);
  return reinterpret_cast<HBRUSH>(o);
}

WINGDIAPI HBRUSH WINAPI CreateDIBPatternBrushPt(const VOID* lpPackedDIB, UINT iUsage) {
  auto* bmi = static_cast<const BITMAPINFO*>(lpPackedDIB);
  if (!bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The bits follow the header and its colour table (or bit masks).
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  // The colour table holds biClrUsed entries if set, else 2^biBitCount for up to 8 bpp, else none.
  // A 4 bpp DIB with biClrUsed 0 has 16 RGBQUADs, so its bits start 64 bytes after the header.
  size_t colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
  // BI_BITFIELDS stores three DWORD masks there. They are counted as three RGBQUAD-sized entries
  // whatever biClrUsed says.
  if (h.biCompression == BI_BITFIELDS) colors = 3;
  // More than 256 entries is refused before the bits pointer is computed from the count.
  if (colors > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BYTE* bits = reinterpret_cast<const BYTE*>(bmi) + h.biSize + colors * sizeof(RGBQUAD);
  ImagePtr img = ImageFromDib(bmi, bits, iUsage);
  // If ImageFromDib fails, no object is created.
  if (!img) return nullptr;
  Object* o = NewObject(ObjKind::Brush);
  o->brush.style = BS_DIBPATTERNPT;
  o->brush.pattern = std::move(img);
  return reinterpret_cast<HBRUSH>(o);
}

WINGDIAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    // BS_NULL shares the stock null brush instead of allocating one. Deleting it later still
    // succeeds because it is stock.
    case BS_NULL: return reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    // For this style, lbHatch carries the packed DIB pointer and lbColor the colour-usage value.
    case BS_DIBPATTERNPT: return CreateDIBPatternBrushPt(reinterpret_cast<const VOID*>(lb->lbHatch), lb->lbColor);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

WINGDIAPI HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Object* o = NewObject(ObjKind::Font);
  o->font = *lplf;
  // Forces the face name to end within LF_FACESIZE, even if the caller's did not.
  o->font.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFONT>(o);
}

WINGDIAPI HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                                   DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                                   DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                                   LPCWSTR pszFaceName) {
  // The DWORD arguments are narrowed to BYTE, keeping only their low bytes.
  LOGFONTW lf{cHeight, cWidth, cEscapement, cOrientation, cWeight, BYTE(bItalic), BYTE(bUnderline), BYTE(bStrikeOut),
              BYTE(iCharSet), BYTE(iOutPrecision), BYTE(iClipPrecision), BYTE(iQuality), BYTE(iPitchAndFamily), {}};
  if (pszFaceName) kolv::WStrCopy(lf.lfFaceName, LF_FACESIZE, pszFaceName);
  return CreateFontIndirectW(&lf);
}

WINGDIAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  Dc* dc = DcFromHandle(hdc);
  // An invalid DC sets no error code. A valid DC with an invalid object sets ERROR_INVALID_HANDLE.
  Object* o = dc ? ObjectFromHandle(h) : nullptr;
  if (!o) {
    if (dc) SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case ObjKind::Pen: slot = &dc->hpen; break;
    case ObjKind::Brush: slot = &dc->hbrush; break;
    case ObjKind::Font: slot = &dc->hfont; break;
    case ObjKind::Bitmap:
      // Bitmaps can be selected only into memory DCs.
      if (!dc->memory) {  // printer DCs draw on their device only
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      slot = &dc->hbitmap;
      break;
  }
  // The DC stores the handle, not the object, and every later use resolves it through
  // ObjectFromHandle. The returned previous handle is null if nothing of that kind was selected.
  HGDIOBJ old = *slot;
  *slot = h;
  return old;
}

WINGDIAPI BOOL WINAPI DeleteObject(HGDIOBJ h) {
  Object* o = ObjectFromHandle(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success but stay registered.
  if (o->stock) return TRUE;
  // What a recorded page still needs is held by the page itself.
  std::lock_guard<std::mutex> guard(g_objLock);
  // Once erased, the handle no longer resolves. A DC still holding it then falls back to the
  // defaults in CurrentPen, CurrentBrush and CurrentFont.
  Objects().erase(o);
  delete o;
  return TRUE;
}

WINGDIAPI COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->textColor;
  // The colour is stored without its top byte. The previous colour is returned, or CLR_INVALID for
  // a bad DC.
  dc->textColor = color & 0xFFFFFF;
  return old;
}
WINGDIAPI COLORREF WINAPI GetTextColor(HDC hdc) {
  Dc* dc = DcFromHandle(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}
WINGDIAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bkColor;
  dc->bkColor = color & 0xFFFFFF;
  return old;
}
WINGDIAPI COLORREF WINAPI GetBkColor(HDC hdc) {
  Dc* dc = DcFromHandle(hdc);
  return dc ? dc->bkColor : CLR_INVALID;
}
WINGDIAPI int WINAPI SetBkMode(HDC hdc, int mode) {
  Dc* dc = DcFromHandle(hdc);
  // Only TRANSPARENT and OPAQUE are stored. A return of 0 means failure, and the error code is set
  // only when the DC was valid.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}
WINGDIAPI int WINAPI GetBkMode(HDC hdc) {
  Dc* dc = DcFromHandle(hdc);
  return dc ? dc->bkMode : 0;
}
WINGDIAPI UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc) return GDI_ERROR;
  UINT old = dc->textAlign;
  // The alignment flags are stored as given, without any check.
  dc->textAlign = align;
  return old;
}
WINGDIAPI UINT WINAPI GetTextAlign(HDC hdc) {
  Dc* dc = DcFromHandle(hdc);
  return dc ? dc->textAlign : GDI_ERROR;
}
WINGDIAPI int WINAPI SetPolyFillMode(HDC hdc, int mode) {
  Dc* dc = DcFromHandle(hdc);
  // Only ALTERNATE and WINDING are accepted, with the same failure rules as SetBkMode.
  if (!dc || (mode != ALTERNATE && mode != WINDING)) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->polyFillMode;
  dc->polyFillMode = mode;
  return old;
}
