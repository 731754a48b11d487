// A small graphics DLL for the GDI tests: it logs every driver call, hooks
// the drawing calls it is told to (drawing through the engine), offers two
// device faces, bands a page in one band or in horizontal or vertical
// strips starting at a negative origin, and keeps each finished page as an
// image of COLORREFs. Its page and band sizes come from the DEVMODE:
// dmPelsWidth x dmPelsHeight page, dmDisplayFrequency band mode (0 one band,
// 1 horizontal strips, 2 vertical strips), dmPanningWidth strip size,
// dmPanningHeight the origin's offset, dmICMMethod the hooks (0: all).
#include <kengine.h>
#include <winddi.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define TOY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr ULONG kMagic = 0x544F5931;
constexpr FLONG kAllHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                            HOOK_STROKEANDFILLPATH | HOOK_COPYBITS | HOOK_ALPHABLEND;

std::string g_log;
int g_enables = 0;
std::vector<std::vector<ULONG>> g_pages;
FD_GLYPHSET* g_glyphs = nullptr;

struct Face {
  IFIMETRICS ifi;
  WCHAR name[16];
};
Face g_faces[2];

void Log(const std::string& s) { g_log += s + "\n"; }

struct Toy {
  ULONG magic = kMagic;
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HSURF surf = nullptr;
  HPALETTE pal = nullptr;
  LONG w = 96, h = 64, mode = 0, strip = 16, off = 0;
  FLONG hooks = kAllHooks;
  POINTL org{};
  std::vector<ULONG> page;
  DWORD job = 0;
};

Toy* From(SURFOBJ* pso) {
  Toy* t = pso ? reinterpret_cast<Toy*>(pso->dhpdev) : nullptr;
  return t && t->magic == kMagic ? t : nullptr;
}

void InitFaces() {
  const char16_t name[] = u"Toy Mono";
  for (int i = 0; i < 2; ++i) {
    Face& f = g_faces[i];
    f = Face{};
    std::memcpy(f.name, name, sizeof(name));
    IFIMETRICS& m = f.ifi;
    m.cjThis = sizeof(Face);
    m.dpwszFamilyName = m.dpwszFaceName = offsetof(Face, name);
    m.dpwszStyleName = m.dpwszUniqueName = offsetof(Face, name) + 2 * 8;
    m.jWinPitchAndFamily = FIXED_PITCH | FF_MODERN;
    m.usWinWeight = i ? 700 : 400;
    m.fsSelection = i ? FM_SEL_BOLD : FM_SEL_REGULAR;
    m.flInfo = FM_INFO_TECH_BITMAP | FM_INFO_1BPP | FM_INFO_CONSTANT_WIDTH;
    m.fwdUnitsPerEm = 16;
    m.fwdWinAscender = 16;
    m.fwdWinDescender = 4;
    m.fwdAveCharWidth = m.fwdMaxCharInc = 10;
    m.chFirstChar = 0x20, m.chLastChar = 0xFF, m.chDefaultChar = 0x20;
    m.wcFirstChar = 0x20, m.wcLastChar = 0xFF, m.wcDefaultChar = 0x20;
  }
}

// The band's pixels into the page image, at the band's origin.
void Compose(Toy* t, SURFOBJ* pso) {
  for (LONG y = 0; y < t->h; ++y)
    for (LONG x = 0; x < t->w; ++x) {
      const LONG bx = x - t->org.x, by = y - t->org.y;
      if (bx < 0 || by < 0 || bx >= pso->sizlBitmap.cx || by >= pso->sizlBitmap.cy) continue;
      const BYTE* p = static_cast<BYTE*>(pso->pvScan0) + by * pso->lDelta + 3 * bx;
      t->page[size_t(y) * t->w + x] = p[0] | (p[1] << 8) | (ULONG(p[2]) << 16);
    }
}

std::string Narrow(const WCHAR* s, ULONG n) {
  std::string r;
  for (ULONG i = 0; s && i < n; ++i) r += char(s[i] < 128 ? s[i] : '?');
  return r;
}

