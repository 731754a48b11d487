// Text in barcode and 2D-code fonts, handed over as the text path hands it:
// device items whose bytes the printer can render, and symbols drawn into
// 1-, 8- and 24-bit bands, read back by zxing-cpp and compared with
// pamflip's turning of the upright symbol. The text path's own item and
// dirty-rectangle bookkeeping is recorded here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "barcode.h"
#include "barcode_symbol.h"
#include "barcode_text.h"
#include "decode.h"
#include "netpbm.h"
#include "pdev.h"

namespace {

struct Item {
  POINTL at;
  SIZEL size;
  std::vector<BYTE> bytes;
  ULONG type;
};
std::vector<Item> g_items;
RECTL g_dirty;

}  // namespace

BOOL AddTextItem(GraphicsPdev*, FONTOBJ*, const IFIMETRICS*, POINTL position, SIZEL size, ULONG length,
                 const BYTE* bytes, ULONG type, BOOL, USHORT) {
  g_items.push_back({position, size, std::vector<BYTE>(bytes, bytes + length), type});
  return TRUE;
}

BOOL AccumulateDirtyRect(GraphicsPdev*, const RECTL* rect, CLIPOBJ*) {
  if (g_dirty.left >= g_dirty.right) g_dirty = *rect;
  else UnionRect(&g_dirty, &g_dirty, rect);
  return TRUE;
}

