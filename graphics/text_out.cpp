// Text output. Text in one of the printer's device fonts, and TrueType text
// that the user's substitution table maps to one, is not rendered: it becomes
// band items (resident-font runs, barcodes, control commands) with the text
// bytes beside them, which the command generator prints. Everything else is
// drawn by the engine.
#include "text_out.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "barcode_text.h"
#include "device_fonts.h"
#include "drawing.h"
#include "oem_code_pages.h"
#include "pdev.h"

namespace {

constexpr WORD kPrinterTypeSlip = 8;
constexpr LONG kSlipYResolution = 72;

bool Resident(ULONG id) { return id >= ITEM_FONT1_FIRST && id <= ITEM_FONT2_LAST; }
bool Symbol(ULONG id) {
  return (id >= ITEM_BARCODE_FIRST && id <= ITEM_BARCODE_LAST) || (id >= ITEM_CODE2D_FIRST && id <= ITEM_CODE2D_LAST);
}
bool Control(ULONG id) { return id == ITEM_CONTROL || id == ITEM_CONTROL_A; }

bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

bool BlackOrWhite(const BRUSHOBJ* pbo) { return !pbo || pbo->iSolidColor == 0 || pbo->iSolidColor == 0xFFFFFF; }

bool SlipJob(const GraphicsPdev* pdev) {
  return pdev->settings.printerType == kPrinterTypeSlip && pdev->devmodePtr->dm.dmYResolution == kSlipYResolution;
}

// The face name of a TrueType font's metrics, bounded by the record.
const WCHAR* FaceNameOf(const IFIMETRICS* ifi, size_t* length) {
  *length = 0;
  if (!ifi || ifi->dpwszFaceName < static_cast<PTRDIFF>(sizeof(IFIMETRICS)) ||
      static_cast<ULONG>(ifi->dpwszFaceName) >= ifi->cjThis) {
    return nullptr;
  }
  const auto* name = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName);
  const size_t max = (ifi->cjThis - static_cast<ULONG>(ifi->dpwszFaceName)) / sizeof(WCHAR);
  while (*length < max && name[*length]) ++*length;
  return *length < max ? name : nullptr;
}

// The id of the table entry named like the face, or 0. Each entry is the
// name, a 16-bit zero and a 16-bit id; an entry whose first character is 0
// ends the table, and so does the end of the bytes read, wherever it cuts an
// entry.
ULONG FindSubstitute(const BYTE* table, ULONG bytes, const WCHAR* face, size_t faceLength) {
  const ULONG units = bytes / sizeof(WCHAR);
  auto unit = [table](ULONG i) {
    WCHAR c;
    std::memcpy(&c, table + i * sizeof(WCHAR), sizeof c);
    return c;
  };
  ULONG at = 0;
  while (at < units && unit(at) != 0) {
    ULONG end = at;
    while (end < units && unit(end) != 0) ++end;
    if (end + 1 >= units) return 0;  // no zero or no id: cut short
    const ULONG id = unit(end + 1);
    if (end - at == faceLength && std::memcmp(table + at * sizeof(WCHAR), face, faceLength * sizeof(WCHAR)) == 0) {
      return id;
    }
    at = end + 2;
  }
  return 0;
}

// The character height: the font's em through its transform, rounded up.
bool CharacterHeight(FONTOBJ* pfo, LONG units, LONG* height) {
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(pfo);
  if (!xo) return false;
  POINTL in = {0, units}, out = {};
  if (!XFORMOBJ_bApplyXform(xo, XF_LTOL, 1, &in, &out)) return false;
  *height = static_cast<LONG>(HypotCeil(static_cast<ULONG>(std::abs(out.x)), static_cast<ULONG>(std::abs(out.y))));
  return true;
}

void AddItemRect(GraphicsPdev* pdev, POINTL at, SIZEL size) {
  const RECTL r = {at.x, at.y, at.x + size.cx, at.y + size.cy};
  AccumulateDirtyRect(pdev, &r, nullptr);
}