// Driver functions.
DHPDEV APIENTRY EnablePDEV(DEVMODEW* dm, LPWSTR, ULONG, HSURF*, ULONG cjGdi, GDIINFO* gdi, ULONG cjDev, DEVINFO* dev,
                           HDEV, LPWSTR, HANDLE printer) {
  Log("DrvEnablePDEV");
  if (!dm || cjGdi < sizeof(GDIINFO) || cjDev < sizeof(DEVINFO)) return nullptr;
  auto* t = new Toy;
  t->printer = printer;
  if (dm->dmPelsWidth) t->w = LONG(dm->dmPelsWidth);
  if (dm->dmPelsHeight) t->h = LONG(dm->dmPelsHeight);
  t->mode = LONG(dm->dmDisplayFrequency);
  if (dm->dmPanningWidth) t->strip = LONG(dm->dmPanningWidth);
  t->off = LONG(dm->dmPanningHeight);
  if (dm->dmICMMethod) t->hooks = dm->dmICMMethod & kAllHooks;
  t->page.assign(size_t(t->w) * t->h, 0xFFFFFF);
  *gdi = GDIINFO{};
  gdi->ulVersion = 0x400;
  gdi->ulTechnology = DT_RASPRINTER;
  gdi->ulHorzRes = ULONG(t->w);
  gdi->ulVertRes = ULONG(t->h);
  gdi->ulHorzSize = ULONG(t->w * 254 / 2030);
  gdi->ulVertSize = ULONG(t->h * 254 / 2030);
  gdi->cBitsPixel = 24;
  gdi->cPlanes = 1;
  gdi->ulNumColors = 256;
  gdi->ulLogPixelsX = gdi->ulLogPixelsY = 203;
  gdi->ulAspectX = gdi->ulAspectY = 203;
  gdi->ulAspectXY = 288;
  gdi->szlPhysSize = SIZEL{t->w, t->h};
  *dev = DEVINFO{};
  dev->flGraphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL;
  dev->lfDefaultFont.lfHeight = -20;
  dev->lfDefaultFont.lfWeight = 400;
  std::memcpy(dev->lfDefaultFont.lfFaceName, u"System", 14);
  dev->lfAnsiVarFont = dev->lfAnsiFixFont = dev->lfDefaultFont;
  dev->cFonts = 2;
  dev->iDitherFormat = BMF_24BPP;
  t->pal = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  dev->hpalDefault = t->pal;
  return reinterpret_cast<DHPDEV>(t);
}

VOID APIENTRY CompletePDEV(DHPDEV d, HDEV hdev) {
  Log("DrvCompletePDEV");
  reinterpret_cast<Toy*>(d)->hdev = hdev;
}

VOID APIENTRY DisablePDEV(DHPDEV d) {
  Log("DrvDisablePDEV");
  auto* t = reinterpret_cast<Toy*>(d);
  EngDeletePalette(t->pal);
  delete t;
}

HSURF APIENTRY EnableSurface(DHPDEV d) {
  Log("DrvEnableSurface");
  auto* t = reinterpret_cast<Toy*>(d);
  SIZEL size{t->w + t->off, t->h + t->off};
  if (t->mode == 1) size.cy = t->strip;
  if (t->mode == 2) size.cx = t->strip;
  t->surf = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
  if (!t->surf || !EngAssociateSurface(t->surf, t->hdev, t->hooks) || !EngMarkBandingSurface(t->surf)) return nullptr;
  return t->surf;
}

VOID APIENTRY DisableSurface(DHPDEV d) {
  Log("DrvDisableSurface");
  auto* t = reinterpret_cast<Toy*>(d);
  EngDeleteSurface(t->surf);
  t->surf = nullptr;
}

BOOL APIENTRY ResetPDEV(DHPDEV o, DHPDEV n) {
  Log("DrvResetPDEV");
  reinterpret_cast<Toy*>(n)->job = reinterpret_cast<Toy*>(o)->job;
  return TRUE;
}

ULONG APIENTRY Escape(SURFOBJ* pso, ULONG esc, ULONG cjIn, PVOID, ULONG cjOut, PVOID pvOut) {
  Log("DrvEscape " + std::to_string(esc) + (From(pso) ? "" : " bad-surface"));
  if (esc == 15010 && cjOut >= 4) {
    std::memcpy(pvOut, "LOGS", 4);
    return 1;
  }
  return 0;
}

BOOL APIENTRY StartDoc(SURFOBJ* pso, LPWSTR name, DWORD job) {
  Toy* t = From(pso);
  Log("DrvStartDoc " + Narrow(name, name ? ULONG(std::char_traits<char16_t>::length(name)) : 0) +
      (job ? " job" : " nojob"));
  if (!t) return FALSE;
  t->job = job;
  return TRUE;
}

BOOL APIENTRY EndDoc(SURFOBJ* pso, FLONG fl) {
  Log("DrvEndDoc " + std::to_string(fl));
  return From(pso) != nullptr;
}

BOOL APIENTRY StartPage(SURFOBJ* pso) {
  Log("DrvStartPage");
  return From(pso) != nullptr;
}

BOOL APIENTRY SendPage(SURFOBJ* pso) {
  Log("DrvSendPage");
  Toy* t = From(pso);
  if (!t) return FALSE;
  char line[32];
  std::snprintf(line, sizeof(line), "PAGE %ldx%ld\n", long(t->w), long(t->h));
  DWORD written = 0;
  return WritePrinter(t->printer, line, DWORD(std::strlen(line)), &written);
}

