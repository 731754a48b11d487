// PDF417: read back by zxing-cpp in every column mode and module width,
// module-exact agreement with libzint where both choose the same compaction,
// the compaction rules on fixed cases, and the limits.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zint.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "pdf417.h"
#include "pdf417_tables.h"
#include "render.h"

namespace {

struct Sym {
  int32_t rc = 0;
  BarcodeImageInfo info{};
  std::vector<uint8_t> image;
};

std::unique_ptr<BarcodeRequest> Request(const std::string& data, int mode = 0x101, int mw = 2, int quiet = 0) {
  auto r = std::make_unique<BarcodeRequest>();
  std::memset(r.get(), 0, sizeof(BarcodeRequest));
  r->symbology = kSymPdf417;
  r->moduleWidth = mw;
  r->pdfColumnMode = mode;
  r->quietZone = quiet;
  r->dataLength = static_cast<int32_t>(data.size());
  std::memcpy(r->data, data.data(), std::min(data.size(), sizeof(r->data)));
  return r;
}

Sym Render(const BarcodeRequest& r) {
  Sym s;
  s.rc = RenderPdf417(r, &s.info, nullptr);
  if (s.rc != kBcOk) return s;
  s.image.assign(s.info.byteSize, 0xA5);
  EXPECT_EQ(RenderPdf417(r, nullptr, s.image.data()), kBcOk);
  return s;
}

std::string Binary(int n, uint32_t seed, int low = 0) {
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(low + rng() % (256 - low));
  return s;
}

// Text in every sub-mode, digit runs, single shifted bytes and byte runs.
const std::string kMixedData =
    "PDF417 Test: lower case, UPPER, Mixed 0123 & punct;<>@[\\]_`~!\"|(){}'?\r\n\t"
    "aBcDeFGHIJklm 12345678901234567890123 $/+%*=^#"
    "\x80 between texts \xFF\x01\x02\x03\x04\x05\x06 bytes and 1234567890123456 digits";

TEST(Pdf417Decode, EveryColumnModeAndModuleWidth) {
  const std::string samples[] = {kMixedData, Binary(300, 7), std::string(200, '9') + "x", "A"};
  for (int mode : {0x101, 0x102, 0x201, 0x202}) {
    for (int mw = 1; mw <= 6; ++mw) {
      for (const std::string& data : samples) {
        auto r = Request(data, mode, mw, mw & 1);
        Sym s = Render(*r);
        ASSERT_EQ(s.rc, kBcOk) << std::hex << mode << " mw " << mw;
        auto d = bctest::DecodeMono(s.image.data(), s.info.width, s.info.height, ZXing::BarcodeFormat::PDF417, 20,
                                    s.info.width < 600 ? 2 : 1);
        ASSERT_TRUE(d.ok) << std::hex << mode << std::dec << " mw " << mw << " len " << data.size();
        EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), data) << std::hex << mode << " mw " << mw;
      }
    }
  }
}

TEST(Pdf417Decode, NearTheCodewordLimit) {
  // 1104 bytes: the 924 latch and 920 codewords, 924 in all: 77 rows of 12.
  const std::string data = Binary(1104, 3, 128);
  Sym s = Render(*Request(data, 0x201));
  ASSERT_EQ(s.rc, kBcOk);
  EXPECT_EQ(s.info.height, 77 * 7);
  auto d = bctest::DecodeMono(s.image.data(), s.info.width, s.info.height, ZXing::BarcodeFormat::PDF417);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(std::string(d.bytes.begin(), d.bytes.end()) == data);
}

