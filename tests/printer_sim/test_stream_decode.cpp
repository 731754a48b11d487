// Barcodes and 2D codes drawn from their command bytes read back, with an
// outside decoder, as the data that was sent.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "stream_fixture.h"

namespace simtest {
namespace {

struct Decoded {
  bool ok = false;
  std::string text;
  std::string bytes;       // the content as sent, without character set conversion
  std::string symbology;   // symbology identifier, e.g. ]C1 for GS1 Code 128
};

Decoded Decode(const Picture& pic, ZXing::BarcodeFormat format) {
  ZXing::DecodeHints hints;
  hints.setFormats(format);
  hints.setTryHarder(true);
  auto r = ZXing::ReadBarcode(ZXing::ImageView(pic.gray.data(), pic.width, pic.height, ZXing::ImageFormat::Lum),
                              hints);
  if (!r.isValid()) return {};
  return {true, r.text(), std::string(r.bytes().begin(), r.bytes().end()), r.symbologyIdentifier()};
}

Bytes Framed2D(int cn, int fn, const Bytes& args) {
  Bytes s;
  int p = static_cast<int>(args.size()) + 2;
  Add(s, {0x1D, 0x28, 0x6B, p & 0xFF, p >> 8, cn, fn});
  Add(s, args);
  return s;
}

Bytes Text(const std::string& t) { return Bytes(t.begin(), t.end()); }

Bytes Store2D(int cn, const std::string& data, Bytes prefix = {}) {
  Bytes args{0x30};
  Add(args, prefix);
  Add(args, data);
  return Framed2D(cn, 0x50, args);
}

struct Case {
  const char* name;
  int model;
  Bytes stream;  // the symbol's commands, printed at x = 40
  ZXing::BarcodeFormat format;
  std::string expect;
  std::string bytes = {};      // when given, the content's bytes instead of the text
  std::string symbology = {};  // when given, the symbology identifier
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto linear = [](int m, const Bytes& data, int moduleWidth = 2) {
    Bytes s;
    Add(s, {0x1D, 0x77, moduleWidth, 0x1D, 0x68, 0x50, 0x1D, 0x48, 0x02, 0x1D, 0x66, 0x00});
    Add(s, {0x1D, 0x6B, m, static_cast<int>(data.size())});
    Add(s, data);
    return s;
  };
  cases.push_back({"Code128Braces", 4, linear(0x49, Text("{BReceipt-42")), ZXing::BarcodeFormat::Code128,
                   "Receipt-42"});
  // Symbol values: Start B, "Ab", Code C, 12, 34
  cases.push_back({"Code128Values", 9, linear(0x49, Bytes{104, 33, 66, 99, 12, 34}),
                   ZXing::BarcodeFormat::Code128, "Ab1234"});
  // Function characters and shifts in both data forms.
  cases.push_back({"Code128BracesShift", 4, linear(0x49, Text("{Babc{S\x0D" "def")), ZXing::BarcodeFormat::Code128,
                   "", "abc\rdef", "]C0"});
  cases.push_back({"Code128BracesFnc4", 5, linear(0x49, Text("{BX{4a{4{4bc{4{4d")), ZXing::BarcodeFormat::Code128,
                   "", "X\xE1\xE2\xE3" "d", "]C0"});
  cases.push_back({"Code128BracesFnc2Fnc3", 7, linear(0x49, Text("{B{3AB{2CD")), ZXing::BarcodeFormat::Code128,
                   "", "ABCD"});
  cases.push_back({"Code128BracesBraceInSetB", 8, linear(0x49, Text("{Bx{{y")), ZXing::BarcodeFormat::Code128,
                   "", "x{y"});
  cases.push_back({"Code128BracesGs1", 4, linear(0x49, Bytes{'{', 'C', '{', '1', 1, 12, 34, 56, 78, 90, 12, 31}),
                   ZXing::BarcodeFormat::Code128, "", "0112345678901231", "]C1"});
  // Start A, "A", HT, FNC4 "A" (0xC1), Code B "a", Shift CR, Code C 12, FNC1, 34
  cases.push_back({"Code128ValuesFunctions", 9,
                   linear(0x49, Bytes{103, 33, 73, 101, 33, 100, 65, 98, 77, 99, 12, 102, 34}),
                   ZXing::BarcodeFormat::Code128, "", "A\t\xC1" "a\r12\x1D" "34", "]C0"});
  cases.push_back({"Code128ValuesGs1", 10, linear(0x49, Bytes{105, 102, 1, 12, 34, 56, 78, 90, 12, 31}),
                   ZXing::BarcodeFormat::Code128, "", "0112345678901231", "]C1"});
  // Every data pattern 0-95, as the characters of set B.
  for (int from = 0; from < 96; from += 32) {
    Bytes values{104};
    std::string chars;
    for (int v = from; v < from + 32; ++v) {
      values.push_back(static_cast<uint8_t>(v));
      chars.push_back(static_cast<char>(v + 32));
    }
    cases.push_back({"Code128Patterns", 9, linear(0x49, values, 1), ZXing::BarcodeFormat::Code128, "", chars});
  }
  cases.push_back({"Ean13", 4, linear(0x43, Text("400638133393")), ZXing::BarcodeFormat::EAN13, "4006381333931"});
  cases.push_back({"UpcE", 4, linear(0x42, Text("04210000526")), ZXing::BarcodeFormat::UPCE, "04252614"});
  {
    std::string data = "https://example.com/receipt?id=12345";
    Bytes s = Framed2D(0x31, 0x41, {50, 0});
    Add(s, Framed2D(0x31, 0x43, {4}));
    Add(s, Framed2D(0x31, 0x45, {49}));
    Add(s, Store2D(0x31, data));
    Add(s, Framed2D(0x31, 0x51, {0x30}));
    cases.push_back({"QrCode", 4, s, ZXing::BarcodeFormat::QRCode, data});
  }
  {
    Bytes s = Framed2D(0x31, 0x41, {200, 0});
    Add(s, Framed2D(0x31, 0x43, {6}));
    Add(s, Framed2D(0x31, 0x45, {48}));
    Add(s, Store2D(0x31, "12345"));
    Add(s, Framed2D(0x31, 0x51, {0x30}));
    cases.push_back({"MicroQr", 4, s, ZXing::BarcodeFormat::MicroQRCode, "12345"});
  }
  {
    Bytes s = {0x1D, 0x77, 0x03};
    Add(s, Store2D(0x30, "PDF417 on a receipt 0123456789"));
    Add(s, Framed2D(0x30, 0x41, {0}));
    Add(s, Framed2D(0x30, 0x42, {0}));
    Add(s, Framed2D(0x30, 0x51, {0x30}));
    cases.push_back({"Pdf417", 4, s, ZXing::BarcodeFormat::PDF417, "PDF417 on a receipt 0123456789"});
  }
  {
    Bytes s = {0x1D, 0x77, 0x02};
    Add(s, Store2D(0x30, "fixed rows 0123456789"));
    Add(s, Framed2D(0x30, 0x41, {0}));
    Add(s, Framed2D(0x30, 0x42, {12}));
    Add(s, Framed2D(0x30, 0x51, {0x30}));
    cases.push_back({"Pdf417FixedRows", 4, s, ZXing::BarcodeFormat::PDF417, "fixed rows 0123456789"});
  }
  {
    Bytes s = {0x1D, 0x77, 0x03, 0x1D, 0x68, 0x50, 0x1D, 0x48, 0x00, 0x1D, 0x66, 0x00};
    Add(s, {0x1D, 0x6B, 0x4B, 10});
    Add(s, Text("0123456789"));
    cases.push_back({"Pdf417BarcodeSystem", 10, s, ZXing::BarcodeFormat::PDF417, "0123456789"});
  }
  {
    Bytes s = Framed2D(0x36, 0x42, {0, 0, 0});
    Add(s, Framed2D(0x36, 0x43, {5}));
    Add(s, Store2D(0x36, "1234567890123"));
    Add(s, Framed2D(0x36, 0x51, {0x30}));
    cases.push_back({"DataMatrix", 4, s, ZXing::BarcodeFormat::DataMatrix, "1234567890123"});
  }
  {
    // rectangle of 8 rows and 18 columns, as (shape, columns, rows)
    Bytes s = Framed2D(0x36, 0x42, {1, 18, 8});
    Add(s, Framed2D(0x36, 0x43, {6}));
    Add(s, Store2D(0x36, "A1B2C3"));
    Add(s, Framed2D(0x36, 0x51, {0x30}));
    cases.push_back({"DataMatrixRectangle", 4, s, ZXing::BarcodeFormat::DataMatrix, "A1B2C3"});
  }
  {
    Bytes s = Framed2D(0x33, 0x43, {3});
    Add(s, Store2D(0x33, "1234567890123", {73}));
    Add(s, Framed2D(0x33, 0x51, {0x30}));
    cases.push_back({"DataBarStackedOmni", 4, s, ZXing::BarcodeFormat::DataBar, "12345678901231"});
  }
  return cases;
}

TEST(StreamDecode, EachSymbolReadsBackAsItsData) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    sim::SimOptions opt;
    opt.modelCode = c.model;
    opt.outDir = FreshDir(std::string("decode-") + c.name);
    Bytes s = {0x1B, 0x40, 0x1B, 0x4A, 0x28, 0x1B, 0x24, 40, 0};
    Add(s, c.stream);
    Add(s, {0x1B, 0x4A, 0x28, 0x1D, 0x56, 0x00});
    Outcome run = Print(s, opt);
    ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
    ASSERT_EQ(run.images.size(), 1u);
    Decoded d = Decode(Load(run.images[0]), c.format);
    EXPECT_TRUE(d.ok);
    if (c.bytes.empty()) {
      EXPECT_EQ(d.text, c.expect);
    } else {
      EXPECT_EQ(d.bytes, c.bytes);
    }
    if (!c.symbology.empty()) {
      EXPECT_EQ(d.symbology, c.symbology);
    }
  }
}

