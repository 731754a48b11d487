// The device-font list: the printer's resident fonts named in the data file,
// one font per registered barcode and 2D-code slot, and the two control
// fonts, four faces each; and the font queries GDI makes of it.
#include "device_fonts.h"

#include <cmath>
#include <cstring>

#include "companion_path.h"
#include "pdev.h"
#include "wformat.h"
#include "wstr.h"

namespace {

constexpr LONG kMetricsDpi = 203;
constexpr WORD kPrinterTypeSlip = 8;
constexpr LONG kSlipYResolution = 72;
constexpr USHORT kBoldWeight = 700;

struct Face {
  USHORT weight;
  bool italic;
};
constexpr Face kFaces[4] = {{400, false}, {700, false}, {400, true}, {700, true}};

bool ExtendedMode(const GraphicsPdev* pdev) { return (pdev->devmodePtr->flagsB & DMB_EXTENDED_MODE) != 0; }

// <folder of the driver><first 7 characters of its file name>URES.DLL.
HMODULE LoadResourceLibrary(const GraphicsPdev* pdev) {
  WCHAR path[MAX_PATH];
  return CompanionPath(pdev->modulePath, u"URES.DLL", path, MAX_PATH) ? LoadLibraryW(path) : nullptr;
}

// The height in rows of a slot's sample symbol; 24 without a sample.
template <class Slot>
LONG SymbolRows(GraphicsPdev* pdev, const Slot* slot) {
  const int rows = BarcodeSample(&pdev->barcode, &pdev->settings, nullptr, slot);
  return rows > 0 ? rows : 24;
}

// The slot's own name, widened; empty when it has none.
template <class Slot>
void SlotName(const Slot& slot, WCHAR* out) {
  char name[sizeof slot.name + 1] = {};
  std::memcpy(name, slot.name, sizeof slot.name);
  wsprintfW(out, u"%S", name);
}

// Faces of the registered slots of one kind: "<prefix><n>" and, for a slot
// with a name of its own, four more faces under that name.
template <class Slot>
ULONG SlotFaces(GraphicsPdev* pdev, const Slot* slots, const char16_t* prefix, USHORT baseId, DeviceFontItem* items) {
  ULONG count = 0;
  for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
    const Slot& slot = slots[i];
    if (slot.type == -1) continue;
    WCHAR own[64] = {};
    SlotName(slot, own);
    const ULONG names = own[0] ? 2 : 1;
    if (items) {
      const USHORT id = static_cast<USHORT>(baseId + i);
      const LONG rows = SymbolRows(pdev, &slot);
      WCHAR numbered[32];
      wsprintfW(numbered, u"%s%d", prefix, i + 1);
      DeviceFontMetrics m;
      BuildDeviceFontMetrics(pdev, DEVICE_FONT_SYMBOL, numbered, &pdev->devmodePtr->dm, kMetricsDpi, 0, 0, 0, rows, &m);
      BuildDeviceFontItem(pdev, DEVICE_FONT_SYMBOL, items + count, &m, id);
      if (own[0]) {
        BuildDeviceFontMetrics(pdev, DEVICE_FONT_SYMBOL, own, &pdev->devmodePtr->dm, kMetricsDpi, 0, 0, 0, rows, &m);
        BuildDeviceFontItem(pdev, DEVICE_FONT_SYMBOL, items + count + 4, &m, id);
      }
    }
    count += 4 * names;
  }
  return count;
}

// A transformed vector's length in 28.4, rounded up, with the sign of the
// vector's own length.
LONG TransformedLength(XFORMOBJ* xo, LONG x, LONG y, bool* ok) {
  POINTL in = {x, y};
  POINTFIX out = {};
  if (!XFORMOBJ_bApplyXform(xo, XF_LTOFX, 1, &in, &out)) {
    *ok = false;
    return 0;
  }
  const double length = std::ceil(std::hypot(static_cast<double>(out.x), static_cast<double>(out.y)));
  const LONG v = static_cast<LONG>(length);
  return x < 0 || y < 0 ? -v : v;
}

// A 28.4 value rounded to a whole unit.
LONG RoundFix(LONG v) { return (v + 8) & ~0xF; }

POINTL TransformPoint(XFORMOBJ* xo, LONG x, LONG y) {
  POINTL in = {x, y}, out = {};
  XFORMOBJ_bApplyXform(xo, XF_LTOL, 1, &in, &out);
  return out;
}

}  // namespace

