// The hooked drawing calls of the graphics driver, called as GDI calls them
// inside a band: their results and error codes, the band's dirty rectangle
// and black-and-white flag as the command generator receives them, and the
// mode a picture is copied in by band depth.
#include <wingdi.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <random>

#include "bmp_file.h"
#include "driver_host.h"

namespace {

using namespace drivertest;

constexpr DWORD kUntouched = 0xDEAD;
constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);

// An engine bitmap filled with one byte value, top-down.
struct Bitmap {
  HSURF h = nullptr;
  SURFOBJ* so = nullptr;
  Bitmap(LONG w, LONG hgt, ULONG format, BYTE fill) {
    const int bpp = format == BMF_1BPP ? 1 : format == BMF_8BPP ? 8 : 24;
    const LONG stride = ((w * bpp + 31) / 32) * 4;
    h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{w, hgt}, stride, format, BMF_TOPDOWN, nullptr));
    so = EngLockSurface(h);
    std::memset(so->pvBits, fill, so->cjBits);
  }
  ~Bitmap() {
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
};

HPALETTE GrayPalette(ULONG n) {
  std::vector<ULONG> p(n);
  for (ULONG i = 0; i < n; ++i) p[i] = (i * 255 / (n - 1)) * 0x010101u;
  return EngCreatePalette(PAL_INDEXED, n, p.data(), 0, 0, 0);
}

struct Path {
  PATHOBJ* po = EngCreatePath();
  explicit Path(std::initializer_list<POINTL> pts, bool bezier = false) {
    auto it = pts.begin();
    PATHOBJ_bMoveTo(po, POINTFIX{it->x * 16, it->y * 16});
    std::vector<POINTFIX> rest;
    for (++it; it != pts.end(); ++it) rest.push_back({it->x * 16, it->y * 16});
    if (bezier) PATHOBJ_bPolyBezierTo(po, rest.data(), static_cast<ULONG>(rest.size()));
    else PATHOBJ_bPolyLineTo(po, rest.data(), static_cast<ULONG>(rest.size()));
  }
  ~Path() { EngDeletePath(po); }
};

struct Brush {
  BRUSHOBJ* bo;
  explicit Brush(kolv::BrushSpec s) : bo(kolv::EngCreateBrush(s)) {}
  ~Brush() { kolv::EngDeleteBrush(bo); }
};
kolv::BrushSpec Solid(COLORREF c, ULONG format = BMF_24BPP) {
  kolv::BrushSpec s;
  s.color = c;
  s.targetFormat = format;
  return s;
}

// What the command generator got for a band.
struct BandSeen {
  RECTL band{}, dirty{};
  bool blackWhite = false;
  LONG stride = 0;
  SIZEL size{};
  std::vector<uint8_t> bits;
  bool Dirty() const { return dirty.left < dirty.right && dirty.top < dirty.bottom; }
};

BandSeen Seen(const reccmnd::Call& c) {
  BandSeen s;
  const auto info = reccmnd::Bytes(c["info"]);
  s.stride = I32(info.data(), 4);
  s.size = {I32(info.data(), 8), I32(info.data(), 12)};
  std::memcpy(&s.band, info.data() + 16, 16);
  std::memcpy(&s.dirty, info.data() + 32, 16);
  s.blackWhite = U32(info.data(), 48) & 1;
  s.bits = reccmnd::Bytes(c["bits"]);
  return s;
}

