// Printing through GDI to the toy graphics driver: the driver call order,
// band-by-band replay, and text in TrueType and device faces.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <errhandlingapi.h>
#include <kgdi.h>
#include <libloaderapi.h>
#include <winerror.h>
#include <wingdi.h>

#include <filesystem>
#include <sstream>

#include "support.h"

namespace {
const char16_t kDriverPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVTOYGI.DLL";
constexpr LONG kW = 96, kH = 64;

struct Toy {
  const char* (*log)();
  void (*clear)();
  int (*enables)();
  int (*pages)();
  const ULONG* (*page)(int);
};

struct Config {
  DWORD mode = 0, strip = 0, offset = 0, hooks = 0;
};

class GdiTest : public spooltest::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    const std::string dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KOLV_TOY_DRIVER, dir + "/KOLVTOYGI.DLL");
    std::u16string name = u"Toy Driver", path = kDriverPath;
    DRIVER_INFO_3W info{3, name.data(), nullptr, path.data(), path.data(), path.data(), nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    std::u16string printer = u"Toy", port = u"TEST1";
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = printer.data();
    pi.pPortName = port.data();
    pi.pDriverName = name.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
    // The module stays loaded for the process, as GDI keeps its drivers.
    static HMODULE mod = LoadLibraryW(kDriverPath);
    ASSERT_NE(mod, nullptr);
    toy_ = Toy{reinterpret_cast<const char* (*)()>(GetProcAddress(mod, "ToyLog")),
                reinterpret_cast<void (*)()>(GetProcAddress(mod, "ToyClear")),
                reinterpret_cast<int (*)()>(GetProcAddress(mod, "ToyEnableCount")),
                reinterpret_cast<int (*)()>(GetProcAddress(mod, "ToyPageCount")),
                reinterpret_cast<const ULONG* (*)(int)>(GetProcAddress(mod, "ToyPage"))};
    toy_.clear();
  }

  HDC Dc(const Config& c = {}) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmSpecVersion = 0x401;
    dm.dmPelsWidth = kW;
    dm.dmPelsHeight = kH;
    dm.dmDisplayFrequency = c.mode;
    dm.dmPanningWidth = c.strip;
    dm.dmPanningHeight = c.offset;
    dm.dmICMMethod = c.hooks;
    return CreateDCW(u"WINSPOOL", u"Toy", nullptr, &dm);
  }

  // The driver calls, without those only made once per process.
  std::vector<std::string> Calls(bool drawing = false) {
    std::vector<std::string> out;
    std::istringstream in(toy_.log());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("DllEntryPoint", 0) == 0 || line.rfind("DrvEnableDriver", 0) == 0) continue;
      const bool draw = line.find("Blt") != std::string::npos || line.find("Path") != std::string::npos ||
                        line.find("TextOut") != std::string::npos || line.find("CopyBits") != std::string::npos ||
                        line.find("AlphaBlend") != std::string::npos;
      if (draw == drawing) out.push_back(line);
    }
    return out;
  }

  std::vector<ULONG> Page(int i) {
    const ULONG* p = toy_.page(i);
    return p ? std::vector<ULONG>(p, p + kW * kH) : std::vector<ULONG>{};
  }

  Toy toy_{};
};

TEST_F(GdiTest, TwoPageDocumentWithResetAndEscapeFollowsTheDriverCallOrder) {
  HDC dc = Dc();
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), kW);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 203);
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  char out[8] = {};
  EXPECT_EQ(ExtEscape(dc, 15010, 0, nullptr, sizeof(out), out), 1);
  EXPECT_EQ(std::string(out, 4), "LOGS");

  DOCINFOW di{sizeof(DOCINFOW), u"two pages", nullptr, nullptr, 0};
  const int job = StartDocW(dc, &di);
  ASSERT_GT(job, 0);
  ASSERT_GT(StartPage(dc), 0);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 20, 20);
  ASSERT_GT(EndPage(dc), 0);
  DEVMODEW dm{};
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmPelsWidth = kW;
  dm.dmPelsHeight = kH;
  ASSERT_EQ(ResetDCW(dc, &dm), dc);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));

  const std::vector<std::string> expected = {
      "DrvEnablePDEV", "DrvCompletePDEV", "DrvEnableSurface", "DrvEscape 15010",
      "DrvStartDoc two pages job", "DrvStartPage", "DrvStartBanding", "DrvNextBand", "DrvSendPage",
      "DrvEnablePDEV", "DrvCompletePDEV", "DrvResetPDEV", "DrvDisableSurface", "DrvDisablePDEV",
      "DrvEnableSurface", "DrvStartDoc two pages job", "DrvStartPage", "DrvStartBanding", "DrvNextBand",
      "DrvSendPage", "DrvEndDoc 0", "DrvDisableSurface", "DrvDisablePDEV"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(Calls(true), std::vector<std::string>{"DrvStrokePath"});

  // A second DC reuses the enabled driver; the job's bytes reached the port.
  HDC again = Dc();
  ASSERT_NE(again, nullptr);
  DeleteDC(again);
  EXPECT_EQ(toy_.enables(), 1);
  ASSERT_TRUE(WaitPrinted(u"Toy", DWORD(job)));
  EXPECT_EQ(spooltest::PortState(u"TEST1").bytes, "PAGE 96x64\nPAGE 96x64\n");
}