BOOL APIENTRY StartBanding(SURFOBJ* pso, POINTL* org) {
  Log("DrvStartBanding");
  Toy* t = From(pso);
  if (!t) return FALSE;
  t->org = POINTL{-t->off, -t->off};
  *org = t->org;
  return EngEraseSurface(pso, nullptr, 0xFFFFFF);
}

BOOL APIENTRY NextBand(SURFOBJ* pso, POINTL* org) {
  Log("DrvNextBand");
  Toy* t = From(pso);
  if (!t) return FALSE;
  Compose(t, pso);
  bool done = true;
  if (t->mode == 1) done = (t->org.y += pso->sizlBitmap.cy) >= t->h;
  if (t->mode == 2) done = (t->org.x += pso->sizlBitmap.cx) >= t->w;
  if (done) {
    g_pages.push_back(t->page);
    t->page.assign(t->page.size(), 0xFFFFFF);
    *org = POINTL{-1, -1};
    return TRUE;
  }
  *org = t->org;
  return EngEraseSurface(pso, nullptr, 0xFFFFFF);
}

BOOL APIENTRY BitBlt(SURFOBJ* d, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* ps, POINTL* pm,
                     BRUSHOBJ* b, POINTL* pb, ROP4 rop) {
  Log("DrvBitBlt");
  return From(d) && EngBitBlt(d, s, m, c, x, r, ps, pm, b, pb, rop);
}
BOOL APIENTRY CopyBits(SURFOBJ* d, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* p) {
  Log("DrvCopyBits");
  return From(d) && EngCopyBits(d, s, c, x, r, p);
}
BOOL APIENTRY StretchBlt(SURFOBJ* d, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, COLORADJUSTMENT* ca, POINTL* ht,
                         RECTL* rd, RECTL* rs, POINTL* pm, ULONG mode) {
  Log("DrvStretchBlt");
  return From(d) && EngStretchBlt(d, s, m, c, x, ca, ht, rd, rs, pm, mode);
}
BOOL APIENTRY AlphaBlend(SURFOBJ* d, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* rd, RECTL* rs, BLENDOBJ* b) {
  Log("DrvAlphaBlend");
  return From(d) && EngAlphaBlend(d, s, c, x, rd, rs, b);
}
BOOL APIENTRY StrokePath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, XFORMOBJ* x, BRUSHOBJ* b, POINTL* o, LINEATTRS* la,
                         MIX mix) {
  Log("DrvStrokePath");
  return From(s) && EngStrokePath(s, p, c, x, b, o, la, mix);
}
BOOL APIENTRY FillPath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, BRUSHOBJ* b, POINTL* o, MIX mix, FLONG fl) {
  Log("DrvFillPath");
  return From(s) && EngFillPath(s, p, c, b, o, mix, fl);
}
BOOL APIENTRY StrokeAndFillPath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, XFORMOBJ* x, BRUSHOBJ* bs, LINEATTRS* la,
                                BRUSHOBJ* bf, POINTL* o, MIX mix, FLONG fl) {
  Log("DrvStrokeAndFillPath");
  return From(s) && EngStrokeAndFillPath(s, p, c, x, bs, la, bf, o, mix, fl);
}

// Device text: logged with its glyphs and positions, drawn as one solid
// cell per glyph so banding can be compared.
BOOL APIENTRY TextOut(SURFOBJ* s, STROBJ* str, FONTOBJ* fo, CLIPOBJ* c, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore,
                      BRUSHOBJ* back, POINTL* org, MIX mix) {
  Toy* t = From(s);
  if (!t || !str || !fo) return FALSE;
  if (!(fo->flFontType & FO_TYPE_DEVICE)) {
    Log("DrvTextOut truetype");
    return EngTextOut(s, str, fo, c, extra, opaque, fore, back, org, mix);
  }
  std::string line = "DrvTextOut device face=" + std::to_string(fo->iFace) + " text=" +
                     Narrow(str->pwszOrg, str->cGlyphs) + " glyphs=";
  for (ULONG i = 0; str->pgp && i < str->cGlyphs; ++i)
    line += std::to_string(str->pgp[i].hg) + (i + 1 < str->cGlyphs ? "," : "");
  line += " at=";
  for (ULONG i = 0; str->pgp && i < str->cGlyphs; ++i)
    line += std::to_string(str->pgp[i].ptl.x + t->org.x) + ":" + std::to_string(str->pgp[i].ptl.y + t->org.y) +
            (i + 1 < str->cGlyphs ? "," : "");
  Log(line);
  if (opaque && back) EngBitBlt(s, nullptr, nullptr, c, nullptr, opaque, nullptr, nullptr, back, org, 0xF0F0);
  for (ULONG i = 0; str->pgp && i < str->cGlyphs; ++i) {
    RECTL cell{str->pgp[i].ptl.x + 1, str->pgp[i].ptl.y - 12, str->pgp[i].ptl.x + 8, str->pgp[i].ptl.y};
    EngBitBlt(s, nullptr, nullptr, c, nullptr, &cell, nullptr, nullptr, fore, org, 0xF0F0);
  }
  return TRUE;
}

