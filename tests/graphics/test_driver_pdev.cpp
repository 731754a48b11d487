// The graphics driver's entry, PDEV and banding surface, loaded from an
// installed root and called as GDI calls it.
#include "driver_host.h"

namespace {

using namespace drivertest;

class PdevTest : public DriverHost {};

TEST_F(PdevTest, EntryPointsAndTheTableOfDriverFunctions) {
  Load();
  EXPECT_EQ(count_, 27u);
  for (ULONG index : {0, 1, 2, 3, 4, 7, 24, 32, 33, 34, 35, 57, 58, 12, 13, 20, 18, 23, 14, 15, 16, 19, 71, 76, 26,
                      27, 28}) {
    EXPECT_NE(fns_[index], nullptr) << index;
  }

  auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(GetProcAddress(module_, "DrvQueryDriverInfo"));
  ASSERT_NE(query, nullptr);
  BYTE small[3] = {};
  DWORD needed = 0, mode = 0;
  EXPECT_FALSE(query(DRVQUERY_USERMODE, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 4u);
  EXPECT_TRUE(query(DRVQUERY_USERMODE, &mode, sizeof mode, &needed));
  EXPECT_EQ(mode, 1u);
  EXPECT_FALSE(query(2, &mode, sizeof mode, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
  DRVENABLEDATA ded{};
  EXPECT_FALSE(enable(0x1FFFF, sizeof ded, &ded));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DRIVER_LEVEL));
  EXPECT_FALSE(enable(DDI_DRIVER_VERSION_NT5, 15, &ded));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DRIVER_LEVEL));
  EXPECT_TRUE(enable(DDI_DRIVER_VERSION_NT5, sizeof ded, &ded));
  EXPECT_EQ(ded.iDriverVersion, 0x20000u);
}

// GDIINFO and DEVINFO of the 80 mm roll at 180 dpi (KOLVM4Z.INI: printable
// 504 x 2079 dots, side margins 4 mm, printer type 5) by band depth.
struct DepthCase {
  DWORD dither, bpp;
  ULONG depth, numColors, numPalReg, htFormat, htPattern, caps, ditherFormat;
  USHORT cxDither;
};
const DepthCase kDepths[] = {
    {258, 1, 1, 2, 2, 0, 6, 0x10808430, BMF_1BPP, 4},
    {257, 1, 1, 2, 2, 0, 2, 0x10808430, BMF_1BPP, 8},
    {260, 8, 8, 256, 256, 4, 6, 0x1C, BMF_8BPP, 0},
    {5, 24, 24, 256, 0, 6, 6, 0x1C, BMF_24BPP, 0},
};

