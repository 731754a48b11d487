// Text through DrvTextOut: every character's conversion, the limits of a
// band's items, and TrueType text substituted by the printer's table.
#include <ft2build.h>
#include FT_FREETYPE_H

#include "text_host.h"

namespace {

using namespace texttest;

class TextTest : public TextHost {
 protected:
  TextTest() : TextHost(true) {}

  // "Hi" in DejaVu Sans at em 24, its baseline at (10, 50), with the
  // background box from top to bottom (0, 0: the font's own).
  void TrueTypeHi(const Device& d, LONG top = 0, LONG bottom = 0, FLONG sim = 0) {
    FONTOBJ* fo = kolv::EngCreateTrueTypeFont(kDejaVu, 24, sim);
    ASSERT_NE(fo, nullptr);
    STROBJ* so = kolv::EngCreateString(fo, u"Hi", 2, POINTL{10, 50}, nullptr, true);
    if (top || bottom) {
      so->rclBkGround.top = top;
      so->rclBkGround.bottom = bottom;
    }
    EXPECT_TRUE(TextOut(d, so, fo));
    kolv::EngDeleteString(so);
    kolv::EngDeleteFont(fo);
  }
};

// UnicodeToOemByte over every code unit, against Python's cp437 and cp850:
// the resident-font string of each character carries that byte and page.
TEST_F(TextTest, EveryCharacterConvertsAsTheCodePagesSay) {
  FILE* p = popen("/usr/bin/python3 -c \""
                  "import sys\n"
                  "def t(cp):\n"
                  " m={}\n"
                  " for b in range(255,127,-1):\n"
                  "  m[ord(bytes([b]).decode(cp))]=b\n"
                  " m[0x2302]=127\n"
                  " return m\n"
                  "a,b=t('cp437'),t('cp850')\n"
                  "out=bytearray()\n"
                  "for c in range(65536):\n"
                  " if c<127: out+=bytes([c,1])\n"
                  " elif c in a: out+=bytes([a[c],1])\n"
                  " elif c in b: out+=bytes([b[c],2])\n"
                  " else: out+=bytes([32,0])\n"
                  "sys.stdout.buffer.write(out)\"",
                  "r");
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> expected(2 * 65536);
  ASSERT_EQ(fread(expected.data(), 1, expected.size(), p), expected.size());
  pclose(p);
  // All code units (surrogates and the noncharacters too) in Control A text
  // runs, 8192 to a string; control text keeps every converted byte.
  std::vector<uint8_t> bytes;
  DirectPage(AppDevmode(258, 1), [&](const Device& d) {
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(d.pdev, 0, 73, nullptr);
    ASSERT_NE(ifi, nullptr);
    FONTOBJ* fo = kolv::EngCreateDeviceFont(73, ifi, XFORML{1, 0, 0, 1, 0, 0});
    for (int part = 0; part < 8; ++part) {
      std::u16string text(8192, u' ');
      for (int i = 0; i < 8192; ++i) text[i] = char16_t(part * 8192 + i);
      DeviceString s(text, 0, 27 + part * 30, 0, part * 30, 27);
      EXPECT_TRUE(TextOut(d, &s.so, fo));
    }
    kolv::EngDeleteFont(fo);
  });
  for (const Item& it : AllItems()) bytes.insert(bytes.end(), it.bytes.begin(), it.bytes.end());
  ASSERT_EQ(bytes.size(), 65536u);
  int wrong = 0;
  for (size_t c = 0; c < 65536 && wrong < 10; ++c)
    if (bytes[c] != expected[2 * c]) ++wrong, ADD_FAILURE() << "U+" << std::hex << c << " gives " << int(bytes[c]);
  // Resident-font runs split where the code page changes.
  std::remove(log_.c_str());
  DirectPage(AppDevmode(258, 1), [&](const Device& d) {
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(d.pdev, 0, 1, nullptr);
    FONTOBJ* fo = kolv::EngCreateDeviceFont(1, ifi, XFORML{1, 0, 0, 1, 0, 0});
    DeviceString s(u"A\u2302\u00e9\u00d0\u00ae\u20ac\u0416", 0, 27, 12, 0, 27);
    EXPECT_TRUE(TextOut(d, &s.so, fo));
    kolv::EngDeleteFont(fo);
  });
  const std::vector<Item> runs = AllItems();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].bytes, (std::vector<uint8_t>{'A', 0x7F, 0x82}));
  EXPECT_EQ(runs[0].codePage, 437);
  EXPECT_EQ(runs[1].bytes, (std::vector<uint8_t>{0xD1, 0xA9}));
  EXPECT_EQ(runs[1].codePage, 850);
  EXPECT_EQ(runs[1].x, 36);
  EXPECT_EQ(runs[2].bytes, (std::vector<uint8_t>{0x20, 0x20}));
  EXPECT_EQ(runs[2].codePage, 0);
}

