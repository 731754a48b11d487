// Device-independent bitmaps: 1 to 32 bits per pixel (BI_RGB, BI_BITFIELDS,
// BI_RLE4/8) copied into engine bitmaps with their colours, DIB sections,
// StretchDIBits and SetDIBitsToDevice.
#include <cstdlib>
#include <cstring>

#include "gdi.h"

namespace kolv::gdi {

Image::~Image() {
  if (so) EngUnlockSurface(so);
  if (surf) EngDeleteSurface(surf);
  if (pal) EngDeletePalette(pal);
}

namespace {
constexpr LONG kMaxDibSide = 0x8000;

ULONG FormatOf(WORD bpp, DWORD compression) {
  switch (bpp) {
    case 1: return compression == BI_RGB ? BMF_1BPP : 0;
    case 4: return compression == BI_RGB ? BMF_4BPP : compression == BI_RLE4 ? BMF_4RLE : 0;
    case 8: return compression == BI_RGB ? BMF_8BPP : compression == BI_RLE8 ? BMF_8RLE : 0;
    case 16: return compression == BI_RGB || compression == BI_BITFIELDS ? BMF_16BPP : 0;
    case 24: return compression == BI_RGB ? BMF_24BPP : 0;
    case 32: return compression == BI_RGB || compression == BI_BITFIELDS ? BMF_32BPP : 0;
  }
  return 0;
}

bool Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// The colours of a DIB as an engine palette.
bool MakeDibPalette(const BITMAPINFO* bmi, UINT usage, Image* img) {
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  const BYTE* after = reinterpret_cast<const BYTE*>(bmi) + h.biSize;
  if (h.biBitCount <= 8) {
    if (usage != DIB_RGB_COLORS) return Fail();  // no logical palettes here
    const ULONG max = 1u << h.biBitCount;
    const ULONG n = h.biClrUsed ? std::min<ULONG>(h.biClrUsed, max) : max;
    std::vector<ULONG> colors(n);
    auto* q = reinterpret_cast<const RGBQUAD*>(after);
    for (ULONG i = 0; i < n; ++i) colors[i] = RGB(q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue);
    img->pal = EngCreatePalette(PAL_INDEXED, n, colors.data(), 0, 0, 0);
    img->palMode = PAL_INDEXED;
    img->palColors = std::move(colors);
  } else {
    ULONG r = 0xFF0000, g = 0xFF00, b = 0xFF;
    if (h.biBitCount == 16) r = 0x7C00, g = 0x03E0, b = 0x001F;
    if (h.biCompression == BI_BITFIELDS) {
      // Masks follow a 40-byte header; larger headers carry them inside.
      const BYTE* m = h.biSize >= 52 ? reinterpret_cast<const BYTE*>(bmi) + 40 : after;
      std::memcpy(&r, m, 4);
      std::memcpy(&g, m + 4, 4);
      std::memcpy(&b, m + 8, 4);
      if (!r || !g || !b) return Fail();
    }
    img->pal = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, r, g, b);
    img->palMode = PAL_BITFIELDS;
    img->masks[0] = r, img->masks[1] = g, img->masks[2] = b;
  }
  return img->pal != nullptr;
}
}  // namespace

ImagePtr ImageFromDib(const BITMAPINFO* bmi, const void* bits, UINT usage, UINT firstScan, UINT scans) {
  if (!bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return Fail(), nullptr;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  const ULONG fmt = FormatOf(h.biBitCount, h.biCompression);
  const LONG w = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool topdown = h.biHeight < 0, rle = fmt == BMF_4RLE || fmt == BMF_8RLE;
  if (!fmt || h.biPlanes != 1 || w <= 0 || w > kMaxDibSide || height <= 0 || height > kMaxDibSide ||
      (rle && (topdown || !h.biSizeImage || !bits)))
    return Fail(), nullptr;
  auto img = std::make_shared<Image>();
  if (!MakeDibPalette(bmi, usage, img.get())) return nullptr;
  const FLONG fl = topdown ? BMF_TOPDOWN : 0;
  const SIZEL size{w, height};
  if (rle) {
    img->rle.assign(static_cast<const BYTE*>(bits), static_cast<const BYTE*>(bits) + h.biSizeImage);
    img->surf = reinterpret_cast<HSURF>(
        EngCreateBitmap(size, LONG(h.biSizeImage), fmt, fl, img->rle.data()));
  } else {
    img->surf = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, fmt, fl, nullptr));
  }
  if (!img->surf || !(img->so = EngLockSurface(img->surf))) return nullptr;
  if (!rle && bits) {
    // Scan lines in storage order; firstScan counts in that order as well.
    const size_t stride = size_t(std::abs(img->so->lDelta));
    const UINT first = std::min<UINT>(firstScan, UINT(height));
    const UINT n = std::min<UINT>(scans, UINT(height) - first);
    if (h.biSizeImage && h.biCompression == BI_RGB && h.biSizeImage < n * stride && scans == 0xFFFFFFFFu)
      return Fail(), nullptr;
    if (first || n < UINT(height)) std::memset(img->so->pvBits, 0xFF, img->so->cjBits);
    std::memcpy(static_cast<BYTE*>(img->so->pvBits) + first * stride, bits, n * stride);
  }
  return img;
}

ImagePtr CopyImage(const Image& src, const RECTL& r) {
  // A copy of the whole bitmap keeps source coordinates as they are; r only
  // says which part is needed and must lie inside it.
  const SURFOBJ* so = src.so;
  if (!so || r.left < 0 || r.top < 0 || r.right > so->sizlBitmap.cx || r.bottom > so->sizlBitmap.cy)
    return Fail(), nullptr;
  auto img = std::make_shared<Image>();
  img->palColors = src.palColors;
  img->palMode = src.palMode;
  std::memcpy(img->masks, src.masks, sizeof(img->masks));
  img->pal = src.palMode == PAL_INDEXED
                 ? EngCreatePalette(PAL_INDEXED, ULONG(img->palColors.size()), img->palColors.data(), 0, 0, 0)
                 : EngCreatePalette(src.palMode, 0, nullptr, img->masks[0], img->masks[1], img->masks[2]);
  img->surf = reinterpret_cast<HSURF>(EngCreateBitmap(so->sizlBitmap, std::abs(so->lDelta), so->iBitmapFormat,
                                                       (so->fjBitmap & BMF_TOPDOWN), nullptr));
  if (!img->pal || !img->surf || !(img->so = EngLockSurface(img->surf))) return nullptr;
  std::memcpy(img->so->pvBits, so->pvBits, std::min(img->so->cjBits, so->cjBits));
  return img;
}

}  // namespace kolv::gdi

using namespace kolv::gdi;

WINGDIAPI HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits, HANDLE hSection,
                                          DWORD) {
  if (ppvBits) *ppvBits = nullptr;
  if (hSection || !pbmi || (pbmi->bmiHeader.biCompression != BI_RGB && pbmi->bmiHeader.biCompression != BI_BITFIELDS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ImagePtr img = ImageFromDib(pbmi, nullptr, usage);
  if (!img) return nullptr;
  Object* o = NewObject(ObjKind::Bitmap);
  o->bits = img->so->pvBits;
  o->bitmap = std::move(img);
  if (ppvBits) *ppvBits = o->bits;
  return reinterpret_cast<HBITMAP>(o);
}