void BuildDeviceFontMetrics(GraphicsPdev* pdev, DeviceFontSource source, LPCWSTR name, const DEVMODEW* devmode,
                            LONG resolution, LONG family, LONG widthMul, LONG heightMul, LONG symbolRows,
                            DeviceFontMetrics* m) {
  (void)resolution;
  LONG w = 0, c = 0, a = 0;
  if (source == DEVICE_FONT_RESIDENT) {
    const bool small = pdev->settings.fontSizeOption == 1;
    const bool slip = pdev->settings.printerType == kPrinterTypeSlip && devmode->dmYResolution == kSlipYResolution;
    if (family == 1 || family == 2) {
      if (small && slip) {
        w = 7, c = 10, a = 7;
      } else if (small) {
        w = family == 1 ? 12 : 9, c = 27, a = 24;
      } else {
        w = family == 1 ? 13 : 10, c = 34, a = 28;
      }
      w *= widthMul, c *= heightMul, a *= heightMul;
    }
  } else if (source == DEVICE_FONT_SYMBOL) {
    w = symbolRows / 2, c = symbolRows, a = symbolRows;
  } else {
    w = 12, c = 27, a = 24;
  }
  m->cellWidth = w;
  m->cellHeight = c;
  m->ascent = a;
  const LONG quality = devmode->u.s.dmPrintQuality;
  m->pointSize = quality ? MulDiv(c, 72, quality) : 0;
  m->pitchAndFamily = static_cast<BYTE>((source == DEVICE_FONT_CONTROL_FONT ? FF_ROMAN : FF_MODERN) | FIXED_PITCH);
  kolv::WStrCopy(m->name, DEVICE_FONT_NAME_CCH + 1, name ? name : u"");
}

void BuildDeviceFontItem(GraphicsPdev* pdev, DeviceFontSource source, DeviceFontItem* first,
                         const DeviceFontMetrics* m, USHORT id) {
  (void)pdev;
  // The Unicode range and the default and break characters of code page 1252.
  WCHAR wide[256];
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  MultiByteToWideChar(1252, 0, bytes, 256, wide, 256);
  WCHAR wcFirst = 0xFFFF, wcLast = 0;
  for (WCHAR ch : wide) {
    if (ch < wcFirst) wcFirst = ch;
    if (ch > wcLast) wcLast = ch;
  }
  const LONG w = m->cellWidth, c = m->cellHeight, a = m->ascent;
  const ULONG nameLength = static_cast<ULONG>(kolv::WStrLen(m->name));
  const bool control = source == DEVICE_FONT_CONTROL_FONT;
  for (int f = 0; f < 4; ++f) {
    DeviceFontItem& item = first[f];
    std::memset(&item, 0, sizeof item);
    item.flags = control ? DEVICE_FONT_ISOTROPIC : 0;
    std::memcpy(item.name, m->name, (nameLength + 1) * sizeof(WCHAR));
    IFIMETRICS& ifi = item.ifi;
    const Face& face = kFaces[f];
    ifi.cjThis = static_cast<ULONG>(sizeof(IFIMETRICS) + 2 * (nameLength + 1));
    ifi.dpwszFamilyName = ifi.dpwszFaceName = sizeof(IFIMETRICS);
    ifi.dpwszStyleName = ifi.dpwszUniqueName = static_cast<PTRDIFF>(sizeof(IFIMETRICS) + 2 * nameLength);
    ifi.jWinCharSet = 0;
    ifi.jWinPitchAndFamily = m->pitchAndFamily;
    ifi.usWinWeight = face.weight;
    ifi.flInfo = FM_INFO_TECH_BITMAP | FM_INFO_1BPP | FM_INFO_INTEGER_WIDTH | FM_INFO_CONSTANT_WIDTH |
                 FM_INFO_NOT_CONTIGUOUS | FM_INFO_RIGHT_HANDED | FM_INFO_OPTICALLY_FIXED_PITCH |
                 (control ? FM_INFO_ISOTROPIC_SCALING_ONLY : 0);
    ifi.fsSelection = static_cast<USHORT>((face.weight == kBoldWeight ? FM_SEL_BOLD : 0) |
                                          (face.italic ? FM_SEL_ITALIC : 0));
    if (!ifi.fsSelection) ifi.fsSelection = FM_SEL_REGULAR;
    ifi.fsType = 2;
    ifi.fwdUnitsPerEm = static_cast<FWORD>(a);
    ifi.fwdLowestPPEm = 4;
    ifi.fwdWinAscender = ifi.fwdMacAscender = ifi.fwdTypoAscender = static_cast<FWORD>(c);
    ifi.fwdWinDescender = static_cast<FWORD>(a - c);
    ifi.fwdMacDescender = ifi.fwdTypoDescender = static_cast<FWORD>(c - a);
    ifi.fwdAveCharWidth = ifi.fwdMaxCharInc = static_cast<FWORD>(w);
    ifi.fwdCapHeight = ifi.fwdXHeight = static_cast<FWORD>(a);
    ifi.fwdSubscriptYSize = ifi.fwdSuperscriptYSize = static_cast<FWORD>(w / 2);
    ifi.fwdSubscriptYOffset = static_cast<FWORD>(w / 4);
    ifi.fwdSuperscriptYOffset = static_cast<FWORD>(-(w / 2));
    ifi.fwdUnderscoreSize = ifi.fwdUnderscorePosition = ifi.fwdStrikeoutSize = 2;
    ifi.fwdStrikeoutPosition = static_cast<FWORD>(c / 2);
    ifi.chFirstChar = 0x20;
    ifi.chLastChar = 0xFF;
    ifi.chDefaultChar = 0x20;
    ifi.chBreakChar = 0;
    ifi.wcDefaultChar = wide[0x20];
    ifi.wcBreakChar = wide[0];
    ifi.wcFirstChar = wcFirst;
    ifi.wcLastChar = wcLast;
    ifi.ptlBaseline = {1, 0};
    ifi.ptlAspect = {kMetricsDpi, kMetricsDpi};
    ifi.ptlCaret = face.italic ? POINTL{1, 2} : POINTL{0, 1};
    ifi.rclFontBox = {0, c, w, c - a};
    std::memcpy(ifi.achVendId, "Unkn", 4);
    ifi.panose.bWeight = static_cast<BYTE>(face.weight / 100 + 1);
    ifi.panose.bProportion = 9;
    for (SHORT& width : item.widths) width = static_cast<SHORT>(w);
    item.id = id;
  }
}

