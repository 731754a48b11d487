// Band-by-band replay of a recorded page: DrvStartBanding, then for each
// band every operation translated by the band's origin and clipped to the
// band, through the driver's hooked Drv* function or the engine's Eng*
// function; DrvNextBand until it answers the end of the page.
#include <cstdlib>

#include "gdi.h"

namespace kolv::gdi {
namespace {
// A driver that never ends its page would hold the application forever.
constexpr ULONG kMaxBands = 1u << 20;
// A MIX keeps the foreground ROP2 in its low byte and the background ROP2 in the next byte. This
// one copies the brush colour for both.
constexpr MIX kCopyMix = R2_COPYPEN | (R2_COPYPEN << 8);

FLONG SurfaceHooks(Dc* dc) {
  FLONG hooks = 0;
  // The engine's record for the surface wins; the table below is used only when the engine has
  // none.
  if (kolv::EngGetSurfaceHooks(dc->pdev->hsurf, &hooks)) return hooks;
  // A surface the engine does not know: the driver hooks what it implements.
  static const std::pair<ULONG, FLONG> kHooks[] = {
      {INDEX_DrvBitBlt, HOOK_BITBLT},         {INDEX_DrvStretchBlt, HOOK_STRETCHBLT},
      {INDEX_DrvTextOut, HOOK_TEXTOUT},       {INDEX_DrvStrokePath, HOOK_STROKEPATH},
      {INDEX_DrvFillPath, HOOK_FILLPATH},     {INDEX_DrvStrokeAndFillPath, HOOK_STROKEANDFILLPATH},
      {INDEX_DrvCopyBits, HOOK_COPYBITS},     {INDEX_DrvAlphaBlend, HOOK_ALPHABLEND}};
  // Each driver function present in the table sets its hook bit.
  for (const auto& [index, hook] : kHooks)
    if (dc->driver->fn[index]) hooks |= hook;
  return hooks;
}

// Converts page coordinates to band coordinates by subtracting the band origin. With org (0,2000),
// page y 2100 becomes band y 100.
RECTL Offset(const RECTL& r, const POINTL& org) {
  return RECTL{r.left - org.x, r.top - org.y, r.right - org.x, r.bottom - org.y};
}

bool Intersect(RECTL& out, const RECTL& a, const RECTL& b) {
  // The result is built before it is assigned, so out may be the same object as a or b, as it is
  // in PlayBand.
  out = RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Touching or disjoint rectangles give false, and out then holds an empty or inverted rectangle.
  return out.left < out.right && out.top < out.bottom;
}

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* q) : p(q) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Free(p);
  }
  T* get() const { return p; }
};
void FreeClip(CLIPOBJ* c) { EngDeleteClip(c); }
void FreeBrush(BRUSHOBJ* b) { kolv::EngDeleteBrush(b); }
void FreeXlate(XLATEOBJ* x) { kolv::EngDeleteXlate(x); }
void FreePath(PATHOBJ* p) { EngDeletePath(p); }
void FreeXform(XFORMOBJ* x) { kolv::EngDeleteXform(x); }
void FreeString(STROBJ* s) { kolv::EngDeleteString(s); }
using ClipObj = Owned<CLIPOBJ, FreeClip>;
using BrushObj = Owned<BRUSHOBJ, FreeBrush>;
using XlateObj = Owned<XLATEOBJ, FreeXlate>;
using PathObj = Owned<PATHOBJ, FreePath>;
using XformObj = Owned<XFORMOBJ, FreeXform>;
using StrObj = Owned<STROBJ, FreeString>;

// Per-band context shared by the Play* functions: the target surface, its hooks, the band origin
// in page coordinates, the drawable area and the palette.
struct Band {
  Dc* dc;
  SURFOBJ* pso;
  FLONG hooks;
  POINTL org;
  RECTL area;  // band and page, in band coordinates
  HPALETTE pal;
  POINTL brushOrg;  // the page's origin, so patterns line up across bands
  template <class F>
  F Drv(ULONG index, FLONG hook) const {
    return (hooks & hook) ? dc->driver->Get<F>(index) : nullptr;
  }
};

