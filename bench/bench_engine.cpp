// Engine blits and fills against references run in the same process: a
// full-band SRCCOPY at 24 and 1 bpp against memcpy of the same bytes, on the
// engine's own surfaces and on caller memory at odd addresses, and aliased
// polygon fills against cairo's on a surface of the same size; alternating,
// median of the rounds.
#include <kengine.h>
#include <winddi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_pair.h"

#ifdef KOLV_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

// The band is 1152 x 1024 dots, and every surface in the copy bench has this size.
constexpr LONG kBandWidth = 576 * 2, kBandHeight = 1024;  // a wide band of a 2-station page

struct Surf {
  HSURF h;
  SURFOBJ* so;
  // bits: caller memory for the surface (NULL: the engine allocates it).
  Surf(LONG cx, LONG cy, ULONG fmt, BYTE* bits = nullptr) {
    // Rows are padded to 4 bytes. At 1 bpp, 1152 dots make (1152+31)/32*4 = 144 bytes; at 24 bpp
    // they make 3456. The stride goes to the engine only with caller bits; 0 leaves it to the
    // engine.
    const LONG stride = fmt == BMF_1BPP ? (cx + 31) / 32 * 4 : (3 * cx + 3) / 4 * 4;
    h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy}, bits ? stride : 0, fmt, BMF_TOPDOWN, bits));
    // The lock is taken only when creation succeeded, and the destructor checks each handle on its
    // own, so a failed surface cleans up without faults.
    so = h ? EngLockSurface(h) : nullptr;
  }
  ~Surf() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
};

// offset: where in caller memory the two surfaces start past a 64-byte
// boundary (-1: the engine's own surfaces).
bool BenchCopy(ULONG fmt, const char* name, int srcOffset, int dstOffset) {
  // This uses the same stride rule as Surf: 144 x 1024 = 147456 bytes at 1 bpp and 3456 x 1024 at
  // 24 bpp. The extra 128 bytes cover up to 63 bytes of alignment plus an offset of up to 37.
  const size_t bytes = (fmt == BMF_1BPP ? (kBandWidth + 31) / 32 * 4 : (3 * kBandWidth + 3) / 4 * 4) * size_t(kBandHeight);
  std::vector<BYTE> srcMem(bytes + 128), dstMem(bytes + 128);
  auto at = [](std::vector<BYTE>& m, int offset) -> BYTE* {
    if (offset < 0) return nullptr;
    // The address is rounded up to the next 64-byte boundary before the offset is added, so an
    // offset of 3 sits exactly 3 bytes past an aligned line.
    const auto base = (reinterpret_cast<uintptr_t>(m.data()) + 63) & ~uintptr_t(63);
    return reinterpret_cast<BYTE*>(base) + offset;
  };
  Surf src(kBandWidth, kBandHeight, fmt, at(srcMem, srcOffset)), dst(kBandWidth, kBandHeight, fmt, at(dstMem, dstOffset));
  if (!src.so || !dst.so) return false;
  std::mt19937 rng(3);
  auto* bits = static_cast<BYTE*>(src.so->pvBits);
  // A fixed seed gives the same random bytes on every run, so the final memcmp checks a real copy
  // and not a blank one.
  for (ULONG i = 0; i < src.so->cjBits; ++i) bits[i] = BYTE(rng());
  std::vector<BYTE> copy(src.so->cjBits);
  RECTL r{0, 0, kBandWidth, kBandHeight};
  POINTL p{0, 0};
  // The blit runs 9 rounds of 50 calls against 50 memcpys; 0xCCCC is SRCCOPY in both the
  // foreground and background halves of the ROP4.
  const PairTiming t = Alternate(
      9, 50, [&] { EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &p, nullptr, nullptr, nullptr, 0xCCCC); },
      [&] {
        std::memcpy(copy.data(), src.so->pvBits, copy.size());
        // The empty asm with a memory clobber keeps the compiler from dropping the copy into an
        // unread buffer.
        asm volatile("" : : "r"(copy.data()) : "memory");
      });
  // The check runs after timing, against whatever the last blit left in dst.
  if (std::memcmp(dst.so->pvBits, src.so->pvBits, src.so->cjBits) != 0) {
    std::printf("bench_engine: %s copy differs\n", name);
    return false;
  }
  char what[96];
  if (srcOffset < 0)
    std::snprintf(what, sizeof what, "SRCCOPY %ld x %ld %s, engine surfaces", long(kBandWidth), long(kBandHeight), name);
  else
    std::snprintf(what, sizeof what, "SRCCOPY %ld x %ld %s, caller bits +%d/+%d", long(kBandWidth), long(kBandHeight),
                  name, srcOffset, dstOffset);
  PrintPair(what, t, "memcpy", 1.5);
  return true;
}

