// Brushes: solid, hatch and pattern brushes realized for a target format,
// the ordered halftone of solid colours on 1-bit targets, and span filling.
#include <kengine.h>

#include <new>

#include "engine.h"

namespace kolv::eng {
namespace {
Registry& Brushes() {
  static Registry r;
  return r;
}

bool HatchBit(ULONG hs, int x, int y) {
  switch (hs) {
    case HS_HORIZONTAL: return y == 7;
    case HS_VERTICAL: return x == 7;
    case HS_FDIAGONAL: return x == y;
    case HS_BDIAGONAL: return x + y == 7;
    case HS_CROSS: return x == 7 || y == 7;
    case HS_DIAGCROSS: return x == y || x + y == 7;
  }
  return false;
}
}  // namespace

// Recursive Bayer ordering: every threshold 0..63 once, neighbours far apart.
const BYTE kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

BrushImpl* BrushFromObj(BRUSHOBJ* pbo) {
  return Brushes().Has(pbo) ? reinterpret_cast<BrushImpl*>(pbo) : nullptr;
}

bool MakePattern(BRUSHOBJ* pbo, const POINTL* org, Pattern& out) {
  out = Pattern{};
  if (!pbo) return true;  // callers that need no pattern pass none
  BrushImpl* b = BrushFromObj(pbo);
  if (!b || b->solid) {
    if (pbo->iSolidColor == 0xFFFFFFFF) {  // a realized brush we cannot see into
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    out.color = pbo->iSolidColor;
    return true;
  }
  out.solid = false;
  out.hatch = b->hatch;
  out.b = b;
  if (org) out.ox = org->x, out.oy = org->y;
  return true;
}

void FillSpan(SURFOBJ* so, LONG y, LONG x0, LONG x1, const Pattern& pat, ULONG fg3, ULONG bg3) {
  if (x0 >= x1) return;
  const ULONG fmt = so->iBitmapFormat, mask = PixelMask(fmt);
  if (pat.solid && fg3 == 0xAA) return;
  if (pat.solid && (fg3 == 0xF0 || fg3 == 0x00 || fg3 == 0xFF)) {
    const ULONG v = (fg3 == 0xF0 ? pat.color : fg3 == 0 ? 0 : 0xFFFFFFFF) & mask;
    BYTE* r = Row(so, y);
    switch (fmt) {
      case BMF_8BPP: std::memset(r + x0, static_cast<int>(v), x1 - x0); return;
      case BMF_24BPP: {
        BYTE px[3] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16)};
        BYTE* p = r + 3 * x0;
        if (px[0] == px[1] && px[1] == px[2]) {
          std::memset(p, px[0], 3 * size_t(x1 - x0));
          return;
        }
        for (LONG x = x0; x < x1; ++x, p += 3) p[0] = px[0], p[1] = px[1], p[2] = px[2];
        return;
      }
      case BMF_1BPP: {
        const BYTE fill = v ? 0xFF : 0x00;
        LONG b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
        BYTE m0 = BYTE(0xFF >> (x0 & 7)), m1 = BYTE(0xFF << (7 - ((x1 - 1) & 7)));
        if (b0 == b1) {
          BYTE m = m0 & m1;
          r[b0] = BYTE((r[b0] & ~m) | (fill & m));
          return;
        }
        r[b0] = BYTE((r[b0] & ~m0) | (fill & m0));
        if (b1 > b0 + 1) std::memset(r + b0 + 1, fill, b1 - b0 - 1);
        r[b1] = BYTE((r[b1] & ~m1) | (fill & m1));
        return;
      }
    }
  }
  for (LONG x = x0; x < x1; ++x) {
    ULONG rop = pat.Fore(x, y) ? fg3 : bg3;
    ULONG d = GetPixel(so, x, y);
    SetPixel(so, x, y, Rop3(rop, pat.At(x, y), 0, d) & mask);
  }
}

}  // namespace kolv::eng

using namespace kolv::eng;

BRUSHOBJ* kolv::EngCreateBrush(const BrushSpec& spec) {
  const ULONG fmt = spec.targetFormat;
  const Palette* pal = spec.targetPalette ? PaletteFromHandle(spec.targetPalette) : nullptr;
  if (Bpp(fmt) == 0 || fmt > BMF_32BPP || (spec.targetPalette && !pal) ||
      (spec.kind == BrushKind::Pattern && !spec.pattern) ||
      (spec.kind == BrushKind::Hatch && spec.hatch > HS_DIAGCROSS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* b = new (std::nothrow) BrushImpl;
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->bo = BRUSHOBJ{};
  b->bo.iSolidColor = 0xFFFFFFFF;
  if (spec.kind == BrushKind::Solid) {
    const COLORREF c = spec.color & 0xFFFFFF;
    const ULONG raw = RgbToRaw(c, fmt, pal);
    if (fmt != BMF_1BPP || RawToRgb(raw, fmt, pal) == c) {
      b->bo.iSolidColor = raw;
      b->color = raw;
    } else {
      // A colour a 1-bit target cannot show is dithered; black and white
      // stay exact because they are caught above.
      const ULONG white = RgbToRaw(0xFFFFFF, fmt, pal), black = RgbToRaw(0, fmt, pal), g = Gray(c);
      b->solid = false;
      b->w = b->h = 8;
      b->pat.resize(64);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) b->pat[y * 8 + x] = HalftoneBit(g, x, y) ? white : black;
    }
  } else if (spec.kind == BrushKind::Hatch) {
    b->solid = false;
    b->hatch = true;
    b->w = b->h = 8;
    b->pat.resize(64);
    b->fore.resize(64);
    const ULONG f = RgbToRaw(spec.color, fmt, pal), k = RgbToRaw(spec.backColor, fmt, pal);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        bool on = HatchBit(spec.hatch, x, y);
        b->fore[y * 8 + x] = on;
        b->pat[y * 8 + x] = on ? f : k;
      }
  } else {
    Decoded tmp;
    SURFOBJ* src = nullptr;
    if (!PlainSource(spec.pattern, tmp, &src)) {
      delete b;
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    Conv conv = MakeConv(src->iBitmapFormat, fmt, spec.patternXlate);
    b->solid = false;
    b->w = src->sizlBitmap.cx;
    b->h = src->sizlBitmap.cy;
    b->pat.resize(size_t(b->w) * b->h);
    for (LONG y = 0; y < b->h; ++y)
      for (LONG x = 0; x < b->w; ++x) b->pat[y * b->w + x] = conv.ToDst(GetPixel(src, x, y));
  }
  Brushes().Add(b);
  return &b->bo;
}

void kolv::EngDeleteBrush(BRUSHOBJ* pbo) {
  if (BrushImpl* b = BrushFromObj(pbo)) {
    Brushes().Remove(b);
    delete b;
  }
}

ENGAPI ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  return pbo ? pbo->iSolidColor : 0xFFFFFFFF;
}

ENGAPI PVOID APIENTRY BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  BrushImpl* b = BrushFromObj(pbo);
  if (!b || cj == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  b->rbrush.assign(cj, 0);
  pbo->pvRbrush = b->rbrush.data();
  return pbo->pvRbrush;
}

// Drivers realize their own brushes (DrvRealizeBrush); this engine asks none
// to, so a brush without driver data has none to give.
ENGAPI PVOID APIENTRY BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) { return pbo ? pbo->pvRbrush : nullptr; }
