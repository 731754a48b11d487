// Data Matrix ECC 200: every size read back by zxing-cpp, the codewords of
// fixed cases read back by dmtxread with error correction off, module-exact
// agreement with libzint on digits, and the front end's size rules.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datamatrix.h"
#include "decode.h"
#include "render.h"

namespace {

struct Sym {
  int32_t rc = 0;
  BarcodeImageInfo info{};
  std::vector<uint8_t> image;
};

std::unique_ptr<BarcodeRequest> Request(const std::string& data, int ms = 3, int shape = 0, int rows = 0,
                                        int cols = 0, int quiet = 0) {
  auto r = std::make_unique<BarcodeRequest>();
  std::memset(r.get(), 0, sizeof(BarcodeRequest));
  r->symbology = kSymDataMatrix;
  r->moduleWidth = ms;
  r->quietZone = quiet;
  r->dmShape = shape;
  r->dmRows = rows;
  r->dmColumns = cols;
  r->dataLength = static_cast<int32_t>(data.size());
  std::memcpy(r->data, data.data(), std::min(data.size(), sizeof(r->data)));
  return r;
}

// A size query, then a render of exactly the reported size.
Sym Render(const BarcodeRequest& r) {
  Sym s;
  s.rc = RenderDataMatrix(r, &s.info, nullptr);
  if (s.rc != kBcOk) return s;
  s.image.assign(s.info.byteSize, 0xA5);
  int32_t rc = RenderDataMatrix(r, nullptr, s.image.data());
  EXPECT_EQ(rc, kBcOk);
  return s;
}

const DataMatrixSize& SizeAt(int index) { return kDataMatrixSizes[index]; }

// Data that lead the look-ahead into each encodation.
std::string Sample(int kind, int n, uint32_t seed) {
  static const char* const kSets[] = {
      "0123456789",                          // ASCII digit pairs
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789",  // C40
      "the quick brown fox jumps over a dog 42",  // Text
      "AB>CD*EF\rGH>123",                    // X12
      "A:B;C<D=E?F@G[H]I^",                  // EDIFACT
  };
  std::string s;
  std::mt19937 rng(seed);
  for (int i = 0; i < n; ++i) {
    if (kind == 5) {
      s += static_cast<char>(128 + rng() % 128);  // Base 256
    } else if (kind == 6) {
      s += static_cast<char>(1 + rng() % 255);  // anything
    } else {
      const char* set = kSets[kind];
      s += set[(i + seed) % std::strlen(set)];
    }
  }
  if (!s.empty() && s[0] == ' ') s[0] = 'x';
  return s;
}

// The longest prefix of a sample that a fixed size still holds.
int LongestFit(int kind, int index, uint32_t seed) {
  const DataMatrixSize& z = SizeAt(index);
  int lo = 0, hi = 2 * z.dataCodewords + 1;
  while (lo + 1 < hi) {
    int mid = (lo + hi) / 2;
    auto r = Request(Sample(kind, mid, seed), 2, index >= kDmFirstRectangle ? 1 : 0, z.rows, z.cols);
    BarcodeImageInfo info{};
    (RenderDataMatrix(*r, &info, nullptr) == kBcOk ? lo : hi) = mid;
  }
  return lo;
}

const int kAllSizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                         25, 26, 27, 28, 29, 30};

TEST(DataMatrixDecode, EverySizeAndEncodationReadsBack) {
  uint32_t seed = 1;
  for (int index : kAllSizes) {
    const DataMatrixSize& z = SizeAt(index);
    for (int kind = 0; kind < 7; ++kind, ++seed) {
      int n = LongestFit(kind, index, seed);
      ASSERT_GT(n, 0) << "size " << index << " kind " << kind;
      std::string data = Sample(kind, n, seed);
      int ms = 2 + static_cast<int>(seed % 4);
      while (z.cols * ms > 576) --ms;
      auto r = Request(data, ms, index >= kDmFirstRectangle ? 1 : 0, z.rows, z.cols);
      Sym s = Render(*r);
      ASSERT_EQ(s.rc, kBcOk);
      EXPECT_EQ(s.info.width, z.cols * ms);
      EXPECT_EQ(s.info.height, z.rows * ms);
      auto d = bctest::DecodeMono(s.image.data(), s.info.width, s.info.height, ZXing::BarcodeFormat::DataMatrix,
                                  20, ms < 3 ? 2 : 1);
      ASSERT_TRUE(d.ok) << "size " << int(z.rows) << "x" << int(z.cols) << " kind " << kind << " ms " << ms;
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), data)
          << "size " << int(z.rows) << "x" << int(z.cols) << " kind " << kind;
    }
  }
}

