// Small helpers shared by the engine tests: owned surfaces and pixel access
// written independently of the engine's own accessors.
#pragma once
#include <kengine.h>
#include <winddi.h>
#include <errhandlingapi.h>
#include <winerror.h>

#include <cstring>
#include <memory>
#include <random>

struct Bitmap {
  HSURF h = nullptr;
  SURFOBJ* so = nullptr;
  Bitmap(LONG cx, LONG cy, ULONG fmt, FLONG fl = BMF_TOPDOWN, LONG stride = 0) {
    h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy}, stride, fmt, fl, nullptr));
    if (h) so = EngLockSurface(h);
  }
  ~Bitmap() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  BYTE* row(LONG y) const { return static_cast<BYTE*>(so->pvScan0) + y * so->lDelta; }
  int bpp() const {
    static const int b[] = {0, 1, 4, 8, 16, 24, 32};
    return b[so->iBitmapFormat];
  }
  ULONG get(LONG x, LONG y) const {
    const BYTE* r = row(y);
    switch (bpp()) {
      case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
      case 4: return x % 2 ? r[x / 2] & 15 : r[x / 2] >> 4;
      case 8: return r[x];
      case 16: return r[2 * x] | r[2 * x + 1] << 8;
      case 24: return r[3 * x] | r[3 * x + 1] << 8 | ULONG(r[3 * x + 2]) << 16;
      default: return r[4 * x] | r[4 * x + 1] << 8 | ULONG(r[4 * x + 2]) << 16 | ULONG(r[4 * x + 3]) << 24;
    }
  }
  void put(LONG x, LONG y, ULONG v) const {
    BYTE* r = row(y);
    switch (bpp()) {
      case 1: r[x / 8] = BYTE((r[x / 8] & ~(0x80 >> x % 8)) | ((v & 1) << (7 - x % 8))); break;
      case 4: r[x / 2] = BYTE(x % 2 ? (r[x / 2] & 0xF0) | (v & 15) : (r[x / 2] & 15) | (v & 15) << 4); break;
      case 8: r[x] = BYTE(v); break;
      case 16: r[2 * x] = BYTE(v), r[2 * x + 1] = BYTE(v >> 8); break;
      case 24: r[3 * x] = BYTE(v), r[3 * x + 1] = BYTE(v >> 8), r[3 * x + 2] = BYTE(v >> 16); break;
      default: for (int i = 0; i < 4; ++i) r[4 * x + i] = BYTE(v >> (8 * i));
    }
  }
  void randomize(std::mt19937& rng) const {
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x) put(x, y, rng());
  }
};

struct ClipDeleter {
  void operator()(CLIPOBJ* c) const { EngDeleteClip(c); }
};
using ClipPtr = std::unique_ptr<CLIPOBJ, ClipDeleter>;
struct BrushDeleter {
  void operator()(BRUSHOBJ* b) const { kolv::EngDeleteBrush(b); }
};
using BrushPtr = std::unique_ptr<BRUSHOBJ, BrushDeleter>;
struct PathDeleter {
  void operator()(PATHOBJ* p) const { EngDeletePath(p); }
};
using PathPtr = std::unique_ptr<PATHOBJ, PathDeleter>;