// Resident-font runs of one batch: a run ends at the last glyph, where the
// advance differs from the font's width, and where the code page changes.
BOOL EmitDeviceText(GraphicsPdev* pdev, ULONG count, const GLYPHPOS* glyphs, const OemByte* chars, FONTOBJ* pfo,
                    STROBJ* pstro, const RECTL* clip, const DeviceFontItem* font, LONG y, ULONG type) {
  const IFIMETRICS& ifi = font->ifi;
  const LONG width = ifi.fwdAveCharWidth, ascender = ifi.fwdWinAscender;
  const bool defaultPlacement = (pstro->flAccel & SO_FLAG_DEFAULT_PLACEMENT) != 0;
  std::vector<BYTE> run;
  run.reserve(count);
  LONG runStart = glyphs[0].ptl.x;
  for (ULONG i = 0; i < count; ++i) {
    const LONG x = glyphs[i].ptl.x;
    const LONG advance = defaultPlacement || i + 1 == count ? width : glyphs[i + 1].ptl.x - x;
    if (runStart < clip->left) {
      runStart += advance;
      continue;
    }
    BYTE b = chars[i].byte;
    if (b < ifi.chFirstChar || b > ifi.chLastChar) b = static_cast<BYTE>(ifi.chDefaultChar);
    run.push_back(b);
    const USHORT codePage = chars[i].codePage;
    if (i + 1 < count && advance == width && chars[i + 1].codePage == codePage) continue;
    const bool cut = clip->right < x;
    SIZEL size;
    if (cut) {
      // The clip's right edge is never 0 here: an empty clip makes no items.
      size = {clip->right - runStart, ascender * ((x + clip->right - 1) / clip->right)};
    } else {
      size = {width + x - runStart, ascender};
    }
    const POINTL at = {runStart, y};
    if (!AddTextItem(pdev, pfo, &ifi, at, size, static_cast<ULONG>(run.size()), run.data(), type, TRUE, codePage)) {
      return FALSE;
    }
    AddItemRect(pdev, at, size);
    run.clear();
    runStart = cut ? clip->right : (i + 1 < count ? glyphs[i + 1].ptl.x : x + advance);
  }
  return TRUE;
}

}  // namespace

ULONG LookupFontSubstitute(GraphicsPdev* pdev, FONTOBJ* pfo, STROBJ* pstro) {
  if (!(pdev->settings.flags & SETTINGS_TT_SUBSTITUTION) || !pdev->fontSubstitution) return 0;
  size_t length = 0;
  const WCHAR* face = FaceNameOf(FONTOBJ_pifi(pfo), &length);
  if (!face || length == 0) return 0;
  const ULONG id = FindSubstitute(static_cast<const BYTE*>(pdev->fontSubstitution), pdev->fontSubstitutionSize, face,
                                  length);
  if (id == 0) return 0;
  if ((pdev->devmodePtr->flagsB & DMB_EXTENDED_MODE) && (id == 1 || id == 2 || Control(id))) return 0;
  if (id != 1 && id != 2) return id;
  const LONG h = std::abs(pstro->rclBkGround.bottom - pstro->rclBkGround.top);
  const ULONG family = id == 1 ? ITEM_FONT1_FIRST : ITEM_FONT2_FIRST;
  if (SlipJob(pdev)) return h <= 9 ? 0 : family;
  const LONG t = pdev->settings.fontSizeOption == 1 ? 27 : 34;
  if (h < t) return 0;
  if (h < 2 * t) return family;
  if (h < 4 * t) return family + 3;
  if (h < 8 * t) return family + 6;
  return family + 9;
}