TEST(DataMatrixDecode, EncodationEndingsReadBack) {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZABC";
  const std::string cases[] = {
      upper + "a",             // C40 triple cut inside the last character
      upper + "ab",            // two values pending
      upper.substr(0, 28) + "\xE9",  // upper shift at the end of C40
      "abcdefghijklmnopqrstuvwxyzaB",  // Text with a shifted capital last
      "AB>CD>EF>GH>I",         // X12, one pending
      "AB>CD>EF>GH>IJ",        // X12, two pending
      "A:B;C<D=E?F@G",         // EDIFACT, unfinished group
      "A:B;C<D=E?F@abcdefghij",  // EDIFACT into Text
      "ABCDEFGHIJ\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7",  // C40 into Base 256
      "12345678901234\x80\x81\x82\x83\x84\x85xyz",
      std::string(300, '\x90'),  // Base 256 with a two-byte length
  };
  for (const std::string& data : cases) {
    for (int shape : {0, 1}) {
      auto r = Request(data, 4, shape, shape ? 16 : 0, 0);
      Sym s = Render(*r);
      if (shape == 1 && s.rc == kBcNoFit) continue;  // too long for the rectangles
      ASSERT_EQ(s.rc, kBcOk) << data;
      auto d = bctest::DecodeMono(s.image.data(), s.info.width, s.info.height, ZXing::BarcodeFormat::DataMatrix);
      ASSERT_TRUE(d.ok) << data;
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), data);
    }
  }
}

// --- codewords read back by dmtxread ---------------------------------------

std::vector<int> DmtxCodewords(const Sym& s) {
  // A file of this process's own: test runs side by side share the folder.
  std::string path = testing::TempDir() + "dm_codewords-" + std::to_string(getpid()) + ".pbm";
  EXPECT_TRUE(bctest::WritePbm(path, s.image.data(), s.info.width, s.info.height));
  std::string cmd = "dmtxread -c -C 0 -N 1 '" + path + "' 2>/dev/null";
  std::vector<int> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[64];
  while (std::fgets(line, sizeof line, p)) {
    char kind;
    int v;
    if (std::sscanf(line, "%c:%d", &kind, &v) == 2 && (kind == 'd' || kind == 'p')) out.push_back(v);
  }
  pclose(p);
  std::remove(path.c_str());
  return out;
}

// Codeword arithmetic of ISO/IEC 16022, written out here on its own.
void Triple(std::vector<int>& cw, int a, int b, int c) {
  int v = 1600 * a + 40 * b + c + 1;
  cw.push_back(v / 256);
  cw.push_back(v % 256);
}
int Pad253(int position) {
  int v = 130 + (149 * position) % 253;
  return v > 254 ? v - 254 : v;
}
void PadTo(std::vector<int>& cw, int capacity) {
  if (static_cast<int>(cw.size()) < capacity) cw.push_back(129);
  while (static_cast<int>(cw.size()) < capacity) cw.push_back(Pad253(static_cast<int>(cw.size()) + 1));
}
int Rand255(int v, int position) { return (v + (149 * position) % 255 + 1) % 256; }
int C40(char c) { return c == ' ' ? 3 : c <= '9' ? c - '0' + 4 : c - 'A' + 14; }

struct CodewordCase {
  const char* name;
  std::string data;
  int shape, rows, cols;
  std::vector<int> expected;
};