ULONG BuildDeviceFontList(GraphicsPdev* pdev, DeviceFontItem* items) {
  if (!pdev->modelDesc) return 0;
  HMODULE library = nullptr;
  if (items) {
    library = LoadResourceLibrary(pdev);
    if (!library) return 0;
  }
  const DEVMODEW* dm = &pdev->devmodePtr->dm;
  const bool extended = ExtendedMode(pdev);
  ULONG count = 0;
  DeviceFontMetrics m;
  if (!extended) {
    for (ModelItem* it = FindSection(pdev->modelDesc, SECTION_FONT); it; it = ModelNextItem(it)) {
      if (items) {
        const auto* font = reinterpret_cast<const PixelRecord*>(it);
        WCHAR name[DEVICE_FONT_NAME_CCH + 1];
        LoadStringW(library, font->values[2], name, DEVICE_FONT_NAME_CCH + 1);
        BuildDeviceFontMetrics(pdev, DEVICE_FONT_RESIDENT, name, dm, kMetricsDpi, font->value4, font->value5,
                               font->value6, 0, &m);
        BuildDeviceFontItem(pdev, DEVICE_FONT_RESIDENT, items + count, &m, font->values[0]);
      }
      count += 4;
    }
  }
  const PrivateDevmode* pd = pdev->devmodePtr;
  count += SlotFaces(pdev, pd->barcodeSlots, u"Barcode", ITEM_BARCODE_FIRST, items ? items + count : nullptr);
  count += SlotFaces(pdev, pd->code2DSlots, u"2D-Code", ITEM_CODE2D_FIRST, items ? items + count : nullptr);
  if (!extended) {
    if (items) {
      BuildDeviceFontMetrics(pdev, DEVICE_FONT_CONTROL_FONT, u"Control", dm, kMetricsDpi, 0, 0, 0, 0, &m);
      BuildDeviceFontItem(pdev, DEVICE_FONT_CONTROL_FONT, items + count, &m, ITEM_CONTROL);
      BuildDeviceFontMetrics(pdev, DEVICE_FONT_CONTROL_FONT, u"Control A", dm, kMetricsDpi, 0, 0, 0, 0, &m);
      BuildDeviceFontItem(pdev, DEVICE_FONT_CONTROL_FONT, items + count + 4, &m, ITEM_CONTROL_A);
    }
    count += 8;
  }
  if (library) FreeLibrary(library);
  return count;
}

const DeviceFontItem* DeviceFontAt(const GraphicsPdev* pdev, ULONG iFace) {
  if (!pdev->deviceFonts || iFace == 0 || iFace > pdev->deviceFontCount) return nullptr;
  return static_cast<const DeviceFontItem*>(pdev->deviceFonts) + (iFace - 1);
}

const DeviceFontItem* DeviceFontById(const GraphicsPdev* pdev, ULONG id) {
  const auto* items = static_cast<const DeviceFontItem*>(pdev->deviceFonts);
  for (ULONG i = 0; items && i < pdev->deviceFontCount; ++i) {
    if (items[i].id == id) return &items[i];
  }
  return nullptr;
}

IFIMETRICS* APIENTRY DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  (void)iFile;
  GraphicsPdev* pdev = PdevOf(dhpdev);
  if (!pdev) return nullptr;
  if (pid) *pid = 0;
  const DeviceFontItem* item = DeviceFontAt(pdev, iFace);
  if (!item) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return const_cast<IFIMETRICS*>(&item->ifi);
}