BRUSHOBJ* MakeBrush(const Band& b, const BrushState& s, COLORREF bk) {
  kolv::BrushSpec spec;
  spec.targetFormat = b.pso->iBitmapFormat;
  spec.targetPalette = b.pal;
  spec.color = s.color;
  spec.backColor = bk;
  switch (s.style) {
    // BS_NULL yields no brush, which callers take to mean there is nothing to paint.
    case BS_NULL: return nullptr;
    case BS_HATCHED:
      spec.kind = kolv::BrushKind::Hatch;
      spec.hatch = s.hatch;
      break;
    case BS_DIBPATTERNPT: {
      if (!s.pattern) return nullptr;
      spec.kind = kolv::BrushKind::Pattern;
      spec.pattern = s.pattern->so;
      // The translation from the pattern's palette to the band's palette ends with this block,
      // right after EngCreateBrush returns.
      XlateObj xo(kolv::EngCreateXlate(s.pattern->pal, b.pal));
      spec.patternXlate = xo.get();
      return kolv::EngCreateBrush(spec);
    }
    // BS_SOLID and any style not listed above are realized as solid.
    default: spec.kind = kolv::BrushKind::Solid;
  }
  return kolv::EngCreateBrush(spec);
}

BRUSHOBJ* SolidBrush(const Band& b, COLORREF c) {
  BrushState s;
  s.style = BS_SOLID;
  s.color = c;
  // The background equals the colour, so the brush has a single colour.
  return MakeBrush(b, s, c);
}

bool BuildPath(PATHOBJ* po, const std::vector<PathCmd>& cmds, const POINTL& org) {
  // Consecutive points of one kind are gathered and sent in a single PolyLineTo or PolyBezierTo
  // call. A change of kind, a Move or a Close flushes the run first, so command order is kept.
  std::vector<POINTFIX> run;
  PathCmd::Type runType = PathCmd::Line;
  auto flush = [&]() {
    bool ok = true;
    if (!run.empty())
      ok = runType == PathCmd::Line ? PATHOBJ_bPolyLineTo(po, run.data(), ULONG(run.size()))
                                    : PATHOBJ_bPolyBezierTo(po, run.data(), ULONG(run.size()));
    run.clear();
    return ok;
  };
  for (const PathCmd& c : cmds) {
    // Path points are FIX (28.4) while the origin is in pixels, hence the factor 16. A band origin
    // y of 2000 shifts a point by 32000 FIX.
    const POINTFIX pt{c.pt.x - org.x * 16, c.pt.y - org.y * 16};
    if (c.type == PathCmd::Line || c.type == PathCmd::Bezier) {
      if (c.type != runType && !flush()) return false;
      runType = c.type;
      run.push_back(pt);
      continue;
    }
    if (!flush()) return false;
    if (c.type == PathCmd::Move && !PATHOBJ_bMoveTo(po, pt)) return false;
    if (c.type == PathCmd::Close && !PATHOBJ_bCloseFigure(po)) return false;
  }
  // The last run is flushed here; an empty run succeeds.
  return flush();
}