std::vector<CodewordCase> CodewordCases() {
  std::vector<CodewordCase> v;
  v.push_back({"digit pairs fill 10x10", "123456", 0, 0, 0, {142, 164, 186}});
  {
    std::vector<int> cw = {66};  // "A", then both kinds of pad
    PadTo(cw, 3);
    v.push_back({"pads", "A", 0, 0, 0, cw});
  }
  {
    std::vector<int> cw = {232, 131, 153, 175, 197, 219};  // FNC1, pairs stay ASCII
    PadTo(cw, 8);
    v.push_back({"FNC1", std::string("\x1b" "10123456789"), 0, 0, 0, cw});
  }
  {
    std::vector<int> cw = {230};
    const std::string s = "ABCDEFGHIJKL";
    for (int i = 0; i < 12; i += 3) Triple(cw, C40(s[i]), C40(s[i + 1]), C40(s[i + 2]));
    cw.push_back(254);
    PadTo(cw, 12);
    v.push_back({"C40 latch and unlatch", s, 0, 0, 0, cw});
  }
  {
    // 71 capitals in 16x48: 23 triples, then the last two values completed
    // with 0 in the last two codewords, without an unlatch.
    std::string s;
    for (int i = 0; i < 71; ++i) s += static_cast<char>('A' + i % 26);
    std::vector<int> cw = {230};
    for (int i = 0; i < 69; i += 3) Triple(cw, C40(s[i]), C40(s[i + 1]), C40(s[i + 2]));
    Triple(cw, C40(s[69]), C40(s[70]), 0);
    v.push_back({"C40 last pair completed", s, 1, 16, 48, cw});
  }
  {
    const std::string s = "AB>CD>EF>GH>";
    auto x = [](char c) { return c == '>' ? 2 : C40(c); };
    std::vector<int> cw = {238};
    for (int i = 0; i < 12; i += 3) Triple(cw, x(s[i]), x(s[i + 1]), x(s[i + 2]));
    cw.push_back(254);
    PadTo(cw, 12);
    v.push_back({"X12", s, 0, 0, 0, cw});
  }
  {
    // Three full groups leave two codewords: ASCII again without an unlatch.
    const std::string s = "A:B;C<D=E?F@";
    std::vector<int> cw = {240};
    for (int g = 0; g < 12; g += 4) {
      int a = s[g] & 63, b = s[g + 1] & 63, c = s[g + 2] & 63, d = s[g + 3] & 63;
      cw.push_back((a << 2 | b >> 4) & 255);
      cw.push_back((b << 4 | c >> 2) & 255);
      cw.push_back((c << 6 | d) & 255);
    }
    PadTo(cw, 12);
    v.push_back({"EDIFACT implicit unlatch", s, 0, 0, 0, cw});
  }
  {
    std::string s;
    std::vector<int> cw = {231, Rand255(16, 2)};
    for (int i = 0; i < 16; ++i) {
      s += static_cast<char>(0x80 + i);
      cw.push_back(Rand255(0x80 + i, 3 + i));
    }
    v.push_back({"Base 256", s, 0, 0, 0, cw});
  }
  return v;
}

