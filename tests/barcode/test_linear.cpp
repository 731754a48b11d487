// The nine linear symbologies read back by zxing-cpp, with the image sizes of
// the published width formulas.
#include <algorithm>
#include <functional>

#include "decode.h"
#include "linear_fixture.h"

using bctest::MakeRequest;
using bctest::QueryAndRender;
using bctest::Values;
using ZXing::BarcodeFormat;

namespace {

struct Font {
  int cw, ch;
};
constexpr Font kFonts[5] = {{0, 0}, {12, 24}, {13, 28}, {9, 24}, {10, 28}};

// Width in modules of n = 1 and quiet zone in dots, from the symbology's formula.
struct Geometry {
  std::function<int(int n)> width;
  std::function<int(int n)> quiet;
};

bool Codabar3Wide(char c) { return std::string(":/.+ABCD").find(c) != std::string::npos; }
bool Code93Single(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == ' ';
}

Geometry GeometryOf(int32_t symbology, const std::string& data) {
  const int len = static_cast<int>(data.size());
  switch (symbology) {
    case kSymUpcA:
    case kSymEan13: return {[](int n) { return 95 * n; }, [](int n) { return 11 * n; }};
    case kSymUpcE: return {[](int n) { return 51 * n; }, [](int n) { return 7 * n; }};
    case kSymEan8: return {[](int n) { return 67 * n; }, [](int n) { return 7 * n; }};
    case kSymCode39: {
      const int c = len + (data.front() != '*') + (data.back() != '*' && !(len == 1 && data[0] == '*'));
      return {[c](int n) { return c * (3 * 2 * n + 7 * n); }, [](int n) { return 10 * n; }};
    }
    case kSymItf: {
      const int d = len + len % 2;
      return {[d](int n) { return 7 * n + 2 * n + d * (3 * n + 4 * n); }, [](int n) { return 10 * n; }};
    }
    case kSymCodabar: {
      int wide = 0;
      for (char c : data) wide += Codabar3Wide(c) ? 3 : 2;
      const int narrow = 7 * len - wide;
      return {[=](int n) { return 2 * n * wide + n * (narrow + len); }, [](int n) { return 3 * 2 * n + 4 * n; }};
    }
    case kSymCode93: {
      int k = 0;
      for (char c : data) k += Code93Single(c) ? 1 : 2;
      return {[k](int n) { return n * (9 * k + 37); }, [](int) { return 51; }};
    }
    default: {  // Code 128
      const int s = len + (static_cast<uint8_t>(data[0]) < 103);
      return {[s](int n) { return n * (11 * s + 24); }, [](int n) { return std::max(10 * n, 21); }};
    }
  }
}

struct Case {
  const char* name;
  int32_t symbology;
  std::string data;
  BarcodeFormat format;
  std::string decoded;  // what a reader reports, check characters included where it shows them
  std::string text;     // the human-readable text, for its width
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"UpcA11", kSymUpcA, "01234567890", BarcodeFormat::UPCA, "012345678905", "012345678905"},
      {"UpcA12", kSymUpcA, "036000291452", BarcodeFormat::UPCA, "036000291452", "036000291452"},
      // zxing reports UPC-E as number system, the six digits and the check digit.
      {"UpcEDigit4", kSymUpcE, "04210000526", BarcodeFormat::UPCE, "04252614", "425261"},
      {"UpcEDigit6", kSymUpcE, "01234500007", BarcodeFormat::UPCE, "01234572", "123457"},
      {"UpcEDigit5", kSymUpcE, "012340000053", BarcodeFormat::UPCE, "01234543", "123454"},
      {"UpcEDigit3", kSymUpcE, "01230000045", BarcodeFormat::UPCE, "01234531", "123453"},
      {"Ean13Computed", kSymEan13, "400638133393", BarcodeFormat::EAN13, "4006381333931", "4006381333931"},
      {"Ean13Supplied", kSymEan13, "9780306406157", BarcodeFormat::EAN13, "9780306406157", "9780306406157"},
      {"Ean8Computed", kSymEan8, "9638507", BarcodeFormat::EAN8, "96385074", "96385074"},
      {"Ean8Supplied", kSymEan8, "55123457", BarcodeFormat::EAN8, "55123457", "55123457"},
      {"Code39", kSymCode39, "ABC-123 $/+%.", BarcodeFormat::Code39, "ABC-123 $/+%.", "*ABC-123 $/+%.*"},
      {"Code39Framed", kSymCode39, "*XYZ*", BarcodeFormat::Code39, "XYZ", "*XYZ*"},
      {"ItfEven", kSymItf, "12345670", BarcodeFormat::ITF, "12345670", "12345670"},
      {"ItfOdd", kSymItf, "1234567", BarcodeFormat::ITF, "01234567", "01234567"},
      {"Codabar", kSymCodabar, "A40156B", BarcodeFormat::Codabar, "A40156B", "A40156B"},
      {"CodabarAll", kSymCodabar, "C0123456789-$:/.+D", BarcodeFormat::Codabar, "C0123456789-$:/.+D",
       "C0123456789-$:/.+D"},
      {"Code93", kSymCode93, "CODE 93-TEST.", BarcodeFormat::Code93, "CODE 93-TEST.", "\xFF" "CODE 93-TEST.\xFF"},
      {"Code93Ascii", kSymCode93, "a$b%c/d+e!~\x01\x1F@", BarcodeFormat::Code93, "a$b%c/d+e!~\x01\x1F@",
       "\xFF" "a$b%c/d+e!~\xFE" "A\xFE" "E@\xFF"},
      {"Code128B", kSymCode128, Values({104, 40, 69, 76, 76, 79, 12, 0, 55, 79, 82, 76, 68, 1}),
       BarcodeFormat::Code128, "Hello, World!", "Hello, World!"},
      {"Code128DefaultC", kSymCode128, Values({12, 34, 56, 78}), BarcodeFormat::Code128, "12345678", "12345678"},
      {"Code128CtoB", kSymCode128, Values({105, 12, 34, 100, 33, 66}), BarcodeFormat::Code128, "1234Ab", "1234Ab"},
      {"Code128AShift", kSymCode128, Values({103, 33, 98, 65, 34, 99, 99}), BarcodeFormat::Code128, "AaB99", "AaB99"},
      {"Code128AControl", kSymCode128, Values({103, 33, 65, 34}), BarcodeFormat::Code128, "A\x01" "B", "A,B"},
  };
  return cases;
}