// Whether the pixel at band column x, row y is white, at any depth.
bool White(const uint8_t* row, int bpp, LONG x) {
  if (bpp == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  if (bpp == 8) return row[x] == 0xFF;
  return row[3 * x] == 0xFF && row[3 * x + 1] == 0xFF && row[3 * x + 2] == 0xFF;
}

// Non-white pixels of a band outside its dirty rectangle (sheet coordinates).
long OutsideDirty(const BandSeen& s, int bpp) {
  long n = 0;
  for (LONG y = 0; y < s.size.cy; ++y) {
    const uint8_t* row = s.bits.data() + static_cast<size_t>(y) * s.stride;
    for (LONG x = 0; x < s.size.cx; ++x) {
      if (White(row, bpp, x)) continue;
      const LONG sx = x + s.band.left, sy = y + s.band.top;
      if (sx < s.dirty.left || sx >= s.dirty.right || sy < s.dirty.top || sy >= s.dirty.bottom) ++n;
    }
  }
  return n;
}

class DrawingTest : public DriverHost {
 protected:
  void SetUp() override {
    DriverHost::SetUp();
    Load();
  }
  // A short receipt (30 mm), one band, at the given depth.
  static std::vector<BYTE> Short(int bpp) {
    std::vector<BYTE> dm = AppDevmode(bpp == 1 ? 258 : bpp == 8 ? 260 : 5, bpp);
    Dm(dm)->dmFields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    Dm(dm)->u.s.dmPaperSize = 256;
    Dm(dm)->u.s.dmPaperLength = 300;
    Dm(dm)->u.s.dmPaperWidth = 800;
    return dm;
  }
  Device OpenDoc(int bpp) {
    Device d = Open(Short(bpp));
    if (d.pso) {
      EXPECT_LT(d.pso->sizlBitmap.cy, 300);
    }
    EXPECT_TRUE(StartDoc(d));
    return d;
  }
  // One page with one drawing step in its band; what the generator got.
  BandSeen OnePage(Device& d, const std::function<void()>& draw) {
    EXPECT_EQ(Page(d, [&](POINTL) { draw(); }).size(), 1u);
    const auto log = Log();
    std::remove(log_.c_str());  // each page reads only its own band
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->name == "CmndSendBand") return Seen(*it);
    ADD_FAILURE() << "no band";
    return {};
  }
  PFN_DrvBitBlt BitBlt() const { return Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt); }
};

