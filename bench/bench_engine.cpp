// Engine blits and fills against references run in the same process: a
// full-band SRCCOPY at 24 and 1 bpp against memcpy of the same bytes, and
// aliased polygon fills against cairo's on a surface of the same size.
#include <kengine.h>
#include <winddi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#ifdef KOLV_BENCH_CAIRO
#include <cairo.h>
#endif

namespace {

constexpr LONG kBandWidth = 576 * 2, kBandHeight = 1024;  // a wide band of a 2-station page

// The best of several rounds: other load on the machine only adds time.
template <typename F>
double Seconds(int reps, F&& f) {
  f();  // warm the caches and the allocator
  double best = 1e30;
  for (int round = 0; round < 7; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps);
  }
  return best;
}

struct Surf {
  HSURF h;
  SURFOBJ* so;
  Surf(LONG cx, LONG cy, ULONG fmt) {
    h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy}, 0, fmt, BMF_TOPDOWN, nullptr));
    so = h ? EngLockSurface(h) : nullptr;
  }
  ~Surf() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
};

bool BenchCopy(ULONG fmt, const char* name) {
  Surf src(kBandWidth, kBandHeight, fmt), dst(kBandWidth, kBandHeight, fmt);
  if (!src.so || !dst.so) return false;
  std::mt19937 rng(3);
  auto* bits = static_cast<BYTE*>(src.so->pvBits);
  for (ULONG i = 0; i < src.so->cjBits; ++i) bits[i] = BYTE(rng());
  std::vector<BYTE> copy(src.so->cjBits);
  RECTL r{0, 0, kBandWidth, kBandHeight};
  POINTL p{0, 0};
  const double eng = Seconds(200, [&] { EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &p, nullptr, nullptr, nullptr, 0xCCCC); });
  if (std::memcmp(dst.so->pvBits, src.so->pvBits, src.so->cjBits) != 0) {
    std::printf("bench_engine: %s copy differs\n", name);
    return false;
  }
  const double mem = Seconds(200, [&] {
    std::memcpy(copy.data(), src.so->pvBits, copy.size());
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  std::printf("SRCCOPY %ld x %ld %s (%u bytes): %8.1f us; memcpy %8.1f us (%.2fx memcpy, goal <= 1.5x)\n",
              long(kBandWidth), long(kBandHeight), name, unsigned(src.so->cjBits), eng * 1e6, mem * 1e6, eng / mem);
  return true;
}

struct Polygon {
  std::vector<POINTFIX> pts;
};

std::vector<Polygon> RandomPolygons(int n, LONG w, LONG h) {
  std::mt19937 rng(9);
  std::vector<Polygon> out(n);
  for (auto& poly : out) {
    const int k = 3 + int(rng() % 10);
    const double cx = double(rng() % w), cy = double(rng() % h), rmax = 20 + rng() % 200;
    std::vector<double> ang(k);
    for (auto& a : ang) a = (rng() % 6283) / 1000.0;
    std::sort(ang.begin(), ang.end());
    for (double a : ang) {
      const double r = rmax * (0.3 + (rng() % 700) / 1000.0);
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
  BRUSHOBJ ink{255, nullptr, 0};
  const double eng = Seconds(20, [&] {
    for (const Polygon& poly : polys) {
      PATHOBJ* path = EngCreatePath();
      PATHOBJ_bMoveTo(path, poly.pts[0]);
      std::vector<POINTFIX> rest(poly.pts.begin() + 1, poly.pts.end());
      PATHOBJ_bPolyLineTo(path, rest.data(), ULONG(rest.size()));
      PATHOBJ_bCloseFigure(path);
      EngFillPath(dst.so, path, nullptr, &ink, nullptr, R2_COPYPEN | R2_COPYPEN << 8, FP_WINDINGMODE);
      EngDeletePath(path);
    }
  });
#ifdef KOLV_BENCH_CAIRO
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  const double ref = Seconds(20, [&] {
    for (const Polygon& poly : polys) {
      cairo_move_to(cr, poly.pts[0].x / 16.0, poly.pts[0].y / 16.0);
      for (size_t i = 1; i < poly.pts.size(); ++i) cairo_line_to(cr, poly.pts[i].x / 16.0, poly.pts[i].y / 16.0);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    cairo_surface_flush(s);
  });
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  std::printf("fill 200 polygons on %ld x %ld, 8 bpp: %8.1f us; cairo aliased A8 %8.1f us (%.2fx cairo, goal <= 1.0x)\n",
              long(w), long(h), eng * 1e6, ref * 1e6, eng / ref);
#else
  std::printf("fill 200 polygons on %ld x %ld, 8 bpp: %8.1f us (cairo not found: no reference)\n", long(w), long(h),
              eng * 1e6);
#endif
}

}  // namespace

int main() {
  if (!BenchCopy(BMF_24BPP, "24 bpp") || !BenchCopy(BMF_1BPP, "1 bpp")) return 1;
  BenchFill();
  return 0;
}