BOOL AddTextItem(GraphicsPdev* pdev, FONTOBJ* pfo, const IFIMETRICS* ifi, POINTL position, SIZEL size, ULONG length,
                 const BYTE* bytes, ULONG type, BOOL singleByte, USHORT codePage) {
  BandItemBuffers& b = pdev->items;
  if (Resident(type) && length == 1 && bytes[0] == ' ') return TRUE;
  if (!b.items || !b.text || b.count + 1 > b.capacity || b.textUsed + length > b.textCapacity || length > 0xFFFF) {
    return FALSE;
  }
  USHORT style = 0;
  if (pdev->textFlags & TEXT_SUBSTITUTED) {
    if (pfo->flFontType & FO_SIM_BOLD) style |= ITEM_STYLE_BOLD;
    if (pfo->flFontType & FO_SIM_ITALIC) style |= ITEM_STYLE_ITALIC;
  } else if (ifi) {
    if (ifi->fsSelection & FM_SEL_BOLD) style |= ITEM_STYLE_BOLD;
    if (ifi->fsSelection & FM_SEL_ITALIC) style |= ITEM_STYLE_ITALIC;
  }
  if (singleByte) style |= ITEM_STYLE_SINGLE_BYTE;
  BandItem* last = b.count ? &b.items[b.count - 1] : nullptr;
  // The last item's bytes are the last ones in the text buffer, so a string
  // that continues it on the same row, starting where it ends, only
  // lengthens it; a code further along the row stays a code of its own.
  if (last && last->type == type && type >= ITEM_BARCODE_FIRST && last->y == position.y &&
      position.x == last->x + last->cx && last->cx == size.cx &&
      last->cy == size.cy && last->style == style && last->length + length <= 0xFFFF) {
    std::memcpy(b.text + b.textUsed, bytes, length);
    b.textUsed += length;
    last->length = static_cast<USHORT>(last->length + length);
    return TRUE;
  }
  if (last && !Control(type) && last->length == 1 && b.text[last->dataOffset] == ' ') {
    b.textUsed = last->dataOffset;
    --b.count;
  }
  BandItem& item = b.items[b.count++];
  item = {};
  item.type = static_cast<USHORT>(type);
  item.style = style;
  item.dataOffset = b.textUsed;
  item.length = static_cast<USHORT>(length);
  item.x = position.x;
  item.y = position.y;
  item.cx = size.cx;
  item.cy = size.cy;
  item.codePage = codePage;
  std::memcpy(b.text + b.textUsed, bytes, length);
  b.textUsed += length;
  return TRUE;
}

BOOL DeviceTextOut(GraphicsPdev* pdev, SURFOBJ* pso, ULONG count, const GLYPHPOS* glyphs, const WCHAR* text,
                   FONTOBJ* pfo, STROBJ* pstro, const RECTL* clip, ULONG fontId) {
  const bool substituted = (pdev->textFlags & TEXT_SUBSTITUTED) != 0;
  // A resident font's metrics: the substitute's, or the face the text is in.
  const DeviceFontItem* font = nullptr;
  if (Resident(fontId)) font = substituted ? DeviceFontById(pdev, fontId) : DeviceFontAt(pdev, pfo->iFace);
  const IFIMETRICS* ifi = font ? &font->ifi : FONTOBJ_pifi(pfo);
  if (Resident(fontId) && !font) return FALSE;
  if (!ifi) return FALSE;
  LONG c = 0;
  if (!CharacterHeight(pfo, ifi->fwdUnitsPerEm, &c)) return FALSE;
  if (count == 0) return TRUE;
  if (!glyphs || !text) return FALSE;
  const LONG x = glyphs[0].ptl.x;
  LONG y = substituted ? pstro->rclBkGround.top : glyphs[0].ptl.y - c;

  std::vector<OemByte> chars(count);
  std::vector<BYTE> bytes(count);
  for (ULONG i = 0; i < count; ++i) {
    chars[i] = UnicodeToOemByte(text[i]);
    bytes[i] = chars[i].byte;
  }
  if (Symbol(fontId)) return EmitBarcodeText(pdev, pso, bytes.data(), count, POINTL{x, y}, pfo, fontId);
  if (Resident(fontId)) {
    y = substituted ? pstro->rclBkGround.top
                    : font->ifi.fwdWinDescender + glyphs[0].ptl.y - font->ifi.fwdCapHeight;
    return EmitDeviceText(pdev, count, glyphs, chars.data(), pfo, pstro, clip, font, y, fontId);
  }
  const SIZEL size = {std::abs(pstro->rclBkGround.right - pstro->rclBkGround.left), c};
  const POINTL at = {x, y};
  if (!AddTextItem(pdev, pfo, ifi, at, size, count, bytes.data(), fontId, FALSE, 0)) return FALSE;
  AddItemRect(pdev, at, size);
  return TRUE;
}