class LinearDecode : public ::testing::TestWithParam<Case> {};

// Every module width with and without quiet zones and every text position; the
// fonts rotate through the positions so each one is read at every width.
TEST_P(LinearDecode, ReadsBackAtEveryWidthQuietZoneAndTextPosition) {
  const Case& c = GetParam();
  const Geometry g = GeometryOf(c.symbology, c.data);
  for (int n = 1; n <= 6; ++n) {
    for (int quiet = 0; quiet <= 1; ++quiet) {
      for (int pos = 0; pos <= 3; ++pos) {
        const int font = 1 + (n + pos + quiet) % 4;
        SCOPED_TRACE(testing::Message() << "n=" << n << " quiet=" << quiet << " pos=" << pos << " font=" << font);
        const auto req = MakeRequest(c.symbology, c.data, n, quiet, pos, font);
        const auto r = QueryAndRender(req);
        ASSERT_EQ(r.queryStatus, kBcOk);
        ASSERT_EQ(r.renderStatus, kBcOk);
        const int bars = g.width(n) + (quiet ? 2 * g.quiet(n) : 0);
        const int textWidth = pos ? kFonts[font].cw * static_cast<int>(c.text.size()) : 0;
        EXPECT_EQ(r.info.width, std::max(bars, textWidth));
        const int textRows = pos == 0 ? 0 : pos == 3 ? 2 * kFonts[font].ch : kFonts[font].ch;
        EXPECT_EQ(r.info.height, 40 + textRows);
        // Without quiet zones the reader's margin supplies them.
        const auto d = bctest::DecodeMono(r.image.data(), r.info.width, r.info.height, c.format, 12 * n + 60);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.text, c.decoded);
      }
    }
  }
}

