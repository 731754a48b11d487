// What GDI is told about the device: the GDI information and the device
// information, both from the page layout and the band depth.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "pdev.h"

namespace {

constexpr DWORD kDitherFine = 258;
constexpr WORD kPrinterTypeSmallFont = 5;  // its default font is measured per 64ths
constexpr DWORD kFlagsAJournal = 0x10;

// 1 bpp: halftone, colour and mono dither, pattern brushes, forced dither;
// colour: alternate and winding fills, halftone.
constexpr FLONG kCapsMono = 0x10808430;
constexpr FLONG kCapsColor = 0x1C;

// The colour description of a black-and-white device.
constexpr COLORINFO kMonoColorInfo = {
    {6400, 3300, 0}, {3000, 6000, 0}, {1500, 600, 0}, {0, 0, 65534}, {0, 0, 0}, {0, 0, 0}, {3457, 3585, 10000},
    9000, 9000, 9000, 1275, 185, 216, 105, 38, 121,
};

LOGFONTW Font(LONG height, BYTE charset, BYTE pitchAndFamily, const char16_t* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = 400;
  lf.lfCharSet = charset;
  lf.lfPitchAndFamily = pitchAndFamily;
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

}  // namespace

ULONG HypotCeil(ULONG a, ULONG b) {
  const unsigned long long target = 1ull * a * a + 1ull * b * b;
  unsigned long long r = std::max(a, b);
  while (r * r < target) ++r;
  return static_cast<ULONG>(r);
}

BOOL FillGdiInfo(GraphicsPdev* pdev, ULONG size, GDIINFO* out) {
  if (!pdev || !out) return FALSE;
  const PageInfoBlock& b = pdev->pageInfo;
  const ULONG depth = pdev->bandDepth;
  const ULONG x = static_cast<ULONG>(b.dpiX), y = static_cast<ULONG>(b.dpiY);
  GDIINFO g{};
  g.ulVersion = 0x400;
  g.ulTechnology = DT_RASPRINTER;
  g.ulHorzSize = static_cast<ULONG>(b.horzSize / 10);
  g.ulVertSize = static_cast<ULONG>(b.vertSize / 10);
  g.ulHorzRes = static_cast<ULONG>(b.horzRes);
  g.ulVertRes = static_cast<ULONG>(b.vertRes);
  g.cBitsPixel = depth;
  g.cPlanes = 1;
  g.ulNumColors = depth == 1 ? 2 : 256;
  g.ulLogPixelsX = x;
  g.ulLogPixelsY = y;
  g.flTextCaps = 0x2000;
  g.ulAspectX = y;
  g.ulAspectY = x;
  g.ulAspectXY = HypotCeil(x, y);
  if (x == y) {
    g.xStyleStep = 1;
    g.yStyleStep = 1;
    g.denStyleStep = std::max<LONG>(static_cast<LONG>(x / 50), 1);
  } else {
    const ULONG d = std::gcd(x, y);
    g.xStyleStep = static_cast<LONG>(d ? y / d : 0);
    g.yStyleStep = static_cast<LONG>(d ? x / d : 0);
    g.denStyleStep = g.xStyleStep * g.yStyleStep / 2;
  }
  g.ptlPhysOffset = {b.physOffsetX, b.physOffsetY};
  g.szlPhysSize = {b.physWidth, b.physHeight};
  g.ulNumPalReg = depth == 1 ? 2 : depth == 8 ? 256 : 0;
  if (depth == 1) {
    g.ciDevice = kMonoColorInfo;
  } else {
    static_assert(sizeof(COLORINFO) == sizeof(pdev->settings.colorInfo));
    std::memcpy(&g.ciDevice, pdev->settings.colorInfo, sizeof(COLORINFO));
  }
  g.ulDevicePelsDPI = static_cast<ULONG>(pdev->devmodePtr->dm.u.s.dmPrintQuality);
  g.ulPrimaryOrder = 4;
  g.ulHTPatternSize = depth == 1 && pdev->devmodePtr->dm.dmDitherType != kDitherFine ? 2 : 6;
  g.ulHTOutputFormat = depth == 1 ? 0 : depth == 8 ? 4 : 6;
  g.flHTFlags = 2;
  g.ulPanningHorzRes = x;
  g.ulPanningVertRes = y;
  std::memcpy(out, &g, std::min<size_t>(size, sizeof g));
  return TRUE;
}

BOOL FillDevInfo(GraphicsPdev* pdev, ULONG size, DEVINFO* out) {
  if (!pdev || !out) return FALSE;
  const ULONG depth = pdev->bandDepth;
  const PrivateDevmode& pd = *pdev->devmodePtr;
  DEVINFO d{};
  d.flGraphicsCaps = depth == 1 ? kCapsMono : kCapsColor;
  if (!(pd.flagsA & kFlagsAJournal) || (pdev->settings.flags & SETTINGS_NO_JOURNAL)) {
    d.flGraphicsCaps |= GCAPS_DONTJOURNAL;
  }
  const LONG quality = pd.dm.u.s.dmPrintQuality;
  const LONG per = pdev->settings.printerType == kPrinterTypeSmallFont ? 64 : 72;
  const LONG height = -((11 * quality + 36) / per);
  d.lfDefaultFont = Font(height, 128, 0x31, u"System");
  d.lfAnsiVarFont = Font(height, 0, 0x12, u"");
  d.lfAnsiFixFont = Font(height, 0, 0x31, u"");
  d.cFonts = pdev->deviceFontCount;
  d.iDitherFormat = depth == 1 ? BMF_1BPP : depth == 8 ? BMF_8BPP : BMF_24BPP;
  const USHORT dither = depth != 1 ? 0 : pd.dm.dmDitherType == kDitherFine ? 4 : 8;
  d.cxDither = d.cyDither = dither;
  d.hpalDefault = pdev->palette.palette;
  d.flGraphicsCaps2 = 0;
  std::memcpy(out, &d, std::min<size_t>(size, sizeof d));
  return TRUE;
}

ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG mode, ULONG rgb, ULONG* dither) {
  GraphicsPdev* pdev = PdevOf(dhpdev);
  return !pdev || pdev->bandDepth == 1 ? DCR_HALFTONE : DCR_SOLID;
}