TEST_F(DrawingTest, ResultsAndErrorCodes) {
  Device d = OpenDoc(24);
  ASSERT_NE(d.pso, nullptr);
  std::vector<BYTE> junk(1 << 16, 0);  // no PDEV behind it
  SURFOBJ noPdev = *d.pso, device = *d.pso;
  noPdev.dhpdev = reinterpret_cast<DHPDEV>(junk.data());
  device.iType = STYPE_DEVICE;
  Bitmap src(8, 8, BMF_24BPP, 0);
  RECTL r = {0, 0, 8, 8};
  POINTL at = {0, 0};
  Path path({{1, 1}, {5, 5}});
  Brush black(Solid(0));
  LINEATTRS la{};
  la.elWidth.l = 1;
  auto* bad = reinterpret_cast<RECTL*>(intptr_t(-1));
  const auto stroke = Fn<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  const auto fill = Fn<PFN_DrvFillPath>(INDEX_DrvFillPath);
  const auto both = Fn<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath);
  const auto realize = Fn<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
  const auto query = Fn<PFN_DrvQueryDeviceSupport>(INDEX_DrvQueryDeviceSupport);
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    BOOL result;
    DWORD error;
  };
  const Case cases[] = {
      {"blit without target", [&] { return BitBlt()(nullptr, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0); }, FALSE, kUntouched},
      {"blit to rectangle -1", [&] { return BitBlt()(d.pso, nullptr, nullptr, nullptr, nullptr, bad, nullptr, nullptr, nullptr, nullptr, 0); }, FALSE, kUntouched},
      {"blit of an invalid PDEV", [&] { return BitBlt()(&noPdev, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0); }, FALSE, ERROR_INVALID_PARAMETER},
      {"blit from a device surface", [&] { return BitBlt()(d.pso, &device, nullptr, nullptr, nullptr, &r, &at, nullptr, nullptr, nullptr, 0xCCCC); }, FALSE, ERROR_INVALID_PARAMETER},
      {"blit to a device surface", [&] { return BitBlt()(&device, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0); }, FALSE, kUntouched},
      {"source copy without source point", [&] { return BitBlt()(d.pso, src.so, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0xCCCC); }, FALSE, kUntouched},
      {"masked copy without source point", [&] { return BitBlt()(d.pso, src.so, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0xCCAA); }, FALSE, kUntouched},
      {"plain blit", [&] { return BitBlt()(d.pso, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0); }, TRUE, kUntouched},
      {"copy without rectangle", [&] { return Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits)(d.pso, src.so, nullptr, nullptr, nullptr, &at); }, TRUE, kUntouched},
      {"stretch without rectangle", [&] { return Fn<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt)(d.pso, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r, nullptr, COLORONCOLOR); }, TRUE, kUntouched},
      {"alpha without rectangle", [&] { return Fn<PFN_DrvAlphaBlend>(INDEX_DrvAlphaBlend)(d.pso, src.so, nullptr, nullptr, nullptr, &r, nullptr); }, TRUE, kUntouched},
      {"stroke of an invalid PDEV", [&] { return stroke(&noPdev, path.po, nullptr, nullptr, black.bo, &at, &la, kCopy); }, FALSE, ERROR_INVALID_PARAMETER},
      {"fill of an invalid PDEV", [&] { return fill(&noPdev, path.po, nullptr, black.bo, &at, kCopy, FP_ALTERNATEMODE); }, FALSE, kUntouched},
      {"stroke and fill of an invalid PDEV", [&] { return both(&noPdev, path.po, nullptr, nullptr, black.bo, &la, black.bo, &at, kCopy, FP_ALTERNATEMODE); }, FALSE, kUntouched},
      {"fill without path", [&] { return fill(d.pso, nullptr, nullptr, black.bo, &at, kCopy, FP_ALTERNATEMODE); }, TRUE, kUntouched},
      {"stroke", [&] { return stroke(d.pso, path.po, nullptr, nullptr, black.bo, &at, &la, kCopy); }, TRUE, kUntouched},
      {"brush realized", [&] { return realize(black.bo, d.pso, src.so, nullptr, nullptr, 0); }, FALSE, kUntouched},
      {"brush of an invalid PDEV", [&] { return realize(black.bo, &noPdev, src.so, nullptr, nullptr, 0); }, FALSE, ERROR_INVALID_PARAMETER},
      {"JPEG query", [&] { return query(d.pso, nullptr, nullptr, QDS_CHECKJPEGFORMAT, 0, nullptr, 0, nullptr); }, FALSE, kUntouched},
      {"PNG query", [&] { return query(d.pso, nullptr, nullptr, QDS_CHECKPNGFORMAT, 0, nullptr, 0, nullptr); }, FALSE, kUntouched},
      {"other query", [&] { return query(d.pso, nullptr, nullptr, 2, 0, nullptr, 0, nullptr); }, FALSE, ERROR_NOT_SUPPORTED},
      {"query without surface", [&] { return query(nullptr, nullptr, nullptr, 2, 0, nullptr, 0, nullptr); }, FALSE, kUntouched},
  };
  OnePage(d, [&] {
    for (const Case& c : cases) {
      SetLastError(kUntouched);
      EXPECT_EQ(c.call(), c.result) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
  });
  EXPECT_TRUE(EndDoc(d));
  Close(&d);
}

