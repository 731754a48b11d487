// Text through GDI: ExtTextOutW in the device fonts gives band items whose
// fields and bytes the command generator receives; engine-drawn colour ends a
// band's black-and-white state; a banded page sends a string once.
#include "text_host.h"

namespace {

using namespace texttest;

// Fixture shared by all four tests; each test prints a page through GdiPage and reads back what
// the command generator received with AllItems or Bands.
class TextGdiTest : public TextHost {
 protected:
  TextGdiTest() : TextHost(false) {}
};

// Resident font A 1x1 at the small size: w 12, c 27, a 24; control fonts w 12,
// c 27, a 24 (their items are a = 24 high).
struct ItemCase {
  const char* what;
  const char16_t* face;
  int weight;
  bool italic;
  // Passed on to ExtTextOutW as its lpDx array, or as nullptr when empty.
  std::vector<INT> dx;  // empty: the font's own advances
  // In the order AllItems returns them; a case expecting two items shows the string split into two
  // runs.
  std::vector<Item> expected;  // bytes "AB", at (40, 100)
};

// The expected styles have 0x8 on resident-font items, with bold adding 0x2 and italic 0x1.
// Control-font items have code page 0 and sit at y 103, not 100, and are 24 high where resident
// items are 27.
TEST_F(TextGdiTest, DeviceFontTextBecomesItems) {
  const std::vector<uint8_t> ab = {'A', 'B'}, a = {'A'}, b = {'B'};
  // With advances {30, 12} the B starts at 40 + 30 = 70, not at 52, so it becomes an item of its
  // own with offset 1. Equal advances {12, 12} keep a single item. Control-font advances {20, 20}
  // give cx 40.
  const ItemCase cases[] = {
      {"font A", u"Receipt Font A 1x1", FW_NORMAL, false, {}, {{1, 0x8, 0, 2, 40, 100, 24, 27, 437, ab}}},
      {"font A bold", u"Receipt Font A 1x1", FW_BOLD, false, {}, {{1, 0xA, 0, 2, 40, 100, 24, 27, 437, ab}}},
      {"font A italic", u"Receipt Font A 1x1", FW_NORMAL, true, {}, {{1, 0x9, 0, 2, 40, 100, 24, 27, 437, ab}}},
      {"font B 2x2 bold italic", u"Receipt Font B 2x2", FW_BOLD, true, {},
       {{14, 0xB, 0, 2, 40, 100, 36, 54, 437, ab}}},
      {"advances equal to the width", u"Receipt Font A 1x1", FW_NORMAL, false, {12, 12},
       {{1, 0x8, 0, 2, 40, 100, 24, 27, 437, ab}}},
      {"a wider advance ends the run", u"Receipt Font A 1x1", FW_NORMAL, false, {30, 12},
       {{1, 0x8, 0, 1, 40, 100, 12, 27, 437, a}, {1, 0x8, 1, 1, 70, 100, 12, 27, 437, b}}},
      {"control", u"Control", FW_NORMAL, false, {}, {{200, 0, 0, 2, 40, 103, 24, 24, 0, ab}}},
      {"control A bold", u"Control A", FW_BOLD, false, {}, {{300, 0x2, 0, 2, 40, 103, 24, 24, 0, ab}}},
      {"control with advances", u"Control", FW_NORMAL, false, {20, 20}, {{200, 0, 0, 2, 40, 103, 40, 24, 0, ab}}},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case clears the log so that AllItems returns only this case's items.
    std::remove(log_.c_str());
    GdiPage(AppDevmode(258, 1), [&](HDC dc) {
      HGDIOBJ old = SelectObject(dc, Font(c.face, c.weight, c.italic));
      EXPECT_TRUE(ExtTextOutW(dc, 40, 100, 0, nullptr, u"AB", 2, c.dx.empty() ? nullptr : c.dx.data()));
      // Selecting the old font back returns the one Font created, which is then deleted.
      DeleteObject(SelectObject(dc, old));
    });
    const std::vector<Item> items = AllItems();
    // Stops the case before the loop indexes the expected items out of range.
    ASSERT_EQ(items.size(), c.expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const Item &got = items[i], &want = c.expected[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.style, want.style);
      EXPECT_EQ(got.offset, want.offset);
      EXPECT_EQ(got.length, want.length);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.cx, want.cx);
      EXPECT_EQ(got.cy, want.cy);
      EXPECT_EQ(got.codePage, want.codePage);
      EXPECT_EQ(got.bytes, want.bytes);
    }
  }
}

