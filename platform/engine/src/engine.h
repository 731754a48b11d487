// Shared internals of the engine: object registries, surfaces, palettes,
// colour conversion, clip rectangles, realized brushes and pixel access.
#pragma once
#include <winddi.h>
#include <winerror.h>
#include <errhandlingapi.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kolv::eng {

// Objects the engine made are recognised by address, so a record a driver
// built itself (a bare CLIPOBJ or BRUSHOBJ) is never read past its end.
class Registry {
 public:
  // Taken once more at exit, so that the set's end follows the last change
  // made by any thread (a port's status thread may end after its port).
  ~Registry() { std::lock_guard<std::mutex> l(m_); }
  void Add(const void* p) {
    std::lock_guard<std::mutex> l(m_);
    set_.insert(p);
  }
  void Remove(const void* p) {
    std::lock_guard<std::mutex> l(m_);
    set_.erase(p);
  }
  bool Has(const void* p) const {
    std::lock_guard<std::mutex> l(m_);
    return p && set_.count(p);
  }

 private:
  mutable std::mutex m_;
  std::unordered_set<const void*> set_;
};

// ---- palettes --------------------------------------------------------------

struct Palette {
  ULONG mode = 0;  // PAL_*; 0 = the surface format's own colours
  std::vector<ULONG> colors;  // PAL_INDEXED entries, red in the low byte
  ULONG masks[3] = {0, 0, 0};  // PAL_BITFIELDS red, green, blue
  bool grayRamp = false;  // indexed i * 0x010101 over 256 entries
};
Palette* PaletteFromHandle(HPALETTE h);

// Pixel value <-> colour (COLORREF layout) for a format and an optional palette.
COLORREF RawToRgb(ULONG raw, ULONG fmt, const Palette* pal);
ULONG RgbToRaw(COLORREF rgb, ULONG fmt, const Palette* pal);

inline ULONG Gray(COLORREF c) {
  return (5 * GetRValue(c) + 9 * GetGValue(c) + 2 * GetBValue(c)) / 16;
}

struct XlateImpl {
  XLATEOBJ xo;
  const Palette* src;  // copies owned below
  const Palette* dst;
  Palette srcCopy, dstCopy;
  std::vector<ULONG> table;
};
XlateImpl* XlateFromObj(XLATEOBJ* pxlo);

// How pixels of one surface become pixels of another.
struct Conv {
  ULONG srcFmt = 0, dstFmt = 0;
  const Palette* sp = nullptr;
  const Palette* dp = nullptr;
  const XLATEOBJ* foreign = nullptr;  // a table a caller built
  bool identity = false;
  bool useLut = false;
  std::array<ULONG, 256> lut{};
  ULONG ToDst(ULONG raw) const {
    if (identity) return raw;
    if (useLut) return lut[raw & 0xFF];
    return Slow(raw);
  }
  COLORREF ToRgb(ULONG raw) const;
  ULONG Slow(ULONG raw) const;
};
Conv MakeConv(ULONG srcFmt, ULONG dstFmt, XLATEOBJ* pxlo);
// The destination's palette as the translation knows it (NULL: format's own).
const Palette* DestPalette(XLATEOBJ* pxlo);

// ---- surfaces --------------------------------------------------------------

// Bits the engine allocates start on a cache line, so whole-row moves and
// the band kernels never straddle lines at a row's start.
constexpr size_t kBitsAlign = 64;
struct AlignedFree {
  void operator()(BYTE* p) const { ::operator delete[](p, std::align_val_t{kBitsAlign}); }
};
using AlignedBits = std::unique_ptr<BYTE[], AlignedFree>;
// n bytes (at least one), zeroed when asked; empty when memory is short.
AlignedBits AllocBits(size_t n, bool zero);

struct Surface {
  SURFOBJ so;
  AlignedBits own;
  HDEV hdev = nullptr;
  FLONG hooks = 0;
  bool banding = false;
  int locks = 0;
};
Surface* SurfaceFromHandle(HSURF h);
// The surface the engine knows for a SURFOBJ (NULL for a foreign record).
Surface* SurfaceFromObj(SURFOBJ* pso);
// True when the SURFOBJ describes bits the engine can draw into.
bool Drawable(const SURFOBJ* pso);
int Bpp(ULONG fmt);