TEST(Pdf417Limits, DataThatDoNotFit) {
  struct Case {
    const char* why;
    std::string data;
    int mode;
  } cases[] = {
      // 925 codewords with the error correction, but 78 rows of 12 make 936.
      {"rows rounded up past 928", Binary(1105, 4, 128), 0x201},
      {"929 codewords", Binary(1109, 5, 128), 0x201},
      {"more than 925 data codewords", Binary(1110, 6, 128), 0x201},
      {"more than 90 rows", Binary(900, 7, 128), 0x202},
      {"31 columns", std::string(1260, 'A'), 0x101},
      {"over 3072 bytes", std::string(3073, '1'), 0x201},
      {"7089 bytes", std::string(7089, 'x'), 0x101},
  };
  for (const Case& c : cases) {
    BarcodeImageInfo info{-1, -1, -1};
    EXPECT_EQ(RenderPdf417(*Request(c.data, c.mode), &info, nullptr), kBcNoFit) << c.why;
    EXPECT_EQ(info.width, -1) << c.why;
    // A render without a size query writes nothing either.
    std::vector<uint8_t> guard(16, 0x5A);
    EXPECT_EQ(RenderPdf417(*Request(c.data, c.mode), nullptr, guard.data()), kBcNoFit) << c.why;
    EXPECT_EQ(guard, std::vector<uint8_t>(16, 0x5A));
  }
  EXPECT_EQ(Render(*Request(std::string(1259, 'A'), 0x101)).rc, kBcOk);  // 30 columns
  EXPECT_EQ(Render(*Request(" leading space")).rc, kBcBadData);
  auto r = Request("x");
  for (int len : {0, -1, 7090}) {
    r->dataLength = len;
    BarcodeImageInfo info{};
    EXPECT_EQ(RenderPdf417(*r, &info, nullptr), kBcBadData) << len;
  }
}

TEST(Pdf417Geometry, WidthsHeightsAndQuietZone) {
  const int rowHeight[7] = {0, 4, 7, 10, 13, 17, 20};
  // 100 bytes in mode 0x101 give 100 / 42 + 1 = 3 columns.
  for (int mw = 1; mw <= 6; ++mw) {
    Sym s = Render(*Request(std::string(100, 'a'), 0x101, mw));
    ASSERT_EQ(s.rc, kBcOk);
    EXPECT_EQ(s.info.width, (17 * 6 + 18) * mw);
    EXPECT_EQ(s.info.height % rowHeight[mw], 0);
  }
  // 0x201 and 0x202 draw 2-dot modules and 7-dot rows whatever moduleWidth says.
  for (int mw : {1, 5}) {
    EXPECT_EQ(Render(*Request("ABC", 0x201, mw)).info.width, (17 * 15 + 18) * 2);
    Sym s = Render(*Request("ABC", 0x202, mw));
    EXPECT_EQ(s.info.width, (17 * 11 + 18) * 2);
    EXPECT_EQ(s.info.height, 3 * 7);  // few codewords still make 3 rows
  }
  Sym plain = Render(*Request("Quiet zone", 0x101, 3));
  Sym quiet = Render(*Request("Quiet zone", 0x101, 3, 1));
  ASSERT_EQ(quiet.info.width, plain.info.width + 12);
  ASSERT_EQ(quiet.info.height, plain.info.height + 12);
  for (int y = 0; y < quiet.info.height; ++y) {
    for (int x = 0; x < quiet.info.width; ++x) {
      bool inside = x >= 6 && y >= 6 && x < 6 + plain.info.width && y < 6 + plain.info.height;
      bool expected = inside && bctest::Dot(plain.image.data(), plain.info.width, x - 6, y - 6);
      ASSERT_EQ(bctest::Dot(quiet.image.data(), quiet.info.width, x, y), expected) << x << "," << y;
    }
  }
}