// The black-and-white flag of a 24-bit band after one call.
TEST_F(DrawingTest, BlackAndWhiteFlagFollowsTheColours) {
  Device d = OpenDoc(24);
  ASSERT_NE(d.pso, nullptr);
  HPALETTE rgb = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  HPALETTE mono = [] {
    ULONG bw[2] = {0, 0xFFFFFF};
    return EngCreatePalette(PAL_INDEXED, 2, bw, 0, 0, 0);
  }();
  HPALETTE gray = GrayPalette(256);
  XLATEOBJ* fromMono = kolv::EngCreateXlate(mono, rgb);
  XLATEOBJ* fromGray = kolv::EngCreateXlate(gray, rgb);
  XLATEOBJ* fromRgb = kolv::EngCreateXlate(rgb, rgb);
  Bitmap m(16, 16, BMF_1BPP, 0x0F), g(16, 16, BMF_8BPP, 0x80), c(16, 16, BMF_24BPP, 0x80);
  kolv::BrushSpec hatch;
  hatch.kind = kolv::BrushKind::Hatch;
  hatch.hatch = HS_CROSS;
  Brush black(Solid(0)), white(Solid(0xFFFFFF)), red(Solid(0x0000FF)), green(Solid(0x00FF00)), hatched(hatch);
  Path box({{20, 20}, {60, 20}, {60, 40}, {20, 40}});
  RECTL r = {10, 10, 26, 26};
  POINTL at = {0, 0};
  const auto fill = [&](BRUSHOBJ* b) {
    return [&, b] { EXPECT_TRUE(Fn<PFN_DrvFillPath>(INDEX_DrvFillPath)(d.pso, box.po, nullptr, b, &at, kCopy, FP_ALTERNATEMODE)); };
  };
  const auto copy = [&](SURFOBJ* so, XLATEOBJ* xo) {
    return [&, so, xo] { EXPECT_TRUE(Fn<PFN_DrvCopyBits>(INDEX_DrvCopyBits)(d.pso, so, nullptr, xo, &r, &at)); };
  };
  const auto blt = [&](BRUSHOBJ* b, ROP4 rop) {
    return [&, b, rop] { EXPECT_TRUE(BitBlt()(d.pso, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, b, &at, rop)); };
  };
  struct Case {
    const char* what;
    std::function<void()> draw;
    bool blackWhite;
  };
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"black fill", fill(black.bo), true},
      {"white fill", fill(white.bo), true},
      {"red fill", fill(red.bo), false},
      {"hatched fill", fill(hatched.bo), false},
      {"1-bit copy translated to black and white", copy(m.so, fromMono), true},
      {"8-bit gray copy", copy(g.so, fromGray), false},
      {"24-bit copy", copy(c.so, fromRgb), false},
      {"green pattern copy", blt(green.bo, 0xF0F0), false},
      {"green brush, destination kept", blt(green.bo, 0xAAAA), true},
      {"blit outside the band", [&] {
         RECTL far = {0, 5000, 10, 5010};
         EXPECT_TRUE(BitBlt()(d.pso, nullptr, nullptr, nullptr, nullptr, &far, nullptr, nullptr, green.bo, &at, 0xF0F0));
       }, true},
  };
  for (const Case& k : cases) {
    const BandSeen s = OnePage(d, k.draw);
    EXPECT_EQ(s.blackWhite, k.blackWhite) << k.what;
    if (std::string(k.what) == "blit outside the band") {
      EXPECT_FALSE(s.Dirty());
    }
  }
  EXPECT_TRUE(EndDoc(d));
  kolv::EngDeleteXlate(fromMono);
  kolv::EngDeleteXlate(fromGray);
  kolv::EngDeleteXlate(fromRgb);
  EngDeletePalette(rgb);
  EngDeletePalette(mono);
  EngDeletePalette(gray);
  Close(&d);
}

// A complex clip grows the dirty rectangle by the clip's union only.
TEST_F(DrawingTest, ComplexClipBoundsTheDirtyRectangle) {
  Device d = OpenDoc(1);
  ASSERT_NE(d.pso, nullptr);
  const RECTL parts[] = {{30, 10, 40, 20}, {60, 50, 70, 55}};
  CLIPOBJ* clip = kolv::EngCreateClipRects(parts, 2);
  ASSERT_EQ(clip->iDComplexity, DC_COMPLEX);
  RECTL r = {0, 0, 200, 100};
  const BandSeen s = OnePage(d, [&] {
    EXPECT_TRUE(BitBlt()(d.pso, nullptr, nullptr, clip, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0));
  });
  EngDeleteClip(clip);
  EXPECT_TRUE(EndDoc(d));
  Close(&d);
  const LONG left = s.band.left, top = s.band.top;  // the band is placed on the sheet
  EXPECT_EQ(s.dirty.left - left, 30);
  EXPECT_EQ(s.dirty.top - top, 10);
  EXPECT_EQ(s.dirty.right - left, 70);
  EXPECT_EQ(s.dirty.bottom - top, 55);
  EXPECT_EQ(OutsideDirty(s, 1), 0);
}

