// Text that an application draws in a barcode font through GDI reaches the
// command generator as one item of the slot, sized as the barcode library
// sizes the symbol.
#include "text_host.h"

namespace {

using namespace texttest;

class BarcodeGdiTest : public TextHost {
 protected:
  BarcodeGdiTest() : TextHost(false) {}
};

TEST_F(BarcodeGdiTest, BarcodeFontTextBecomesOneItem) {
  // The first slot of the default DEVMODE: UPC-A, module width 3, bars 162 high.
  GdiPage(AppDevmode(258, 1), [&](HDC dc) {
    HGDIOBJ old = SelectObject(dc, Font(u"Barcode1"));
    EXPECT_TRUE(ExtTextOutW(dc, 40, 100, 0, nullptr, u"012345678905", 12, nullptr));
    DeleteObject(SelectObject(dc, old));
  });
  const std::vector<Item> items = AllItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, 100);
  EXPECT_EQ(std::string(items[0].bytes.begin(), items[0].bytes.end()), "012345678905");
  EXPECT_EQ(items[0].x, 40);
  EXPECT_EQ(items[0].cy, 162 * 4 / 3);  // the library's bar rows, no text
  EXPECT_GT(items[0].cx, 95 * 3 - 1);   // 95 modules of 3 dots at least
}

// Codes of one slot on one row stay apart unless the second starts where
// the first ends, as a string GDI hands over in two calls does.
TEST_F(BarcodeGdiTest, OnlyAdjacentCodesOfARowJoin) {
  auto draw = [&](std::vector<std::pair<int, const char16_t*>> calls) {
    std::remove(log_.c_str());
    GdiPage(AppDevmode(258, 1), [&](HDC dc) {
      HGDIOBJ old = SelectObject(dc, Font(u"2D-Code1"));
      for (const auto& [x, text] : calls) {
        EXPECT_TRUE(ExtTextOutW(dc, x, 100, 0, nullptr, text, static_cast<UINT>(std::u16string(text).size()), nullptr));
      }
      DeleteObject(SelectObject(dc, old));
    });
    return AllItems();
  };
  const std::vector<Item> one = draw({{0, u"P1-TL"}});
  ASSERT_EQ(one.size(), 1u);
  const LONG cx = one[0].cx;
  ASSERT_GT(cx, 0);

  const std::vector<Item> apart = draw({{0, u"P1-TL"}, {static_cast<int>(cx) + 40, u"P1-TR"}});
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(std::string(apart[0].bytes.begin(), apart[0].bytes.end()), "P1-TL");
  EXPECT_EQ(std::string(apart[1].bytes.begin(), apart[1].bytes.end()), "P1-TR");
  EXPECT_EQ(apart[1].x, cx + 40);

  const std::vector<Item> joined = draw({{0, u"P1-TL"}, {static_cast<int>(cx), u"P1-TR"}});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(std::string(joined[0].bytes.begin(), joined[0].bytes.end()), "P1-TLP1-TR");
  EXPECT_EQ(joined[0].x, 0);
}

}  // namespace