TEST_F(GdiTest, MisuseFailsCleanly) {
  HDC dc = Dc();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(StartPage(dc), SP_ERROR);  // no document
  EXPECT_EQ(EndDoc(dc), SP_ERROR);
  DOCINFOW di{sizeof(DOCINFOW), u"doc", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(ResetDCW(dc, nullptr), nullptr);
  EXPECT_EQ(AbortDoc(dc), 1);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"No Such Printer", nullptr, nullptr), nullptr);
  const auto calls = Calls();
  EXPECT_EQ(calls[calls.size() - 3], "DrvEndDoc 1");
}

// A printer DC holds one printer handle, and the jobs written on it carry the
// DC's DEVMODE rather than the printer's.
TEST_F(GdiTest, DcJobCarriesTheDcsDevmodeOnItsOnlyPrinterHandle) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmSpecVersion = 0x401;
  dm.dmPelsWidth = kW;
  dm.dmPelsHeight = kH;
  dm.dmYResolution = 77;
  kolv::JournalClear();
  HDC dc = CreateDCW(u"WINSPOOL", u"Toy", nullptr, &dm);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(kolv::JournalOf("OpenPrinterW").size(), 1u);
  DOCINFOW di{sizeof(DOCINFOW), u"devmode", nullptr, nullptr, 0};
  const int job = StartDocW(dc, &di);
  ASSERT_GT(job, 0);
  std::u16string name = u"Toy";
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
  DWORD need = 0;
  GetJobW(h, DWORD(job), 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetJobW(h, DWORD(job), 2, buf.data(), need, &need)) << GetLastError();
  const auto* info = reinterpret_cast<const JOB_INFO_2W*>(buf.data());
  ASSERT_NE(info->pDevMode, nullptr);
  EXPECT_EQ(info->pDevMode->dmYResolution, 77);
  ClosePrinter(h);
  EXPECT_EQ(AbortDoc(dc), 1);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(kolv::JournalOf("ClosePrinter").size(), 2u);
}

// A page with lines, fills, a hatch, DIBs and text in both kinds of face.
void DrawPage(HDC dc) {
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0)), blue = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
  HGDIOBJ oldPen = SelectObject(dc, red);
  MoveToEx(dc, 3, 3, nullptr);
  LineTo(dc, 92, 61);
  SelectObject(dc, blue);
  const POINT zig[] = {{5, 60}, {30, 35}, {55, 58}, {80, 20}};
  Polyline(dc, zig, 4);
  const POINT bez[] = {{2, 20}, {30, 0}, {60, 60}, {94, 30}};
  PolyBezier(dc, bez, 4);
  SelectObject(dc, oldPen);
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0)), hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 200));
  HGDIOBJ oldBrush = SelectObject(dc, green);
  Rectangle(dc, 10, 30, 41, 51);
  SelectObject(dc, hatch);
  SetBkColor(dc, RGB(255, 255, 0));
  Ellipse(dc, 45, 5, 91, 41);
  const POINT tri[] = {{60, 62}, {70, 44}, {80, 62}};
  Polygon(dc, tri, 3);
  SelectObject(dc, oldBrush);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  RECT r{62, 46, 84, 60};
  FillRect(dc, &r, magenta);

  // An 8-bit DIB with a palette, stretched, and a 24-bit one copied.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[4];
  } bmi8 = {{sizeof(BITMAPINFOHEADER), 4, 4, 1, 8, BI_RGB, 0, 0, 0, 4, 0},
            {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}}};
  const BYTE bits8[16] = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2};
  StretchDIBits(dc, 2, 2, 20, 12, 0, 0, 4, 4, bits8, reinterpret_cast<BITMAPINFO*>(&bmi8), DIB_RGB_COLORS, SRCCOPY);
  BITMAPINFO bmi24{{sizeof(BITMAPINFOHEADER), 6, -5, 1, 24, BI_RGB, 0, 0, 0, 0, 0}, {}};
  BYTE bits24[5][20] = {};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) bits24[y][3 * x] = BYTE(40 * x), bits24[y][3 * x + 1] = BYTE(50 * y), bits24[y][3 * x + 2] = 200;
  SetDIBitsToDevice(dc, 84, 2, 6, 5, 0, 0, 0, 5, bits24, &bmi24, DIB_RGB_COLORS);

  SetBkMode(dc, TRANSPARENT);
  HFONT tt = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  HGDIOBJ oldFont = SelectObject(dc, tt);
  TextOutW(dc, 14, 14, u"Gdi", 3);
  HFONT device = CreateFontW(0, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Toy Mono");
  SelectObject(dc, device);
  TextOutW(dc, 40, 40, u"AB", 2);
  SelectObject(dc, oldFont);
  for (HGDIOBJ o : {HGDIOBJ(red), HGDIOBJ(blue), HGDIOBJ(green), HGDIOBJ(hatch), HGDIOBJ(magenta), HGDIOBJ(tt), HGDIOBJ(device)})
    DeleteObject(o);
}

