// The band palette and the banding surface, whose size is bounded by a
// memory budget that is halved until a bitmap can be had.
#include <algorithm>

#include "pdev.h"

namespace {

constexpr DWORD kFlagsABgr = 0x20;                // 24-bit bands in blue, green, red order
constexpr ULONG kBandBudget = 0x4000000;          // 64 MB
constexpr FLONG kBandHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                             HOOK_STROKEANDFILLPATH | HOOK_COPYBITS | HOOK_ALPHABLEND;
static_assert(kBandHooks == 0x104EB);

ULONG FormatOf(ULONG depth) { return depth == 1 ? BMF_1BPP : depth == 8 ? BMF_8BPP : BMF_24BPP; }

LONG StrideOf(ULONG depth, LONG width) { return static_cast<LONG>((depth * static_cast<ULONG>(width) + 31) / 32 * 4); }

HSURF NewBitmap(SIZEL size, ULONG depth, FLONG fl) {
  return reinterpret_cast<HSURF>(EngCreateBitmap(size, StrideOf(depth, size.cx), FormatOf(depth), fl, nullptr));
}

}  // namespace

BOOL CreateBandPalette(GraphicsPdev* pdev, BandPalette* palette, BOOL color, HANDLE heap) {
  const ULONG depth = pdev->bandDepth;
  *palette = {};
  palette->colorCount = depth < 32 ? 1u << depth : 0;
  if (depth == 1 || depth == 8) {
    // 8-bit band pixels are gray values, so their palette is the gray ramp.
    const ULONG count = depth == 1 ? 2 : 256;
    auto* entries = static_cast<ULONG*>(HeapAlloc(heap, 0, count * sizeof(ULONG)));
    if (!entries) return FALSE;
    for (ULONG i = 0; i < count; ++i) entries[i] = depth == 1 ? (i ? 0xFFFFFFu : 0u) : i * 0x010101u;
    palette->palette = EngCreatePalette(PAL_INDEXED, count, entries, 0, 0, 0);
    if (!palette->palette) {
      HeapFree(heap, 0, entries);
      return FALSE;
    }
    palette->entries = entries;
    palette->entryCount = static_cast<USHORT>(count);
    palette->whiteValue = count - 1;
    palette->grayFlag = depth == 8;
    return TRUE;
  }
  const ULONG mode = (pdev->devmodePtr->flagsA & kFlagsABgr) ? PAL_BGR : PAL_RGB;
  palette->palette = EngCreatePalette(mode, 0, nullptr, 0, 0, 0);
  palette->whiteValue = 0xFFFFFF;
  return palette->palette != nullptr;
}

void DeleteBandPalette(GraphicsPdev* pdev) {
  BandPalette& p = pdev->palette;
  if (p.palette) EngDeletePalette(p.palette);
  if (p.entries) HeapFree(pdev->heap, 0, p.entries);
  p = {};
}

void EraseBand(GraphicsPdev* pdev, SURFOBJ* pso) { EngEraseSurface(pso, nullptr, pdev->palette.whiteValue); }

HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev) {
  GraphicsPdev* pdev = PdevOf(dhpdev);
  if (!pdev) return nullptr;
  const ULONG depth = pdev->bandDepth;
  if (depth != 1 && depth != 8 && depth != 24) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(pdev->pageInfo.flags & PAGE_INFO_COMPUTED)) RecomputePageInfo(pdev, FALSE);
  const SIZEL page = PageAreaSize(&pdev->pageInfo);
  const LONG w = page.cx, h = page.cy;
  if (w <= 0 || h <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FLONG fl = BMF_TOPDOWN | BMF_NOZEROINIT;
  if (pdev->settings.flags & SETTINGS_USER_MEMORY_BANDS) fl |= BMF_USERMEM;

  HSURF surface = nullptr;
  if (pdev->settings.flags & SETTINGS_FULL_PAGE_BAND) surface = NewBitmap({w, h}, depth, fl);
  if (!surface) {
    if (!FindSection(pdev->modelDesc, SECTION_DEVICE)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Bands are multiples of 8 pixels: the barcode rotation works in 8 x 8 blocks.
    const bool vertical = pdev->pageInfo.rotationCode == PAGE_ROTATE_90 || pdev->pageInfo.rotationCode == PAGE_ROTATE_270;
    const LONG stride = StrideOf(depth, w);
    for (ULONG budget = kBandBudget; budget != 0 && !surface; budget /= 2) {
      SIZEL band;
      if (vertical) {
        const ULONG cols = (budget / static_cast<ULONG>(h) / 4 * 32 / depth) & ~7u;
        band = {std::min<LONG>(w, static_cast<LONG>(cols)), h};
      } else {
        const ULONG rows = (budget / static_cast<ULONG>(stride)) & ~7u;
        band = {w, std::min<LONG>(h, static_cast<LONG>(rows))};
      }
      if (band.cx > 0 && band.cy > 0) surface = NewBitmap(band, depth, fl);
    }
    if (!surface) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (!EngAssociateSurface(surface, pdev->hdev, kBandHooks) || !EngMarkBandingSurface(surface)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  pdev->surface = surface;
  pdev->surfaceDepth = static_cast<USHORT>(depth);
  pdev->pageInfo.bitsPerPixel = static_cast<USHORT>(depth);
  return surface;
}

VOID APIENTRY DrvDisableSurface(DHPDEV dhpdev) {
  GraphicsPdev* pdev = PdevOf(dhpdev);
  if (!pdev || !pdev->surface) return;
  EngDeleteSurface(pdev->surface);
  pdev->surface = nullptr;
  pdev->surfaceDepth = 0;
}
