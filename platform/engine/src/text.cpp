// Fonts, strings and text output: TrueType faces rasterised by FreeType
// into 1-bit glyph bits, glyph positions, and EngTextOut.
#include <kengine.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <string>

#include "engine.h"

namespace kolv::eng {
namespace {
Registry& Fonts() {
  static Registry r;
  return r;
}
Registry& Strings() {
  static Registry r;
  return r;
}

struct Glyph {
  std::vector<BYTE> bits;  // GLYPHBITS with its rows
  GLYPHDATA data{};
  LONG advance = 0;
};

struct FontImpl {
  FONTOBJ fo;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::vector<BYTE> ifi;  // IFIMETRICS followed by its names
  XFORMOBJ* xform = nullptr;
  std::map<HGLYPH, Glyph> glyphs;
  LONG ascent = 0, descent = 0;
  ~FontImpl() {
    EngDeleteXform(xform);
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};
FontImpl* FontFromObj(FONTOBJ* pfo) { return Fonts().Has(pfo) ? reinterpret_cast<FontImpl*>(pfo) : nullptr; }

// Renders a glyph once, as 1-bit rows padded to bytes with the origin offset.
Glyph* Realize(FontImpl* f, HGLYPH hg) {
  auto it = f->glyphs.find(hg);
  if (it != f->glyphs.end()) return &it->second;
  if (!f->face || FT_Load_Glyph(f->face, hg, FT_LOAD_TARGET_MONO) ||
      FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_MONO))
    return nullptr;
  const FT_GlyphSlot s = f->face->glyph;
  const FT_Bitmap& bm = s->bitmap;
  Glyph g;
  const LONG w = LONG(bm.width), h = LONG(bm.rows), stride = (w + 7) / 8;
  g.bits.assign(offsetof(GLYPHBITS, aj) + std::max<size_t>(1, size_t(stride) * h), 0);
  auto* gb = reinterpret_cast<GLYPHBITS*>(g.bits.data());
  gb->ptlOrigin = POINTL{s->bitmap_left, -s->bitmap_top};
  gb->sizlBitmap = SIZEL{w, h};
  BYTE* aj = g.bits.data() + offsetof(GLYPHBITS, aj);
  for (LONG y = 0; y < h; ++y) std::memcpy(aj + y * stride, bm.buffer + y * bm.pitch, size_t(stride));
  g.advance = LONG((s->advance.x + 32) >> 6);
  g.data.hg = hg;
  g.data.fxD = g.data.fxAB = g.advance * 16;
  g.data.fxInkTop = s->bitmap_top * 16;
  g.data.fxInkBottom = (s->bitmap_top - h) * 16;
  g.data.rclInk = RECTL{gb->ptlOrigin.x, gb->ptlOrigin.y, gb->ptlOrigin.x + w, gb->ptlOrigin.y + h};
  g.data.ptqD.x.QuadPart = int64_t(g.advance) << 32;
  auto res = f->glyphs.emplace(hg, std::move(g));
  Glyph* p = &res.first->second;
  p->data.gdf.pgb = reinterpret_cast<GLYPHBITS*>(p->bits.data());
  return p;
}

void FillIfi(FontImpl* f, LONG emPixels, FLONG flSim) {
  FT_Face face = f->face;
  std::u16string name;
  for (const char* p = face->family_name ? face->family_name : ""; *p; ++p) name += char16_t(BYTE(*p));
  const size_t nameBytes = (name.size() + 1) * sizeof(WCHAR);
  f->ifi.assign(sizeof(IFIMETRICS) + nameBytes, 0);
  auto* ifi = reinterpret_cast<IFIMETRICS*>(f->ifi.data());
  std::memcpy(f->ifi.data() + sizeof(IFIMETRICS), name.c_str(), nameBytes);
  ifi->cjThis = static_cast<ULONG>(f->ifi.size());
  ifi->dpwszFamilyName = ifi->dpwszFaceName = sizeof(IFIMETRICS);
  ifi->dpwszStyleName = ifi->dpwszUniqueName = LONG(sizeof(IFIMETRICS) + name.size() * sizeof(WCHAR));
  const bool bold = (face->style_flags & FT_STYLE_FLAG_BOLD) || (flSim & FO_SIM_BOLD);
  const bool italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) || (flSim & FO_SIM_ITALIC);
  ifi->usWinWeight = bold ? 700 : 400;
  ifi->fsSelection = USHORT((bold ? FM_SEL_BOLD : 0) | (italic ? FM_SEL_ITALIC : 0) | (!bold && !italic ? FM_SEL_REGULAR : 0));
  ifi->flInfo = FM_INFO_TECH_TRUETYPE | FM_INFO_ARB_XFORMS | FM_INFO_1BPP | FM_INFO_RETURNS_BITMAPS | FM_INFO_RIGHT_HANDED;
  ifi->jWinPitchAndFamily = BYTE(FT_IS_FIXED_WIDTH(face) ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS);
  ifi->fwdUnitsPerEm = FWORD(face->units_per_EM);
  ifi->fwdLowestPPEm = 1;
  ifi->fwdWinAscender = ifi->fwdMacAscender = ifi->fwdTypoAscender = FWORD(face->ascender);
  ifi->fwdWinDescender = FWORD(-face->descender);
  ifi->fwdMacDescender = ifi->fwdTypoDescender = FWORD(face->descender);
  ifi->fwdMaxCharInc = FWORD(face->max_advance_width);
  ifi->fwdUnderscoreSize = FWORD(face->underline_thickness);
  ifi->fwdUnderscorePosition = FWORD(face->underline_position);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    ifi->fwdAveCharWidth = FWORD(os2->xAvgCharWidth);
    ifi->fwdCapHeight = FWORD(os2->sCapHeight);
    ifi->fwdXHeight = FWORD(os2->sxHeight);
    ifi->fwdStrikeoutSize = FWORD(os2->yStrikeoutSize);
    ifi->fwdStrikeoutPosition = FWORD(os2->yStrikeoutPosition);
  }
  ifi->chFirstChar = 0x20, ifi->chLastChar = 0xFF, ifi->chDefaultChar = 0x20;
  ifi->wcFirstChar = 0x20, ifi->wcLastChar = 0xFFFF, ifi->wcDefaultChar = 0x20, ifi->wcBreakChar = 0x20;
  ifi->ptlBaseline = POINTL{1, 0};
  ifi->ptlAspect = POINTL{1, 1};
  ifi->ptlCaret = italic ? POINTL{1, 4} : POINTL{0, 1};
  ifi->rclFontBox = RECTL{LONG(face->bbox.xMin), LONG(face->bbox.yMax), LONG(face->bbox.xMax), LONG(face->bbox.yMin)};
  std::memcpy(ifi->achVendId, "Unkn", 4);
  f->ascent = LONG((face->size->metrics.ascender + 63) >> 6);
  f->descent = LONG((-face->size->metrics.descender + 63) >> 6);
  (void)emPixels;
}