namespace {

using ZXing::BarcodeFormat;

struct Kind {
  int kind;
  const char* text;
  BarcodeFormat format;
  const char* decoded;
};
const Kind kKinds[] = {
    {0, "012345678905", BarcodeFormat::UPCA, "012345678905"},
    {1, "01234500007", BarcodeFormat::UPCE, "01234572"},
    {2, "9780306406157", BarcodeFormat::EAN13, "9780306406157"},
    {3, "55123457", BarcodeFormat::EAN8, "55123457"},
    {4, "ABC12", BarcodeFormat::Code39, "ABC12"},
    {5, "12345670", BarcodeFormat::ITF, "12345670"},
    {6, "A40156B", BarcodeFormat::Codabar, "A40156B"},
    {7, "CODE 93-TEST.", BarcodeFormat::Code93, "CODE 93-TEST."},
    {8, "{BHello, World", BarcodeFormat::Code128, "Hello, World"},
    {9, "11223344", BarcodeFormat::QRCode, "11223344"},
    {10, "0123456789", BarcodeFormat::PDF417, "0123456789"},
    {12, "1234567890123", BarcodeFormat::DataMatrix, "1234567890123"},
};

class BarcodeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdev_ = std::make_unique<GraphicsPdev>();
    pdev_->barcode.barcodeBlock = BarcodeBlock;
    pdev_->settings.fontSizeOption = 1;
    pdev_->pageSize = {576, 1200};
    pdev_->bandRect = {0, 0, 576, 1200};
    pdev_->devmode.dm.dmYResolution = 180;
    g_items.clear();
    g_dirty = {};
  }
  void TearDown() override { Release(); }

  // Slot 1 of the kind's face set up for the kind; returns the font id.
  ULONG Slot(int kind, SHORT rotation, WORD flags) {
    if (kind <= 8) {
      BarcodeSlot& s = pdev_->devmode.barcodeSlots[1];
      s = {};
      s.type = static_cast<SHORT>(kind), s.flags = flags, s.rotation = rotation;
      s.moduleWidth = 2, s.height = 46;  // 61 rows: not a multiple of 8
      return 101;
    }
    Code2DSlot& s = pdev_->devmode.code2DSlots[1];
    s = {};
    s.type = static_cast<SHORT>(kind), s.flags = flags, s.rotation = rotation;
    if (kind == 9) s.paramA = 0x32, s.paramB = 3, s.paramC = '1';
    if (kind == 10) s.paramA = 2, s.paramB = 1;
    if (kind == 11) s.paramA = 1, s.paramB = 2;
    if (kind == 12) s.paramB = 3;
    return 151;
  }
  void Band(ULONG format) {
    Release();
    const int bpp = format == BMF_1BPP ? 1 : format == BMF_8BPP ? 8 : 24;
    band_ = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{576, 1200}, ((576 * bpp + 31) / 32) * 4, format, BMF_TOPDOWN, nullptr));
    so_ = EngLockSurface(band_);
    std::memset(so_->pvBits, 0xFF, so_->cjBits);
  }
  void Release() {
    if (so_) EngUnlockSurface(so_);
    if (band_) EngDeleteSurface(band_);
    so_ = nullptr, band_ = nullptr;
  }
  BOOL Emit(std::string text, ULONG font, POINTL at = {40, 30}) {
    return EmitBarcodeText(pdev_.get(), so_, reinterpret_cast<BYTE*>(text.data()), static_cast<ULONG>(text.size()), at,
                           nullptr, font);
  }
  // The band's dark pixels in a rectangle, as a 1-bit image (1 dark).
  std::vector<uint8_t> Mono(const RECTL& r) const {
    const LONG w = r.right - r.left, h = r.bottom - r.top, stride = (w + 7) / 8;
    std::vector<uint8_t> out(static_cast<size_t>(stride) * h, 0);
    const int bpp = so_->iBitmapFormat == BMF_1BPP ? 1 : so_->iBitmapFormat == BMF_8BPP ? 8 : 24;
    for (LONG y = 0; y < h; ++y) {
      const auto* row = static_cast<const uint8_t*>(so_->pvScan0) + static_cast<ptrdiff_t>(y + r.top) * so_->lDelta;
      for (LONG x = 0; x < w; ++x) {
        const LONG bx = x + r.left;
        const bool dark = bpp == 1 ? !((row[bx / 8] >> (7 - bx % 8)) & 1) : bpp == 8 ? row[bx] != 0xFF
                                                                                     : row[3 * bx] != 0xFF || row[3 * bx + 1] != 0xFF || row[3 * bx + 2] != 0xFF;
        if (dark) out[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    return out;
  }
  bool AllWhite() const {
    const auto all = Mono({0, 0, 576, 1200});
    return std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == 0; });
  }
  // The bounds of everything dark on the band.
  RECTL DarkBounds() const {
    const auto all = Mono({0, 0, 576, 1200});
    RECTL b = {576, 1200, 0, 0};
    for (LONG y = 0; y < 1200; ++y)
      for (LONG x = 0; x < 576; ++x)
        if ((all[y * 72 + x / 8] >> (7 - x % 8)) & 1) {
          b.left = std::min(b.left, x), b.top = std::min(b.top, y);
          b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
  }

  std::unique_ptr<GraphicsPdev> pdev_;
  HSURF band_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// At page rotation 0 every kind becomes one item; its bytes, rendered with the
// slot's request, read back as the text.
TEST_F(BarcodeTextTest, ItemsCarryTextThePrinterCanRender) {
  Band(BMF_1BPP);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.kind);
    g_items.clear();
    const ULONG font = Slot(k.kind, 0, 0);
    ASSERT_TRUE(Emit(k.text, font));
    ASSERT_EQ(g_items.size(), 1u);
    const Item& item = g_items[0];
    EXPECT_EQ(item.type, font);
    EXPECT_EQ(std::string(item.bytes.begin(), item.bytes.end()), k.text);
    std::vector<BYTE> data = item.bytes;
    if (k.kind == 8) {
      std::vector<BYTE> values(2 * data.size() + 1);
      values.resize(Code128Values(data.data(), static_cast<ULONG>(data.size()), values.data()));
      data = values;
    }
    auto request = std::make_unique<BarcodeRequest>();
    if (font < 150) FillBarcodeRequest(&pdev_->settings, nullptr, &pdev_->devmode.barcodeSlots[1], k.kind, data.data(), static_cast<int>(data.size()), request.get());
    else FillBarcodeRequest(&pdev_->settings, nullptr, &pdev_->devmode.code2DSlots[1], k.kind, data.data(), static_cast<int>(data.size()), request.get());
    BarcodeImageInfo info{};
    ASSERT_EQ(BarcodeBlock(request.get(), &info, nullptr), kBcOk);
    EXPECT_EQ(item.size.cx, info.width);
    EXPECT_EQ(item.size.cy, info.height);
    std::vector<uint8_t> image(info.byteSize);
    ASSERT_EQ(BarcodeBlock(request.get(), nullptr, image.data()), kBcOk);
    const auto d = bctest::DecodeMono(image.data(), info.width, info.height, k.format, 20, 2);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, k.decoded);
  }
  EXPECT_TRUE(AllWhite());
}