// Every pattern of the three clusters has four bars and four spaces of 1 to 6
// modules over 17, lies in its own cluster by the bar-width rule of ISO/IEC
// 15438, and no pattern repeats.
TEST(Pdf417Tables, ClusterPatternsAreWellFormed) {
  std::vector<uint32_t> seen;
  for (int k = 0; k < 3; ++k) {
    for (int v = 0; v < 929; ++v) {
      uint32_t w = kPdf417Clusters[k][v];
      int e[8], sum = 0;
      for (int i = 0; i < 8; ++i) {
        e[i] = (w >> (28 - 4 * i)) & 0xF;
        ASSERT_TRUE(e[i] >= 1 && e[i] <= 6) << k << " " << v;
        sum += e[i];
      }
      ASSERT_EQ(sum, 17) << k << " " << v;
      ASSERT_EQ((e[0] - e[2] + e[4] - e[6] + 9) % 9, 3 * k) << k << " " << v;
      seen.push_back(w);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// --- codewords of the compaction rules --------------------------------------

std::vector<int> DataCodewords(const std::string& data, int mode = 0x201) {
  EXPECT_EQ(Render(*Request(data, mode)).rc, kBcOk);
  std::vector<int> cw(g_pdf.codewords + 1, g_pdf.codewords + g_pdf.codewords[0]);
  while (!cw.empty() && cw.back() == 900) cw.pop_back();  // pads
  return cw;
}
std::vector<int> Pairs(std::vector<int> values) {
  std::vector<int> cw;
  for (size_t i = 0; i < values.size(); i += 2) cw.push_back(30 * values[i] + values[i + 1]);
  return cw;
}
std::vector<int> Cat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
int U(char c) { return c - 'A'; }
int L(char c) { return c - 'a'; }

TEST(Pdf417Compaction, SegmentsAndSubModes) {
  // Fourteen digits: numeric, "1" + digits in base 900.
  EXPECT_EQ(DataCodewords("12345678901234"), (std::vector<int>{902, 171, 209, 269, 12, 434}));
  // Thirteen digits then letters: one text segment, the digits in Mixed.
  EXPECT_EQ(DataCodewords("1234567890123AB"),
            Pairs({28, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 28, U('A'), U('B'), 27}));
  // A single byte between text runs: shifted, text goes on (in Lower, where
  // the odd pad LL left it, so the capitals latch back with ML AL).
  EXPECT_EQ(DataCodewords("ABCDEFG\x80HIJKLMN"), Cat(Cat(Pairs({0, 1, 2, 3, 4, 5, 6, 27}), {913, 128}),
                                                    Pairs({28, 28, 7, 8, 9, 10, 11, 12, 13, 27})));
  // One character alone is not a text segment: a shifted byte.
  EXPECT_EQ(DataCodewords("A"), (std::vector<int>{913, 'A'}));
  // ... but with five text characters to the end, six bytes: 924.
  std::vector<int> six = {924};
  uint64_t v = 0;
  for (uint8_t c : std::string("\x80HIJKL")) v = v << 8 | c;
  std::vector<int> g(5);
  for (int k = 4; k >= 0; --k, v /= 900) g[k] = static_cast<int>(v % 900);
  EXPECT_EQ(DataCodewords("ABCDEFG\x80HIJKL"), Cat(Cat(Pairs({0, 1, 2, 3, 4, 5, 6, 27}), six), g));
  // Three capitals inside lower case: each shifted with AS.
  EXPECT_EQ(DataCodewords("abcDEFghi"), Pairs({27, L('a'), L('b'), L('c'), 27, U('D'), 27, U('E'), 27, U('F'),
                                               L('g'), L('h'), L('i'), 28}));
  // Five: ML AL, a latch to Alpha.
  EXPECT_EQ(DataCodewords("abcDEFGHij"), Pairs({27, L('a'), L('b'), L('c'), 28, 28, U('D'), U('E'), U('F'),
                                                U('G'), U('H'), 27, L('i'), L('j')}));
  // Punctuation: PS for a short run, ML PL for a longer one.
  EXPECT_EQ(DataCodewords("AB;CD"), Pairs({U('A'), U('B'), 29, 0, U('C'), U('D')}));
  EXPECT_EQ(DataCodewords("AB;<>@"), Pairs({U('A'), U('B'), 28, 25, 0, 1, 2, 3}));
}

TEST(Pdf417Compaction, ShortDataStillMakesThreeRows) {
  Sym s = Render(*Request("ABCDE", 0x202));
  ASSERT_EQ(s.rc, kBcOk);
  EXPECT_EQ(g_pdf.rows, 3);
  EXPECT_EQ(g_pdf.codewords[0], 3 * 8 - 2);
  EXPECT_EQ(g_pdf.codewords[3], 4 * 30 + 27);
  EXPECT_EQ(g_pdf.codewords[4], 900);
  EXPECT_EQ(g_pdf.codewords[21], 900);
}

// --- module-exact agreement with libzint -----------------------------------

struct Zint {
  void* lib = dlopen("libzint.so.2.11", RTLD_NOW);
  zint_symbol* (*create)() = lib ? reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create")) : nullptr;
  int (*encode)(zint_symbol*, const unsigned char*, int) =
      lib ? reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode")) : nullptr;
  void (*destroy)(zint_symbol*) = lib ? reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete")) : nullptr;
  ~Zint() {
    if (lib) dlclose(lib);
  }
};

TEST(Pdf417Zint, ByteAndNumericDataMatchModuleForModule) {
  Zint z;
  ASSERT_TRUE(z.create && z.encode && z.destroy);
  std::vector<std::string> samples;
  for (int n : {6, 7, 60, 301, 600, 1002}) samples.push_back(Binary(n, n, 128));
  for (int n : {14, 45, 100, 444}) {
    std::string digits;
    for (int i = 0; i < n; ++i) digits += static_cast<char>('0' + (i * 3 + n) % 10);
    samples.push_back(digits);
  }
  int compared = 0;
  for (const std::string& data : samples) {
    for (int mode : {0x201, 0x202, 0x101}) {
      Sym s = Render(*Request(data, mode, 1));
      if (s.rc != kBcOk) continue;
      zint_symbol* sym = z.create();
      sym->symbology = BARCODE_PDF417;
      sym->option_1 = 0;
      sym->option_2 = g_pdf.columns;
      sym->option_3 = g_pdf.rows;
      int zrc = z.encode(sym, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      ASSERT_LT(zrc, 5) << sym->errtxt;
      ASSERT_EQ(sym->rows, g_pdf.rows);
      const int mw = s.info.width / sym->width;
      ASSERT_EQ(sym->width * mw, s.info.width);
      const int rowHeight = s.info.height / sym->rows;
      int diff = 0;
      for (int y = 0; y < sym->rows; ++y) {
        for (int x = 0; x < sym->width; ++x) {
          bool theirs = (sym->encoded_data[y][x >> 3] >> (x & 7)) & 1;
          diff += theirs != bctest::Dot(s.image.data(), s.info.width, x * mw, y * rowHeight);
        }
      }
      EXPECT_EQ(diff, 0) << "len " << data.size() << " mode " << std::hex << mode;
      z.destroy(sym);
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
}

TEST(Pdf417Limits, RandomRequestsStayInBounds) {
  // Run under the sanitizer build: random data of every kind and length.
  std::mt19937 rng(417);
  const int modes[] = {0x101, 0x102, 0x201, 0x202};
  for (int i = 0; i < 300; ++i) {
    int n = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 3100 : 400));
    std::string data;
    for (int k = 0; k < n; ++k) {
      int kind = static_cast<int>(rng() % 4);
      data += static_cast<char>(kind == 0 ? '0' + rng() % 10 : kind == 1 ? 32 + rng() % 95 : rng() % 256);
    }
    if (data[0] == ' ') data[0] = '#';
    Sym s = Render(*Request(data, modes[rng() % 4], 1 + static_cast<int>(rng() % 6), static_cast<int>(rng() % 2)));
    ASSERT_TRUE(s.rc == kBcOk || s.rc == kBcNoFit) << s.rc;
  }
}

}  // namespace