TEST_F(PdevTest, DeviceDescriptionByDepth) {
  Load();
  for (const DepthCase& c : kDepths) {
    SCOPED_TRACE(testing::Message() << "dither " << c.dither << " bpp " << c.bpp);
    std::vector<BYTE> dm = AppDevmode(c.dither, c.bpp);
    GDIINFO g;
    DEVINFO d;
    std::memset(&g, 0xCD, sizeof g);
    std::memset(&d, 0xCD, sizeof d);
    DHPDEV p = EnablePdev(dm, &g, &d);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g.ulVersion, 0x400u);
    EXPECT_EQ(g.ulTechnology, 2u);
    EXPECT_EQ(g.ulHorzSize, 72u);  // (800 - 2 x 40) / 10 mm
    EXPECT_EQ(g.ulVertSize, 297u);
    EXPECT_EQ(g.ulHorzRes, 504u);
    EXPECT_EQ(g.ulVertRes, 2079u);
    EXPECT_EQ(g.cBitsPixel, c.depth);
    EXPECT_EQ(g.cPlanes, 1u);
    EXPECT_EQ(g.ulNumColors, c.numColors);
    EXPECT_EQ(g.ulLogPixelsX, 180u);
    EXPECT_EQ(g.ulLogPixelsY, 180u);
    EXPECT_EQ(g.flTextCaps, 0x2000u);
    EXPECT_EQ(g.ulAspectX, 180u);
    EXPECT_EQ(g.ulAspectXY, 255u);  // 180 x sqrt 2 = 254.6, rounded up
    EXPECT_EQ(g.xStyleStep, 1);
    EXPECT_EQ(g.denStyleStep, 3);
    EXPECT_EQ(g.ptlPhysOffset.x, 28);  // MulDiv(40, 180, 254)
    EXPECT_EQ(g.ptlPhysOffset.y, 0);
    EXPECT_EQ(g.szlPhysSize.cx, 560);
    EXPECT_EQ(g.szlPhysSize.cy, 2079);
    EXPECT_EQ(g.ulNumPalReg, c.numPalReg);
    EXPECT_EQ(g.ulDevicePelsDPI, 180u);
    EXPECT_EQ(g.ulPrimaryOrder, 4u);
    EXPECT_EQ(g.ulHTPatternSize, c.htPattern);
    EXPECT_EQ(g.ulHTOutputFormat, c.htFormat);
    EXPECT_EQ(g.flHTFlags, 2u);
    EXPECT_EQ(g.ulPanningHorzRes, 180u);
    EXPECT_EQ(g.ulVRefresh, 0u);
    EXPECT_EQ(g.pHTPatA, nullptr);
    EXPECT_EQ(g.ulPhysicalPixelGamma, 0u);
    if (c.depth == 1) {
      EXPECT_EQ(g.ciDevice.Red.x, 6400);
      EXPECT_EQ(g.ciDevice.Cyan.Y, 65534);
      EXPECT_EQ(g.ciDevice.AlignmentWhite.y, 3585);
      EXPECT_EQ(g.ciDevice.MagentaInYellowDye, 121);
    }

    EXPECT_EQ(d.flGraphicsCaps, c.caps);
    EXPECT_EQ(d.lfDefaultFont.lfHeight, -31);  // -(11 x 180 + 36) / 64 for printer type 5
    EXPECT_EQ(d.lfDefaultFont.lfWeight, 400);
    EXPECT_EQ(d.lfDefaultFont.lfCharSet, 128);
    EXPECT_EQ(d.lfDefaultFont.lfPitchAndFamily, 0x31);
    EXPECT_EQ(std::u16string(d.lfDefaultFont.lfFaceName), u"System");
    EXPECT_EQ(d.lfAnsiVarFont.lfCharSet, 0);
    EXPECT_EQ(d.lfAnsiVarFont.lfPitchAndFamily, 0x12);
    EXPECT_EQ(d.lfAnsiVarFont.lfFaceName[0], 0);
    EXPECT_EQ(d.lfAnsiFixFont.lfPitchAndFamily, 0x31);
    EXPECT_EQ(d.lfAnsiFixFont.lfHeight, -31);
    // Four faces each: 8 resident fonts, the 8 default barcode slots and 1
    // 2D-code slot, and the two control fonts.
    EXPECT_EQ(d.cFonts, 76u);
    EXPECT_EQ(d.iDitherFormat, c.ditherFormat);
    EXPECT_EQ(d.cxDither, c.cxDither);
    EXPECT_EQ(d.cyDither, c.cxDither);
    EXPECT_NE(d.hpalDefault, nullptr);
    EXPECT_EQ(d.flGraphicsCaps2, 0u);

    // The palette GDI is given holds what band pixels mean.
    if (c.depth != 24) {
      XLATEOBJ* x = kolv::EngCreateXlate(d.hpalDefault, nullptr);
      ASSERT_NE(x, nullptr);
      std::vector<ULONG> entries(c.numColors);
      EXPECT_EQ(XLATEOBJ_cGetPalette(x, XO_SRCPALETTE, c.numColors, entries.data()), c.numColors);
      for (ULONG i = 0; i < c.numColors; ++i) {
        EXPECT_EQ(entries[i] & 0xFFFFFF, c.depth == 1 ? (i ? 0xFFFFFFu : 0u) : i * 0x010101u) << i;
      }
      kolv::EngDeleteXlate(x);
    }
    const ULONG dither = Fn<PFN_DrvDitherColor>(INDEX_DrvDitherColor)(p, 0, 0x808080, nullptr);
    EXPECT_EQ(dither, c.depth == 1 ? static_cast<ULONG>(DCR_HALFTONE) : static_cast<ULONG>(DCR_SOLID));
    Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
  }
  EXPECT_EQ(Fn<PFN_DrvDitherColor>(INDEX_DrvDitherColor)(nullptr, 0, 0, nullptr),
            static_cast<ULONG>(DCR_HALFTONE));
}