struct Polygon {
  std::vector<POINTFIX> pts;
};

std::vector<Polygon> RandomPolygons(int n, LONG w, LONG h) {
  std::mt19937 rng(9);
  std::vector<Polygon> out(n);
  for (auto& poly : out) {
    // Each polygon has 3 to 12 vertices, with rmax from 20 to 219 dots. Sorting the angles walks
    // the vertices once around the centre, so the outline never crosses itself. Points may still
    // land off the surface.
    const int k = 3 + int(rng() % 10);
    const double cx = double(rng() % w), cy = double(rng() % h), rmax = 20 + rng() % 200;
    std::vector<double> ang(k);
    for (auto& a : ang) a = (rng() % 6283) / 1000.0;
    std::sort(ang.begin(), ang.end());
    for (double a : ang) {
      const double r = rmax * (0.3 + (rng() % 700) / 1000.0);
      // Multiplying by 16 gives 28.4 fixed point, as FIX coordinates expect.
      poly.pts.push_back(POINTFIX{FIX((cx + r * std::cos(a)) * 16), FIX((cy + r * std::sin(a)) * 16)});
    }
  }
  return out;
}

void BenchFill() {
  const LONG w = kBandWidth, h = 512;
  const std::vector<Polygon> polys = RandomPolygons(200, w, h);
  Surf dst(w, h, BMF_8BPP);
  if (!dst.so) return;
  // The solid colour index is 255 on the 8 bpp surface.
  BRUSHOBJ ink{255, nullptr, 0};
  auto ours = [&] {
    for (const Polygon& poly : polys) {
      PATHOBJ* path = EngCreatePath();
      PATHOBJ_bMoveTo(path, poly.pts[0]);
      std::vector<POINTFIX> rest(poly.pts.begin() + 1, poly.pts.end());
      PATHOBJ_bPolyLineTo(path, rest.data(), ULONG(rest.size()));
      PATHOBJ_bCloseFigure(path);
      // R2_COPYPEN is placed in both bytes of the mix, for the foreground and background alike.
      EngFillPath(dst.so, path, nullptr, &ink, nullptr, R2_COPYPEN | R2_COPYPEN << 8, FP_WINDINGMODE);
      EngDeletePath(path);
    }
  };
  char what[96];
  std::snprintf(what, sizeof what, "fill 200 polygons on %ld x %ld, 8 bpp", long(w), long(h));
#ifdef KOLV_BENCH_CAIRO
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  const PairTiming t = Alternate(7, 5, ours, [&] {
    for (const Polygon& poly : polys) {
      // Dividing by 16 turns the 28.4 coordinates back into dots, so both sides fill the same
      // shapes.
      cairo_move_to(cr, poly.pts[0].x / 16.0, poly.pts[0].y / 16.0);
      for (size_t i = 1; i < poly.pts.size(); ++i) cairo_line_to(cr, poly.pts[i].x / 16.0, poly.pts[i].y / 16.0);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    // The flush makes cairo finish its drawing inside the timed batch.
    cairo_surface_flush(s);
  });
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  PrintPair(what, t, "cairo aliased A8", 1.0);
#else
  // The empty anchor keeps Alternate's rounds the same; only our time is printed.
  const PairTiming t = Alternate(7, 5, ours, [] {});
  std::printf("%s: ours %9.1f us (cairo not found: no reference)\n", what, t.ours * 1e6);
#endif
}

}  // namespace

int main() {
  for (ULONG fmt : {ULONG(BMF_24BPP), ULONG(BMF_1BPP)}) {
    const char* name = fmt == BMF_1BPP ? "1 bpp" : "24 bpp";
    // Each format is tried on engine surfaces, then on caller bits at +1/+0 and +3/+37. The first
    // failure ends the program with 1, and the fill is skipped.
    if (!BenchCopy(fmt, name, -1, -1) || !BenchCopy(fmt, name, 1, 0) || !BenchCopy(fmt, name, 3, 37)) return 1;
  }
  BenchFill();
  return 0;
}
