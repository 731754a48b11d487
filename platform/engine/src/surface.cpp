// Surfaces: engine bitmaps, their association with a device, locking,
// erasing, and the decoding of run-length sources.
#include <kengine.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine.h"

namespace kolv {
namespace {
std::atomic<size_t> g_bitmapLimit{0};
std::atomic<ULONG> g_uniq{1};
eng::Registry& Surfaces() {
  static eng::Registry r;
  return r;
}
}  // namespace

void EngSetBitmapLimit(size_t bytes) { g_bitmapLimit = bytes; }

namespace eng {

AlignedBits AllocBits(size_t n, bool zero) {
  // Rounded up to whole lines so a kernel may read a line's tail safely.
  const size_t size = (std::max<size_t>(n, 1) + kBitsAlign - 1) / kBitsAlign * kBitsAlign;
  auto* p = static_cast<BYTE*>(::operator new[](size, std::align_val_t{kBitsAlign}, std::nothrow));
  if (p && zero) std::memset(p, 0, size);
  return AlignedBits(p);
}

int Bpp(ULONG fmt) {
  switch (fmt) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: case BMF_4RLE: return 4;
    case BMF_8BPP: case BMF_8RLE: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
  }
  return 0;
}

Surface* SurfaceFromHandle(HSURF h) {
  return Surfaces().Has(h) ? reinterpret_cast<Surface*>(h) : nullptr;
}

Surface* SurfaceFromObj(SURFOBJ* pso) {
  // SURFOBJ is the first member, so the record's address is the surface's.
  return Surfaces().Has(pso) ? reinterpret_cast<Surface*>(pso) : nullptr;
}

bool Drawable(const SURFOBJ* so) {
  return so && so->pvScan0 && so->sizlBitmap.cx > 0 && so->sizlBitmap.cy > 0 && so->iBitmapFormat >= BMF_1BPP &&
         so->iBitmapFormat <= BMF_32BPP &&
         std::abs(so->lDelta) >= (Bpp(so->iBitmapFormat) * so->sizlBitmap.cx + 7) / 8;
}

RECTL SurfaceRect(const SURFOBJ* so) { return RECTL{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy}; }

namespace {
// Decodes BI_RLE8 / BI_RLE4 data into rows of plain indexed pixels. Runs
// that would leave the bitmap are cut off; pixels never written stay 0.
void DecodeRle(const SURFOBJ* rle, Decoded& out) {
  const bool four = rle->iBitmapFormat == BMF_4RLE;
  const LONG w = rle->sizlBitmap.cx, h = rle->sizlBitmap.cy;
  const LONG stride = ((four ? 4 : 8) * w + 31) / 32 * 4;
  const size_t n = static_cast<size_t>(stride) * h;
  out.bits = AllocBits(n, true);
  if (!out.bits) throw std::bad_alloc();
  out.so = SURFOBJ{};
  out.so.sizlBitmap = rle->sizlBitmap;
  out.so.iBitmapFormat = four ? BMF_4BPP : BMF_8BPP;
  out.so.pvBits = out.bits.get();
  out.so.pvScan0 = out.bits.get();
  out.so.lDelta = stride;
  out.so.cjBits = static_cast<ULONG>(n);
  out.so.fjBitmap = BMF_TOPDOWN;
  const BYTE* p = static_cast<const BYTE*>(rle->pvBits);
  const BYTE* end = p + rle->cjBits;
  const bool topdown = rle->fjBitmap & BMF_TOPDOWN;
  LONG x = 0, row = 0;  // row counts in storage order
  auto put = [&](ULONG v) {
    if (x < w && row < h) SetPixel(&out.so, x, topdown ? row : h - 1 - row, v);
    ++x;
  };
  while (p + 1 < end && row < h) {
    BYTE n = p[0], v = p[1];
    p += 2;
    if (n > 0) {
      for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? (v & 0xF) : (v >> 4)) : v);
    } else if (v == 0) {
      x = 0;
      ++row;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (p + 1 >= end) break;
      x += p[0];
      row += p[1];
      p += 2;
    } else {
      LONG bytes = four ? (v + 1) / 2 : v;
      if (p + bytes > end) break;
      for (int i = 0; i < v; ++i) put(four ? ((i & 1) ? (p[i / 2] & 0xF) : (p[i / 2] >> 4)) : p[i]);
      p += (bytes + 1) & ~1;  // absolute runs are word-aligned
    }
  }
}
}  // namespace