BOOL TextToItems(GraphicsPdev* pdev, SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, ULONG fontId) {
  if (!pstro->pwszOrg || pdev->deviceFontCount == 0) return FALSE;
  RECTL clip = pdev->bandClip;
  RECTL bounds;
  if (ClipObjBounds(pco, &bounds) && !IntersectRect(&clip, &clip, &bounds)) clip = {0, 0, 0, 0};
  // Nothing of the string can show: it makes no items.
  if (Empty(clip)) return TRUE;
  if (pstro->pgp) {
    return DeviceTextOut(pdev, pso, pstro->cGlyphs, pstro->pgp, pstro->pwszOrg, pfo, pstro, &clip, fontId);
  }
  STROBJ_vEnumStart(pstro);
  ULONG done = 0;
  BOOL more;
  do {
    ULONG n = 0;
    GLYPHPOS* batch = nullptr;
    more = STROBJ_bEnum(pstro, &n, &batch);
    if (n > pstro->cGlyphs - done) return FALSE;
    if (n && !DeviceTextOut(pdev, pso, n, batch, pstro->pwszOrg + done, pfo, pstro, &clip, fontId)) return FALSE;
    done += n;
  } while (more);
  return TRUE;
}

BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  GraphicsPdev* pdev = PdevOf(pso);
  if (!pdev) return FALSE;
  if (pdev->flags & PDEV_STICKY_FAILURE) return TRUE;
  if (!pstro || !pfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (prclOpaque) AccumulateDirtyRect(pdev, prclOpaque, pco);
  bool extra = false;
  if (prclExtra) {
    RECTL all = {0, 0, 0, 0};
    for (const RECTL* r = prclExtra; !Empty(*r); ++r) {
      UnionRect(&all, &all, r);
      extra = true;
    }
    if (extra) AccumulateDirtyRect(pdev, &all, pco);
  }
  pdev->textFlags = 0;

  ULONG fontId = 0;
  if (pfo->flFontType & FO_TYPE_DEVICE) {
    const DeviceFontItem* face = DeviceFontAt(pdev, pfo->iFace);
    if (!face) return FALSE;
    fontId = face->id;
  } else if (pdev->deviceFontCount != 0) {
    // Substitution needs the device-font list: without it the text would be
    // lost, so it stays TrueType. So does a resident size the data file lacks.
    fontId = LookupFontSubstitute(pdev, pfo, pstro);
    if (Resident(fontId) && !DeviceFontById(pdev, fontId)) fontId = 0;
    if (fontId) pdev->textFlags |= TEXT_SUBSTITUTED;
  }
  if (fontId) return TextToItems(pdev, pso, pstro, pfo, pco, fontId);

  AccumulateDirtyRect(pdev, &pstro->rclBkGround, pco);
  if (pstro->cGlyphs == 1 && pstro->pgp && pstro->pwszOrg && pstro->pwszOrg[0] == u' ' && !prclOpaque && !extra) {
    return TRUE;
  }
  const USHORT depth = pdev->surfaceDepth ? pdev->surfaceDepth : pdev->bandDepth;
  if (depth != 1 && (!BlackOrWhite(pboFore) || (prclOpaque && !BlackOrWhite(pboOpaque)))) {
    pdev->flags &= ~PDEV_BLACK_WHITE;
  }
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}