BOOL PlayPath(const Band& b, const Op& op, CLIPOBJ* co) {
  PathObj po(EngCreatePath());
  if (!po.get() || !BuildPath(po.get(), op.path, b.org)) return FALSE;
  POINTL brushOrg = b.brushOrg;
  // A hatch leaves its gaps alone in transparent mode.
  const MIX fillMix = R2_COPYPEN | ((op.brush.style == BS_HATCHED && op.bkMode == TRANSPARENT ? R2_NOP : R2_COPYPEN) << 8);
  BrushObj fill(op.fill ? MakeBrush(b, op.brush, op.bkColor) : nullptr);
  // The pen is realized as a solid brush of its colour; its style goes into LINEATTRS below.
  BrushObj pen(op.stroke ? SolidBrush(b, op.pen.color) : nullptr);
  const bool doFill = fill.get() != nullptr, doStroke = pen.get() != nullptr;
  // When neither a fill brush nor a pen is needed, the call succeeds without touching the surface.
  if (!doFill && !doStroke) return TRUE;
  // Cosmetic lines one pixel wide; wider pens are geometric with round ends.
  static FLOAT_LONG kDash[] = {{.l = 18}, {.l = 6}}, kDot[] = {{.l = 3}, {.l = 3}},
                    kDashDot[] = {{.l = 9}, {.l = 6}, {.l = 3}, {.l = 6}},
                    kDashDotDot[] = {{.l = 9}, {.l = 3}, {.l = 3}, {.l = 3}, {.l = 3}, {.l = 3}};
  LINEATTRS la{};
  // Widths above 1 give a geometric line with round joins and caps. Widths 0 and 1 stay cosmetic,
  // and only cosmetic lines get dash styles.
  if (op.pen.width > 1) {
    la.fl = LA_GEOMETRIC;
    la.elWidth.e = FLOATL(op.pen.width);
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    la.eMiterLimit = 10;
  } else {
    la.elWidth.l = 1;
    FLOAT_LONG* style = nullptr;
    ULONG n = 0;
    switch (op.pen.style) {
      case PS_DASH: style = kDash, n = 2; break;
      case PS_DOT: style = kDot, n = 2; break;
      case PS_DASHDOT: style = kDashDot, n = 4; break;
      case PS_DASHDOTDOT: style = kDashDotDot, n = 6; break;
    }
    if (style) la.fl = LA_STYLED, la.cstyle = n, la.pstyle = style;
  }
  // An identity transform, because the path is already in device units.
  XformObj xo(kolv::EngCreateXform(XFORML{1, 0, 0, 1, 0, 0}));
  if (doFill && doStroke) {
    // The combined call is used only when the driver hooks it. Otherwise fill and stroke run
    // separately, fill first so the stroke lands on top.
    if (auto f = b.Drv<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath, HOOK_STROKEANDFILLPATH))
      return f(b.pso, po.get(), co, xo.get(), pen.get(), &la, fill.get(), &brushOrg, fillMix, op.fillMode);
  }
  BOOL ok = TRUE;
  if (doFill) {
    if (auto f = b.Drv<PFN_DrvFillPath>(INDEX_DrvFillPath, HOOK_FILLPATH))
      ok = f(b.pso, po.get(), co, fill.get(), &brushOrg, fillMix, op.fillMode);
    else
      ok = EngFillPath(b.pso, po.get(), co, fill.get(), &brushOrg, fillMix, op.fillMode);
  }
  auto stroke = [&](BRUSHOBJ* brush, LINEATTRS* attrs, MIX mix) {
    if (auto f = b.Drv<PFN_DrvStrokePath>(INDEX_DrvStrokePath, HOOK_STROKEPATH))
      return f(b.pso, po.get(), co, xo.get(), brush, &brushOrg, attrs, mix);
    return EngStrokePath(b.pso, po.get(), co, xo.get(), brush, &brushOrg, attrs, mix);
  };
  // A failed fill skips the stroke.
  if (ok && doStroke) {
    MIX mix = kCopyMix;
    if (la.fl & LA_STYLED) {
      // The gaps of a styled line are left alone in transparent mode and
      // take the background colour in opaque mode.
      mix = R2_COPYPEN | (R2_NOP << 8);
      if (op.bkMode == OPAQUE) {
        // An opaque styled line is drawn twice. First comes a solid one-pixel line in the
        // background colour, then the styled line over it with R2_NOP gaps, so the gaps show the
        // background colour.
        BrushObj gaps(SolidBrush(b, op.bkColor));
        LINEATTRS solid{};
        solid.elWidth.l = 1;
        ok = gaps.get() != nullptr && stroke(gaps.get(), &solid, kCopyMix);
      }
    }
    if (ok) ok = stroke(pen.get(), &la, mix);
  }
  return ok;
}