TEST_F(TextTest, FullItemArrayOrTextBufferFailsKeepingEarlierItems) {
  DirectPage(AppDevmode(258, 1), [&](const Device& d) {
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(d.pdev, 0, 69, nullptr);  // Control
    FONTOBJ* fo = kolv::EngCreateDeviceFont(69, ifi, XFORML{1, 0, 0, 1, 0, 0});
    for (int i = 0; i < 2048; ++i) {
      DeviceString s(u"A", 0, 27 + i, 12, i, 27);  // one row each: no merging
      ASSERT_TRUE(TextOut(d, &s.so, fo)) << i;
    }
    DeviceString last(u"A", 0, 27 + 3000, 12, 3000, 27);
    EXPECT_FALSE(TextOut(d, &last.so, fo));
    kolv::EngDeleteFont(fo);
  });
  std::vector<Band> bands = Bands();
  ASSERT_FALSE(bands.empty());
  EXPECT_EQ(bands[0].items.size(), 2048u);

  std::remove(log_.c_str());
  DirectPage(AppDevmode(258, 1), [&](const Device& d) {
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(d.pdev, 0, 69, nullptr);
    FONTOBJ* fo = kolv::EngCreateDeviceFont(69, ifi, XFORML{1, 0, 0, 1, 0, 0});
    const std::u16string half(0x8000, u'x');
    DeviceString one(half, 0, 27, 1, 0, 27), two(half, 0, 60, 1, 33, 27), more(u"y", 0, 90, 1, 63, 27);
    EXPECT_TRUE(TextOut(d, &one.so, fo));
    EXPECT_TRUE(TextOut(d, &two.so, fo));  // 0x10000 bytes in all
    EXPECT_FALSE(TextOut(d, &more.so, fo));
    kolv::EngDeleteFont(fo);
  });
  bands = Bands();
  ASSERT_FALSE(bands.empty());
  ASSERT_EQ(bands[0].items.size(), 2u);
  EXPECT_EQ(bands[0].items[1].length, 0x8000);
}

// Font A 1x1 (w 12, ascender 27): ten glyphs from x 0, the last at 108.
TEST_F(TextTest, ClippedRunsAndEmptyClips) {
  DirectPage(AppDevmode(258, 1), [&](const Device& d) {
    const IFIMETRICS* ifi = Fn<PFN_DrvQueryFont>(INDEX_DrvQueryFont)(d.pdev, 0, 1, nullptr);
    FONTOBJ* fo = kolv::EngCreateDeviceFont(1, ifi, XFORML{1, 0, 0, 1, 0, 0});
    DeviceString s(u"ABCDEFGHIJ", 0, 27, 12, 0, 27);
    const RECTL right{0, 0, 50, 2000}, outside{600, 0, 700, 100};
    CLIPOBJ* cut = kolv::EngCreateClipRects(&right, 1);
    CLIPOBJ* none = kolv::EngCreateClipRects(&outside, 1);
    EXPECT_TRUE(TextOut(d, &s.so, fo, cut));
    EXPECT_TRUE(TextOut(d, &s.so, fo, none));  // nothing of it shows: no items
    EngDeleteClip(cut);
    EngDeleteClip(none);
    kolv::EngDeleteFont(fo);
  });
  const std::vector<Band> bands = Bands();
  ASSERT_FALSE(bands.empty());
  ASSERT_EQ(bands[0].items.size(), 1u);
  const Item& it = bands[0].items[0];
  EXPECT_EQ(it.x, 0);
  EXPECT_EQ(it.cx, 50);       // up to the clip's right edge
  EXPECT_EQ(it.cy, 27 * 3);   // ascender x ceil(108 / 50)
  EXPECT_EQ(it.length, 10);
}