TEST_F(TextGdiTest, CodePagesSplitRunsAndBlanksAreDropped) {
  GdiPage(AppDevmode(258, 1), [&](HDC dc) {
    HGDIOBJ old = SelectObject(dc, Font(u"Receipt Font A 1x1"));
    // Four characters give three items: the first two in different code pages (0x82 in 437, then
    // 0xD1 in 850 at x 12, one 12-dot cell on), the third two 0x20 bytes with code page 0.
    EXPECT_TRUE(ExtTextOutW(dc, 0, 0, 0, nullptr, u"\u00e9\u00d0\u20ac\u20ac", 4, nullptr));
    // This blank produces no item, which is why five items are expected in total.
    EXPECT_TRUE(ExtTextOutW(dc, 0, 50, 0, nullptr, u" ", 1, nullptr));  // a lone blank
    SelectObject(dc, Font(u"Control"));
    // A string that goes on where the last one ends joins it; one further
    // along the row is an item of its own.
    EXPECT_TRUE(ExtTextOutW(dc, 0, 100, 0, nullptr, u"XY", 2, nullptr));
    // x 24 is where "XY" ends after two 12-dot cells, so "Z1" is appended to the same item.
    EXPECT_TRUE(ExtTextOutW(dc, 24, 100, 0, nullptr, u"Z1", 2, nullptr));
    // Starts past the end of "Z1", so it becomes the fifth item at x 100.
    EXPECT_TRUE(ExtTextOutW(dc, 100, 100, 0, nullptr, u"W2", 2, nullptr));
    DeleteObject(SelectObject(dc, old));
  });
  const std::vector<Item> items = AllItems();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].bytes, std::vector<uint8_t>{0x82});
  EXPECT_EQ(items[0].codePage, 437);
  EXPECT_EQ(items[0].cx, 12);
  EXPECT_EQ(items[1].bytes, std::vector<uint8_t>{0xD1});
  EXPECT_EQ(items[1].codePage, 850);
  EXPECT_EQ(items[1].x, 12);
  EXPECT_EQ(items[2].bytes, (std::vector<uint8_t>{0x20, 0x20}));
  EXPECT_EQ(items[2].codePage, 0);
  EXPECT_EQ(items[3].type, 200);
  EXPECT_EQ(items[3].x, 0);
  EXPECT_EQ(items[3].bytes, (std::vector<uint8_t>{'X', 'Y', 'Z', '1'}));
  EXPECT_EQ(items[3].cx, 24);
  EXPECT_EQ(items[4].x, 100);
  EXPECT_EQ(items[4].bytes, (std::vector<uint8_t>{'W', '2'}));
}

TEST_F(TextGdiTest, ColouredEngineTextEndsTheBlackAndWhiteBand) {
  struct ColourCase {
    const char* what;
    const char16_t* face;
    COLORREF colour;
    bool blackWhite;
  };
  const ColourCase cases[] = {
      {"red TrueType", u"DejaVu Sans", RGB(255, 0, 0), false},
      {"black TrueType", u"DejaVu Sans", RGB(0, 0, 0), true},
      {"red device text", u"Receipt Font A 1x1", RGB(255, 0, 0), true},
  };
  // Applied once for all three cases.
  SetSettings(1, false);
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_.c_str());
    GdiPage(AppDevmode(260, 24), [&](HDC dc) {
      HGDIOBJ old = SelectObject(dc, Font(c.face));
      SetTextColor(dc, c.colour);
      EXPECT_TRUE(ExtTextOutW(dc, 10, 10, 0, nullptr, u"Hi", 2, nullptr));
      DeleteObject(SelectObject(dc, old));
    });
    const std::vector<Band> bands = Bands();
    ASSERT_FALSE(bands.empty());
    // Bit 0 of the first band's flags stays set for black engine text and for device-font text of
    // any colour. Only red TrueType text clears it.
    EXPECT_EQ((bands[0].flags & 1) != 0, c.blackWhite);
  }
}

TEST_F(TextGdiTest, BandedPageSendsAStringInOneBandOnce) {
  // 504 * 400 / 8 = 25200 bytes, enough for 400 rows of a 504-dot-wide 1-bit band.
  kolv::EngSetBitmapLimit(504 * 400 / 8);  // bands of a few hundred rows
  GdiPage(AppDevmode(258, 1), [&](HDC dc) {
    HGDIOBJ old = SelectObject(dc, Font(u"Control"));
    EXPECT_TRUE(ExtTextOutW(dc, 10, 0, 0, nullptr, u"AB", 2, nullptr));  // inside the first band
    DeleteObject(SelectObject(dc, old));
  });
  const std::vector<Band> bands = Bands();
  // More than two bands exist, yet the string at y 0 must be counted in exactly one of them.
  ASSERT_GT(bands.size(), 2u);
  size_t items = 0;
  for (const Band& b : bands) items += b.items.size();
  EXPECT_EQ(items, 1u);
}

}  // namespace