// Every text position with every font: the sizes of the frame.
TEST_P(LinearDecode, SizeOfEveryPositionAndFont) {
  const Case& c = GetParam();
  const Geometry g = GeometryOf(c.symbology, c.data);
  for (int pos = 0; pos <= 3; ++pos) {
    for (int font = 1; font <= 4; ++font) {
      BarcodeImageInfo info{};
      const auto req = MakeRequest(c.symbology, c.data, 3, 1, pos, font, 255);
      ASSERT_EQ(BarcodeBlock(&req, &info, nullptr), kBcOk);
      const int textWidth = pos ? kFonts[font].cw * static_cast<int>(c.text.size()) : 0;
      EXPECT_EQ(info.width, std::max(g.width(3) + 2 * g.quiet(3), textWidth));
      EXPECT_EQ(info.height, 340 + (pos == 0 ? 0 : pos == 3 ? 2 : 1) * kFonts[font].ch);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Symbologies, LinearDecode, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes each symbology accepts, from its character lists; every other byte
// value is refused with 128 by the size query and the render.
TEST(LinearData, EveryBadCharacterIsRefused) {
  struct Alphabet {
    int32_t symbology;
    std::string valid;  // data with one position to try each byte at
    size_t at;
    std::function<bool(int)> accepts;
  };
  auto digit = [](int b) { return b >= '0' && b <= '9'; };
  const std::string c39 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
  const std::string cbar = "0123456789-$:/.+";
  const std::vector<Alphabet> alphabets = {
      {kSymUpcA, "01234567890", 5, digit},
      {kSymUpcE, "04210000526", 2, digit},
      {kSymEan13, "400638133393", 4, digit},
      {kSymCode39, "ABC", 1, [&](int b) { return b != 0 && c39.find(static_cast<char>(b)) != std::string::npos; }},
      {kSymItf, "123456", 3, digit},
      {kSymCodabar, "A123B", 2, [&](int b) { return b != 0 && cbar.find(static_cast<char>(b)) != std::string::npos; }},
      {kSymCode93, "AB", 1, [](int b) { return b < 128; }},
      {kSymCode128, Values({104, 1, 2}), 1, [](int b) { return b <= 102; }},
  };
  for (const auto& a : alphabets) {
    for (int b = 0; b < 256; ++b) {
      std::string data = a.valid;
      data[a.at] = static_cast<char>(b);
      for (int pos : {0, 3}) {
        const auto req = MakeRequest(a.symbology, data, 2, 1, pos);
        const auto r = QueryAndRender(req);
        const int32_t want = a.accepts(b) ? kBcOk : kBcBadData;
        EXPECT_EQ(r.queryStatus, want) << "symbology " << a.symbology << " byte " << b;
        if (want == kBcOk) {
          EXPECT_EQ(r.renderStatus, kBcOk) << "symbology " << a.symbology << " byte " << b;
        }
      }
    }
  }
}

TEST(LinearData, LengthAndStructureRules) {
  struct Row {
    int32_t symbology;
    std::string data;
    int32_t status;
  };
  const std::vector<Row> rows = {
      {kSymUpcA, "0123456789", kBcBadData},      {kSymUpcA, "0123456789012", kBcBadData},
      {kSymUpcE, "0123456", kBcBadData},         {kSymUpcE, "04252614", kBcBadData},  // the 8-digit form
      {kSymUpcE, "425261", kBcBadData},          {kSymUpcE, "0425261", kBcBadData},  // the 6- and 7-digit forms
      {kSymUpcE, "14210000526", kBcBadData},     // number system 1
      {kSymUpcE, "01234567890", kBcBadData},     // digits 7 and 8 are not '0'
      {kSymUpcE, "01234500004", kBcBadData},     // digit 6 set, digit 11 below 5
      {kSymUpcE, "01234000105", kBcBadData},     // digit 5 set, digit 10 not '0'
      {kSymUpcE, "01230000145", kBcBadData},     // digit 4 above 2, digit 9 not '0'
      {kSymEan13, "12345678901", kBcBadData},    {kSymEan13, "12345678901234", kBcBadData},
      {kSymEan8, "123456", kBcBadData},          {kSymEan8, "123456789", kBcBadData},
      {kSymCode39, "abc", kBcBadData},           {kSymCode39, "*", kBcOk},
      {kSymCodabar, "A12B3B", kBcBadData},       {kSymCodabar, "123", kBcBadData},
      {kSymCodabar, "a123b", kBcBadData},        {kSymCodabar, "A", kBcOk},
      {kSymCodabar, "A123", kBcBadData},         {kSymCodabar, "AB", kBcOk},
      {kSymCode128, Values({104, 33, 106}), kBcBadData}, {kSymCode128, Values({106}), kBcBadData},
      {kSymCode128, Values({33, 104}), kBcBadData},      {kSymCode128, Values({105}), kBcOk},
  };
  for (const auto& row : rows) {
    const auto req = MakeRequest(row.symbology, row.data);
    BarcodeImageInfo info{};
    EXPECT_EQ(BarcodeBlock(&req, &info, nullptr), row.status) << row.symbology << " " << row.data;
  }
}

// EAN-8 looks at its characters only while drawing: the size query answers 1
// and the render fails after the strip above.
TEST(LinearData, Ean8FindsABadCharacterOnlyWhileDrawing) {
  for (int pos : {0, 1}) {
    const auto req = MakeRequest(kSymEan8, "1234567A", 2, 1, pos);
    BarcodeImageInfo info{};
    ASSERT_EQ(BarcodeBlock(&req, &info, nullptr), kBcOk);
    EXPECT_EQ(info.width, 67 * 2 + 2 * 7 * 2);
    std::vector<uint8_t> image(static_cast<size_t>(info.byteSize), 0);
    EXPECT_EQ(BarcodeBlock(&req, nullptr, image.data()), kBcBadData);
  }
}

// A byte the fonts have no glyph for is refused before anything is drawn,
// whenever text is asked for.
TEST(LinearData, TextWithoutAGlyphIsRefusedBeforeDrawing) {
  for (int b : {0x80, 0xC3, 0xFD}) {
    std::string data = "1234567";
    data[3] = static_cast<char>(b);
    auto req = MakeRequest(kSymEan8, data, 2, 1, 2);
    BarcodeImageInfo info{};
    EXPECT_EQ(BarcodeBlock(&req, &info, nullptr), kBcBadData);
    std::vector<uint8_t> image(4096, 0x5A);
    EXPECT_EQ(BarcodeBlock(&req, nullptr, image.data()), kBcBadData);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0x5A; }));
    req.hriPosition = 0;
    EXPECT_EQ(BarcodeBlock(&req, &info, nullptr), kBcOk);
  }
}