// A substitution table in the printer interface's format: name, zero, id.
std::vector<uint8_t> Table(const std::vector<std::pair<std::u16string, uint16_t>>& entries) {
  std::vector<uint8_t> t;
  auto put = [&t](uint16_t v) {
    t.push_back(uint8_t(v));
    t.push_back(uint8_t(v >> 8));
  };
  for (const auto& [name, id] : entries) {
    for (char16_t c : name) put(c);
    put(0);
    put(id);
  }
  put(0);
  return t;
}

struct SubstCase {
  const char* what;
  uint16_t id;
  LONG height;     // of the background box
  FLONG sim;
  bool extended;
  int type;        // 0: drawn as TrueType
  int style;
};

TEST_F(TextTest, SubstitutedTrueTypeTextIsSizedOntoTheResidentFonts) {
  const SubstCase cases[] = {
      {"20 dots: TrueType", 1, 20, 0, false, 0, 0},
      {"30 dots: size 1", 1, 30, 0, false, 1, 0x8},
      {"60 dots: size 4", 1, 60, 0, false, 4, 0x8},
      {"120 dots: size 7, which the data file lacks", 1, 120, 0, false, 0, 0},
      {"family 2, 30 dots", 2, 30, 0, false, 11, 0x8},
      {"simulated bold", 1, 30, FO_SIM_BOLD, false, 1, 0xA},
      {"simulated italic", 1, 30, FO_SIM_ITALIC, false, 1, 0x9},
      {"control", 200, 30, 0, false, 200, 0},
      {"extended mode drops 1", 1, 30, 0, true, 0, 0},
      {"extended mode drops 2", 2, 30, 0, true, 0, 0},
      {"extended mode drops 200", 200, 30, 0, true, 0, 0},
      {"extended mode drops 300", 300, 30, 0, true, 0, 0},
  };
  std::vector<BYTE> base = FullDevmode();
  for (const SubstCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetSubstitutionTable(Table({{u"DejaVu Serif", 14}, {u"DejaVu Sans", c.id}}));
    std::remove(log_.c_str());
    std::vector<BYTE> dm = base;
    if (c.extended) {
      const DWORD flagsB = U32(dm.data(), kFlagsB) | kExtendedMode;
      std::memcpy(dm.data() + kFlagsB, &flagsB, 4);
    }
    DirectPage(dm, [&](const Device& d) { TrueTypeHi(d, 40, 40 + c.height, c.sim); });
    const std::vector<Band> bands = Bands();
    ASSERT_FALSE(bands.empty());
    const std::vector<Item>& items = bands[0].items;
    if (c.type == 0) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].type, c.type);
    EXPECT_EQ(items[0].style, c.style);
    EXPECT_EQ(items[0].y, 40);  // the background's top
    EXPECT_EQ(items[0].x, 10);
    EXPECT_EQ(items[0].bytes, (std::vector<uint8_t>{'H', 'i'}));
  }
}

TEST_F(TextTest, WithoutDeviceFontsSubstitutedTextStaysTrueType) {
  SetSubstitutionTable(Table({{u"DejaVu Sans", 1}}));
  std::vector<BYTE> dm = FullDevmode();
  const DWORD flagsC = U32(dm.data(), kFlagsC) & ~kDeviceFonts;
  std::memcpy(dm.data() + kFlagsC, &flagsC, 4);
  DirectPage(dm, [&](const Device& d) { TrueTypeHi(d, 40, 70); });
  const std::vector<Band> bands = Bands();
  ASSERT_FALSE(bands.empty());
  EXPECT_TRUE(bands[0].items.empty());
  // The glyphs are in the band: some black between the background's rows.
  bool black = false;
  for (const auto& c : Log()) {
    if (c.name != "CmndSendBand") continue;
    const auto b = reccmnd::Bytes(c["bits"]);
    const LONG stride = I32(bands[0].info.data(), 4);
    for (LONG y = 40; y < 70 && !black; ++y)
      for (LONG x = 1; x < 6 && !black; ++x) black = b[size_t(y * stride + x)] != 0xFF;
    break;
  }
  EXPECT_TRUE(black);
}