TEST(DataMatrixCodewords, DmtxreadReadsTheCodewords) {
  for (const CodewordCase& c : CodewordCases()) {
    auto r = Request(c.data, 5, c.shape, c.rows, c.cols, 1);
    Sym s = Render(*r);
    ASSERT_EQ(s.rc, kBcOk) << c.name;
    EXPECT_EQ(DmtxCodewords(s), c.expected) << c.name;
  }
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

TEST(DataMatrixZint, DigitsMatchModuleForModule) {
  Zint z;
  ASSERT_TRUE(z.create && z.encode && z.destroy);
  for (int index : kAllSizes) {
    const DataMatrixSize& size = SizeAt(index);
    for (int n : {1, 2 * size.dataCodewords - 3, 2 * size.dataCodewords}) {
      if (n < 1) continue;
      std::string digits;
      for (int i = 0; i < n; ++i) digits += static_cast<char>('0' + (i * 7 + index) % 10);
      auto r = Request(digits, 2, index >= kDmFirstRectangle ? 1 : 0, size.rows, size.cols);
      Sym s = Render(*r);
      ASSERT_EQ(s.rc, kBcOk) << index << " " << n;
      zint_symbol* sym = z.create();
      sym->symbology = BARCODE_DATAMATRIX;
      sym->option_2 = index < kDmNotASize ? index + 1 : index;
      ASSERT_LT(z.encode(sym, reinterpret_cast<const unsigned char*>(digits.data()), n), 5) << sym->errtxt;
      ASSERT_EQ(sym->rows, size.rows);
      ASSERT_EQ(sym->width, size.cols);
      int diff = 0;
      for (int y = 0; y < size.rows; ++y) {
        for (int x = 0; x < size.cols; ++x) {
          bool theirs = (sym->encoded_data[y][x >> 3] >> (x & 7)) & 1;
          diff += theirs != bctest::Dot(s.image.data(), s.info.width, 2 * x, 2 * y);
        }
      }
      EXPECT_EQ(diff, 0) << int(size.rows) << "x" << int(size.cols) << " with " << n << " digits";
      z.destroy(sym);
    }
  }
}

// --- the front end ----------------------------------------------------------

TEST(DataMatrixFrontEnd, RefusedRequests) {
  EXPECT_EQ(Render(*Request(" 12")).rc, kBcBadData);
  for (int ms : {-1, 0, 1, 17, 1000}) EXPECT_EQ(Render(*Request("12", ms)).rc, kBcBadData) << ms;
  EXPECT_EQ(Render(*Request("12", 2)).rc, kBcOk);
  EXPECT_EQ(Render(*Request("12", 16)).rc, kBcOk);
  EXPECT_EQ(Render(*Request(std::string(3117, '7'), 4)).rc, kBcNoFit);
  EXPECT_EQ(Render(*Request(std::string(7089, 'x'), 4)).rc, kBcNoFit);
  auto r = Request("12");
  for (int len : {0, -5, 7090, 1 << 30}) {
    r->dataLength = len;
    BarcodeImageInfo info{};
    EXPECT_EQ(RenderDataMatrix(*r, &info, nullptr), kBcBadData) << len;
  }
}

TEST(DataMatrixFrontEnd, DigitsAtTheLimit) {
  // 3116 digits are 1558 codewords: exactly 144x144, 576 dots at module size 4.
  Sym s = Render(*Request(std::string(3116, '5'), 4));
  ASSERT_EQ(s.rc, kBcOk);
  EXPECT_EQ(s.info.width, 576);
  auto d = bctest::DecodeMono(s.image.data(), s.info.width, s.info.height, ZXing::BarcodeFormat::DataMatrix);
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.text == std::string(3116, '5'));
  // Module size 5: 120 modules make 600 dots, refused before anything is drawn.
  EXPECT_EQ(Render(*Request("1", 5, 0, 120, 120)).rc, kBcNoFit);
  EXPECT_EQ(Render(*Request("1", 4, 0, 120, 120)).rc, kBcOk);
  // A render without a size query, too large to draw: nothing written.
  std::vector<uint8_t> guard(64, 0x5A);
  EXPECT_EQ(RenderDataMatrix(*Request("1", 16, 0, 144, 144), nullptr, guard.data()), kBcNoFit);
  EXPECT_EQ(guard, std::vector<uint8_t>(64, 0x5A));
}

TEST(DataMatrixFrontEnd, SizeChoice) {
  struct Case {
    std::string data;
    int shape, rows, cols;
    int32_t rc;
    int width, height;  // modules
  } cases[] = {
      {"12", 0, 12, 12, kBcOk, 12, 12},
      {std::string(11, '1'), 0, 12, 12, kBcNoFit, 0, 0},  // fixed: does not grow
      {std::string(11, '1'), '0', 0, 0, kBcOk, 14, 14},
      {"12", 1, 8, 0, kBcOk, 18, 8},
      {std::string(20, '1'), '1', 8, 0, kBcOk, 32, 8},
      {std::string(21, '1'), 1, 8, 0, kBcNoFit, 0, 0},
      {"12", 1, 12, 36, kBcOk, 36, 12},
      {"12", 1, 16, 48, kBcOk, 48, 16},
  };
  for (const Case& c : cases) {
    Sym s = Render(*Request(c.data, 2, c.shape, c.rows, c.cols));
    ASSERT_EQ(s.rc, c.rc) << c.shape << " " << c.rows << "x" << c.cols;
    if (c.rc != kBcOk) continue;
    EXPECT_EQ(s.info.width, 2 * c.width);
    EXPECT_EQ(s.info.height, 2 * c.height);
  }
}

