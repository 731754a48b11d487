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
};

Decoded Decode(const Picture& pic, ZXing::BarcodeFormat format) {
  ZXing::DecodeHints hints;
  hints.setFormats(format);
  hints.setTryHarder(true);
  auto r = ZXing::ReadBarcode(ZXing::ImageView(pic.gray.data(), pic.width, pic.height, ZXing::ImageFormat::Lum),
                              hints);
  return {r.isValid(), r.isValid() ? r.text() : std::string()};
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
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto linear = [](int m, const Bytes& data) {
    Bytes s;
    Add(s, {0x1D, 0x77, 0x02, 0x1D, 0x68, 0x50, 0x1D, 0x48, 0x02, 0x1D, 0x66, 0x00});
    Add(s, {0x1D, 0x6B, m, static_cast<int>(data.size())});
    Add(s, data);
    return s;
  };
  cases.push_back({"Code128Braces", 4, linear(0x49, Text("{BReceipt-42")), ZXing::BarcodeFormat::Code128,
                   "Receipt-42"});
  // Symbol values: Start B, "Ab", Code C, 12, 34
  cases.push_back({"Code128Values", 9, linear(0x49, Bytes{104, 33, 66, 99, 12, 34}),
                   ZXing::BarcodeFormat::Code128, "Ab1234"});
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
    EXPECT_EQ(d.text, c.expect);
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