bool PlainSource(SURFOBJ* pso, Decoded& tmp, SURFOBJ** src) {
  if (pso && (pso->iBitmapFormat == BMF_4RLE || pso->iBitmapFormat == BMF_8RLE)) {
    if (!pso->pvBits || pso->sizlBitmap.cx <= 0 || pso->sizlBitmap.cy <= 0) return false;
    DecodeRle(pso, tmp);
    *src = &tmp.so;
    return true;
  }
  *src = pso;
  return Drawable(pso);
}

}  // namespace eng
}  // namespace kolv

using namespace kolv::eng;

ENGAPI HBITMAP APIENTRY EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  const int bpp = Bpp(iFormat);
  const bool rle = iFormat == BMF_4RLE || iFormat == BMF_8RLE;
  if (bpp == 0 || sizl.cx <= 0 || sizl.cy <= 0 || (rle && (!pvBits || lWidth <= 0))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t minStride = (static_cast<uint64_t>(bpp) * sizl.cx + 7) / 8;
  uint64_t stride = lWidth > 0 ? static_cast<uint64_t>(lWidth) : 0;
  if (!rle && stride < minStride) {
    if (pvBits) {  // caller's memory must hold the rows it claims
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    stride = (static_cast<uint64_t>(bpp) * sizl.cx + 31) / 32 * 4;
  }
  const uint64_t cj = rle ? stride : stride * static_cast<uint64_t>(sizl.cy);
  const size_t limit = kolv::g_bitmapLimit;
  if (cj > 0xFFFFFFFFull || stride > 0x7FFFFFFFull || (limit && cj > limit)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* s = new (std::nothrow) Surface;
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BYTE* bits = static_cast<BYTE*>(pvBits);
  if (!bits) {
    s->own = AllocBits(cj, !(fl & BMF_NOZEROINIT));
    if (!s->own) {
      delete s;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    bits = s->own.get();
  }
  SURFOBJ& so = s->so;
  so = SURFOBJ{};
  so.hsurf = reinterpret_cast<HSURF>(s);
  so.sizlBitmap = sizl;
  so.cjBits = static_cast<ULONG>(cj);
  so.pvBits = bits;
  so.iUniq = kolv::g_uniq++;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_USERMEM | BMF_DONTCACHE));
  if (rle) {
    so.pvScan0 = bits;
    so.lDelta = 0;
  } else if (fl & BMF_TOPDOWN) {
    so.pvScan0 = bits;
    so.lDelta = static_cast<LONG>(stride);
  } else {
    so.pvScan0 = bits + (sizl.cy - 1) * stride;
    so.lDelta = -static_cast<LONG>(stride);
  }
  kolv::Surfaces().Add(s);
  return reinterpret_cast<HBITMAP>(s);
}

ENGAPI BOOL APIENTRY EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  Surface* s = SurfaceFromHandle(hsurf);
  if (!s || (flHooks & ~HOOK_FLAGS)) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->hdev = hdev;
  s->so.hdev = hdev;
  s->hooks = flHooks;
  return TRUE;
}

BOOL kolv::EngGetSurfaceHooks(HSURF hsurf, FLONG* pflHooks) {
  Surface* s = SurfaceFromHandle(hsurf);
  if (!s || !pflHooks) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *pflHooks = s->hooks;
  return TRUE;
}

ENGAPI BOOL APIENTRY EngMarkBandingSurface(HSURF hsurf) {
  Surface* s = SurfaceFromHandle(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->banding = true;
  return TRUE;
}

ENGAPI SURFOBJ* APIENTRY EngLockSurface(HSURF hsurf) {
  Surface* s = SurfaceFromHandle(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++s->locks;
  return &s->so;
}

ENGAPI VOID APIENTRY EngUnlockSurface(SURFOBJ* pso) {
  if (Surface* s = SurfaceFromObj(pso); s && s->locks > 0) --s->locks;
}

ENGAPI BOOL APIENTRY EngDeleteSurface(HSURF hsurf) {
  Surface* s = SurfaceFromHandle(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  kolv::Surfaces().Remove(s);
  delete s;
  return TRUE;
}

ENGAPI BOOL APIENTRY EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) {
  if (!Drawable(pso)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL r = SurfaceRect(pso);
  if (prcl && !Intersect(r, r, *prcl)) return TRUE;
  Pattern pat;
  pat.color = iColor & PixelMask(pso->iBitmapFormat);
  for (LONG y = r.top; y < r.bottom; ++y) FillSpan(pso, y, r.left, r.right, pat, 0xF0, 0xF0);
  return TRUE;
}

ENGAPI PVOID APIENTRY EngAllocMem(ULONG fl, ULONG cj, ULONG) {
  void* p = (fl & FL_ZERO_MEMORY) ? std::calloc(1, cj ? cj : 1) : std::malloc(cj ? cj : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

ENGAPI VOID APIENTRY EngFreeMem(PVOID pv) { std::free(pv); }