// After a failed command-generator call every drawing call succeeds and
// draws nothing.
TEST_F(DrawingTest, StickyFailureDrawsNothing) {
  setenv("KOLV_RECCMND_FAIL", "CmndStartDoc:1", 1);
  Device d = Open(Short(24));
  ASSERT_NE(d.pso, nullptr);
  ASSERT_TRUE(StartDoc(d));
  ASSERT_TRUE(StartPage(d));
  POINTL org;
  EXPECT_FALSE(StartBanding(d, &org));
  RECTL r = {0, 0, 100, 100};
  POINTL at = {0, 0};
  Path box({{1, 1}, {90, 1}, {90, 90}});
  Brush black(Solid(0));
  LINEATTRS la{};
  la.elWidth.l = 1;
  EXPECT_TRUE(BitBlt()(d.pso, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(Fn<PFN_DrvFillPath>(INDEX_DrvFillPath)(d.pso, box.po, nullptr, black.bo, &at, kCopy, FP_ALTERNATEMODE));
  EXPECT_TRUE(Fn<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(d.pso, box.po, nullptr, nullptr, black.bo, &at, &la, kCopy));
  const auto* bits = static_cast<const uint8_t*>(d.pso->pvBits);
  EXPECT_EQ(std::count(bits, bits + d.pso->cjBits, 0xFF), static_cast<long>(d.pso->cjBits));
  EndDoc(d);
  Close(&d);
}

// A gray picture is halftoned on a 1-bit band whatever GDI asked, and kept
// exact on a 24-bit band, whether stretched or copied.
TEST_F(DrawingTest, PicturesAreHalftonedOnlyOnOneBitBands) {
  for (int bpp : {1, 24}) {
    SCOPED_TRACE(bpp);
    Device d = OpenDoc(bpp);
    ASSERT_NE(d.pso, nullptr);
    HPALETTE gray = GrayPalette(256), dst = [&] {
      ULONG bw[2] = {0, 0xFFFFFF};
      return bpp == 1 ? EngCreatePalette(PAL_INDEXED, 2, bw, 0, 0, 0) : EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    }();
    XLATEOBJ* xo = kolv::EngCreateXlate(gray, dst);
    Bitmap g(32, 32, BMF_8BPP, 0x80);
    RECTL stretched = {0, 0, 64, 64}, copied = {100, 0, 132, 32}, whole = {0, 0, 32, 32};
    POINTL at = {0, 0};
    const BandSeen s = OnePage(d, [&] {
      EXPECT_TRUE(Fn<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt)(d.pso, g.so, nullptr, nullptr, xo, nullptr, &at,
                                                             &stretched, &whole, nullptr, bpp == 1 ? COLORONCOLOR : HALFTONE));
      EXPECT_TRUE(BitBlt()(d.pso, g.so, nullptr, nullptr, xo, &copied, &at, nullptr, nullptr, nullptr, 0xCCCC));
    });
    EXPECT_TRUE(EndDoc(d));
    kolv::EngDeleteXlate(xo);
    EngDeletePalette(gray);
    EngDeletePalette(dst);
    Close(&d);
    for (const RECTL& area : {stretched, copied}) {
      long white = 0, black = 0, exact = 0;
      for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x) {
          const uint8_t* row = s.bits.data() + static_cast<size_t>(y) * s.stride;
          if (bpp == 1) (White(row, 1, x) ? white : black)++;
          else exact += row[3 * x] == 0x80 && row[3 * x + 1] == 0x80 && row[3 * x + 2] == 0x80;
        }
      const long n = (area.right - area.left) * (area.bottom - area.top);
      if (bpp == 1) {
        EXPECT_GT(white, n / 4);
        EXPECT_GT(black, n / 4);
      } else {
        EXPECT_EQ(exact, n);
      }
    }
  }
}

