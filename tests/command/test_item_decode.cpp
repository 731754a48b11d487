// Code items as the printer draws them: each slot type's bytes go through
// the printer simulator into a receipt picture, and zxing-cpp reads back
// what the slot's data said, at the type's shortest and longest data and
// with data longer than the printer takes (cut to the longest).
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <array>
#include <cctype>
#include <filesystem>

#include "items_fixture.h"
#include "kept_pictures.h"
#include "render_png.h"

namespace cmndtest {
namespace {

struct Symbol {
  bool ok = false;
  std::string text;
  std::string bytes;
  std::string symbology;
};

// The receipt the simulator draws from the item's bytes (kept under the
// build folder by the case's name), read by zxing-cpp.
Symbol PrintAndRead(const std::string& name, const Bytes& item, int model, ZXing::BarcodeFormat format,
                    std::string* problem, int paperWidth) {
  std::string folder = name;
  for (char& c : folder)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  const auto dir = testout::KeptFolder("item_decode_out", folder);
  const ItemPicture pic = PrintAlone(item, model, dir.string(), problem, paperWidth);
  if (pic.gray.empty()) return Symbol{};
  ZXing::DecodeHints hints;
  hints.setFormats(format);
  hints.setTryHarder(true);
  hints.setReturnCodabarStartEnd(true);
  const auto r = ZXing::ReadBarcode(ZXing::ImageView(pic.gray.data(), pic.width, pic.height, ZXing::ImageFormat::Lum), hints);
  if (!r.isValid()) return Symbol{};
  return {true, r.text(), std::string(r.bytes().begin(), r.bytes().end()), r.symbologyIdentifier()};
}

std::string Digits(size_t n, size_t seed = 0) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7 + seed) % 10);
  return s;
}

std::string Printable(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(' ' + (i * 13) % 95);
  return s;
}

struct Case {
  std::string name;
  int model;
  bool code2D;
  int slotType;
  std::array<SHORT, 4> params;  // barcode: module width, height, text position, font; 2D: A-D
  std::string data;
  ZXing::BarcodeFormat format;
  std::string expect;  // the decoded text; empty: nothing is printed
  std::string symbology = {};
  int paperWidth = 0;  // the simulator's paper, 0 the model's own
};

class ItemDecodeTest : public DeviceItemsTest {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Model(c.model);
      const auto& p = c.params;
      if (c.code2D) Code2DSlot(0, static_cast<SHORT>(c.slotType), p[0], p[1], p[2], p[3]);
      else BarcodeSlot(0, static_cast<SHORT>(c.slotType), p[0], p[1], p[2], p[3]);
      const Bytes sent = Item(c.code2D ? ITEM_CODE2D_FIRST : ITEM_BARCODE_FIRST, B(c.data), 40);
      if (c.expect.empty()) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      std::string problem;
      const Symbol r = PrintAndRead(c.name, sent, c.model, c.format, &problem, c.paperWidth);
      EXPECT_EQ(problem, "");
      ASSERT_TRUE(r.ok) << "not read";
      EXPECT_EQ(r.text, c.expect);
      if (!c.symbology.empty()) {
        EXPECT_EQ(r.symbology, c.symbology);
      }
    }
  }
};

using F = ZXing::BarcodeFormat;

TEST_F(ItemDecodeTest, LinearCodesAtTheirLimits) {
  const std::array<SHORT, 4> slot = {2, 60, 0, 0}, narrow = {1, 60, 0, 0};
  Check({
      {"UPC-A 11 digits", 4, false, 0, slot, "03600029145", F::UPCA, "036000291452"},
      {"UPC-A 12 digits", 5, false, 0, slot, "036000291452", F::UPCA, "036000291452"},
      {"UPC-A 13 digits cut", 7, false, 0, slot, "0360002914529", F::UPCA, "036000291452"},
      {"UPC-A 10 digits", 4, false, 0, slot, "0360002914", F::UPCA, ""},
      {"UPC-E 11 digits", 8, false, 1, slot, "04210000526", F::UPCE, "04252614"},
      {"UPC-E 12 digits", 9, false, 1, slot, "042100005264", F::UPCE, "04252614"},
      {"EAN-13 12 digits", 10, false, 2, slot, "400638133393", F::EAN13, "4006381333931"},
      {"EAN-13 14 digits cut", 4, false, 2, slot, "40063813339319", F::EAN13, "4006381333931"},
      {"EAN-8 7 digits", 5, false, 3, slot, "9638507", F::EAN8, "96385074"},
      {"EAN-8 9 digits cut", 4, false, 3, slot, "963850741", F::EAN8, "96385074"},
      {"EAN-8 6 digits", 7, false, 3, slot, "963850", F::EAN8, ""},
      {"Code 39 one character", 8, false, 4, slot, "K", F::Code39, "K"},
      {"Code 39", 9, false, 4, narrow, "KOLV-42 RECEIPT $/+%", F::Code39, "KOLV-42 RECEIPT $/+%"},
      {"ITF", 10, false, 5, slot, "12345678", F::ITF, "12345678"},
      {"Codabar", 4, false, 6, slot, "A40156B", F::Codabar, "A40156B"},
      {"Code 93 one character", 5, false, 7, slot, "Q", F::Code93, "Q"},
      {"Code 93", 7, false, 7, narrow, "RECEIPT-0042 +%", F::Code93, "RECEIPT-0042 +%"},
  });
}