IFIMETRICS* APIENTRY QueryFont(DHPDEV, ULONG_PTR, ULONG face, ULONG_PTR* id) {
  if (id) *id = 0;
  return face >= 1 && face <= 2 ? &g_faces[face - 1].ifi : nullptr;
}
PVOID APIENTRY QueryFontTree(DHPDEV, ULONG_PTR, ULONG face, ULONG mode, ULONG_PTR* id) {
  if (id) *id = 0;
  return face >= 1 && face <= 2 && mode == QFT_GLYPHSET ? g_glyphs : nullptr;
}
LONG APIENTRY QueryFontData(DHPDEV, FONTOBJ* fo, ULONG mode, HGLYPH hg, GLYPHDATA* gd, PVOID, ULONG) {
  if (!fo || mode != QFD_GLYPHANDBITMAP || !gd) return LONG(FD_ERROR);
  *gd = GLYPHDATA{};
  gd->hg = hg;
  gd->fxD = gd->fxAB = 10 * 16;
  return 0;
}

#define FN(index, f) {index, reinterpret_cast<PFN>(f)}
DRVFN g_table[] = {
    FN(INDEX_DrvEnablePDEV, EnablePDEV),     FN(INDEX_DrvCompletePDEV, CompletePDEV),
    FN(INDEX_DrvDisablePDEV, DisablePDEV),   FN(INDEX_DrvEnableSurface, EnableSurface),
    FN(INDEX_DrvDisableSurface, DisableSurface), FN(INDEX_DrvResetPDEV, ResetPDEV),
    FN(INDEX_DrvEscape, Escape),             FN(INDEX_DrvStartDoc, StartDoc),
    FN(INDEX_DrvEndDoc, EndDoc),             FN(INDEX_DrvStartPage, StartPage),
    FN(INDEX_DrvSendPage, SendPage),         FN(INDEX_DrvStartBanding, StartBanding),
    FN(INDEX_DrvNextBand, NextBand),         FN(INDEX_DrvBitBlt, BitBlt),
    FN(INDEX_DrvCopyBits, CopyBits),         FN(INDEX_DrvStretchBlt, StretchBlt),
    FN(INDEX_DrvAlphaBlend, AlphaBlend),     FN(INDEX_DrvStrokePath, StrokePath),
    FN(INDEX_DrvFillPath, FillPath),         FN(INDEX_DrvStrokeAndFillPath, StrokeAndFillPath),
    FN(INDEX_DrvTextOut, TextOut),           FN(INDEX_DrvQueryFont, QueryFont),
    FN(INDEX_DrvQueryFontTree, QueryFontTree), FN(INDEX_DrvQueryFontData, QueryFontData),
};
}  // namespace

TOY_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
  Log(reason == 1 ? "DllEntryPoint attach" : "DllEntryPoint detach");
  return TRUE;
}

TOY_EXPORT BOOL APIENTRY DrvEnableDriver(ULONG version, ULONG cj, DRVENABLEDATA* ded) {
  Log("DrvEnableDriver " + std::to_string(version));
  if (version < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA)) return FALSE;
  ++g_enables;
  InitFaces();
  if (!g_glyphs) g_glyphs = EngComputeGlyphSet(1252, 0x20, 0xE0);
  ded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  ded->c = sizeof(g_table) / sizeof(g_table[0]);
  ded->pdrvfn = g_table;
  return g_glyphs != nullptr;
}

TOY_EXPORT VOID APIENTRY DrvDisableDriver() { Log("DrvDisableDriver"); }

// Test hooks.
TOY_EXPORT const char* ToyLog() { return g_log.c_str(); }
TOY_EXPORT void ToyClear() {
  g_log.clear();
  g_pages.clear();
}
TOY_EXPORT int ToyEnableCount() { return g_enables; }
TOY_EXPORT int ToyPageCount() { return int(g_pages.size()); }
TOY_EXPORT const ULONG* ToyPage(int i) { return i >= 0 && size_t(i) < g_pages.size() ? g_pages[i].data() : nullptr; }