// Wide strokes with every join and end cap paint nothing outside the dirty
// rectangle: a mitre reaches far beyond the points, a square cap by the
// half-diagonal of its pen.
TEST_F(DrawingTest, StrokesStayInsideTheDirtyRectangle) {
  Device d = OpenDoc(1);
  ASSERT_NE(d.pso, nullptr);
  Brush black(Solid(0, BMF_1BPP));
  POINTL at = {0, 0};
  XFORMOBJ* xo = kolv::EngCreateXform(XFORML{1, 0, 0, 1, 0, 0});
  for (ULONG join : {JOIN_ROUND, JOIN_BEVEL, JOIN_MITER})
    for (ULONG cap : {ENDCAP_ROUND, ENDCAP_SQUARE, ENDCAP_BUTT})
      for (int width : {1, 4, 25}) {
        SCOPED_TRACE(testing::Message() << "join " << join << " cap " << cap << " width " << width);
        LINEATTRS la{};
        la.fl = width > 1 ? LA_GEOMETRIC : 0;
        if (width > 1) la.elWidth.e = FLOATL(width);
        else la.elWidth.l = 1;
        la.iJoin = join;
        la.iEndCap = cap;
        la.eMiterLimit = 10;
        // A sharp zigzag and a diagonal Bezier, each its own page.
        Path zigzag({{150, 60}, {200, 75}, {150, 90}, {230, 100}});
        Path curve({{100, 100}, {140, 40}, {180, 160}, {240, 110}}, true);
        for (PATHOBJ* po : {zigzag.po, curve.po}) {
          const BandSeen s = OnePage(d, [&] {
            EXPECT_TRUE(Fn<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(d.pso, po, nullptr, xo, black.bo, &at, &la, kCopy));
          });
          EXPECT_TRUE(s.Dirty());
          EXPECT_EQ(OutsideDirty(s, 1), 0);
        }
      }
  kolv::EngDeleteXform(xo);
  EXPECT_TRUE(EndDoc(d));
  Close(&d);
}

// Random pages drawn by an application through GDI, at every band depth:
// nothing shows outside the dirty rectangle the generator is told.
TEST_F(DrawingTest, RandomGdiPagesStayInsideTheDirtyRectangle) {
  for (int bpp : {1, 8, 24}) {
    SCOPED_TRACE(bpp);
    std::vector<BYTE> dm = Short(bpp);
    HDC dc = CreateDCW(nullptr, name_.c_str(), nullptr, Dm(dm));
    ASSERT_NE(dc, nullptr) << GetLastError();
    std::mt19937 rng(17 + bpp);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // An 8 x 8 pattern and a gray ramp picture, both 8-bit DIBs.
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD pal[256];
      BYTE bits[32 * 32];
    } dib{};
    dib.h = {sizeof(BITMAPINFOHEADER), 32, 32, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i) dib.pal[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    for (int i = 0; i < 32 * 32; ++i) dib.bits[i] = BYTE((i % 32) * 8);
    dib.h.biWidth = 32;
    const auto* info = reinterpret_cast<const BITMAPINFO*>(&dib);
    DOCINFOW di{sizeof di, u"Random", nullptr, nullptr, 0};
    ASSERT_GT(::StartDocW(dc, &di), 0);
    for (int page = 0; page < 3; ++page) {
      ASSERT_GT(::StartPage(dc), 0);
      for (int op = 0; op < 12; ++op) {
        HPEN pen = CreatePen(PS_SOLID, pick(1, 25), RGB(pick(0, 255), 0, pick(0, 255)));
        HBRUSH brush = pick(0, 1) ? CreateHatchBrush(pick(0, 5), RGB(0, pick(0, 255), 0))
                                  : CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
        HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
        const int x = pick(-20, 480), y = pick(-20, 200);
        POINT pts[4] = {{x, y}, {x + pick(-60, 60), y + pick(-60, 60)}, {x + pick(-60, 60), y + pick(-60, 60)},
                        {x + pick(-60, 60), y + pick(-60, 60)}};
        switch (pick(0, 4)) {
          case 0: Rectangle(dc, x, y, x + pick(1, 80), y + pick(1, 80)); break;
          case 1: Polyline(dc, pts, 4); break;
          case 2: PolyBezier(dc, pts, 4); break;
          case 3: StretchDIBits(dc, x, y, pick(8, 90), pick(8, 90), 0, 0, 32, 32, dib.bits, info, DIB_RGB_COLORS, SRCCOPY); break;
          default: SetDIBitsToDevice(dc, x, y, 32, 32, 0, 0, 0, 32, dib.bits, info, DIB_RGB_COLORS); break;
        }
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(pen);
        DeleteObject(brush);
      }
      ASSERT_GT(::EndPage(dc), 0);
    }
    ASSERT_GT(::EndDoc(dc), 0);
    DeleteDC(dc);
    int bands = 0;
    for (const auto& c : Log()) {
      if (c.name != "CmndSendBand") continue;
      const BandSeen s = Seen(c);
      EXPECT_EQ(OutsideDirty(s, bpp), 0) << "band " << bands;
      ++bands;
    }
    EXPECT_GE(bands, 3);
    std::remove(log_.c_str());
  }
}