TEST(StreamDecode, Pdf417RowsAndModuleWidthAsSent) {
  // GS w sets the module width of GS ( k PDF417; each row is three modules
  // high, so a fixed row count gives the symbol's height.
  for (auto [width, rows] : {std::pair<uint8_t, uint8_t>{1, 6}, {2, 12}, {4, 30}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(rows));
    sim::SimOptions opt;
    opt.outDir = FreshDir("pdf417-rows");
    Bytes s = {0x1D, 0x77, width};
    Add(s, Store2D(0x30, "0123456789 rows"));
    Add(s, Framed2D(0x30, 0x42, {rows}));
    Add(s, Framed2D(0x30, 0x51, {0x30}));
    Add(s, {0x1D, 0x56, 0x00});
    Outcome run = Print(s, opt);
    ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
    Picture pic = Load(run.images.at(0));
    EXPECT_EQ(pic.height, rows * 3 * width);
    EXPECT_EQ(Decode(pic, ZXing::BarcodeFormat::PDF417).text, "0123456789 rows");
  }
}

TEST(StreamDecode, HumanReadableTextTakesItsPlace) {
  // The same EAN-13 without and with the text below: the text adds rows
  // under the bars and leaves the bars as they were.
  auto print = [](int hri, const std::string& dir) {
    sim::SimOptions opt;
    opt.outDir = FreshDir(dir);
    Bytes s;
    Add(s, {0x1D, 0x77, 0x02, 0x1D, 0x68, 0x40, 0x1D, 0x48, hri, 0x1D, 0x6B, 0x43, 12});
    Add(s, Text("590123412345"));
    Add(s, {0x1D, 0x56, 0x00});
    Outcome run = Print(s, opt);
    EXPECT_TRUE(run.errors.empty()) << Describe(run.errors);
    return Load(run.images.at(0));
  };
  Picture bare = print(0, "hri-none"), below = print(2, "hri-below");
  EXPECT_EQ(bare.height, 0x40);
  EXPECT_EQ(below.height, 0x40 + 4 + 24);
  EXPECT_TRUE(std::equal(bare.gray.begin(), bare.gray.end(), below.gray.begin()));
  EXPECT_TRUE(Decode(below, ZXing::BarcodeFormat::EAN13).ok);
}

}  // namespace
}  // namespace simtest
