// The device-font list: faces by data file, slots and extended mode, the
// metrics GDI gets for each kind, the font queries, and the list as GDI's
// font enumeration shows it.
#include <wingdi.h>

#include <cstdio>
#include <set>

#include "driver_host.h"
#include "model_desc.h"
#include "pdev.h"
#include "settings_block.h"

namespace {

using namespace drivertest;

// Offsets in the private DEVMODE.
constexpr size_t kFlagsB = 232, kBarcodeSlots = 872, kCode2DSlots = 872 + 8 * 48, kFlagsC = 872 + 16 * 48;
// A slot is 48 bytes: a 32-byte name, then a SHORT type at byte 32. The eight barcode slots at 872
// end at 1256, where the 2D-code slots start, and flags C follows at 872 + 768 = 1640.
constexpr size_t kSlotSize = 48, kSlotType = 32;
// The two masks have the same bit but are applied to different DWORDs: flags B and flags C.
constexpr DWORD kExtendedMode = 0x04000000, kDeviceFonts = 0x04000000;

// Each name stands for four consecutive faces, so the resident fonts take faces 1 to 32.
const char* const kResidentNames[] = {"Receipt Font A 1x1", "Receipt Font A 1x2", "Receipt Font A 2x1",
                                      "Receipt Font A 2x2", "Receipt Font B 1x1", "Receipt Font B 1x2",
                                      "Receipt Font B 2x1", "Receipt Font B 2x2"};

// dpwszFaceName is a byte offset from the start of the IFIMETRICS. Each UTF-16 unit is narrowed to
// a char, which holds only for the ASCII names used here.
std::string FaceName(const IFIMETRICS* ifi) {
  const auto* name = reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName);
  std::string s;
  for (; *name; ++name) s += static_cast<char>(*name);
  return s;
}

// The driver is loaded but no device is opened. Each test enables its own PDEVs.
class DeviceFontTest : public DriverHost {
 protected:
  void SetUp() override {
    DriverHost::SetUp();
    Load();
  }

  // The driver's full DEVMODE for an application's one, to be edited.
  std::vector<BYTE> FullDevmode() {
    std::vector<BYTE> app = AppDevmode(258, 1);
    Device d = Open(app);
    std::vector<BYTE> out(2828, 0);
    EXPECT_EQ(Escape(d, 15007, 0, nullptr, 2828, out.data()), 1u);
    Close(&d);
    return out;
  }
  // Writes the settings block back with the given font size option. Only PDEVs enabled afterwards
  // are expected to see it.
  void SetSettings(WORD fontSizeOption) {
    ModelDesc* desc = LoadModelDesc((kDriverDir + u"KOLVM4Z.INI").c_str());
    ASSERT_NE(desc, nullptr);
    SettingsBlock* block = ReadSettingsBlock(printer_, desc);
    ASSERT_NE(block, nullptr);
    block->fontSizeOption = fontSizeOption;
    std::u16string data = u"PrinterData", size = u"PrinterDataSize";
    DWORD bytes = SETTINGS_BLOCK_SIZE;
    ASSERT_EQ(SetPrinterDataW(printer_, data.data(), 3, reinterpret_cast<LPBYTE>(block), bytes), 0u);
    ASSERT_EQ(SetPrinterDataW(printer_, size.data(), 4, reinterpret_cast<LPBYTE>(&bytes), 4), 0u);
    GlobalFree(block);
    GlobalFree(desc);
  }
  // Face indices start at 1. A failed query adds "?", so the list keeps one entry per index and a
  // mismatch shows its position.
  std::vector<std::string> FaceNames(DHPDEV p, ULONG count) {
    std::vector<std::string> names;
    for (ULONG i = 1; i <= count; ++i) {
      IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(p, 0, i, nullptr);
      names.push_back(ifi ? FaceName(ifi) : "?");
    }
    return names;
  }
};

