// Palettes and colour translation between every source and target format.
#include <kengine.h>

#include <new>

#include "engine.h"

namespace kolv::eng {
namespace {
Registry& Palettes() {
  static Registry r;
  return r;
}
Registry& Xlates() {
  static Registry r;
  return r;
}

// Spreads a bit field to 8 bits.
ULONG Field(ULONG v, ULONG mask) {
  if (!mask) return 0;
  int shift = 0, bits = 0;
  while (!((mask >> shift) & 1)) ++shift;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
  ULONG f = (v & mask) >> shift;
  if (bits >= 8) return f >> (bits - 8);
  return bits ? (f * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1) : 0;
}
ULONG Pack(ULONG c8, ULONG mask) {
  if (!mask) return 0;
  int shift = 0, bits = 0;
  while (!((mask >> shift) & 1)) ++shift;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
  ULONG f = bits >= 8 ? c8 << (bits - 8) : c8 >> (8 - bits);
  return (f << shift) & mask;
}

COLORREF FromBgr(ULONG v) { return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }
ULONG ToBgr(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

ULONG Luma(COLORREF c) { return 5 * GetRValue(c) + 9 * GetGValue(c) + 2 * GetBValue(c); }

// Index of a colour in an indexed palette. Two-entry (monochrome) palettes
// take the lighter entry only for an exact match, so only pure white (or
// whatever the light entry is) stays light; larger palettes take the nearest.
ULONG NearestIndex(COLORREF c, const std::vector<ULONG>& pal) {
  if (pal.empty()) return 0;
  for (size_t i = 0; i < pal.size(); ++i)
    if ((pal[i] & 0xFFFFFF) == (c & 0xFFFFFF)) return static_cast<ULONG>(i);
  if (pal.size() == 2) return Luma(pal[0]) <= Luma(pal[1]) ? 0 : 1;
  ULONG best = 0;
  long bestD = -1;
  for (size_t i = 0; i < pal.size(); ++i) {
    long dr = long(GetRValue(pal[i])) - GetRValue(c), dg = long(GetGValue(pal[i])) - GetGValue(c),
         db = long(GetBValue(pal[i])) - GetBValue(c);
    long d = dr * dr + dg * dg + db * db;
    if (bestD < 0 || d < bestD) bestD = d, best = static_cast<ULONG>(i);
  }
  return best;
}
}  // namespace

Palette* PaletteFromHandle(HPALETTE h) { return Palettes().Has(h) ? reinterpret_cast<Palette*>(h) : nullptr; }

COLORREF RawToRgb(ULONG raw, ULONG fmt, const Palette* pal) {
  if (pal && pal->mode == PAL_INDEXED && fmt <= BMF_8BPP)
    return raw < pal->colors.size() ? (pal->colors[raw] & 0xFFFFFF) : 0;
  switch (fmt) {
    case BMF_1BPP: return (raw & 1) ? 0xFFFFFF : 0;
    case BMF_4BPP: {
      ULONG g = (raw & 0xF) * 17;
      return RGB(g, g, g);
    }
    case BMF_8BPP: {
      ULONG g = raw & 0xFF;
      return RGB(g, g, g);
    }
    case BMF_16BPP:
      if (pal && pal->mode == PAL_BITFIELDS)
        return RGB(Field(raw, pal->masks[0]), Field(raw, pal->masks[1]), Field(raw, pal->masks[2]));
      return RGB(Field(raw, 0x7C00), Field(raw, 0x03E0), Field(raw, 0x001F));
    default:
      if (pal && pal->mode == PAL_BITFIELDS)
        return RGB(Field(raw, pal->masks[0]), Field(raw, pal->masks[1]), Field(raw, pal->masks[2]));
      if (pal && pal->mode == PAL_BGR) return FromBgr(raw);
      return raw & 0xFFFFFF;
  }
}

ULONG RgbToRaw(COLORREF c, ULONG fmt, const Palette* pal) {
  c &= 0xFFFFFF;
  if (pal && pal->mode == PAL_INDEXED && fmt <= BMF_8BPP && !(fmt == BMF_8BPP && pal->grayRamp))
    return NearestIndex(c, pal->colors);
  switch (fmt) {
    case BMF_1BPP: return c == 0xFFFFFF ? 1 : 0;
    case BMF_4BPP: return (Gray(c) + 8) / 17;
    case BMF_8BPP: return Gray(c);
    case BMF_16BPP:
      if (pal && pal->mode == PAL_BITFIELDS)
        return Pack(GetRValue(c), pal->masks[0]) | Pack(GetGValue(c), pal->masks[1]) |
               Pack(GetBValue(c), pal->masks[2]);
      return ((GetRValue(c) >> 3) << 10) | ((GetGValue(c) >> 3) << 5) | (GetBValue(c) >> 3);
    default:
      if (pal && pal->mode == PAL_BITFIELDS)
        return Pack(GetRValue(c), pal->masks[0]) | Pack(GetGValue(c), pal->masks[1]) |
               Pack(GetBValue(c), pal->masks[2]);
      if (pal && pal->mode == PAL_BGR) return ToBgr(c);
      return c;
  }
}

XlateImpl* XlateFromObj(XLATEOBJ* pxlo) {
  return Xlates().Has(pxlo) ? reinterpret_cast<XlateImpl*>(pxlo) : nullptr;
}

const Palette* DestPalette(XLATEOBJ* pxlo) {
  XlateImpl* x = XlateFromObj(pxlo);
  return x ? x->dst : nullptr;
}

COLORREF Conv::ToRgb(ULONG raw) const {
  if (foreign) return RawToRgb(ToDst(raw), dstFmt, dp);
  return RawToRgb(raw, srcFmt, sp);
}

ULONG Conv::Slow(ULONG raw) const {
  if (foreign) {
    if ((foreign->flXlate & XO_TABLE) && foreign->pulXlate && raw < foreign->cEntries) return foreign->pulXlate[raw];
    return raw & PixelMask(dstFmt);
  }
  return RgbToRaw(RawToRgb(raw, srcFmt, sp), dstFmt, dp);
}

Conv MakeConv(ULONG srcFmt, ULONG dstFmt, XLATEOBJ* pxlo) {
  Conv c;
  c.srcFmt = srcFmt;
  c.dstFmt = dstFmt;
  if (XlateImpl* x = XlateFromObj(pxlo)) {
    c.sp = x->src;
    c.dp = x->dst;
    c.identity = (pxlo->flXlate & XO_TRIVIAL) && srcFmt == dstFmt;
  } else if (pxlo && !(pxlo->flXlate & XO_TRIVIAL)) {
    c.foreign = pxlo;
  } else {
    c.identity = srcFmt == dstFmt;
  }
  if (!c.identity && Bpp(srcFmt) <= 8) {
    const ULONG n = 1u << Bpp(srcFmt);
    for (ULONG i = 0; i < n; ++i) c.lut[i] = c.Slow(i);
    c.useLut = true;
  }
  return c;
}

}  // namespace kolv::eng

using namespace kolv::eng;

ENGAPI HPALETTE APIENTRY EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                          FLONG flGreen, FLONG flBlue) {
  if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (iMode == PAL_INDEXED && (cColors == 0 || cColors > 65536 || !pulColors)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new (std::nothrow) Palette;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->mode = iMode;
  if (iMode == PAL_INDEXED) {
    p->colors.assign(pulColors, pulColors + cColors);
    p->grayRamp = cColors == 256;
    for (ULONG i = 0; i < cColors && p->grayRamp; ++i) p->grayRamp = (pulColors[i] & 0xFFFFFF) == i * 0x010101u;
  }
  if (iMode == PAL_BITFIELDS) {
    p->masks[0] = flRed;
    p->masks[1] = flGreen;
    p->masks[2] = flBlue;
  }
  kolv::eng::Palettes().Add(p);
  return reinterpret_cast<HPALETTE>(p);
}

ENGAPI BOOL APIENTRY EngDeletePalette(HPALETTE hpal) {
  Palette* p = PaletteFromHandle(hpal);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  kolv::eng::Palettes().Remove(p);
  delete p;
  return TRUE;
}

namespace {
// Translation in palette terms, for drivers asking about single colours:
// source index or colour to destination index or colour.
ULONG XlateValue(const XlateImpl* x, ULONG v) {
  COLORREF c;
  if (x->src->mode == PAL_INDEXED) c = v < x->src->colors.size() ? x->src->colors[v] & 0xFFFFFF : 0;
  else if (x->src->mode == 0) c = v & 0xFFFFFF;
  else c = RawToRgb(v, BMF_32BPP, x->src);
  if (x->dst->mode == PAL_INDEXED) return RgbToRaw(c, BMF_8BPP, x->dst) ;
  if (x->dst->mode == 0) return c;
  return RgbToRaw(c, BMF_32BPP, x->dst);
}
}  // namespace

XLATEOBJ* kolv::EngCreateXlate(HPALETTE hpalSrc, HPALETTE hpalDst) {
  Palette* ps = hpalSrc ? PaletteFromHandle(hpalSrc) : nullptr;
  Palette* pd = hpalDst ? PaletteFromHandle(hpalDst) : nullptr;
  if ((hpalSrc && !ps) || (hpalDst && !pd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* x = new (std::nothrow) XlateImpl;
  if (!x) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Copies keep the translation valid after a palette is deleted.
  if (ps) x->srcCopy = *ps;
  if (pd) x->dstCopy = *pd;
  if (pd && pd->mode == PAL_INDEXED) x->dstCopy.grayRamp = false;  // indexes, not gray levels
  x->src = &x->srcCopy;
  x->dst = &x->dstCopy;
  x->xo = XLATEOBJ{};
  x->xo.iUniq = 0;
  bool sameNonIndexed = x->srcCopy.mode == x->dstCopy.mode && x->srcCopy.mode != PAL_INDEXED &&
                        (x->srcCopy.mode != PAL_BITFIELDS ||
                         std::memcmp(x->srcCopy.masks, x->dstCopy.masks, sizeof x->srcCopy.masks) == 0);
  if (ps == pd || sameNonIndexed) x->xo.flXlate |= XO_TRIVIAL;
  if (x->srcCopy.mode == PAL_INDEXED) {
    x->table.resize(x->srcCopy.colors.size());
    for (size_t i = 0; i < x->table.size(); ++i) x->table[i] = XlateValue(x, static_cast<ULONG>(i));
    x->xo.flXlate |= XO_TABLE;
    x->xo.cEntries = static_cast<ULONG>(x->table.size());
    x->xo.pulXlate = x->table.data();
  }
  if (pd && pd->mode == PAL_INDEXED && pd->colors.size() == 2) x->xo.flXlate |= XO_TO_MONO;
  x->xo.iSrcType = static_cast<USHORT>(x->srcCopy.mode);
  x->xo.iDstType = static_cast<USHORT>(x->dstCopy.mode);
  kolv::eng::Xlates().Add(x);
  return &x->xo;
}

void kolv::EngDeleteXlate(XLATEOBJ* pxlo) {
  if (XlateImpl* x = XlateFromObj(pxlo)) {
    kolv::eng::Xlates().Remove(x);
    delete x;
  }
}

ENGAPI ULONG APIENTRY XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  if ((pxlo->flXlate & XO_TABLE) && pxlo->pulXlate) return iColor < pxlo->cEntries ? pxlo->pulXlate[iColor] : 0;
  if (XlateImpl* x = XlateFromObj(pxlo)) return XlateValue(x, iColor);
  return iColor;
}

ENGAPI ULONG* APIENTRY XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  return pxlo && (pxlo->flXlate & XO_TABLE) ? pxlo->pulXlate : nullptr;
}

ENGAPI ULONG APIENTRY XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
  XlateImpl* x = XlateFromObj(pxlo);
  if (!x || (iPal != XO_SRCPALETTE && iPal != XO_DESTPALETTE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Palette* p = iPal == XO_SRCPALETTE ? x->src : x->dst;
  if (p->mode == PAL_BITFIELDS) {  // the masks stand for the palette
    if (pPal && cPal >= 3) std::memcpy(pPal, p->masks, sizeof p->masks);
    return 3;
  }
  ULONG n = static_cast<ULONG>(p->colors.size());
  if (!pPal) return n;
  n = std::min(n, cPal);
  std::memcpy(pPal, p->colors.data(), n * sizeof(ULONG));
  return n;
}