TEST_F(ItemDecodeTest, Code128InBothDataForms) {
  const std::array<SHORT, 4> slot = {2, 60, 0, 0}, narrow = {1, 60, 0, 0};
  Check({
      // The braces form (model codes 4-8): the code set follows the data.
      {"two characters", 4, false, 8, slot, "AB", F::Code128, "AB"},
      {"one character", 4, false, 8, slot, "A", F::Code128, ""},
      {"set A with controls", 5, false, 8, slot, "AB\tCD", F::Code128, "AB\tCD"},
      {"set B lower case", 7, false, 8, slot, "Receipt 42", F::Code128, "Receipt 42"},
      {"braces", 8, false, 8, slot, "a{b", F::Code128, "a{b"},
      {"the application's code sets", 4, false, 8, slot, "{Babc{C\x01\x17", F::Code128, "abc0123"},
      {"GS1 by the application", 4, false, 8, narrow, "{C{1\x01\x0C\x22\x38\x4E\x5A\x0C\x1F", F::Code128,
       "0112345678901231", "]C1"},
      // Symbol values (model codes 9, 10): set C digit pairs, FNC1, FNC4.
      {"values two characters", 9, false, 8, slot, "AB", F::Code128, "AB"},
      {"values set C", 9, false, 8, slot, "{C123456", F::Code128, "123456"},
      {"values sets B and C", 10, false, 8, slot, "{Breceipt{C0042", F::Code128, "receipt0042"},
      {"values GS1", 9, false, 8, narrow, "{C{10112345678901231", F::Code128, "0112345678901231", "]C1"},
      {"values FNC4", 10, false, 8, slot, "{BX{4a", F::Code128, "X\xC3\xA1"},
      {"values escapes", 9, false, 8, slot, "{Bx\\x41\\\\", F::Code128, "xA\\"},
  });
}

TEST_F(ItemDecodeTest, Code128OfTheLongestData) {
  // 253 to 255 characters, one module each, on paper wide enough to hold
  // them: the braces form holds 253 after its "{A", the values form 254
  // after its start value; longer data is cut between characters.
  ext_->pageInfo.sheetPrintableWidth = 4096;
  std::string upper, lower;
  for (int i = 0; i < 255; ++i) upper += static_cast<char>('A' + i % 26), lower += static_cast<char>('a' + i % 26);
  const std::array<SHORT, 4> slot = {1, 60, 0, 0};
  std::vector<Case> cases;
  for (int n : {253, 254, 255}) {
    const std::string count = std::to_string(n) + " characters";
    cases.push_back({"braces " + count, 5, false, 8, slot, upper.substr(0, n), F::Code128, upper.substr(0, 253)});
    cases.push_back({"values " + count, 10, false, 8, slot, "{B" + lower.substr(0, n), F::Code128,
                     lower.substr(0, std::min(n, 254))});
  }
  for (Case& c : cases) c.paperWidth = 4096;
  Check(cases);
}

TEST_F(ItemDecodeTest, TwoDimensionalCodesAtTheirLimits) {
  const std::string pdfMax = Printable(255);
  Check({
      {"QR one byte", 4, true, 9, {50, 4, 49, 0}, "7", F::QRCode, "7"},
      {"QR 7089 digits", 4, true, 9, {50, 3, 48, 0}, Digits(7089), F::QRCode, Digits(7089)},
      {"QR 7100 digits cut", 7, true, 9, {50, 3, 48, 0}, Digits(7100), F::QRCode, Digits(7089)},
      {"Micro QR", 8, true, 9, {200, 4, 48, 0}, "12345", F::MicroQRCode, "12345"},
      {"PDF417 one byte", 4, true, 10, {2, 0, 0, 0}, "P", F::PDF417, "P"},
      {"PDF417 255 bytes", 5, true, 10, {1, 0, 0, 0}, pdfMax, F::PDF417, pdfMax},
      {"PDF417 300 bytes cut", 7, true, 10, {1, 0, 0, 0}, pdfMax + "overlong data past the limit", F::PDF417, pdfMax},
      {"PDF417 by GS k", 9, true, 10, {2, 40, 0, 0}, "P", F::PDF417, "P"},
      {"PDF417 by GS k 255 bytes", 10, true, 10, {1, 40, 0, 0}, pdfMax + "cut", F::PDF417, pdfMax},
      {"DataBar omnidirectional", 4, true, 11, {72, 2, 0, 0}, "0401234567890", F::DataBar, "04012345678901"},
      {"DataBar stacked omnidirectional", 5, true, 11, {73, 2, 0, 0}, "1234567890123", F::DataBar,
       "12345678901231"},
      {"DataBar expanded stacked", 7, true, 11, {76, 2, 0, 0}, "(01)12345678901231(10)ABC", F::DataBarExpanded,
       "(01)12345678901231(10)ABC"},
  });
}

TEST_F(ItemDecodeTest, DataMatrixSquaresAndRectangles) {
  const std::string max = Printable(255);
  std::vector<Case> cases = {
      {"square one byte", 4, true, 12, {0, 4, 0, 0}, "D", F::DataMatrix, "D"},
      {"square 255 bytes", 5, true, 12, {0, 3, 0, 0}, max, F::DataMatrix, max},
      {"square 260 bytes cut", 9, true, 12, {0, 3, 0, 0}, max + "more!", F::DataMatrix, max},
  };
  // Each rectangle as columns x rows, filled to what its data holds.
  struct Rect {
    SHORT columns, rows;
    size_t digits;
  };
  for (const Rect r : {Rect{18, 8, 10}, Rect{32, 8, 20}, Rect{26, 12, 32}, Rect{36, 12, 44}, Rect{36, 16, 64},
                       Rect{48, 16, 98}}) {
    cases.push_back({"rectangle " + std::to_string(r.columns) + " x " + std::to_string(r.rows), 4, true, 12,
                     {1, 4, r.columns, r.rows}, Digits(r.digits, r.rows), F::DataMatrix, Digits(r.digits, r.rows)});
  }
  Check(cases);
}

}  // namespace
}  // namespace cmndtest
