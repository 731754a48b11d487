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

}  // namespace