TEST_F(GdiTest, PageReplayedInAnyBandingGivesOneImage) {
  const Config configs[] = {
      {0, 0, 0, 0},   // one band
      {1, 16, 0, 0},  // horizontal strips
      {1, 8, 5, 0},   // horizontal strips from a negative origin
      {2, 24, 3, 0},  // vertical strips from a negative origin
      {2, 8, 0, 0},
      // Drawing the driver did not hook goes to the engine.
      {1, 16, 2, HOOK_TEXTOUT | HOOK_COPYBITS},
  };
  std::vector<ULONG> first;
  for (const Config& c : configs) {
    toy_.clear();
    HDC dc = Dc(c);
    ASSERT_NE(dc, nullptr);
    DOCINFOW di{sizeof(DOCINFOW), u"bands", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    DrawPage(dc);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    ASSERT_EQ(toy_.pages(), 1);
    if (c.hooks) {
      // Only the hooked calls reach the driver; the rest were drawn by the engine.
      const std::string log = toy_.log();
      EXPECT_NE(log.find("DrvTextOut"), std::string::npos);
      for (const char* unhooked : {"DrvBitBlt", "DrvStrokePath", "DrvFillPath", "DrvStretchBlt"})
        EXPECT_EQ(log.find(unhooked), std::string::npos) << unhooked;
    }
    std::vector<ULONG> page = Page(0);
    if (first.empty()) {
      first = page;
      continue;
    }
    size_t diff = 0;
    for (size_t i = 0; i < page.size(); ++i) diff += page[i] != first[i];
    EXPECT_EQ(diff, 0u) << "mode " << c.mode << " strip " << c.strip << " offset " << c.offset;
  }
  // What was drawn is there: the fill inside FillRect, the DIB's colours,
  // the hatch's background, the device text's cells.
  auto at = [&](LONG x, LONG y) { return first[size_t(y) * kW + x]; };
  EXPECT_EQ(at(70, 50), RGB(255, 0, 255));
  // The bottom-up DIB's top row starts with index 3 (red), its bottom row with 0.
  EXPECT_EQ(at(3, 3), RGB(255, 0, 0));
  EXPECT_EQ(at(3, 13), RGB(0, 0, 0));
  size_t yellow = 0, green = 0;
  for (ULONG p : first) yellow += p == RGB(255, 255, 0), green += p == RGB(0, 160, 0);
  EXPECT_GT(yellow, 100u);
  EXPECT_GT(green, 100u);
  EXPECT_EQ(at(45, 50), RGB(0, 0, 0));
}

// Mapping modes as documented: fixed modes of 0.1 mm and twips with y
// upwards on the 203-dpi toy, an anisotropic window and viewport, extents
// fixed outside the scalable modes, an isotropic viewport kept square.
TEST_F(GdiTest, MappingModesTurnLogicalUnitsIntoPixels) {
  HDC dc = Dc();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetMapMode(dc), MM_TEXT);
  EXPECT_EQ(SetMapMode(dc, 0), 0);
  EXPECT_EQ(SetMapMode(dc, MM_LOMETRIC), MM_TEXT);
  SIZE ext{};
  EXPECT_TRUE(SetWindowExtEx(dc, 5, 5, &ext));  // ignored in a fixed mode
  EXPECT_EQ(ext.cx, 254);
  POINT pts[2] = {{254, -254}, {50, -50}};
  ASSERT_TRUE(LPtoDP(dc, pts, 2));
  EXPECT_EQ(pts[0].x, 203);
  EXPECT_EQ(pts[0].y, 203);
  EXPECT_EQ(pts[1].x, 40);  // 5 mm at 203 dpi
  ASSERT_TRUE(DPtoLP(dc, pts, 1));
  EXPECT_EQ(pts[0].x, 254);
  EXPECT_EQ(pts[0].y, -254);
  EXPECT_EQ(SetMapMode(dc, MM_TWIPS), MM_LOMETRIC);
  pts[0] = {1440, -720};
  ASSERT_TRUE(LPtoDP(dc, pts, 1));
  EXPECT_EQ(pts[0].x, 203);
  EXPECT_EQ(pts[0].y, 102);
  // Anisotropic: the window's 10 x 10 units fill the viewport's 96 x 64 pixels.
  EXPECT_EQ(SetMapMode(dc, MM_ANISOTROPIC), MM_TWIPS);
  EXPECT_TRUE(SetWindowExtEx(dc, 10, 10, nullptr));
  EXPECT_TRUE(SetViewportExtEx(dc, 96, 64, nullptr));
  EXPECT_FALSE(SetViewportExtEx(dc, 0, 64, nullptr));
  pts[0] = {5, 5};
  ASSERT_TRUE(LPtoDP(dc, pts, 1));
  EXPECT_EQ(pts[0].x, 48);
  EXPECT_EQ(pts[0].y, 32);
  // Isotropic: the unit is as long on both axes, the shorter one's.
  EXPECT_EQ(SetMapMode(dc, MM_ISOTROPIC), MM_ANISOTROPIC);
  EXPECT_TRUE(SetWindowExtEx(dc, 10, 10, nullptr));
  EXPECT_TRUE(SetViewportExtEx(dc, 96, 64, nullptr));
  ASSERT_TRUE(GetViewportExtEx(dc, &ext));
  EXPECT_EQ(ext.cx, 64);
  EXPECT_EQ(ext.cy, 64);

  // What is drawn lands where the mapping says: a 5 mm square and a
  // 1 x 2.5 mm bar in 0.1 mm units, y upwards.
  SetMapMode(dc, MM_LOMETRIC);
  DOCINFOW di{sizeof(DOCINFOW), u"mapped", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  const RECT square{0, 0, 50, -50};
  EXPECT_GT(FillRect(dc, &square, black), 0);
  HGDIOBJ old = SelectObject(dc, black);
  SelectObject(dc, GetStockObject(NULL_PEN));
  EXPECT_TRUE(PatBlt(dc, 100, -10, 10, -25, PATCOPY));
  SelectObject(dc, old);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  DeleteObject(black);
  const std::vector<ULONG> page = Page(0);
  ASSERT_EQ(page.size(), size_t(kW) * kH);
  auto dark = [&](LONG x, LONG y) { return page[size_t(y) * kW + x] == RGB(0, 0, 0); };
  EXPECT_TRUE(dark(0, 0));
  EXPECT_TRUE(dark(39, 39));
  EXPECT_FALSE(dark(40, 40));
  EXPECT_FALSE(dark(40, 10));
  EXPECT_TRUE(dark(80, 8));   // the bar: x 80-87, y 8-27
  EXPECT_TRUE(dark(87, 27));
  EXPECT_FALSE(dark(88, 27));
  EXPECT_FALSE(dark(80, 28));
}

TEST_F(GdiTest, TrueTypeTextMatchesFreeTypeRendering) {
  HDC dc = Dc();
  ASSERT_NE(dc, nullptr);
  DOCINFOW di{sizeof(DOCINFOW), u"text", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  HFONT f = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE);
  SIZE ext{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Hag", 3, &ext));
  ASSERT_TRUE(TextOutW(dc, 5, 40, u"Hag", 3));
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  DeleteObject(f);
  const std::vector<ULONG> page = Page(0);
  ASSERT_EQ(page.size(), size_t(kW * kH));

  // FreeType's own monochrome rendering at 20 pixels per em.
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, 20);
  std::vector<ULONG> want(size_t(kW * kH), 0xFFFFFF);
  LONG pen = 5;
  for (char ch : std::string("Hag")) {
    ASSERT_EQ(FT_Load_Char(face, FT_ULong(ch), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x)
        if (bm.buffer[y * bm.pitch + x / 8] & (0x80 >> (x % 8))) {
          const LONG px = pen + face->glyph->bitmap_left + LONG(x), py = 40 - face->glyph->bitmap_top + LONG(y);
          if (px >= 0 && px < kW && py >= 0 && py < kH) want[size_t(py) * kW + px] = 0;
        }
    pen += LONG((face->glyph->advance.x + 32) >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  EXPECT_EQ(ext.cx, pen - 5);
  size_t ink = 0;
  for (ULONG p : want) ink += p == 0;
  EXPECT_GT(ink, 50u);
  EXPECT_EQ(page, want);
}

TEST_F(GdiTest, DeviceFontReachesDrvTextOutWithGlyphsAndText) {
  HDC dc = Dc();
  ASSERT_NE(dc, nullptr);
  HFONT f = CreateFontW(0, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"toy mono");
  SelectObject(dc, f);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_EQ(tm.tmAscent, 16);
  EXPECT_EQ(tm.tmDescent, 4);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_DEVICE);
  SIZE ext{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"AB1", 3, &ext));
  EXPECT_EQ(ext.cx, 30);
  EXPECT_EQ(ext.cy, 20);

  DOCINFOW di{sizeof(DOCINFOW), u"device", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  SetBkMode(dc, TRANSPARENT);
  ASSERT_TRUE(TextOutW(dc, 10, 20, u"AB1", 3));
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  DeleteObject(f);
  EXPECT_EQ(Calls(true), std::vector<std::string>{"DrvTextOut device face=2 text=AB1 glyphs=65,66,49 "
                                                  "at=10:36,20:36,30:36"});
}

int CALLBACK Collect(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) {
  std::string name;
  for (const WCHAR* p = lf->lfFaceName; *p; ++p) name += char(*p);
  reinterpret_cast<std::vector<std::pair<std::string, DWORD>>*>(lp)->emplace_back(name, type);
  return 1;
}

TEST_F(GdiTest, EnumerationListsDeviceAndTrueTypeFaces) {
  HDC dc = CreateICW(u"WINSPOOL", u"Toy", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  std::vector<std::pair<std::string, DWORD>> all, family;
  LOGFONTW lf{};
  EXPECT_EQ(EnumFontFamiliesExW(dc, &lf, Collect, reinterpret_cast<LPARAM>(&all), 0), 1);
  auto has = [&](const std::string& n, DWORD t) {
    return std::count(all.begin(), all.end(), std::make_pair(n, t)) == 1;
  };
  EXPECT_TRUE(has("Toy Mono", DEVICE_FONTTYPE));
  EXPECT_TRUE(has("DejaVu Sans", TRUETYPE_FONTTYPE));
  EXPECT_TRUE(has("DejaVu Serif", TRUETYPE_FONTTYPE));
  EnumFontsW(dc, u"Toy Mono", Collect, reinterpret_cast<LPARAM>(&family));
  EXPECT_EQ(family.size(), 2u);  // regular and bold
  // Drawing needs a printer DC; an information context only answers.
  EXPECT_FALSE(Rectangle(dc, 0, 0, 10, 10));
  DeleteDC(dc);
}

}  // namespace

namespace {

// A dotted line on a DC over a surface: three pixels on, three off; the gaps
// keep what was there in transparent mode and take the background colour in
// opaque mode.
TEST(SurfaceDc, StyledLineGapsFollowTheBackgroundMode) {
  for (int mode : {TRANSPARENT, OPAQUE}) {
    SCOPED_TRACE(mode == OPAQUE ? "opaque" : "transparent");
    const LONG w = 24;
    HBITMAP bm = EngCreateBitmap(SIZEL{w, 3}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
    HSURF hs = reinterpret_cast<HSURF>(bm);
    SURFOBJ* so = EngLockSurface(hs);
    auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(so->pvScan0) + so->lDelta);
    std::fill(row, row + w, 0x00FFFFFFu);
    HDC dc = kolv::CreateSurfaceDC(hs);
    ASSERT_NE(dc, nullptr);
    HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    SetBkMode(dc, mode);
    SetBkColor(dc, RGB(255, 0, 0));
    MoveToEx(dc, 0, 1, nullptr);
    LineTo(dc, w, 1);
    SelectObject(dc, old);
    DeleteObject(pen);
    DeleteDC(dc);
    const uint32_t gap = mode == OPAQUE ? 0xFF0000u : 0xFFFFFFu;
    for (LONG x = 0; x < w; ++x) EXPECT_EQ(row[x] & 0xFFFFFF, (x / 3) % 2 == 0 ? 0u : gap) << "x " << x;
    EngUnlockSurface(so);
    EngDeleteSurface(hs);
  }
}

}  // namespace