// A 12th UPC-A digit is drawn as supplied, not corrected.
TEST(LinearData, UpcASuppliedCheckDigitIsDrawnUnverified) {
  const auto r = QueryAndRender(MakeRequest(kSymUpcA, "012345678907", 2, 1, 2));
  ASSERT_EQ(r.renderStatus, kBcOk);
  const auto d = bctest::DecodeMono(r.image.data(), r.info.width, r.info.height, BarcodeFormat::UPCA, 40, 1, false,
                                    true);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.error);
  EXPECT_EQ(d.text, "012345678907");
}

// UPC-E read back and expanded to its UPC-A form gives the request's digits.
TEST(LinearData, UpcEExpandsToTheRequestedUpcA) {
  const auto r = QueryAndRender(MakeRequest(kSymUpcE, "04210000526", 2, 1));
  ASSERT_EQ(r.renderStatus, kBcOk);
  const auto d = bctest::DecodeMono(r.image.data(), r.info.width, r.info.height, BarcodeFormat::UPCE, 40);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.text.size(), 8u);
  // Number system 0, last digit 1: manufacturer 4 2 1 0 0, product 0 0 5 2 6.
  const std::string six = d.text.substr(1, 6);
  ASSERT_EQ(six[5], '1');
  EXPECT_EQ("0" + six.substr(0, 2) + six[5] + "0000" + six.substr(2, 3) + d.text[7], "042100005264");
}