TEST_F(PdevTest, CopiesNoMoreThanTheSizesGiven) {
  Load();
  std::vector<BYTE> dm = AppDevmode(258, 1);
  std::vector<BYTE> gdi(sizeof(GDIINFO) + 8, 0xEE), dev(sizeof(DEVINFO) + 8, 0xEE);
  HSURF patterns[1];
  DHPDEV p = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(Dm(dm), nullptr, 1, patterns, 12,
                                                        reinterpret_cast<GDIINFO*>(gdi.data()), 8,
                                                        reinterpret_cast<DEVINFO*>(dev.data()), Hdev(),
                                                        name_.data(), printer_);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(U32(gdi.data(), 0), 0x400u);
  EXPECT_EQ(U32(gdi.data(), 8), 72u);
  EXPECT_EQ(gdi[12], 0xEE);
  EXPECT_EQ(U32(dev.data(), 0), 0x10808430u);
  EXPECT_EQ(dev[8], 0xEE);
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

TEST_F(PdevTest, RefusesMissingArgumentsBeforeCreatingAnything) {
  Load();
  std::vector<BYTE> dm = AppDevmode(258, 1);
  GDIINFO g;
  DEVINFO d;
  std::u16string empty;
  const int heaps = LiveHeaps();
  auto enable = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
  struct Case {
    DEVMODEW* dm;
    DEVINFO* dev;
    LPWSTR name;
    HANDLE printer;
  } cases[] = {
      {nullptr, &d, name_.data(), printer_},
      {Dm(dm), nullptr, name_.data(), printer_},
      {Dm(dm), &d, nullptr, printer_},
      {Dm(dm), &d, empty.data(), printer_},
      {Dm(dm), &d, name_.data(), nullptr},
      {Dm(dm), &d, name_.data(), INVALID_HANDLE_VALUE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(enable(c.dm, nullptr, 0, nullptr, sizeof g, &g, sizeof d, c.dev, Hdev(), c.name, c.printer), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LiveHeaps(), heaps);
  }
  // Functions handed something that is not a PDEV refuse it.
  int notAPdev[64] = {};
  EXPECT_EQ(Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(reinterpret_cast<DHPDEV>(notAPdev)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(reinterpret_cast<DHPDEV>(notAPdev), nullptr));
}

TEST_F(PdevTest, MissingPaperSizesAreWrittenIntoTheCallersDevmode) {
  Load();
  std::vector<BYTE> dm = AppDevmode(258, 1);
  Dm(dm)->u.s.dmPaperLength = 0;
  Dm(dm)->u.s.dmPaperWidth = -5;
  DHPDEV p = EnablePdev(dm);
  ASSERT_NE(p, nullptr);
  EXPECT_GT(Dm(dm)->u.s.dmPaperLength, 0);
  EXPECT_GT(Dm(dm)->u.s.dmPaperWidth, 0);
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

// Every allocation of PDEV creation failing in turn: each attempt answers
// NULL and leaves no heap and no barcode library behind.
TEST_F(PdevTest, EveryFailedAllocationLeavesNothingBehind) {
  Load();
  const int heaps = LiveHeaps();
  const std::u16string barcode = kDriverDir + u"KOLVM4ZBrcd.DLL";
  DHPDEV p = nullptr;
  int n = 0;
  for (; n < 400 && !p; ++n) {
    std::vector<BYTE> dm = AppDevmode(258, 1);
    kolv::FaultArm(kolv::kFaultAlloc, n, 1);
    p = EnablePdev(dm);
    kolv::FaultClear(kolv::kFaultAlloc);
    if (!p) {
      EXPECT_EQ(LiveHeaps(), heaps) << "failure " << n;
      EXPECT_EQ(GetModuleHandleW(barcode.c_str()), nullptr) << "failure " << n;
    }
  }
  ASSERT_NE(p, nullptr);
  EXPECT_GT(n, 5);
  EXPECT_NE(GetModuleHandleW(barcode.c_str()), nullptr);
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
  EXPECT_EQ(LiveHeaps(), heaps);
  EXPECT_EQ(GetModuleHandleW(barcode.c_str()), nullptr);
}

TEST_F(PdevTest, WithoutTheBarcodeLibraryThereIsNoPdev) {
  fs::remove(root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM4ZBrcd.DLL");
  Load();
  std::vector<BYTE> dm = AppDevmode(258, 1);
  const int heaps = LiveHeaps();
  EXPECT_EQ(EnablePdev(dm), nullptr);
  EXPECT_EQ(LiveHeaps(), heaps);
}

// Band sizes on the 504 x 2079 page: the whole page while it fits; under a
// cap on bitmap bytes the 64 MB budget halves until a band can be had.
struct BandCase {
  DWORD dither, bpp;
  size_t cap;
  LONG rows;
  ULONG format;
};
const BandCase kBands[] = {
    {258, 1, 0, 2079, BMF_1BPP},
    {258, 1, 100000, 1024, BMF_1BPP},    // stride 64: 65536-byte budget, 1024 rows
    {5, 24, 1000000, 344, BMF_24BPP},    // stride 1512: 524288 / 1512 = 346, down to 344
    {260, 8, 300000, 520, BMF_8BPP},     // stride 504: 524288 is too much, 262144 / 504 = 520
};

TEST_F(PdevTest, BandHeightHalvesUnderAMemoryCap) {
  Load();
  for (const BandCase& c : kBands) {
    SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " cap " << c.cap);
    kolv::EngSetBitmapLimit(c.cap);
    Device d = Open(AppDevmode(c.dither, c.bpp));
    ASSERT_NE(d.pso, nullptr);
    EXPECT_EQ(d.pso->iBitmapFormat, c.format);
    EXPECT_EQ(d.pso->sizlBitmap.cx, 504);
    EXPECT_EQ(d.pso->sizlBitmap.cy, c.rows);
    EXPECT_EQ(d.pso->fjBitmap & BMF_TOPDOWN, BMF_TOPDOWN);
    Close(&d);
  }
  kolv::EngSetBitmapLimit(64);  // not even the smallest band
  std::vector<BYTE> dm = AppDevmode(258, 1);
  DHPDEV p = EnablePdev(dm);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(p), nullptr);
  Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p);
}

// Each model's build finds its own companions by its file name.
TEST_F(PdevTest, EachModelBindsItsOwnCompanions) {
  for (const std::string model : {"KOLVM4Z", "KOLVM6Z"}) {
    SCOPED_TRACE(model);
    const std::u16string m(model.begin(), model.end()), other = model == "KOLVM4Z" ? u"KOLVM6Z" : u"KOLVM4Z";
    if (module_) {
      reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(module_, "DrvDisableDriver"))();
      FreeLibrary(module_);
      ClosePrinter(printer_);
      module_ = nullptr;
      printer_ = nullptr;
    }
    name_ = u"Receipt " + m;
    Load(model);
    Device d = Open(AppDevmode(258, 1));
    ASSERT_NE(d.pso, nullptr);
    EXPECT_NE(GetModuleHandleW((kDriverDir + m + u"BRCD.DLL").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW((kDriverDir + other + u"BRCD.DLL").c_str()), nullptr);
    ASSERT_TRUE(StartDoc(d));
    POINTL org;
    ASSERT_TRUE(StartPage(d));
    ASSERT_TRUE(StartBanding(d, &org));
    EXPECT_NE(GetModuleHandleW((kDriverDir + m + u"CMND.DLL").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW((kDriverDir + other + u"CMND.DLL").c_str()), nullptr);
    EXPECT_TRUE(EndDoc(d));
    EXPECT_EQ(GetModuleHandleW((kDriverDir + m + u"CMND.DLL").c_str()), nullptr);
    Close(&d);
  }
}

}  // namespace