// Zeroes the 32 name bytes before copying the name, so a shorter name replaces a longer one
// cleanly.
void SetSlot(std::vector<BYTE>& dm, size_t base, int index, SHORT type, const char* name = "") {
  BYTE* slot = dm.data() + base + index * kSlotSize;
  std::memset(slot, 0, 32);
  std::memcpy(slot, name, std::strlen(name));
  std::memcpy(slot + kSlotType, &type, 2);
}

struct SlotCase {
  const char* what;
  std::vector<std::pair<int, const char*>> barcodes;  // slot index, own name
  std::vector<int> codes2D;
  bool extended;
  std::vector<std::string> symbolNames;  // one per four faces, after the resident fonts
};

// The expected list is built in order: each resident name four times unless in extended mode, then
// four faces per symbol name, then Control and Control A four times each unless in extended mode.
// "no slots" gives 32 + 8 = 40 faces, and "extended mode" gives 8.
TEST_F(DeviceFontTest, FacesFollowTheDataFileTheSlotsAndExtendedMode) {
  const SlotCase cases[] = {
      {"no slots", {}, {}, false, {}},
      {"two barcodes, the second named", {{0, ""}, {1, "Parcel"}}, {}, false, {"Barcode1", "Barcode2", "Parcel"}},
      {"a barcode in slot 8 and a 2D code in slot 3", {{7, ""}}, {2}, false, {"Barcode8", "2D-Code3"}},
      {"extended mode", {{0, ""}}, {0}, true, {"Barcode1", "2D-Code1"}},
  };
  const std::vector<BYTE> base = FullDevmode();
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> dm = base;
    // All sixteen slots are set to type -1 first, so only the case's own slots hold symbols.
    for (int i = 0; i < 8; ++i) SetSlot(dm, kBarcodeSlots, i, -1), SetSlot(dm, kCode2DSlots, i, -1);
    for (auto [index, name] : c.barcodes) SetSlot(dm, kBarcodeSlots, index, 4, name);
    for (int index : c.codes2D) SetSlot(dm, kCode2DSlots, index, 10);
    DWORD flagsB = U32(dm.data(), kFlagsB);
    // Sets or clears the extended-mode bit in flags B, whatever the base DEVMODE held.
    flagsB = c.extended ? flagsB | kExtendedMode : flagsB & ~kExtendedMode;
    std::memcpy(dm.data() + kFlagsB, &flagsB, 4);
    DEVINFO info{};
    DHPDEV p = EnablePdev(dm, nullptr, &info);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> expected;
    if (!c.extended)
      for (const char* n : kResidentNames) expected.insert(expected.end(), 4, n);
    for (const std::string& n : c.symbolNames) expected.insert(expected.end(), 4, n);
    if (!c.extended) {
      expected.insert(expected.end(), 4, "Control");
      expected.insert(expected.end(), 4, "Control A");
    }
    EXPECT_EQ(info.cFonts, expected.size());
    EXPECT_EQ(FaceNames(p, info.cFonts), expected);
    Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
  }
}

// The code page 1252 range, from Python's own codec.
std::pair<unsigned, unsigned> Cp1252Range() {
  // Decodes every byte value with Python's cp1252 codec, skipping undefined bytes, and reads back
  // the lowest and highest code points. If popen fails or the output cannot be parsed, it returns
  // 0, 0, which fails the later ASSERT.
  FILE* p = popen("/usr/bin/python3 -c \"s=bytes(range(256)).decode('cp1252',errors='ignore');"
                  "print(min(map(ord,s)),max(map(ord,s)))\"",
                  "r");
  unsigned lo = 0, hi = 0;
  if (p) {
    if (fscanf(p, "%u %u", &lo, &hi) != 2) lo = hi = 0;
    pclose(p);
  }
  return {lo, hi};
}