// In extended mode the symbol is drawn: every kind, slot rotation and band
// depth reads back as the text, and the turned symbols equal pamflip's
// turning of the upright one, padding nowhere.
TEST_F(BarcodeTextTest, ImagesReadBackInTheSlotsOrientation) {
  pdev_->devmode.flagsB |= DMB_EXTENDED_MODE;
  gfxtest::TempDir tmp;
  for (const Kind& k : kKinds) {
    std::vector<uint8_t> upright;
    RECTL uprightBounds{};
    for (SHORT rotation : {0, 90, 180, 270}) {
      for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_24BPP}) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " rotation " << rotation << " format " << format);
        Band(format);
        g_items.clear();
        g_dirty = {};
        ASSERT_TRUE(Emit(k.text, Slot(k.kind, rotation, SYMBOL_SLOT_FLAG_QUIET_ZONE)));
        EXPECT_TRUE(g_items.empty());
        const RECTL b = DarkBounds();
        ASSERT_LT(b.left, b.right);
        // Nothing outside the rectangle given to the dirty rectangle.
        EXPECT_TRUE(b.left >= g_dirty.left && b.top >= g_dirty.top && b.right <= g_dirty.right && b.bottom <= g_dirty.bottom);
        const auto mono = Mono(g_dirty);
        const LONG w = g_dirty.right - g_dirty.left, h = g_dirty.bottom - g_dirty.top;
        // The reader takes linear codes and PDF417 across: a turned symbol is
        // turned back by pamflip before it is read.
        gfxtest::Pnm back;
        back.width = w, back.height = h, back.bitmap = true, back.data = mono;
        if (rotation == 90 || rotation == 270) {
          ASSERT_TRUE(gfxtest::WritePbm(tmp.File("band.pbm"), w, h, mono.data(), (w + 7) / 8));
          ASSERT_TRUE(gfxtest::Run("/usr/bin/pamflip " + std::string(rotation == 90 ? "-r90 " : "-r270 ") +
                                   tmp.File("band.pbm") + " > " + tmp.File("back.pbm")));
          ASSERT_TRUE(gfxtest::ReadPnm(tmp.File("back.pbm"), back));
        }
        const auto d = bctest::DecodeMono(back.data.data(), back.width, back.height, k.format, 20, 2);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.text, k.decoded);
        if (format != BMF_1BPP) continue;
        if (rotation == 0) {
          upright = mono;
          uprightBounds = g_dirty;
          continue;
        }
        const LONG uw = uprightBounds.right - uprightBounds.left, uh = uprightBounds.bottom - uprightBounds.top;
        ASSERT_TRUE(gfxtest::WritePbm(tmp.File("up.pbm"), uw, uh, upright.data(), (uw + 7) / 8));
        const std::string flip = rotation == 90 ? "-r270" : rotation == 180 ? "-r180" : "-r90";
        ASSERT_TRUE(gfxtest::Run("/usr/bin/pamflip " + flip + " " + tmp.File("up.pbm") + " > " + tmp.File("turned.pbm")));
        gfxtest::Pnm want;
        ASSERT_TRUE(gfxtest::ReadPnm(tmp.File("turned.pbm"), want));
        ASSERT_EQ(want.width, w);
        ASSERT_EQ(want.height, h);
        EXPECT_TRUE(want.data == mono);
      }
    }
  }
}

TEST_F(BarcodeTextTest, PageEdgesHexInputAndTheDataBarKind) {
  Band(BMF_1BPP);
  // A symbol reaching past the right edge of the page is dropped.
  const ULONG font = Slot(9, 0, 0);
  EXPECT_TRUE(Emit("11223344", font, {570, 30}));
  EXPECT_TRUE(Emit("11223344", font, {-1, 30}));
  EXPECT_TRUE(g_items.empty());
  // A band lower on the page tests its own rows against the page.
  pdev_->bandRect = {0, 1100, 576, 1200};
  EXPECT_TRUE(Emit("11223344", font, {40, 90}));
  EXPECT_TRUE(g_items.empty());
  pdev_->bandRect = {0, 0, 576, 1200};

  // Hexadecimal input: the item holds the bytes.
  Slot(8, 0, SYMBOL_SLOT_FLAG_HEX);
  ASSERT_TRUE(Emit("7B42414243", 101));
  ASSERT_EQ(g_items.size(), 1u);
  EXPECT_EQ(std::string(g_items[0].bytes.begin(), g_items[0].bytes.end()), "{BABC");

  // Code 128 text without a symbol gives no item.
  g_items.clear();
  Slot(8, 0, 0);
  EXPECT_TRUE(Emit("AB{C123", 101));
  EXPECT_TRUE(g_items.empty());

  // GS1 DataBar: an empty item, and no image in extended mode.
  ASSERT_TRUE(Emit("1234567890123", Slot(11, 0, 0)));
  ASSERT_EQ(g_items.size(), 1u);
  EXPECT_EQ(g_items[0].size.cx, 0);
  EXPECT_EQ(g_items[0].size.cy, 0);
  pdev_->devmode.flagsB |= DMB_EXTENDED_MODE;
  EXPECT_TRUE(Emit("1234567890123", Slot(11, 0, 0)));
  EXPECT_EQ(g_items.size(), 1u);
  EXPECT_TRUE(AllWhite());

  // Fonts that are no slot are taken and nothing happens.
  EXPECT_TRUE(Emit("x", 99));
  EXPECT_TRUE(Emit("x", 108));
  EXPECT_TRUE(Emit("x", 158));
  EXPECT_EQ(g_items.size(), 1u);
}

}  // namespace