BOOL PlayBlit(const Band& b, const Op& op, CLIPOBJ* co) {
  // Only the destination moves with the band; source coordinates stay in the source surface's own
  // space.
  RECTL dst = Offset(op.dst, b.org);
  POINTL brushOrg = b.brushOrg;
  SURFOBJ* src = op.src ? op.src->so : nullptr;
  // Palette translation from the source to the band; it is null when there is no source.
  XlateObj xo(op.src ? kolv::EngCreateXlate(op.src->pal, b.pal) : nullptr);
  POINTL srcPt{op.srcRect.left, op.srcRect.top};
  RECTL srcRect = op.srcRect;
  switch (op.kind) {
    case Op::Copy:
      if (auto f = b.Drv<PFN_DrvCopyBits>(INDEX_DrvCopyBits, HOOK_COPYBITS))
        return f(b.pso, src, co, xo.get(), &dst, &srcPt);
      return EngCopyBits(b.pso, src, co, xo.get(), &dst, &srcPt);
    case Op::Stretch: {
      POINTL htOrg = b.brushOrg;
      if (auto f = b.Drv<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt, HOOK_STRETCHBLT))
        return f(b.pso, src, nullptr, co, xo.get(), nullptr, &htOrg, &dst, &srcRect, nullptr, COLORONCOLOR);
      return EngStretchBlt(b.pso, src, nullptr, co, xo.get(), nullptr, &htOrg, &dst, &srcRect, nullptr, COLORONCOLOR);
    }
    case Op::Alpha: {
      BLENDOBJ blend{op.blend};
      if (auto f = b.Drv<PFN_DrvAlphaBlend>(INDEX_DrvAlphaBlend, HOOK_ALPHABLEND))
        return f(b.pso, src, co, xo.get(), &dst, &srcRect, &blend);
      return EngAlphaBlend(b.pso, src, co, xo.get(), &dst, &srcRect, &blend);
    }
    default: break;
  }
  // The high nibble of a ROP3 holds its results with the pattern bit set, the low nibble with it
  // clear, so equal nibbles mean the pattern is irrelevant. SRCCOPY 0xCC gives C^C = 0 and needs
  // no brush; PATCOPY 0xF0 gives F^0 and does.
  const ULONG rop3 = op.rop4 & 0xFF;
  const bool usesPattern = (((rop3 >> 4) ^ rop3) & 0x0F) != 0;
  BrushObj brush(usesPattern ? MakeBrush(b, op.brush, op.bkColor) : nullptr);
  // A pattern ROP with a null brush draws nothing and still counts as success.
  if (usesPattern && !brush.get()) return TRUE;
  if (auto f = b.Drv<PFN_DrvBitBlt>(INDEX_DrvBitBlt, HOOK_BITBLT))
    return f(b.pso, src, nullptr, co, xo.get(), &dst, src ? &srcPt : nullptr, nullptr, brush.get(), &brushOrg,
             op.rop4);
  return EngBitBlt(b.pso, src, nullptr, co, xo.get(), &dst, src ? &srcPt : nullptr, nullptr, brush.get(), &brushOrg,
                   op.rop4);
}

// Device strings: the glyph handles and positions the mapper laid out.
struct DeviceString {
  // The STROBJ, its glyph positions and its text are kept together so its pointers stay valid for
  // the driver call.
  STROBJ so{};
  std::vector<GLYPHPOS> gp;
  std::u16string text;
};

BOOL PlayText(const Band& b, const Op& op, CLIPOBJ* co) {
  FONTOBJ* fo = op.font->fo;
  if (!fo) return FALSE;
  // As banding GDI does, a string goes only to the bands its background box
  // (or its opaque rectangle) meets.
  RECTL meets;
  // The string is skipped when neither its background box nor, if opaque, its opaque rectangle
  // meets the band.
  if (!Intersect(meets, Offset(op.bkRect, b.org), b.area) &&
      !(op.opaque && Intersect(meets, Offset(op.opaqueRect, b.org), b.area))) {
    return TRUE;
  }
  const POINTL origin{op.origin.x - b.org.x, op.origin.y - b.org.y};
  StrObj owned;
  DeviceString dev;
  STROBJ* str = nullptr;
  const ULONG n = ULONG(op.text.size());
  // For a device font, glyph handles are placed left to right from the origin, each advanced by
  // its dx. The driver gets no glyph data (pgdf is null).
  if (op.font->device) {
    dev.text = op.text;
    dev.gp.resize(n);
    LONG x = origin.x;
    for (ULONG i = 0; i < n; ++i) {
      dev.gp[i].hg = op.glyphs[i];
      dev.gp[i].pgdf = nullptr;
      dev.gp[i].ptl = POINTL{x, origin.y};
      // With origin x 10 and dx {5,7}, the two glyphs land at x 10 and 15.
      x += op.dx[i];
    }
    dev.so.cGlyphs = n;
    dev.so.flAccel = SO_HORIZONTAL | (op.defaultPlacement ? SO_FLAG_DEFAULT_PLACEMENT : 0);
    dev.so.rclBkGround = Offset(op.bkRect, b.org);
    dev.so.pgp = dev.gp.data();
    dev.so.pwszOrg = dev.text.data();
    str = &dev.so;
  } else {
    // For an engine font, EngCreateString lays out the glyphs. It uses the recorded dx unless
    // default placement was recorded.
    owned.p = kolv::EngCreateString(fo, op.text.data(), n, origin, op.defaultPlacement ? nullptr : op.dx.data(), true);
    if (!owned.get()) return FALSE;
    str = owned.get();
  }
  BrushObj fore(SolidBrush(b, op.textColor));
  BrushObj back(op.opaque ? SolidBrush(b, op.bkColor) : nullptr);
  RECTL opaque = Offset(op.opaqueRect, b.org);
  POINTL brushOrg = b.brushOrg;
  if (auto f = b.Drv<PFN_DrvTextOut>(INDEX_DrvTextOut, HOOK_TEXTOUT))
    return f(b.pso, str, fo, co, nullptr, op.opaque ? &opaque : nullptr, fore.get(), back.get(), &brushOrg, kCopyMix);
  // Without a hooked DrvTextOut, a device-font string is dropped and still counts as success.
  if (op.font->device) return TRUE;  // only its driver can draw a device font
  return EngTextOut(b.pso, str, fo, co, nullptr, op.opaque ? &opaque : nullptr, fore.get(), back.get(), &brushOrg,
                    kCopyMix);
}

