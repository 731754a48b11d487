// The font mapper: the driver's device faces (DrvQueryFont, DrvQueryFontTree)
// matched by face name, else TrueType faces found with FreeType; the font
// enumerations list both with their types.
#include <wstr.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "fileapi.h"
#include "gdi.h"
#include "kroot.h"

namespace kolv::gdi {
namespace {
// Where the TrueType faces of this system live; the faces installed in the
// root's Windows fonts folder come after them.
constexpr const char* kFontDirs[] = {"/usr/share/fonts/truetype/dejavu"};
// MapFont falls back to this family when a request names no face, or one that neither the device
// nor TrueType has, unless it asks for fixed pitch or FF_MODERN; if no face of the family is found
// either, the first face of all is used.
constexpr const char16_t* kDefaultFamily = u"DejaVu Sans";
constexpr const char16_t* kDefaultFixedFamily = u"DejaVu Sans Mono";

// OS/2 code-page bits: Latin 1 and Japanese.
constexpr ULONG kCodePageLatin1 = 1u << 0, kCodePageJapan = 1u << 17;

// One TrueType file as ReadFaces saw it, face 0 only; MapFont and ListFonts work from these
// strings and flags and reopen the file by path when a font is realized.
struct TtFace {
  std::string file;
  std::u16string family, style;
  bool bold = false, italic = false, fixed = false;
  BYTE charset = ANSI_CHARSET;
};

// Each byte becomes one code unit of the same value, with no UTF-8 decoding, so only single-byte
// names come through unchanged; a null pointer gives an empty string.
std::u16string Widen(const char* s) {
  std::u16string w;
  for (; s && *s; ++s) w += char16_t(BYTE(*s));
  return w;
}

// The faces of one folder, in the order of their file names.
std::vector<TtFace> ReadFaces(FT_Library lib, const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable folder yield no entries instead of
  // throwing.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string ext = e.path().extension().string();
    // Only these two exact spellings match, so an extension such as ".Ttf" is skipped.
    if (ext == ".ttf" || ext == ".TTF") files.push_back(e.path());
  }
  // Sorting the paths keeps the list in the same order from one read to the next, whatever order
  // the folder gives.
  std::sort(files.begin(), files.end());
  std::vector<TtFace> out;
  for (const auto& path : files) {
    FT_Face face;
    // A file FreeType cannot open is skipped, not an error.
    if (FT_New_Face(lib, path.c_str(), 0, &face)) continue;
    TtFace f{path.string(), Widen(face->family_name), Widen(face->style_name),
             (face->style_flags & FT_STYLE_FLAG_BOLD) != 0, (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0,
             FT_IS_FIXED_WIDTH(face) != 0};
    // A face made for Japanese alone reports that character set, as the
    // system lists it.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version >= 1) {
      // A face whose code-page range has bit 17 but not bit 0 becomes SHIFTJIS_CHARSET; one with
      // both bits keeps ANSI_CHARSET, and so does a face with no OS/2 table or one of version 0.
      if ((os2->ulCodePageRange1 & kCodePageJapan) && !(os2->ulCodePageRange1 & kCodePageLatin1))
        f.charset = SHIFTJIS_CHARSET;
    }
    FT_Done_Face(face);
    out.push_back(std::move(f));
  }
  return out;
}

// Built on the first call by a thread-safe static initializer and never read again; if FreeType
// cannot start, the list stays empty for the life of the process.
const std::vector<TtFace>& SystemFaces() {
  static const std::vector<TtFace> faces = [] {
    std::vector<TtFace> out;
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return out;
    for (const char* dir : kFontDirs) {
      std::vector<TtFace> more = ReadFaces(lib, dir);
      out.insert(out.end(), more.begin(), more.end());
    }
    FT_Done_FreeType(lib);
    std::sort(out.begin(), out.end(), [](const TtFace& a, const TtFace& b) {
      // Ordering by family, then bold, then italic, then path puts a family's faces together with
      // the regular one first; because MapFont's pick keeps the earlier face on equal scores, this
      // order decides its ties.
      return std::tie(a.family, a.bold, a.italic, a.file) < std::tie(b.family, b.bold, b.italic, b.file);
    });
    return out;
  }();
  return faces;
}

// The system's faces, then those of <Windows directory>\Fonts under the
// root, read again whenever that folder changes.
std::vector<TtFace> TrueTypeFaces() {
  // These four statics cache the Windows fonts folder and are touched only while lock is held.
  static std::mutex lock;
  static std::string cachedDir;
  static std::filesystem::file_time_type cachedTime;
  static std::vector<TtFace> cached;
  // Each call returns its own copy, so callers may hold it while another thread rereads the
  // folder.
  std::vector<TtFace> out = SystemFaces();
  WCHAR windows[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  std::string dir;
  // When the Windows directory cannot be read, is too long or cannot be mapped to a host folder,
  // only the system faces are returned.
  if (n == 0 || n >= MAX_PATH || !kolv::MapPath(std::u16string(windows, n) + u"\\Fonts", &dir)) return out;
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(dir, ec);
  if (ec) return out;
  std::lock_guard<std::mutex> hold(lock);
  // The folder is read again when its host path or its last write time differs from the pair
  // cached by the last read.
  if (dir != cachedDir || time != cachedTime) {
    FT_Library lib;
    // If FreeType cannot start, the old cache is kept unchanged and only the system faces are
    // returned this time.
    if (FT_Init_FreeType(&lib)) return out;
    cached = ReadFaces(lib, dir);
    FT_Done_FreeType(lib);
    cachedDir = dir;
    cachedTime = time;
  }
  out.insert(out.end(), cached.begin(), cached.end());
  return out;
}

// A weight of 0 counts as FW_NORMAL, here and in both scorings of MapFont.
LONG Weight(const LOGFONTW& lf) { return lf.lfWeight ? lf.lfWeight : FW_NORMAL; }

// Metrics of a TrueType face at an em height, as FreeType rounds them.
bool TrueTypeMetrics(RealFont* f, const LOGFONTW& lf) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return false;
  FT_Face face;
  bool ok = false;
  if (!FT_New_Face(lib, f->file.c_str(), 0, &face)) {
    const LONG span = face->ascender - face->descender;
    // A negative height is the em itself; a positive one is the cell height, scaled by units per
    // em over ascender minus descender. For example, 20 with 2048 units per em and a span of 2384
    // gives 40960 / 2384, so an em of 17. A zero height keeps the em the caller set.
    if (lf.lfHeight < 0) f->em = -lf.lfHeight;
    else if (lf.lfHeight > 0) f->em = std::max<LONG>(1, LONG(int64_t(lf.lfHeight) * face->units_per_EM / (span ? span : 1)));
    // An em outside 1 to 10000, or one FreeType refuses, makes the call fail and the font
    // unrealized.
    if (f->em > 0 && f->em <= 10000 && !FT_Set_Pixel_Sizes(face, 0, FT_UInt(f->em))) {
      // FreeType's 26.6 values are rounded up to whole pixels: an ascender of 1100, which is
      // 17.1875 pixels, gives (1100 + 63) >> 6 = 18.
      f->ascent = LONG((face->size->metrics.ascender + 63) >> 6);
      f->descent = LONG((-face->size->metrics.descender + 63) >> 6);
      f->maxWidth = LONG((face->size->metrics.max_advance + 63) >> 6);
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      // The OS/2 average width is in font units and is scaled to the em with rounding: 1038 at em
      // 17 and 2048 units gives (17646 + 1024) / 2048 = 9.
      f->aveWidth = os2 ? LONG((int64_t(os2->xAvgCharWidth) * f->em + face->units_per_EM / 2) / face->units_per_EM)
                        : f->maxWidth;
      f->internalLeading = std::max<LONG>(0, f->ascent + f->descent - f->em);
      ok = true;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ok;
}

// The IFIMETRICS bytes are copied, but the glyph set pointer is the driver's own. The metrics are
// taken as the driver gives them, whatever height was asked for.
FontPtr RealizeDevice(Dc* dc, const DeviceFace& d) {
  auto f = std::make_shared<RealFont>();
  f->device = true;
  f->iFace = d.iFace;
  f->ifi = d.ifi;
  f->glyphs = d.glyphs;
  f->face = d.name;
  const IFIMETRICS* ifi = f->Ifi();
  // Device faces draw at the size their metrics give, in device pixels.
  f->em = ifi->fwdUnitsPerEm;
  f->ascent = ifi->fwdWinAscender;
  f->descent = std::abs(ifi->fwdWinDescender);
  f->aveWidth = ifi->fwdAveCharWidth;
  f->maxWidth = ifi->fwdMaxCharInc;
  f->internalLeading = std::max<LONG>(0, f->ascent + f->descent - f->em);
  f->weight = ifi->usWinWeight;
  f->italic = (ifi->fsSelection & FM_SEL_ITALIC) != 0;
  // The low two bits of jWinPitchAndFamily hold the pitch.
  f->fixedPitch = (ifi->jWinPitchAndFamily & 3) == FIXED_PITCH;
  f->fo = kolv::EngCreateDeviceFont(d.iFace, ifi, XFORML{1, 0, 0, 1, 0, 0});
  if (!f->fo) return nullptr;
  f->fo->sizLogResPpi = SIZE{LONG(dc->pdev->gdi.ulLogPixelsX), LONG(dc->pdev->gdi.ulLogPixelsY)};
  return f;
}

FontPtr RealizeTrueType(Dc* dc, const TtFace& t, const LOGFONTW& lf) {
  auto f = std::make_shared<RealFont>();
  f->file = t.file;
  f->face = t.family;
  f->fixedPitch = t.fixed;
  f->charset = t.charset;
  // FW_SEMIBOLD and heavier ask for bold; any nonzero lfItalic asks for italic.
  const bool wantBold = Weight(lf) >= FW_SEMIBOLD, wantItalic = lf.lfItalic != 0;
  // A style the family lacks is simulated.
  f->sim = (wantBold && !t.bold ? FO_SIM_BOLD : 0) | (wantItalic && !t.italic ? FO_SIM_ITALIC : 0);
  // Only FW_BOLD or FW_NORMAL is reported, real or simulated.
  f->weight = t.bold || (f->sim & FO_SIM_BOLD) ? FW_BOLD : FW_NORMAL;
  f->italic = t.italic || (f->sim & FO_SIM_ITALIC);
  // The default em is used when lfHeight is 0, because TrueTypeMetrics changes the em only for a
  // nonzero height.
  f->em = MulDivDefault(dc);
  if (!TrueTypeMetrics(f.get(), lf)) return nullptr;
  f->fo = kolv::EngCreateTrueTypeFont(t.file.c_str(), f->em, f->sim);
  if (!f->fo) return nullptr;
  f->fo->sizLogResPpi = SIZE{LONG(dc->pdev->gdi.ulLogPixelsX), LONG(dc->pdev->gdi.ulLogPixelsY)};
  return f;
}
}  // namespace

// The height of a font that asks for none: 12 points on this device.
LONG MulDivDefault(Dc* dc) { return std::max<LONG>(1, LONG(dc->pdev->gdi.ulLogPixelsY * 12 / 72)); }

// A RealFont is shared between the DC's font cache and whatever else holds it, so the engine font
// goes when the last holder lets go.
RealFont::~RealFont() {
  if (fo) kolv::EngDeleteFont(fo);
}

const std::vector<DeviceFace>& DeviceFaces(Dc* dc) {
  if (dc->facesRead) return dc->faces;
  // The flag is set before the driver is asked, so a driver that lacks either query, or lists
  // nothing, is not asked again for this DC.
  dc->facesRead = true;
  auto query = dc->driver->Get<PFN_DrvQueryFont>(INDEX_DrvQueryFont);
  auto tree = dc->driver->Get<PFN_DrvQueryFontTree>(INDEX_DrvQueryFontTree);
  if (!query || !tree) return dc->faces;
  // Face indices run from 1 to the device's cFonts, capped at 0x10000.
  for (ULONG i = 1; i <= dc->pdev->dev.cFonts && i <= 0x10000; ++i) {
    ULONG_PTR id = 0;
    const IFIMETRICS* ifi = query(dc->pdev->dhpdev, 0, i, &id);
    // Metrics whose stated size is below the structure's own size or above 0x10000 are skipped,
    // and exactly cjThis bytes are copied.
    if (!ifi || ifi->cjThis < sizeof(IFIMETRICS) || ifi->cjThis > 0x10000) continue;
    auto* gs = static_cast<const FD_GLYPHSET*>(tree(dc->pdev->dhpdev, 0, i, QFT_GLYPHSET, &id));
    if (!gs) continue;
    DeviceFace d{i, {}, gs, {}};
    const BYTE* p = reinterpret_cast<const BYTE*>(ifi);
    d.ifi.assign(p, p + ifi->cjThis);
    // The face name is read from the copy only when its offset lies past the fixed structure and
    // inside the block, and it stops at a null or at the block's end.
    if (ifi->dpwszFaceName >= LONG(sizeof(IFIMETRICS)) && ULONG(ifi->dpwszFaceName) < ifi->cjThis) {
      auto* name = reinterpret_cast<const WCHAR*>(d.ifi.data() + ifi->dpwszFaceName);
      const size_t max = (ifi->cjThis - ULONG(ifi->dpwszFaceName)) / sizeof(WCHAR);
      for (size_t k = 0; k < max && name[k]; ++k) d.name += name[k];
    }
    dc->faces.push_back(std::move(d));
  }
  return dc->faces;
}

// The runs are searched in order, and a run covers wcLow up to wcLow + cGlyphs - 1. With wcLow
// 0x20 and 95 glyphs, 'A' (0x41) takes phg[0x21], or the handle 0x41 when the run has no handle
// array.
HGLYPH DeviceGlyph(const FD_GLYPHSET* gs, WCHAR c) {
  for (ULONG r = 0; gs && r < gs->cRuns; ++r) {
    const WCRUN& run = gs->awcrun[r];
    if (c >= run.wcLow && ULONG(c) < ULONG(run.wcLow) + run.cGlyphs)
      return run.phg ? run.phg[c - run.wcLow] : HGLYPH(c);
  }
  return HGLYPH(-1);
}

FontPtr MapFont(Dc* dc, const LOGFONTW& request) {
  // A cached font is reused only when the whole LOGFONTW matches byte for byte.
  for (const FontPtr& f : dc->fontCache)
    if (!std::memcmp(&f->request, &request, sizeof(LOGFONTW))) return f;
  const std::u16string_view name(request.lfFaceName, kolv::WStrLen(request.lfFaceName));
  const LONG weight = Weight(request);
  const bool italic = request.lfItalic != 0;
  FontPtr font;
  // A device face of that name first, unless TrueType alone is asked for.
  if (request.lfOutPrecision != OUT_TT_ONLY_PRECIS && !name.empty()) {
    const DeviceFace* best = nullptr;
    LONG bestScore = 0;
    for (const DeviceFace& d : DeviceFaces(dc)) {
      if (!WStrEqualNoCase(d.name, name)) continue;
      auto* ifi = reinterpret_cast<const IFIMETRICS*>(d.ifi.data());
      // The weight distance plus 1000 for an italic mismatch, so italic matters more: a request
      // for 700 upright scores 300 against a 400 upright face and 1000 against a 700 italic one.
      const LONG score = std::abs(LONG(ifi->usWinWeight) - weight) + (((ifi->fsSelection & FM_SEL_ITALIC) != 0) != italic) * 1000;
      if (!best || score < bestScore) best = &d, bestScore = score;
    }
    if (best) font = RealizeDevice(dc, *best);
  }
  if (!font) {
    const std::vector<TtFace> faces = TrueTypeFaces();
    auto pick = [&](std::u16string_view family) -> const TtFace* {
      const TtFace* best = nullptr;
      int bestScore = 0;
      for (const TtFace& t : faces) {
        if (!WStrEqualNoCase(t.family, family)) continue;
        // Each mismatch in bold or italic costs 2, and a style name outside the six listed costs
        // 1, so a plain "Bold" face beats a "Bold Condensed" one of the same family.
        const int score = (t.bold != (weight >= FW_SEMIBOLD)) * 2 + (t.italic != italic) * 2 +
                          (t.style != u"Bold" && t.style != u"Book" && t.style != u"Oblique" &&
                           t.style != u"Italic" && t.style != u"Bold Oblique" && t.style != u"Bold Italic");
        if (!best || score < bestScore) best = &t, bestScore = score;
      }
      return best;
    };
    const TtFace* t = name.empty() ? nullptr : pick(name);
    if (!t) t = pick((request.lfPitchAndFamily & 3) == FIXED_PITCH || (request.lfPitchAndFamily & 0xF0) == FF_MODERN
                         ? kDefaultFixedFamily
                         : kDefaultFamily);
    // The first face of the whole list, in sorted order, is the last resort.
    if (!t && !faces.empty()) t = &faces.front();
    if (t) font = RealizeTrueType(dc, *t, request);
  }
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The request is stored so the memcmp lookup above finds this font next time.
  font->request = request;
  dc->fontCache.push_back(font);
  return font;
}

// Fills a TEXTMETRICW from a realized font.
void FillTextMetrics(const RealFont& f, TEXTMETRICW* tm) {
  *tm = TEXTMETRICW{};
  tm->tmAscent = f.ascent;
  tm->tmDescent = f.descent;
  tm->tmHeight = f.ascent + f.descent;
  tm->tmInternalLeading = f.internalLeading;
  tm->tmAveCharWidth = f.aveWidth;
  tm->tmMaxCharWidth = f.maxWidth;
  tm->tmWeight = f.weight;
  tm->tmItalic = f.italic;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 0;
  tm->tmFirstChar = 0x20;
  // Device faces report characters up to 0xFF, TrueType faces up to 0xFFFC.
  tm->tmLastChar = f.device ? 0xFF : 0xFFFC;
  tm->tmDefaultChar = 0x20;
  tm->tmBreakChar = 0x20;
  // TMPF_FIXED_PITCH set means a variable pitch.
  tm->tmPitchAndFamily = BYTE((f.fixedPitch ? 0 : TMPF_FIXED_PITCH) |
                              (f.device ? TMPF_DEVICE | (f.Ifi()->jWinPitchAndFamily & 0xF0)
                                        : TMPF_VECTOR | TMPF_TRUETYPE | (f.fixedPitch ? FF_MODERN : FF_SWISS)));
  tm->tmCharSet = f.device ? f.Ifi()->jWinCharSet : f.charset;
}

namespace {
// One entry handed to an enumeration callback: the logical font, its metrics and a DEVICE_FONTTYPE
// or TRUETYPE_FONTTYPE type.
struct Listed {
  ENUMLOGFONTEXW elf{};
  NEWTEXTMETRICEXW ntm{};
  DWORD type = 0;
};

// The face is realized through MapFont, which fills the entry's metrics and also leaves the font
// in the DC's cache. If mapping fails, the entry is still listed, with those metrics left zero.
Listed Describe(Dc* dc, const std::u16string& family, const std::u16string& style, bool device, LONG weight,
                bool italic) {
  Listed l;
  LOGFONTW& lf = l.elf.elfLogFont;
  WStrCopy(lf.lfFaceName, LF_FACESIZE, family);
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  // The precision steers MapFont: OUT_TT_ONLY_PRECIS skips device faces, so a TrueType family
  // sharing a device face's name is described from its own file.
  lf.lfOutPrecision = device ? OUT_DEVICE_PRECIS : OUT_TT_ONLY_PRECIS;
  if (FontPtr f = MapFont(dc, lf)) {
    FillTextMetrics(*f, &l.ntm.ntmTm.tm);
    l.ntm.ntmTm.ntmSizeEM = UINT(f->em);
    l.ntm.ntmTm.ntmCellHeight = UINT(f->ascent + f->descent);
    l.ntm.ntmTm.ntmAvgWidth = UINT(f->aveWidth);
    // The height listed is the cell height, ascent plus descent, not the em.
    lf.lfHeight = f->ascent + f->descent;
    lf.lfWidth = f->aveWidth;
    lf.lfCharSet = l.ntm.ntmTm.tm.tmCharSet;
    lf.lfPitchAndFamily = BYTE((f->fixedPitch ? FIXED_PITCH : VARIABLE_PITCH) | (l.ntm.ntmTm.tm.tmPitchAndFamily & 0xF0));
  }
  // "Regular", "Book" and an empty style give the bare family as the full name; any other style is
  // appended after a space.
  WStrCopy(l.elf.elfFullName, LF_FULLFACESIZE, style.empty() || style == u"Regular" || style == u"Book" ? family : family + u" " + style);
  WStrCopy(l.elf.elfStyle, LF_FACESIZE, style);
  WStrCopy(l.elf.elfScript, LF_FACESIZE, u"Western");
  l.type = device ? DEVICE_FONTTYPE : TRUETYPE_FONTTYPE;
  return l;
}

// One entry per family (family empty), or every face of one family.
std::vector<Listed> ListFonts(Dc* dc, std::u16string_view family) {
  std::vector<Listed> out;
  std::vector<std::u16string> seen;
  auto once = [&](const std::u16string& f) {
    for (const auto& s : seen)
      if (WStrEqualNoCase(s, f)) return false;
    seen.push_back(f);
    return true;
  };
  for (const DeviceFace& d : DeviceFaces(dc)) {
    // With a family given, every face of that name is listed; with none, only the first face seen
    // for each name.
    if (!family.empty() ? !WStrEqualNoCase(d.name, family) : !once(d.name)) continue;
    auto* ifi = reinterpret_cast<const IFIMETRICS*>(d.ifi.data());
    const bool italic = ifi->fsSelection & FM_SEL_ITALIC;
    const bool bold = ifi->usWinWeight >= FW_SEMIBOLD;
    out.push_back(Describe(dc, d.name, bold ? (italic ? u"Bold Italic" : u"Bold") : (italic ? u"Italic" : u"Regular"),
                           true, ifi->usWinWeight, italic));
  }
  // Clearing the names between the two passes lets a family with both a device face and a TrueType
  // face be listed once for each type.
  seen.clear();
  for (const TtFace& t : TrueTypeFaces()) {
    if (!family.empty() ? !WStrEqualNoCase(t.family, family) : !once(t.family)) continue;
    out.push_back(Describe(dc, t.family, t.style, false, t.bold ? FW_BOLD : FW_NORMAL, t.italic));
  }
  return out;
}

// Memory DCs are refused. The result is the last callback's return value, or 1 when nothing is
// listed, and the walk stops at the first zero.
int Enumerate(HDC hdc, std::u16string_view family, FONTENUMPROCW proc, LPARAM lParam) {
  Dc* dc = DcFromHandle(hdc);
  if (!dc || !proc || dc->memory) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int last = 1;
  for (const Listed& l : ListFonts(dc, family)) {
    last = proc(&l.elf.elfLogFont, &l.ntm.ntmTm.tm, l.type, lParam);
    if (!last) break;
  }
  return last;
}
}  // namespace

}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI int WINAPI EnumFontsW(HDC hdc, LPCWSTR lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam) {
  // A null name lists one entry per family.
  return Enumerate(hdc, lpLogfont ? std::u16string_view(lpLogfont) : std::u16string_view(), lpProc, lParam);
}

WINGDIAPI int WINAPI EnumFontFamiliesExW(HDC hdc, LPLOGFONTW lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam, DWORD) {
  if (!lpLogfont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the face name of the LOGFONTW is used; an empty name lists one entry per family.
  return Enumerate(hdc, std::u16string_view(lpLogfont->lfFaceName, kolv::WStrLen(lpLogfont->lfFaceName)), lpProc,
                   lParam);
}