struct StrImpl {
  STROBJ so;
  FontImpl* font = nullptr;
  std::vector<GLYPHPOS> gp;
  std::vector<GLYPHDEF> defs;
  std::vector<WCHAR> text;
  bool allAtOnce = false;
  ULONG batch = 16, next = 0;
};
StrImpl* StrFromObj(STROBJ* p) { return Strings().Has(p) ? reinterpret_cast<StrImpl*>(p) : nullptr; }
}  // namespace
}  // namespace kolv::eng

using namespace kolv::eng;

FONTOBJ* kolv::EngCreateTrueTypeFont(const char* path, LONG emPixels, FLONG flSim) {
  if (!path || emPixels <= 0 || emPixels > 10000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new (std::nothrow) FontImpl;
  if (!f) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (FT_Init_FreeType(&f->lib) || FT_New_Face(f->lib, path, 0, &f->face) || FT_Set_Pixel_Sizes(f->face, 0, FT_UInt(emPixels))) {
    delete f;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  FillIfi(f, emPixels, flSim);
  const float s = float(emPixels) / float(f->face->units_per_EM ? f->face->units_per_EM : 1);
  f->xform = EngCreateXform(XFORML{s, 0, 0, s, 0, 0});
  f->fo = FONTOBJ{};
  static std::atomic<ULONG> uniq{1};
  f->fo.iUniq = uniq++;
  f->fo.iFace = 1;
  f->fo.cxMax = ULONG((f->face->size->metrics.max_advance + 63) >> 6);
  f->fo.flFontType = FO_TYPE_TRUETYPE | (flSim & (FO_SIM_BOLD | FO_SIM_ITALIC));
  f->fo.sizLogResPpi = SIZE{96, 96};
  f->fo.ulStyleSize = ULONG(emPixels);
  Fonts().Add(f);
  return &f->fo;
}

FONTOBJ* kolv::EngCreateDeviceFont(ULONG iFace, const IFIMETRICS* pifi, const XFORML& xf) {
  if (!pifi || pifi->cjThis < sizeof(IFIMETRICS) || pifi->cjThis > 0x10000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new (std::nothrow) FontImpl;
  if (!f) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const BYTE* p = reinterpret_cast<const BYTE*>(pifi);
  f->ifi.assign(p, p + pifi->cjThis);
  f->xform = EngCreateXform(xf);
  f->fo = FONTOBJ{};
  f->fo.iFace = iFace;
  f->fo.flFontType = FO_TYPE_DEVICE;
  f->fo.cxMax = ULONG(std::max<FWORD>(pifi->fwdMaxCharInc, 0));
  Fonts().Add(f);
  return &f->fo;
}

void kolv::EngDeleteFont(FONTOBJ* pfo) {
  if (FontImpl* f = FontFromObj(pfo)) {
    Fonts().Remove(f);
    delete f;
  }
}

STROBJ* kolv::EngCreateString(FONTOBJ* pfo, const WCHAR* text, ULONG count, POINTL origin, const LONG* dx,
                              bool allAtOnce, ULONG batch) {
  FontImpl* f = FontFromObj(pfo);
  if (!f || !f->face || (count && !text) || count > 0x10000 || batch == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new (std::nothrow) StrImpl;
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->font = f;
  s->text.assign(text, text + count);
  s->text.push_back(0);
  s->gp.resize(count);
  s->defs.resize(count);
  s->allAtOnce = allAtOnce;
  s->batch = batch;
  LONG x = origin.x;
  for (ULONG i = 0; i < count; ++i) {
    const HGLYPH hg = FT_Get_Char_Index(f->face, text[i]);
    Glyph* g = Realize(f, hg);
    s->gp[i].hg = hg;
    s->defs[i].pgb = g ? reinterpret_cast<GLYPHBITS*>(g->bits.data()) : nullptr;
    s->gp[i].pgdf = &s->defs[i];
    s->gp[i].ptl = POINTL{x, origin.y};
    x += dx ? dx[i] : (g ? g->advance : 0);
  }
  s->so = STROBJ{};
  s->so.cGlyphs = count;
  s->so.flAccel = SO_HORIZONTAL | (dx ? 0 : SO_FLAG_DEFAULT_PLACEMENT);
  s->so.rclBkGround = RECTL{std::min(origin.x, x), origin.y - f->ascent, std::max(origin.x, x), origin.y + f->descent};
  s->so.pgp = allAtOnce ? s->gp.data() : nullptr;
  s->so.pwszOrg = s->text.data();
  Strings().Add(s);
  return &s->so;
}

void kolv::EngDeleteString(STROBJ* pstro) {
  if (StrImpl* s = StrFromObj(pstro)) {
    Strings().Remove(s);
    delete s;
  }
}

ENGAPI IFIMETRICS* APIENTRY FONTOBJ_pifi(FONTOBJ* pfo) {
  FontImpl* f = FontFromObj(pfo);
  return f ? reinterpret_cast<IFIMETRICS*>(f->ifi.data()) : nullptr;
}

ENGAPI XFORMOBJ* APIENTRY FONTOBJ_pxoGetXform(FONTOBJ* pfo) {
  FontImpl* f = FontFromObj(pfo);
  return f ? f->xform : nullptr;
}

ENGAPI ULONG APIENTRY FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
  FontImpl* f = FontFromObj(pfo);
  if (!f || iMode != FO_GLYPHBITS || cGlyph != 1 || !phg || !ppvGlyph) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Glyph* g = Realize(f, *phg);
  if (!g) return 0;
  *ppvGlyph = &g->data;
  return 1;
}

ENGAPI VOID APIENTRY STROBJ_vEnumStart(STROBJ* pstro) {
  if (StrImpl* s = StrFromObj(pstro)) s->next = 0;
}

ENGAPI BOOL APIENTRY STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  StrImpl* s = StrFromObj(pstro);
  if (!s && pstro && pstro->pgp && pc && ppgpos) {
    // A string GDI built itself for a device font carries all its positions.
    *pc = pstro->cGlyphs;
    *ppgpos = pstro->pgp;
    return FALSE;
  }
  if (!s || !pc || !ppgpos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONG total = static_cast<ULONG>(s->gp.size());
  const ULONG n = s->allAtOnce ? total - std::min(s->next, total) : std::min(s->batch, total - std::min(s->next, total));
  *pc = n;
  *ppgpos = n ? s->gp.data() + s->next : nullptr;
  s->next += n;
  // Like clip enumeration, the last batch answers FALSE.
  return s->next < total ? TRUE : FALSE;
}

ENGAPI BOOL APIENTRY STROBJ_bEnumPositionsOnly(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
  return STROBJ_bEnum(pstro, pc, ppgpos);
}

ENGAPI DWORD APIENTRY STROBJ_dwGetCodePage(STROBJ* pstro) { return 0; }

namespace {
void DrawGlyphs(SURFOBJ* so, const GLYPHPOS* gp, ULONG n, const std::vector<RECTL>& clip, const Pattern& pat,
                ULONG rop) {
  for (ULONG i = 0; i < n; ++i) {
    if (!gp[i].pgdf || !gp[i].pgdf->pgb) continue;
    const GLYPHBITS* gb = gp[i].pgdf->pgb;
    const LONG w = gb->sizlBitmap.cx, h = gb->sizlBitmap.cy, stride = (w + 7) / 8;
    const LONG x0 = gp[i].ptl.x + gb->ptlOrigin.x, y0 = gp[i].ptl.y + gb->ptlOrigin.y;
    for (const RECTL& r : clip)
      for (LONG y = std::max(y0, r.top); y < std::min(y0 + h, r.bottom); ++y) {
        const BYTE* row = gb->aj + (y - y0) * stride;
        LONG run = -1;
        const LONG xa = std::max(x0, r.left), xb = std::min(x0 + w, r.right);
        for (LONG x = xa; x <= xb; ++x) {
          const bool on = x < xb && ((row[(x - x0) >> 3] >> (7 - ((x - x0) & 7))) & 1);
          if (on && run < 0) run = x;
          if (!on && run >= 0) FillSpan(so, y, run, x, pat, rop, rop), run = -1;
        }
      }
  }
}
}  // namespace

ENGAPI BOOL APIENTRY EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                                RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                                MIX mix) {
  Pattern fore, opaque;
  const ULONG fg2 = mix & 0xFF;
  if (!Drawable(pso) || !pstro || !pboFore || fg2 < R2_BLACK || fg2 > R2_WHITE || !MakePattern(pboFore, pptlOrg, fore) ||
      (prclOpaque && (!pboOpaque || !MakePattern(pboOpaque, pptlOrg, opaque)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<RECTL> clip, part;
  if (!ClipRects(pco, SurfaceRect(pso), clip)) return FALSE;
  auto fillRect = [&](const RECTL& rc, const Pattern& p, ULONG rop) {
    RECTL a;
    for (const RECTL& c : clip)
      if (Intersect(a, rc, c))
        for (LONG y = a.top; y < a.bottom; ++y) FillSpan(pso, y, a.left, a.right, p, rop, rop);
  };
  // The opaque rectangle is painted first, with the brush as it is.
  if (prclOpaque) fillRect(*prclOpaque, opaque, 0xF0);
  const ULONG rop = Rop2ToRop3(fg2);
  if (pstro->pgp) {
    DrawGlyphs(pso, pstro->pgp, pstro->cGlyphs, clip, fore, rop);
  } else if (StrFromObj(pstro)) {
    STROBJ_vEnumStart(pstro);
    ULONG c;
    GLYPHPOS* gp;
    BOOL more;
    do {
      more = STROBJ_bEnum(pstro, &c, &gp);
      DrawGlyphs(pso, gp, c, clip, fore, rop);
    } while (more);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);  // no positions to draw from
    return FALSE;
  }
  // Underlines and strike-outs: rectangles up to the first empty one.
  for (RECTL* r = prclExtra; r && r->left < r->right && r->top < r->bottom; ++r) fillRect(*r, fore, rop);
  return TRUE;
}
