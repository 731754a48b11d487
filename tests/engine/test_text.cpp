// Text: what EngTextOut draws against glyphs FreeType renders itself for the
// same face and size, placed where the STROBJ says; glyph positions in
// batches; font metrics, transforms and the code page 437 glyph set.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine_fixture.h"

namespace {

const char* const kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr LONG kEm = 24;

// FreeType's own 1-bit rendering of one character, and its advance.
struct RefGlyph {
  LONG left = 0, top = 0, w = 0, h = 0, advance = 0;
  std::vector<BYTE> on;  // w x h
};

class FreeTypeRef {
 public:
  FreeTypeRef() {
    ok_ = !FT_Init_FreeType(&lib_) && !FT_New_Face(lib_, kFace, 0, &face_) && !FT_Set_Pixel_Sizes(face_, 0, kEm);
  }
  ~FreeTypeRef() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  RefGlyph Get(char16_t ch) {
    RefGlyph g;
    if (FT_Load_Char(face_, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) return g;
    const FT_GlyphSlot s = face_->glyph;
    g.left = s->bitmap_left, g.top = s->bitmap_top;
    g.w = LONG(s->bitmap.width), g.h = LONG(s->bitmap.rows);
    g.advance = LONG((s->advance.x + 32) >> 6);
    for (LONG y = 0; y < g.h; ++y)
      for (LONG x = 0; x < g.w; ++x)
        g.on.push_back((s->bitmap.buffer[y * s->bitmap.pitch + x / 8] >> (7 - x % 8)) & 1);
    return g;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

struct FontDeleter {
  void operator()(FONTOBJ* f) const { kolv::EngDeleteFont(f); }
};
struct StrDeleter {
  void operator()(STROBJ* s) const { kolv::EngDeleteString(s); }
};
using FontPtr = std::unique_ptr<FONTOBJ, FontDeleter>;
using StrPtr = std::unique_ptr<STROBJ, StrDeleter>;

// Every position the STROBJ hands out, with the sizes of the batches.
std::vector<GLYPHPOS> Positions(STROBJ* so, std::vector<ULONG>* batches = nullptr) {
  std::vector<GLYPHPOS> out;
  STROBJ_vEnumStart(so);
  ULONG c;
  GLYPHPOS* gp;
  BOOL more;
  int guard = 0;
  do {
    more = STROBJ_bEnum(so, &c, &gp);
    if (batches) batches->push_back(c);
    out.insert(out.end(), gp, gp + c);
  } while (more && ++guard < 1000);
  return out;
}

const std::u16string kText = u"Kolv gy!";

struct TextCase {
  const char* name;
  ULONG fmt;
  ULONG paper, ink;  // surface fill and glyph colour, as pixels
  bool opaque;
  bool allAtOnce;
  bool clipped;
  bool explicitDx;
};

TEST(TextOut, DrawsFreeTypesGlyphsAtTheStringsPositions) {
  FreeTypeRef ft;
  ASSERT_TRUE(ft.ok());
  FontPtr font(kolv::EngCreateTrueTypeFont(kFace, kEm));
  ASSERT_TRUE(font);
  const TextCase cases[] = {
      {"8 bpp transparent, batches", BMF_8BPP, 0x33, 200, false, false, false, false},
      {"8 bpp opaque, all at once, own advances", BMF_8BPP, 0x33, 200, true, true, false, true},
      {"1 bpp black on white, clipped", BMF_1BPP, 1, 0, false, false, true, false},
      {"24 bpp opaque, clipped", BMF_24BPP, 0xFFFFFF, 0x0000FF, true, true, true, false},
  };
  const LONG W = 160, H = 48;
  const POINTL origin{7, 30};
  const LONG dx[] = {20, 13, 9, 15, 6, 14, 14, 9};
  const RECTL clipRect{30, 0, 90, 26};  // cuts glyphs across and the descenders off
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap dst(W, H, c.fmt);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) dst.put(x, y, c.paper);
    StrPtr str(kolv::EngCreateString(font.get(), reinterpret_cast<const WCHAR*>(kText.data()), ULONG(kText.size()),
                                     origin, c.explicitDx ? dx : nullptr, c.allAtOnce, 3));
    ASSERT_TRUE(str);
    EXPECT_EQ(str->pgp != nullptr, c.allAtOnce);
    EXPECT_EQ((str->flAccel & SO_FLAG_DEFAULT_PLACEMENT) != 0, !c.explicitDx);

    // Positions: the origin, then FreeType's rounded advances (or the dx given).
    std::vector<GLYPHPOS> pos = Positions(str.get());
    ASSERT_EQ(pos.size(), kText.size());
    std::vector<RefGlyph> ref;
    LONG x = origin.x;
    for (size_t i = 0; i < kText.size(); ++i) {
      ref.push_back(ft.Get(kText[i]));
      EXPECT_EQ(pos[i].ptl.x, x) << i;
      EXPECT_EQ(pos[i].ptl.y, origin.y) << i;
      x += c.explicitDx ? dx[i] : ref.back().advance;
    }

    BRUSHOBJ fore{c.ink, nullptr, 0}, back{c.fmt == BMF_1BPP ? 1u : 0x10u, nullptr, 0};
    ClipPtr clip(c.clipped ? kolv::EngCreateClipRects(&clipRect, 1) : nullptr);
    RECTL bk = str->rclBkGround;
    ASSERT_TRUE(EngTextOut(dst.so, str.get(), font.get(), clip.get(), nullptr, c.opaque ? &bk : nullptr, &fore,
                           c.opaque ? &back : nullptr, nullptr, R2_COPYPEN | R2_COPYPEN << 8));

    // The expected picture, built from FreeType's bitmaps only.
    std::vector<int> want(W * H, -1);  // -1 paper, 0 background, 1 glyph
    auto visible = [&](LONG u, LONG v) {
      return u >= 0 && v >= 0 && u < W && v < H &&
             (!c.clipped || (u >= clipRect.left && u < clipRect.right && v >= clipRect.top && v < clipRect.bottom));
    };
    if (c.opaque)
      for (LONG v = bk.top; v < bk.bottom; ++v)
        for (LONG u = bk.left; u < bk.right; ++u)
          if (visible(u, v)) want[v * W + u] = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const RefGlyph& g = ref[i];
      for (LONG v = 0; v < g.h; ++v)
        for (LONG u = 0; u < g.w; ++u) {
          const LONG px = pos[i].ptl.x + g.left + u, py = pos[i].ptl.y - g.top + v;
          if (g.on[v * g.w + u] && visible(px, py)) want[py * W + px] = 1;
          if (g.on[v * g.w + u] && !c.explicitDx) {  // the background box holds the ink
            EXPECT_TRUE(px >= bk.left && px < bk.right && py >= bk.top && py < bk.bottom) << i;
          }
        }
    }
    int ink = 0;
    for (LONG v = 0; v < H; ++v)
      for (LONG u = 0; u < W; ++u) {
        const int w = want[v * W + u];
        const ULONG expect = w == 1 ? c.ink : w == 0 ? back.iSolidColor : c.paper;
        ASSERT_EQ(dst.get(u, v), expect) << u << "," << v;
        ink += w == 1;
      }
    EXPECT_GT(ink, 40);  // the comparison saw real glyphs
  }
}

TEST(Strobj, BatchesAndAllAtOnce) {
  FontPtr font(kolv::EngCreateTrueTypeFont(kFace, kEm));
  ASSERT_TRUE(font);
  const std::u16string text = u"abcdefgh";
  const auto* w = reinterpret_cast<const WCHAR*>(text.data());
  StrPtr batched(kolv::EngCreateString(font.get(), w, 8, POINTL{0, 20}, nullptr, false, 3));
  std::vector<ULONG> batches;
  EXPECT_EQ(Positions(batched.get(), &batches).size(), 8u);
  EXPECT_EQ(batches, (std::vector<ULONG>{3, 3, 2}));  // the last batch answers FALSE
  batches.clear();
  EXPECT_EQ(Positions(batched.get(), &batches).size(), 8u);  // a new start hands them out again
  EXPECT_EQ(batches.size(), 3u);

  StrPtr whole(kolv::EngCreateString(font.get(), w, 8, POINTL{0, 20}, nullptr, true));
  ASSERT_TRUE(whole->pgp);
  EXPECT_EQ(whole->cGlyphs, 8u);
  ULONG c;
  GLYPHPOS* gp;
  STROBJ_vEnumStart(whole.get());
  EXPECT_FALSE(STROBJ_bEnum(whole.get(), &c, &gp));
  EXPECT_EQ(c, 8u);
  EXPECT_EQ(gp, whole->pgp);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(whole->pwszOrg), 8), text);

  EXPECT_EQ(kolv::EngCreateString(nullptr, w, 8, POINTL{}, nullptr, true), nullptr);
  EXPECT_EQ(kolv::EngCreateTrueTypeFont("/nonexistent.ttf", kEm), nullptr);
  EXPECT_EQ(kolv::EngCreateTrueTypeFont(kFace, 0), nullptr);
}