// A page banded under a memory cap shows the same stamp as the page drawn
// in one band.
TEST_F(DrawingTest, BandedPageGetsTheOneBandStamp) {
  std::mt19937 rng(3110);
  const gfxtest::BmpImage img = gfxtest::RandomImage(rng, 200, 50, 24, 0, false);
  const std::vector<uint8_t> file = gfxtest::EncodeBmp(img, rng, false);
  {
    std::ofstream out(root_ + "/C/stamp.bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::vector<BYTE> dm(2828);
  {
    Device probe = Open(Short(24));
    ASSERT_EQ(Escape(probe, 15007, 0, nullptr, 2828, dm.data()), 1u);
    Close(&probe);
  }
  const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(dm.data() + at, &v, 2); };
  const uint32_t flagsB = U32(dm.data(), 232) | 0x800;
  std::memcpy(dm.data() + 232, &flagsB, 4);
  put16(250, 5);    // centred
  put16(252, 50);   // half the page width
  put16(256, 100);  // as stored
  const std::u16string path = u"C:\\stamp.bmp";
  std::memcpy(dm.data() + 258, path.c_str(), (path.size() + 1) * 2);

  std::vector<std::vector<uint8_t>> pages;
  for (size_t cap : {size_t{0}, size_t{100000}}) {
    kolv::EngSetBitmapLimit(cap);
    Device d = Open(dm);
    ASSERT_NE(d.pso, nullptr);
    ASSERT_TRUE(StartDoc(d));
    const size_t bands = Page(d).size();
    EXPECT_TRUE(cap ? bands > 2 : bands == 1) << bands;
    EXPECT_TRUE(EndDoc(d));
    Close(&d);
    std::vector<uint8_t> bits;
    for (const auto& c : Log()) {
      if (c.name != "CmndSendBand") continue;
      const BandSeen s = Seen(c);
      const size_t rows = static_cast<size_t>(s.band.bottom - s.band.top);
      bits.insert(bits.end(), s.bits.begin(), s.bits.begin() + static_cast<std::ptrdiff_t>(rows * s.stride));
    }
    std::remove(log_.c_str());
    pages.push_back(bits);
  }
  ASSERT_EQ(pages[0].size(), pages[1].size());
  EXPECT_TRUE(pages[0] == pages[1]);
  EXPECT_GT(std::count_if(pages[0].begin(), pages[0].end(), [](uint8_t b) { return b != 0xFF; }), 252 * 60 * 2);
}

}  // namespace