// w, c and a are the width, ascent and em height that each case's IFIMETRICS are checked against.
struct MetricsCase {
  const char* what;
  WORD fontSizeOption;
  // In each group of four faces, the offset is 0 for regular, 1 for bold, 2 for italic and 3 for
  // bold italic. Face 22 is 21 + 1, font B 1x2 bold. Face 74 is 32 + 36 + 4 + 1 + 1, Control A
  // bold.
  ULONG iFace;  // with the default slots: 32 resident faces, 36 symbol faces, 8 control faces
  const char* name;
  LONG w, c, a;
  USHORT weight;
  bool italic;
  BYTE family;
  bool control;
};

TEST_F(DeviceFontTest, MetricsOfEachKindOfFace) {
  const MetricsCase cases[] = {
      {"font A 2x2, small size", 1, 13, "Receipt Font A 2x2", 24, 54, 48, 400, false, FF_MODERN, false},
      {"font A 2x2 bold italic, small size", 1, 16, "Receipt Font A 2x2", 24, 54, 48, 700, true, FF_MODERN, false},
      {"font B 1x2 bold, large size", 0, 22, "Receipt Font B 1x2", 10, 68, 56, 700, false, FF_MODERN, false},
      {"font A 1x1 italic, large size", 0, 3, "Receipt Font A 1x1", 13, 34, 28, 400, true, FF_MODERN, false},
      {"control", 1, 69, "Control", 12, 27, 24, 400, false, FF_ROMAN, true},
      {"control A bold", 1, 74, "Control A", 12, 27, 24, 700, false, FF_ROMAN, true},
  };
  const auto [wcFirst, wcLast] = Cp1252Range();
  ASSERT_EQ(wcLast, 0x2122u);
  for (const MetricsCase& m : cases) {
    SCOPED_TRACE(m.what);
    SetSettings(m.fontSizeOption);
    std::vector<BYTE> dm = AppDevmode(258, 1);
    DHPDEV p = EnablePdev(dm);
    ASSERT_NE(p, nullptr);
    ULONG_PTR id = 77;
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(p, 0, m.iFace, &id);
    ASSERT_NE(ifi, nullptr);
    EXPECT_EQ(id, 0u);
    const size_t length = std::strlen(m.name);
    EXPECT_EQ(FaceName(ifi), m.name);
    // The face name is stored once after the 192-byte fixed part. Family and face share it, and
    // style and unique name point at its terminating zero, so they read as empty. "Receipt Font A
    // 2x2" (18 characters) gives cjThis 230 and style at 228.
    EXPECT_EQ(ifi->cjThis, 192 + 2 * (length + 1));
    EXPECT_EQ(ifi->dpwszFamilyName, 192);
    EXPECT_EQ(ifi->dpwszFaceName, 192);
    EXPECT_EQ(ifi->dpwszStyleName, static_cast<PTRDIFF>(192 + 2 * length));
    EXPECT_EQ(ifi->dpwszUniqueName, static_cast<PTRDIFF>(192 + 2 * length));
    EXPECT_EQ(ifi->jWinCharSet, 0);
    EXPECT_EQ(ifi->jWinPitchAndFamily, m.family | FIXED_PITCH);
    EXPECT_EQ(ifi->usWinWeight, m.weight);
    EXPECT_EQ(ifi->flInfo, 0x483822u | (m.control ? 0x01000000u : 0));
    // Weight 700 gives bold and italic adds its flag. A face with neither is marked regular.
    const USHORT sel = (m.weight == 700 ? FM_SEL_BOLD : 0) | (m.italic ? FM_SEL_ITALIC : 0);
    EXPECT_EQ(ifi->fsSelection, sel ? sel : FM_SEL_REGULAR);
    EXPECT_EQ(ifi->fsType, 2);
    EXPECT_EQ(ifi->fwdUnitsPerEm, m.a);
    EXPECT_EQ(ifi->fwdLowestPPEm, 4);
    EXPECT_EQ(ifi->fwdWinAscender, m.c);
    EXPECT_EQ(ifi->fwdMacAscender, m.c);
    EXPECT_EQ(ifi->fwdTypoAscender, m.c);
    // For w 24, c 54, a 48, the Windows descender is -6 while the Mac and typographic ones are 6.
    EXPECT_EQ(ifi->fwdWinDescender, m.a - m.c);
    EXPECT_EQ(ifi->fwdMacDescender, m.c - m.a);
    EXPECT_EQ(ifi->fwdTypoDescender, m.c - m.a);
    EXPECT_EQ(ifi->fwdAveCharWidth, m.w);
    EXPECT_EQ(ifi->fwdMaxCharInc, m.w);
    EXPECT_EQ(ifi->fwdCapHeight, m.a);
    EXPECT_EQ(ifi->fwdXHeight, m.a);
    // The script values come from the width: w 24 gives a size of 12, a subscript offset of 6 and
    // a superscript offset of -12.
    EXPECT_EQ(ifi->fwdSubscriptYSize, m.w / 2);
    EXPECT_EQ(ifi->fwdSuperscriptYSize, m.w / 2);
    EXPECT_EQ(ifi->fwdSubscriptYOffset, m.w / 4);
    EXPECT_EQ(ifi->fwdSuperscriptYOffset, -(m.w / 2));
    EXPECT_EQ(ifi->fwdUnderscoreSize, 2);
    EXPECT_EQ(ifi->fwdUnderscorePosition, 2);
    EXPECT_EQ(ifi->fwdStrikeoutSize, 2);
    EXPECT_EQ(ifi->fwdStrikeoutPosition, m.c / 2);
    EXPECT_EQ(ifi->chFirstChar, 0x20);
    EXPECT_EQ(ifi->chLastChar, 0xFF);
    EXPECT_EQ(ifi->chDefaultChar, 0x20);
    EXPECT_EQ(ifi->chBreakChar, 0);
    EXPECT_EQ(ifi->wcFirstChar, wcFirst);
    EXPECT_EQ(ifi->wcLastChar, wcLast);
    EXPECT_EQ(ifi->wcDefaultChar, 0x20);
    EXPECT_EQ(ifi->wcBreakChar, 0);
    EXPECT_EQ(ifi->ptlBaseline.x, 1);
    EXPECT_EQ(ifi->ptlBaseline.y, 0);
    EXPECT_EQ(ifi->ptlAspect.x, 203);
    EXPECT_EQ(ifi->ptlAspect.y, 203);
    // Italic faces report a caret slope of (1, 2); upright faces report (0, 1).
    EXPECT_EQ(ifi->ptlCaret.x, m.italic ? 1 : 0);
    EXPECT_EQ(ifi->ptlCaret.y, m.italic ? 2 : 1);
    EXPECT_EQ(ifi->rclFontBox.left, 0);
    EXPECT_EQ(ifi->rclFontBox.top, m.c);
    EXPECT_EQ(ifi->rclFontBox.right, m.w);
    EXPECT_EQ(ifi->rclFontBox.bottom, m.c - m.a);
    EXPECT_EQ(std::memcmp(ifi->achVendId, "Unkn", 4), 0);
    // 400 gives 5 and 700 gives 8.
    EXPECT_EQ(ifi->panose.bWeight, m.weight / 100 + 1);
    EXPECT_EQ(ifi->panose.bProportion, 9);
    Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
  }
}