TEST(Fontobj, MetricsGlyphBitsAndTransform) {
  FreeTypeRef ft;
  ASSERT_TRUE(ft.ok());
  FontPtr font(kolv::EngCreateTrueTypeFont(kFace, kEm));
  ASSERT_TRUE(font);
  IFIMETRICS* ifi = FONTOBJ_pifi(font.get());
  ASSERT_TRUE(ifi);
  EXPECT_GE(ifi->cjThis, sizeof(IFIMETRICS));
  const auto* family = reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFamilyName);
  EXPECT_EQ(std::u16string(family), u"DejaVu Sans");
  EXPECT_EQ(ifi->fwdUnitsPerEm, 2048);
  EXPECT_TRUE(ifi->fsSelection & FM_SEL_REGULAR);
  EXPECT_TRUE(font->flFontType & FO_TYPE_TRUETYPE);

  // The glyph bits handed out for a glyph handle are FreeType's.
  StrPtr str(kolv::EngCreateString(font.get(), reinterpret_cast<const WCHAR*>(u"Q"), 1, POINTL{0, 0}, nullptr, true));
  HGLYPH hg = str->pgp[0].hg;
  void* pv = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(font.get(), FO_GLYPHBITS, 1, &hg, &pv), 1u);
  const auto* gd = static_cast<GLYPHDATA*>(pv);
  const RefGlyph ref = ft.Get(u'Q');
  const GLYPHBITS* gb = gd->gdf.pgb;
  ASSERT_TRUE(gb);
  EXPECT_EQ(gd->fxD, ref.advance * 16);
  EXPECT_EQ(gb->ptlOrigin.x, ref.left);
  EXPECT_EQ(gb->ptlOrigin.y, -ref.top);
  ASSERT_EQ(gb->sizlBitmap.cx, ref.w);
  ASSERT_EQ(gb->sizlBitmap.cy, ref.h);
  const LONG stride = (ref.w + 7) / 8;
  for (LONG y = 0; y < ref.h; ++y)
    for (LONG x = 0; x < ref.w; ++x)
      ASSERT_EQ((gb->aj[y * stride + x / 8] >> (7 - x % 8)) & 1, ref.on[y * ref.w + x]) << x << "," << y;
  EXPECT_EQ(FONTOBJ_cGetGlyphs(font.get(), FO_GLYPHBITS, 2, &hg, &pv), 0u);

  // Font units to pixels: the em square becomes kEm pixels.
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(font.get());
  ASSERT_TRUE(xo);
  POINTL p[2] = {{2048, 0}, {0, 1024}};
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_LTOL, 2, p, p));
  EXPECT_EQ(p[0].x, kEm);
  EXPECT_EQ(p[1].y, kEm / 2);
}