PVOID APIENTRY DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  (void)iFile;
  GraphicsPdev* pdev = PdevOf(dhpdev);
  if (!pdev) return nullptr;
  if (pid) *pid = 0;
  if (DeviceFontAt(pdev, iFace)) {
    if (iMode == QFT_LIGATURES) return nullptr;
    if (iMode == QFT_GLYPHSET) {
      EnterCriticalSection(&g_glyphSetLock);
      FD_GLYPHSET* set = GlyphSet437();
      LeaveCriticalSection(&g_glyphSetLock);
      return set;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

LONG APIENTRY DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                               ULONG cjSize) {
  constexpr LONG kError = static_cast<LONG>(FD_ERROR);
  GraphicsPdev* pdev = PdevOf(dhpdev);
  if (!pdev || !pfo) return kError;
  const DeviceFontItem* item = DeviceFontAt(pdev, pfo->iFace);
  if (!item) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kError;
  }
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(pfo);
  if (!xo) return kError;
  pdev->fontXform = xo;
  const IFIMETRICS& ifi = item->ifi;
  bool ok = true;
  switch (iMode) {
    case QFD_GLYPHANDBITMAP: {
      if (!pgd) return 0;
      const LONG advance = hg < DEVICE_FONT_WIDTH_COUNT ? item->widths[hg] : ifi.fwdAveCharWidth;
      const LONG d = RoundFix(TransformedLength(xo, advance, 0, &ok));
      const LONG top = RoundFix(TransformedLength(xo, 0, ifi.rclFontBox.top, &ok));
      const LONG bottom = RoundFix(TransformedLength(xo, 0, ifi.rclFontBox.bottom, &ok));
      POINTL in = {advance, 0};
      POINTFIX vector = {};
      ok = ok && XFORMOBJ_bApplyXform(xo, XF_LTOFX, 1, &in, &vector);
      if (!ok) return kError;
      std::memset(pgd, 0, sizeof *pgd);
      pgd->hg = hg;
      pgd->fxD = pgd->fxAB = d;
      pgd->fxA = 0;
      pgd->fxInkTop = top;
      pgd->fxInkBottom = bottom;
      // 28.4 to 32.32.
      pgd->ptqD.x.QuadPart = static_cast<LONGLONG>(RoundFix(vector.x)) << 28;
      pgd->ptqD.y.QuadPart = static_cast<LONGLONG>(RoundFix(vector.y)) << 28;
      return 0;
    }
    case QFD_MAXEXTENTS: {
      if (pv) {
        if (cjSize < sizeof(FD_DEVICEMETRICS)) return kError;
        XFORML m;
        if (XFORMOBJ_iGetXform(xo, &m) == 0xFFFFFFFFu) return kError;
        auto unit = [](double x, double y) {
          const double length = std::hypot(x, y);
          return length > 0 ? POINTE{static_cast<FLOATL>(x / length), static_cast<FLOATL>(y / length)} : POINTE{0, 0};
        };
        const double units = ifi.fwdUnitsPerEm;
        FD_DEVICEMETRICS dm = {};
        dm.pteBase = unit(units * m.eM11, units * m.eM12);
        dm.pteSide = unit(-units * m.eM21, -units * m.eM22);
        const LONG maxInc = TransformedLength(xo, ifi.fwdMaxCharInc, 0, &ok);
        dm.cxMax = static_cast<ULONG>((maxInc + 15) / 16);
        dm.lD = static_cast<LONG>(dm.cxMax);
        LONG descender = std::abs(ifi.rclFontBox.bottom);
        if (ifi.fsSelection & FM_SEL_ITALIC) descender += std::abs(ifi.rclFontBox.top - ifi.rclFontBox.bottom);
        dm.fxMaxAscender = RoundFix(TransformedLength(xo, 0, ifi.rclFontBox.top, &ok));
        dm.fxMaxDescender = RoundFix(TransformedLength(xo, 0, descender, &ok));
        if (!ok) return kError;
        dm.ptlUnderline1 = TransformPoint(xo, 0, -ifi.fwdUnderscorePosition);
        dm.ptlStrikeOut = TransformPoint(xo, 0, -ifi.fwdStrikeoutPosition);
        dm.ptlULThickness = TransformPoint(xo, 0, ifi.fwdUnderscoreSize);
        dm.ptlSOThickness = TransformPoint(xo, 0, ifi.fwdUnderscoreSize);
        std::memcpy(pv, &dm, sizeof dm);
      }
      return static_cast<LONG>(sizeof(FD_DEVICEMETRICS));
    }
    default:
      return kError;
  }
}