TEST(DataMatrixFrontEnd, UnnamedSizeKeepsThePreviousChoice) {
  const int unnamed[][3] = {{0, 12, 14}, {0, 11, 11}, {1, 10, 0}, {1, 8, 20}, {1, 0, 0}, {2, 0, 0}, {-1, 0, 0}};
  // After a fixed 12x12 the unnamed requests stay at 12x12.
  ASSERT_EQ(Render(*Request("1", 2, 0, 12, 12)).rc, kBcOk);
  for (const auto& u : unnamed) {
    Sym s = Render(*Request("1", 2, u[0], u[1], u[2]));
    ASSERT_EQ(s.rc, kBcOk);
    EXPECT_EQ(s.info.width, 24);
    EXPECT_EQ(Render(*Request(std::string(11, '1'), 2, u[0], u[1], u[2])).rc, kBcNoFit);
  }
  // After an automatic rectangle they choose among the rectangles of that height.
  ASSERT_EQ(Render(*Request("1", 2, 1, 12, 0)).rc, kBcOk);
  for (const auto& u : unnamed) {
    EXPECT_EQ(Render(*Request("1", 2, u[0], u[1], u[2])).info.width, 2 * 26);
    EXPECT_EQ(Render(*Request(std::string(40, '1'), 2, u[0], u[1], u[2])).info.width, 2 * 36);
  }
}

TEST(DataMatrixFrontEnd, QuietZoneGeometry) {
  Sym plain = Render(*Request("123456", 3));
  Sym quiet = Render(*Request("123456", 3, 0, 0, 0, 1));
  ASSERT_EQ(plain.rc, kBcOk);
  ASSERT_EQ(quiet.rc, kBcOk);
  EXPECT_EQ(quiet.info.width, plain.info.width + 12);
  EXPECT_EQ(quiet.info.height, plain.info.height + 12);
  EXPECT_EQ(quiet.info.byteSize, (quiet.info.width + 7) / 8 * quiet.info.height);
  for (int y = 0; y < quiet.info.height; ++y) {
    for (int x = 0; x < quiet.info.width; ++x) {
      bool inside = x >= 6 && y >= 6 && x < 6 + plain.info.width && y < 6 + plain.info.height;
      bool expected = inside && bctest::Dot(plain.image.data(), plain.info.width, x - 6, y - 6);
      ASSERT_EQ(bctest::Dot(quiet.image.data(), quiet.info.width, x, y), expected) << x << "," << y;
    }
  }
  // Every byte is written, padding bits of each row included.
  Sym odd = Render(*Request("1", 3, 0, 0, 0, 1));  // 42 dots: 6 bytes a row
  for (int y = 0; y < odd.info.height; ++y) EXPECT_EQ(odd.image[y * 6 + 5] & 0x3F, 0);
}

TEST(DataMatrixFrontEnd, RandomRequestsStayInBounds) {
  // Run under the sanitizer build: random data, sizes and shapes, every
  // image exactly the reported size.
  std::mt19937 rng(2024);
  const int shapes[] = {0, 1, '0', '1', 2, -1};
  const int sides[] = {0, 8, 10, 12, 16, 18, 26, 32, 36, 48, 52, 104, 144, 7, 200};
  for (int i = 0; i < 300; ++i) {
    int n = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 3200 : 200));
    std::string data = Sample(static_cast<int>(rng() % 7), n, rng());
    auto r = Request(data, 2 + static_cast<int>(rng() % 3), shapes[rng() % 6], sides[rng() % 15], sides[rng() % 15],
                     static_cast<int>(rng() % 2));
    Sym s = Render(*r);
    ASSERT_TRUE(s.rc == kBcOk || s.rc == kBcNoFit) << s.rc;
  }
}

}  // namespace