// "Hi" at em 24 with its baseline at (10, 50), as FreeType renders it in
// monochrome: the set pixels.
std::vector<std::vector<bool>> FreeTypeHi(int width, int height) {
  std::vector<std::vector<bool>> on(height, std::vector<bool>(width, false));
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib)) return on;
  if (!FT_New_Face(lib, kDejaVu, 0, &face) && !FT_Set_Pixel_Sizes(face, 0, 24)) {
    int pen = 10;
    for (char c : {'H', 'i'}) {
      if (FT_Load_Char(face, c, FT_LOAD_TARGET_MONO) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO)) break;
      const FT_Bitmap& bm = face->glyph->bitmap;
      for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) {
          const int px = pen + face->glyph->bitmap_left + int(x), py = 50 - face->glyph->bitmap_top + int(y);
          if (px >= 0 && px < width && py >= 0 && py < height && ((bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1))
            on[py][px] = true;
        }
      pen += int((face->glyph->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return on;
}

TEST_F(TextTest, TrueTypeTextWithoutSubstitutionIsFreeTypesRendering) {
  SetSettings(1, false);
  SetSubstitutionTable(Table({{u"DejaVu Sans", 1}}));
  const auto expected = FreeTypeHi(100, 80);
  for (int depth : {1, 24}) {
    SCOPED_TRACE(depth);
    std::remove(log_.c_str());
    DirectPage(depth == 1 ? AppDevmode(258, 1) : AppDevmode(260, 24), [&](const Device& d) { TrueTypeHi(d); });
    const std::vector<Band> bands = Bands();
    ASSERT_FALSE(bands.empty());
    EXPECT_TRUE(bands[0].items.empty());
    std::vector<uint8_t> bits;
    for (const auto& c : Log())
      if (c.name == "CmndSendBand") {
        bits = reccmnd::Bytes(c["bits"]);
        break;
      }
    const LONG stride = I32(bands[0].info.data(), 4);
    ASSERT_GE(bits.size(), size_t(stride) * 80);
    int wrong = 0, set = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 100; ++x) {
        const bool black = depth == 1 ? !((bits[size_t(y * stride + x / 8)] >> (7 - x % 8)) & 1)
                                      : bits[size_t(y * stride + 3 * x)] == 0;
        wrong += black != expected[y][x];
        set += expected[y][x];
      }
    EXPECT_GT(set, 50);
    EXPECT_EQ(wrong, 0);
  }
}

// Tables cut anywhere, or of random bytes, are read within their bytes only
// (the sanitizer build checks the reads); a name cut short matches nothing.
TEST_F(TextTest, SubstitutionTablesAreReadWithinTheirBytes) {
  const std::vector<uint8_t> whole = Table({{u"DejaVu Serif", 14}, {u"DejaVu Sans", 1}});
  std::vector<std::vector<uint8_t>> tables;
  for (size_t cut = 1; cut < whole.size(); cut += 5) tables.emplace_back(whole.begin(), whole.begin() + cut);
  uint32_t seed = 12345;
  for (int n = 0; n < 6; ++n) {
    std::vector<uint8_t> t(7 + n * 11);
    for (uint8_t& b : t) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    tables.push_back(t);
  }
  std::vector<BYTE> dm = FullDevmode();
  for (const auto& t : tables) {
    SCOPED_TRACE(t.size());
    SetSubstitutionTable(t);
    DirectPage(dm, [&](const Device& d) { TrueTypeHi(d, 40, 70); });
  }
  // Cut inside the second entry's id: no match, nothing read past the end.
  std::remove(log_.c_str());
  SetSubstitutionTable(std::vector<uint8_t>(whole.begin(), whole.end() - 3));
  DirectPage(dm, [&](const Device& d) { TrueTypeHi(d, 40, 70); });
  ASSERT_FALSE(Bands().empty());
  EXPECT_TRUE(Bands()[0].items.empty());
}

}  // namespace