inline BYTE* Row(const SURFOBJ* so, LONG y) {
  return static_cast<BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
}

inline ULONG GetPixel(const SURFOBJ* so, LONG x, LONG y) {
  const BYTE* r = Row(so, y);
  switch (so->iBitmapFormat) {
    case BMF_1BPP: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case BMF_4BPP: return (x & 1) ? (r[x >> 1] & 0xF) : (r[x >> 1] >> 4);
    case BMF_8BPP: return r[x];
    case BMF_16BPP: return r[2 * x] | (r[2 * x + 1] << 8);
    case BMF_24BPP: return r[3 * x] | (r[3 * x + 1] << 8) | (static_cast<ULONG>(r[3 * x + 2]) << 16);
    case BMF_32BPP: {
      ULONG v;
      std::memcpy(&v, r + 4 * x, 4);
      return v;
    }
  }
  return 0;
}

inline void SetPixel(const SURFOBJ* so, LONG x, LONG y, ULONG v) {
  BYTE* r = Row(so, y);
  switch (so->iBitmapFormat) {
    case BMF_1BPP: {
      BYTE m = static_cast<BYTE>(0x80 >> (x & 7));
      r[x >> 3] = (v & 1) ? (r[x >> 3] | m) : (r[x >> 3] & ~m);
      break;
    }
    case BMF_4BPP:
      r[x >> 1] = (x & 1) ? ((r[x >> 1] & 0xF0) | (v & 0xF)) : ((r[x >> 1] & 0x0F) | ((v & 0xF) << 4));
      break;
    case BMF_8BPP: r[x] = static_cast<BYTE>(v); break;
    case BMF_16BPP:
      r[2 * x] = static_cast<BYTE>(v);
      r[2 * x + 1] = static_cast<BYTE>(v >> 8);
      break;
    case BMF_24BPP:
      r[3 * x] = static_cast<BYTE>(v);
      r[3 * x + 1] = static_cast<BYTE>(v >> 8);
      r[3 * x + 2] = static_cast<BYTE>(v >> 16);
      break;
    case BMF_32BPP: std::memcpy(r + 4 * x, &v, 4); break;
  }
}

inline ULONG PixelMask(ULONG fmt) {
  switch (fmt) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 0xF;
    case BMF_8BPP: return 0xFF;
    case BMF_16BPP: return 0xFFFF;
    case BMF_24BPP: return 0xFFFFFF;
  }
  return 0xFFFFFFFF;
}

// An RLE surface decoded into plain indexed pixels (sources only).
struct Decoded {
  SURFOBJ so{};
  AlignedBits bits;
};
// Points *src at a readable plain surface: itself, or its decoded copy.
bool PlainSource(SURFOBJ* pso, Decoded& tmp, SURFOBJ** src);

// ---- raster operations -------------------------------------------------------