// Bars are centred under a wider text, quiet zones on each side.
TEST(LinearFrame, BarsCentredUnderAWideText) {
  const std::string data = "A0123456789012345678B";
  const auto r = QueryAndRender(MakeRequest(kSymCodabar, data, 1, 1, 2, 2, 3));
  ASSERT_EQ(r.renderStatus, kBcOk);
  const Geometry g = GeometryOf(kSymCodabar, data);
  const int bars = g.width(1) + 2 * g.quiet(1);
  const int width = 13 * static_cast<int>(data.size());
  ASSERT_GT(width, bars);
  ASSERT_EQ(r.info.width, width);
  int first = -1, last = -1;
  for (int x = 0; x < width; ++x) {
    if (bctest::Dot(r.image.data(), width, x, 0)) {
      if (first < 0) first = x;
      last = x;
    }
  }
  const int offset = (width - bars) / 2;
  EXPECT_EQ(first, offset + g.quiet(1));
  // The last element is the gap after the stop character.
  EXPECT_EQ(last, offset + g.quiet(1) + g.width(1) - 2);
}

TEST(LinearFrame, BarRowsAreFourThirdsOfTheBarHeight) {
  for (auto [height, rows] : {std::pair{1, 1}, {2, 2}, {3, 4}, {255, 340}}) {
    const auto r = QueryAndRender(MakeRequest(kSymCode128, Values({104, 33}), 1, 0, 0, 1, height));
    ASSERT_EQ(r.renderStatus, kBcOk);
    EXPECT_EQ(r.info.height, rows);
    const size_t stride = static_cast<size_t>((r.info.width + 7) / 8);
    for (int y = 1; y < rows; ++y) {
      ASSERT_TRUE(std::equal(r.image.begin(), r.image.begin() + stride, r.image.begin() + y * stride));
    }
  }
}

TEST(LinearFrame, Code128QuietZone) {
  for (auto [n, quiet] : {std::pair{1, 21}, {2, 21}, {3, 30}, {6, 60}}) {
    BarcodeImageInfo with{}, without{};
    auto req = MakeRequest(kSymCode128, Values({104, 33}), n, 1);
    ASSERT_EQ(BarcodeBlock(&req, &with, nullptr), kBcOk);
    req.quietZone = 0;
    ASSERT_EQ(BarcodeBlock(&req, &without, nullptr), kBcOk);
    EXPECT_EQ(with.width - without.width, 2 * quiet) << "n=" << n;
  }
}

// The longest data the record holds still renders and reads back.
TEST(LinearFrame, LongestCode128) {
  std::string data(7089, static_cast<char>(55));
  data[0] = static_cast<char>(104);
  const auto bars = QueryAndRender(MakeRequest(kSymCode128, data, 1, 1, 0, 2, 1));
  ASSERT_EQ(bars.renderStatus, kBcOk);
  EXPECT_EQ(bars.info.width, 11 * 7089 + 24 + 42);
  // Its text (7088 times "W") is wider still.
  const auto text = QueryAndRender(MakeRequest(kSymCode128, data, 1, 1, 3, 2, 1));
  ASSERT_EQ(text.renderStatus, kBcOk);
  EXPECT_EQ(text.info.width, 13 * 7088);
}

}  // namespace