// Barcode and 2D-code faces are as high as their slot's sample symbol and
// half as wide; a slot whose sample cannot be made stands at 24 rows.
TEST_F(DeviceFontTest, SymbolFacesFollowTheirSampleSymbol) {
  std::vector<BYTE> dm = AppDevmode(258, 1);
  DHPDEV p = EnablePdev(dm);
  ASSERT_NE(p, nullptr);
  // Face 33 is the first after the 32 resident faces. Face 65 follows the eight barcodes' 32
  // faces.
  for (ULONG iFace : {33ul, 36ul, 65ul}) {  // Barcode1, Barcode1 bold italic, 2D-Code1
    SCOPED_TRACE(iFace);
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(p, 0, iFace, nullptr);
    ASSERT_NE(ifi, nullptr);
    EXPECT_GE(ifi->fwdWinAscender, 24);
    EXPECT_EQ(ifi->fwdUnitsPerEm, ifi->fwdWinAscender);  // a = c = s
    EXPECT_EQ(ifi->fwdAveCharWidth, ifi->fwdWinAscender / 2);
    EXPECT_EQ(ifi->fwdWinDescender, 0);
    EXPECT_EQ(ifi->jWinPitchAndFamily, FF_MODERN | FIXED_PITCH);
    // Unlike the control faces, symbol faces carry no extra flInfo bit.
    EXPECT_EQ(ifi->flInfo, 0x483822u);
  }
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

// A slip job of the dual-station printer (printer type 8, 72 dpi rows):
// font A 2x2 at the small size is 7 x 2 wide, 10 x 2 high, ascent 7 x 2.
TEST_F(DeviceFontTest, SlipJobMetrics) {
  // Registers a second driver with the MQK4600.INI data file and adds a printer on FILE:. The
  // fixture's printer handle and name are then switched to it.
  const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
  fs::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/MQK4600.INI", dir / "MQK4600.INI");
  std::u16string driver = u"Driver Slip", path = kDriverDir + u"KOLVM4ZGI.DLL", data = kDriverDir + u"MQK4600.INI";
  DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), path.data(),
                      nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
  std::u16string port = u"FILE:", name = u"Slip";
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = name.data();
  pi.pPortName = port.data();
  pi.pDriverName = driver.data();
  HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
  ASSERT_NE(added, nullptr) << GetLastError();
  ClosePrinter(added);
  ClosePrinter(printer_);
  name_ = name;
  PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(name_.data(), &printer_, &d)) << GetLastError();

  ModelDesc* desc = LoadModelDesc((kDriverDir + u"MQK4600.INI").c_str());
  ASSERT_NE(desc, nullptr);
  SettingsBlock* block = ReadSettingsBlock(printer_, desc);
  ASSERT_NE(block, nullptr);
  // The ASSERT stops the test unless this data file's settings give printer type 8.
  ASSERT_EQ(block->printerType, 8);
  block->fontSizeOption = 1;
  std::u16string dataName = u"PrinterData", sizeName = u"PrinterDataSize";
  DWORD bytes = SETTINGS_BLOCK_SIZE;
  ASSERT_EQ(SetPrinterDataW(printer_, dataName.data(), 3, reinterpret_cast<LPBYTE>(block), bytes), 0u);
  ASSERT_EQ(SetPrinterDataW(printer_, sizeName.data(), 4, reinterpret_cast<LPBYTE>(&bytes), 4), 0u);
  GlobalFree(block);
  GlobalFree(desc);

  for (bool slip : {true, false}) {
    SCOPED_TRACE(slip);
    std::vector<BYTE> dm = AppDevmode(258, 1);
    if (slip) {  // a slip paper prints at 139 x 72
      Dm(dm)->dmFields |= DM_PAPERSIZE;
      Dm(dm)->u.s.dmPaperSize = 659;
    }
    DHPDEV p = EnablePdev(dm);
    ASSERT_NE(p, nullptr);
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(p, 0, 13, nullptr);
    ASSERT_NE(ifi, nullptr);
    EXPECT_EQ(FaceName(ifi), "Receipt Font A 2x2");
    // Without the slip paper, the face has the same small-size metrics as the receipt printer: 24,
    // 54 and 48.
    EXPECT_EQ(ifi->fwdAveCharWidth, slip ? 14 : 24);
    EXPECT_EQ(ifi->fwdWinAscender, slip ? 20 : 54);
    EXPECT_EQ(ifi->fwdUnitsPerEm, slip ? 14 : 48);
    Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
  }
}