// Bitwise ternary raster operation: bit (4p + 2s + d) of rop3.
inline ULONG Rop3(ULONG rop3, ULONG p, ULONG s, ULONG d) {
  ULONG r = 0;
  for (int i = 0; i < 8; ++i)
    if (rop3 & (1u << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}
// A MIX byte (R2_*, 1-16) as the equivalent ROP3 on pattern and destination.
inline ULONG Rop2ToRop3(ULONG r2) {
  ULONG t = (r2 - 1) & 0xF, rop3 = 0;
  for (int i = 0; i < 8; ++i) {
    int p = (i >> 2) & 1, d = i & 1;
    if (t & (1u << (2 * p + d))) rop3 |= 1u << i;
  }
  return rop3;
}
inline bool RopUsesSrc(ULONG rop3) { return (((rop3 >> 2) ^ rop3) & 0x33) != 0; }
inline bool RopUsesPat(ULONG rop3) { return (((rop3 >> 4) ^ rop3) & 0x0F) != 0; }

// ---- clipping ----------------------------------------------------------------

struct ClipImpl {
  CLIPOBJ co;
  std::vector<RECTL> rects;  // disjoint, sorted top-down then left-right
  std::vector<RECTL> order;  // the enumeration in progress
  size_t next = 0;
};
ClipImpl* ClipFromObj(CLIPOBJ* pco);

inline bool Intersect(RECTL& r, const RECTL& a, const RECTL& b) {
  r.left = std::max(a.left, b.left);
  r.top = std::max(a.top, b.top);
  r.right = std::min(a.right, b.right);
  r.bottom = std::min(a.bottom, b.bottom);
  return r.left < r.right && r.top < r.bottom;
}
// The visible parts of `area` (already within the surface): `area` clipped
// by the clip object. A complex clip the engine did not make fails.
bool ClipRects(CLIPOBJ* pco, const RECTL& area, std::vector<RECTL>& out);
RECTL SurfaceRect(const SURFOBJ* so);

// ---- brushes -------------------------------------------------------------------

struct BrushImpl {
  BRUSHOBJ bo;
  bool solid = true;
  ULONG color = 0;  // device pixel for solid brushes
  LONG w = 0, h = 0;
  std::vector<ULONG> pat;     // device pixels, w x h
  std::vector<BYTE> fore;     // hatch: 1 where the hatch line is
  bool hatch = false;
  std::vector<BYTE> rbrush;   // BRUSHOBJ_pvAllocRbrush
};
BrushImpl* BrushFromObj(BRUSHOBJ* pbo);

// A brush as the blit loops use it: solid, or a tiled pattern with origin.
struct Pattern {
  bool solid = true;
  bool hatch = false;
  ULONG color = 0;
  const BrushImpl* b = nullptr;
  LONG ox = 0, oy = 0;
  ULONG At(LONG x, LONG y) const {
    if (solid) return color;
    LONG px = (x - ox) % b->w, py = (y - oy) % b->h;
    if (px < 0) px += b->w;
    if (py < 0) py += b->h;
    return b->pat[py * b->w + px];
  }
  bool Fore(LONG x, LONG y) const {
    if (!hatch) return true;
    LONG px = (x - ox) % b->w, py = (y - oy) % b->h;
    if (px < 0) px += b->w;
    if (py < 0) py += b->h;
    return b->fore[py * b->w + px] != 0;
  }
};
bool MakePattern(BRUSHOBJ* pbo, const POINTL* org, Pattern& out);

// The ordered 8x8 threshold matrix (0..63).
extern const BYTE kBayer8[8][8];
// 1 (white) or 0 for a gray level at a device position.
inline ULONG HalftoneBit(ULONG gray, LONG x, LONG y) {
  ULONG n = (gray * 64 + 127) / 255;
  return kBayer8[y & 7][x & 7] < n ? 1 : 0;
}

// Fills [x0, x1) of row y with a pattern through foreground/background ROP2s.
void FillSpan(SURFOBJ* so, LONG y, LONG x0, LONG x1, const Pattern& pat, ULONG fg3, ULONG bg3);

// ---- paths ---------------------------------------------------------------------

struct PointD {
  double x, y;
};
struct PathImpl {
  PATHOBJ po;
  struct Sub {
    std::vector<POINTFIX> pts;
    std::vector<BYTE> bez;  // per point: 1 when it belongs to a Bezier segment
    bool closed = false;
  };
  std::vector<Sub> subs;
  // Enumeration: one record per run of lines or of Beziers.
  struct Record {
    FLONG flags;
    std::vector<POINTFIX> pts;
  };
  std::vector<Record> recs;
  size_t nextRec = 0;
  bool enumStarted = false;
};
PathImpl* PathFromObj(PATHOBJ* ppo);
// The path as flattened polylines in pixel units, one per subpath.
struct Polyline {
  std::vector<PointD> pts;
  bool closed;
};
bool FlattenPath(PATHOBJ* ppo, std::vector<Polyline>& out);

// Scan-converts polygons (pixel units) with the pixel-centre rule.
void FillPolygons(SURFOBJ* so, const std::vector<std::vector<PointD>>& polys, bool winding,
                  const std::vector<RECTL>& clip, const Pattern& pat, ULONG fg3, ULONG bg3);

ULONG XformGet(XFORMOBJ* pxo, XFORML* out);

}  // namespace kolv::eng