BOOL PlayBand(Dc* dc, FLONG hooks, const POINTL& org) {
  Pdev* p = dc->pdev.get();
  SURFOBJ* pso = p->pso;
  // The brush origin is the page origin in band coordinates (-org), so patterns continue across
  // band edges.
  Band b{dc, pso, hooks, org, {}, p->dev.hpalDefault, POINTL{-org.x, -org.y}};
  const RECTL band{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  // With org (0,2000), a 4800x1000 surface and a 4800x6000 page give page {0,-2000,4800,4000} and
  // area {0,0,4800,1000}.
  const RECTL page = Offset(RECTL{0, 0, LONG(p->gdi.ulHorzRes), LONG(p->gdi.ulVertRes)}, org);
  if (!Intersect(b.area, band, page)) return TRUE;
  BOOL ok = TRUE;
  for (const Op& op : dc->page) {
    RECTL clip = b.area;
    // Each operation is clipped to the band area and, if it was recorded with a clip, also to that
    // clip moved into band coordinates. An operation with nothing left is skipped.
    if (op.clipped && !Intersect(clip, clip, Offset(op.clip, org))) continue;
    ClipObj co(kolv::EngCreateClipRects(&clip, 1));
    // Failure to build a clip object stops the band at once.
    if (!co.get()) return FALSE;
    BOOL r = TRUE;
    switch (op.kind) {
      case Op::Path: r = PlayPath(b, op, co.get()); break;
      case Op::Text: r = PlayText(b, op, co.get()); break;
      default: r = PlayBlit(b, op, co.get()); break;
    }
    // One failed call loses that drawing only; the page goes on.
    ok = ok && r;
  }
  return ok;
}
}  // namespace

BOOL PlayNow(Dc* dc) {
  // Hooks of 0 make every Drv lookup null, so only Eng* functions draw, as one band at 0,0. The
  // recorded page is then emptied.
  const BOOL ok = PlayBand(dc, 0, POINTL{0, 0});
  dc->page.clear();
  return ok;
}

// Replays the recorded page without clearing it; each band walks the whole operation list.
BOOL PlayPage(Dc* dc) {
  SURFOBJ* pso = dc->pdev->pso;
  const FLONG hooks = SurfaceHooks(dc);
  auto start = dc->driver->Get<PFN_DrvStartBanding>(INDEX_DrvStartBanding);
  auto next = dc->driver->Get<PFN_DrvNextBand>(INDEX_DrvNextBand);
  POINTL org{0, 0};
  // Without both banding functions, the surface is taken as the whole page: one band at 0,0, and
  // drawing failures are not reported.
  if (!start || !next) {
    PlayBand(dc, hooks, org);
    return TRUE;
  }
  if (!start(pso, &org)) return FALSE;
  // The driver ends the page by setting org.x to -1; kMaxBands limits a driver that never does.
  for (ULONG n = 0; org.x != -1; ++n) {
    if (n == kMaxBands) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Drawing failures within a band do not stop the page; only a failed banding call from the
    // driver does.
    PlayBand(dc, hooks, org);
    if (!next(pso, &org)) return FALSE;
  }
  return TRUE;
}

}  // namespace kolv::gdi