TEST(Xformobj, ForwardInverseAndFixedPoint) {
  // x' = 2x - y + 10, y' = x + 3y - 4 (eM21 multiplies y into x').
  XFORMOBJ* xo = kolv::EngCreateXform(XFORML{2, 1, -1, 3, 10, -4});
  ASSERT_TRUE(xo);
  POINTL in[2] = {{1, 2}, {-3, 5}}, out[2];
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_LTOL, 2, in, out));
  EXPECT_EQ(out[0].x, 10);
  EXPECT_EQ(out[0].y, 3);
  EXPECT_EQ(out[1].x, -1);
  EXPECT_EQ(out[1].y, 8);
  POINTL back[2];
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_INV_LTOL, 2, out, back));
  EXPECT_EQ(back[0].x, 1);
  EXPECT_EQ(back[1].y, 5);
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_LTOFX, 1, in, out));
  EXPECT_EQ(out[0].x, 160);  // 28.4 fixed point
  EXPECT_FALSE(XFORMOBJ_bApplyXform(xo, 7, 1, in, out));
  kolv::EngDeleteXform(xo);
  XFORMOBJ* flat = kolv::EngCreateXform(XFORML{1, 2, 2, 4, 0, 0});  // singular: no inverse
  EXPECT_FALSE(XFORMOBJ_bApplyXform(flat, XF_INV_LTOL, 1, in, out));
  kolv::EngDeleteXform(flat);
}

// Code page 437 bytes by their Unicode characters, from the code page's
// published table.
TEST(GlyphSet, CodePage437MapsCharactersToTheirBytes) {
  FD_GLYPHSET* gs = EngComputeGlyphSet(437, 0, 256);
  ASSERT_TRUE(gs);
  EXPECT_TRUE(gs->flAccel & GS_8BIT_HANDLES);
  std::map<char16_t, HGLYPH> map;
  ULONG total = 0;
  for (ULONG r = 0; r < gs->cRuns; ++r) {
    const WCRUN& run = gs->awcrun[r];
    if (r) {  // ascending and apart
      EXPECT_GT(run.wcLow, gs->awcrun[r - 1].wcLow + gs->awcrun[r - 1].cGlyphs - 1);
    }
    for (USHORT i = 0; i < run.cGlyphs; ++i) map[char16_t(run.wcLow + i)] = run.phg[i];
    total += run.cGlyphs;
  }
  EXPECT_EQ(total, gs->cGlyphsSupported);
  EXPECT_GE(gs->cjThis, sizeof(FD_GLYPHSET));
  const std::pair<char16_t, HGLYPH> known[] = {{u'A', 0x41},     {u' ', 0x20},     {u'\u00C7', 0x80}, {u'\u00A2', 0x9B},
                                               {u'\u2591', 0xB0}, {u'\u00DF', 0xE1}, {u'\u221A', 0xFB}, {u'\u00A0', 0xFF}};
  for (auto [ch, b] : known) {
    ASSERT_TRUE(map.count(ch)) << int(ch);
    EXPECT_EQ(map[ch], b) << int(ch);
  }
  EngFreeMem(gs);

  FD_GLYPHSET* upper = EngComputeGlyphSet(437, 0x80, 0x80);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->cGlyphsSupported, 128u);
  EngFreeMem(upper);
  EXPECT_EQ(EngComputeGlyphSet(437, 0, 0), nullptr);
  EXPECT_EQ(EngComputeGlyphSet(437, 200, 100), nullptr);
  EXPECT_EQ(EngComputeGlyphSet(437, -1, 10), nullptr);
}

}  // namespace