TEST_F(DeviceFontTest, QueriesRefuseFacesOutsideTheList) {
  std::vector<BYTE> dm = AppDevmode(258, 1);
  DEVINFO info{};
  DHPDEV p = EnablePdev(dm, nullptr, &info);
  ASSERT_NE(p, nullptr);
  // 32 resident + 36 symbol + 8 control faces.
  ASSERT_EQ(info.cFonts, 76u);
  auto query = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont);
  auto tree = Fn<PFN_DrvQueryFontTree>(INDEX_DrvQueryFontTree);
  auto data = Fn<PFN_DrvQueryFontData>(INDEX_DrvQueryFontData);
  // Faces are numbered from 1, so 0 and 77 lie just outside the 76 faces.
  for (ULONG bad : {0ul, 77ul}) {
    SCOPED_TRACE(bad);
    SetLastError(0);
    EXPECT_EQ(query(p, 0, bad, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(tree(p, 0, bad, QFT_GLYPHSET, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The font object is built from face 1's valid metrics, so only its face index is wrong.
    FONTOBJ* fo = kolv::EngCreateDeviceFont(bad, query(p, 0, 1, nullptr), XFORML{1, 0, 0, 1, 0, 0});
    GLYPHDATA gd{};
    SetLastError(0);
    EXPECT_EQ(data(p, fo, QFD_GLYPHANDBITMAP, 'A', &gd, nullptr, 0), static_cast<LONG>(FD_ERROR));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    kolv::EngDeleteFont(fo);
  }
  ULONG_PTR id = 5;
  // Face 76 is the last valid face.
  auto* set = static_cast<FD_GLYPHSET*>(tree(p, 0, 76, QFT_GLYPHSET, &id));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(set->cGlyphsSupported, 256u);
  // Ligatures return no data; unlike kerning pairs, the test does not check an error for them.
  EXPECT_EQ(tree(p, 0, 1, QFT_LIGATURES, nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(tree(p, 0, 1, QFT_KERNPAIRS, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

// Font A 2x2 at the small size (w 24, c 54, a 48), drawn twice as large.
TEST_F(DeviceFontTest, GlyphDataAndExtentsFollowTheTransform) {
  SetSettings(1);
  std::vector<BYTE> dm = AppDevmode(258, 1);
  DHPDEV p = EnablePdev(dm);
  ASSERT_NE(p, nullptr);
  const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(p, 0, 13, nullptr);
  ASSERT_NE(ifi, nullptr);
  FONTOBJ* fo = kolv::EngCreateDeviceFont(13, ifi, XFORML{2, 0, 0, 2, 0, 0});
  auto data = Fn<PFN_DrvQueryFontData>(INDEX_DrvQueryFontData);
  GLYPHDATA gd{};
  EXPECT_EQ(data(p, fo, QFD_GLYPHANDBITMAP, 0x41, &gd, nullptr, 0), 0);
  EXPECT_EQ(gd.hg, 0x41u);
  // The advance is 24 × 2 = 48 pixels, and in 28.4 fixed point that is 48 × 16. The ink top is 54
  // × 2 = 108, and the bottom is (54 − 48) × 2 = 12.
  EXPECT_EQ(gd.fxD, 48 * 16);
  EXPECT_EQ(gd.fxAB, 48 * 16);
  EXPECT_EQ(gd.fxA, 0);
  EXPECT_EQ(gd.fxInkTop, 108 * 16);
  EXPECT_EQ(gd.fxInkBottom, 12 * 16);  // the font box's bottom, c - a
  // ptqD holds the same 48-pixel advance in 32.32 fixed point.
  EXPECT_EQ(gd.ptqD.x.QuadPart, 48ll << 32);
  EXPECT_EQ(gd.ptqD.y.QuadPart, 0);
  // A null GLYPHDATA is accepted and still returns 0.
  EXPECT_EQ(data(p, fo, QFD_GLYPHANDBITMAP, 0x41, nullptr, nullptr, 0), 0);
  EXPECT_EQ(reinterpret_cast<GraphicsPdev*>(p)->fontXform, FONTOBJ_pxoGetXform(fo));  // kept for the PDEV

  FD_DEVICEMETRICS m{};
  // With no buffer, the call returns the size it needs. The second call fills the buffer and
  // returns the same size.
  EXPECT_EQ(data(p, fo, QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), static_cast<LONG>(sizeof m));
  EXPECT_EQ(data(p, fo, QFD_MAXEXTENTS, 0, nullptr, &m, sizeof m), static_cast<LONG>(sizeof m));
  EXPECT_FLOAT_EQ(m.pteBase.x, 1);
  EXPECT_FLOAT_EQ(m.pteBase.y, 0);
  EXPECT_FLOAT_EQ(m.pteSide.x, 0);
  EXPECT_FLOAT_EQ(m.pteSide.y, -1);
  EXPECT_EQ(m.cxMax, 48u);
  EXPECT_EQ(m.lD, 48);
  EXPECT_EQ(m.fxMaxAscender, 108 * 16);
  EXPECT_EQ(m.fxMaxDescender, 12 * 16);
  // The underline and its thickness are 2 × 2. The strikeout is c / 2 = 27, drawn at twice the
  // size, which is 54.
  EXPECT_EQ(m.ptlUnderline1.y, -4);
  EXPECT_EQ(m.ptlStrikeOut.y, -54);
  EXPECT_EQ(m.ptlULThickness.y, 4);
  EXPECT_EQ(data(p, fo, QFD_GLYPHANDOUTLINE, 0x41, &gd, nullptr, 0), static_cast<LONG>(FD_ERROR));
  kolv::EngDeleteFont(fo);
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

TEST_F(DeviceFontTest, WithoutTheResourceLibraryADeviceFontPdevFails) {
  std::vector<BYTE> dm = FullDevmode();
  fs::remove(root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM4ZURES.DLL");
  // LiveHeaps is compared before and after, so a failed enable must free every heap it made.
  const int heaps = LiveHeaps();
  // The failed attempt gets a copy, and dm stays the base for the second attempt.
  std::vector<BYTE> copy = dm;
  EXPECT_EQ(EnablePdev(copy), nullptr);
  EXPECT_EQ(LiveHeaps(), heaps);
  // Device fonts switched off need no resource library.
  DWORD flagsC = U32(dm.data(), kFlagsC) & ~kDeviceFonts;
  std::memcpy(dm.data() + kFlagsC, &flagsC, 4);
  DEVINFO info{};
  DHPDEV p = EnablePdev(dm, nullptr, &info);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(info.cFonts, 0u);
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

// Collects each enumerated face name with its font type. Returning 1 keeps the enumeration going.
int CollectFont(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<std::pair<std::string, DWORD>>*>(data);
  std::string name;
  for (const char16_t* c = lf->lfFaceName; *c; ++c) name += static_cast<char>(*c);
  out->push_back({name, type});
  return 1;
}

TEST_F(DeviceFontTest, GdiListsTheDeviceFontsByName) {
  std::vector<BYTE> dm = AppDevmode(258, 1);
  HDC dc = CreateDCW(nullptr, name_.c_str(), nullptr, Dm(dm));
  ASSERT_NE(dc, nullptr) << GetLastError();
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  std::vector<std::pair<std::string, DWORD>> fonts;
  EnumFontFamiliesExW(dc, &lf, CollectFont, reinterpret_cast<LPARAM>(&fonts), 0);
  EXPECT_TRUE(DeleteDC(dc));
  std::set<std::string> device, trueType;
  // The sets collapse the entries repeated per character set and per style. Each face list then
  // appears once per name: the default slots give Barcode1 to Barcode8 and one 2D code.
  for (const auto& [name, type] : fonts) ((type & DEVICE_FONTTYPE) ? device : trueType).insert(name);
  std::set<std::string> expected(std::begin(kResidentNames), std::end(kResidentNames));
  for (int n = 1; n <= 8; ++n) expected.insert("Barcode" + std::to_string(n));
  expected.insert({"2D-Code1", "Control", "Control A"});
  EXPECT_EQ(device, expected);
  EXPECT_FALSE(trueType.empty());
  // No TrueType face may share a name with a device face.
  for (const std::string& name : trueType) EXPECT_EQ(device.count(name), 0u) << name;
}

}  // namespace
