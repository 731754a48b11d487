// Bit-exact agreement with libzint for single-mode data, with zint's version
// and mask forced to the ones our encoder chose. zint is loaded at run time.
#include <gtest/gtest.h>
#include <zint.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "qr_bitstream.h"
#include "qr_mask.h"
#include "qr_matrix.h"
#include "qr_state.h"
#include "qr_tables.h"
#include "test_qr_support.h"

namespace {

using qrtest::Request;

struct Zint {
  void* lib = nullptr;
  zint_symbol* (*create)() = nullptr;
  int (*encode)(zint_symbol*, const unsigned char*, int) = nullptr;
  void (*destroy)(zint_symbol*) = nullptr;

  Zint() {
    for (const char* name : {"libzint.so.2.11", "libzint.so", "libzint.so.2"}) {
      lib = dlopen(name, RTLD_NOW);
      if (lib) break;
    }
    if (!lib) return;
    create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
    encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
    destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  }
  bool ok() const { return create && encode && destroy; }
};

const Zint& Lib() {
  static Zint z;
  return z;
}

using Matrix = std::vector<std::vector<bool>>;

Matrix OurMatrix() {
  Matrix m(g_qr.n, std::vector<bool>(g_qr.n));
  for (int y = 0; y < g_qr.n; ++y)
    for (int x = 0; x < g_qr.n; ++x) m[y][x] = QrModule(g_qr.symbol, x, y);
  return m;
}

// zint's matrix for the data at a forced version and mask; empty on error.
Matrix ZintMatrix(const std::string& data, bool micro, int level, int version, int mask, bool kanji) {
  const Zint& z = Lib();
  zint_symbol* s = z.create();
  s->symbology = micro ? BARCODE_MICROQR : BARCODE_QRCODE;
  s->input_mode = DATA_MODE;
  s->option_1 = level + 1;
  s->option_2 = version;
  s->option_3 = ((mask + 1) << 8) | (kanji ? ZINT_FULL_MULTIBYTE : 0);
  Matrix m;
  int rc = z.encode(s, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  if (rc < ZINT_ERROR) {
    m.assign(s->rows, std::vector<bool>(s->width));
    for (int y = 0; y < s->rows; ++y)
      for (int x = 0; x < s->width; ++x) m[y][x] = (s->encoded_data[y][x >> 3] >> (x & 7)) & 1;
  }
  z.destroy(s);
  return m;
}

struct Case {
  std::string data;
  int level;
  bool kanji = false;
};

std::string Repeat(const std::string& unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

std::string KanjiText(int chars) {
  std::string s;
  for (int i = 0; i < chars; ++i) {
    s += static_cast<char>(0x88 + i % 20);
    s += static_cast<char>(0x9F + i % 60);
  }
  return s;
}

int Differences(const Matrix& a, const Matrix& b) {
  int d = 0;
  for (size_t y = 0; y < a.size(); ++y)
    for (size_t x = 0; x < a.size(); ++x) d += a[y][x] != b[y][x];
  return d;
}

// Where our Micro QR M1 or M3 symbol ends with a pad byte in its last 4-bit
// data codeword, we keep the high half of the pad byte there (as this
// library always has) while ISO/IEC 18004 and zint put 0000. The symbol is
// rebuilt with 0000 in that place to compare everything else.
bool EndsWithPadNibble() {
  int v = g_qr.version;
  int capacity = kQrMicroDataBits[v][g_qr.level];
  if (capacity % 8 == 0) return false;
  int bits = 0;
  for (int i = 0; i < g_qr.segmentCount; ++i) {
    const QrSegment& seg = g_qr.segments[i];
    bits += QrMicroModeBits(v) + QrCountLength(kQrMicro, v, seg.mode) + QrDataBits(seg.mode, seg.length);
  }
  int filled = bits / 8, freeBits = 8 - bits % 8;
  int used = filled >= g_qr.dataCodewords ? filled : filled + 1 + (freeBits < 3 + 2 * v ? 1 : 0);
  return used <= g_qr.dataCodewords - 1;
}

void UseIsoPadNibble() {
  g_qr.codewords[g_qr.dataCodewords - 1] &= 0x0F;
  AddQrErrorCorrection();
  PlaceQrCodewords();
  static constexpr int kMicroPatterns[4] = {1, 4, 6, 7};
  ApplyQrMask(kMicroPatterns[g_qr.lastMask], g_qr.lastMask);
}

void ExpectSameAsZint(const Case& c, int32_t model) {
  ASSERT_LE(c.data.size(), sizeof(BarcodeRequest::data));
  bool micro = model == qrtest::kMicro;
  auto req = Request(c.data, model, c.level, 1, 0);
  BarcodeImageInfo info{};
  ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
  int version = g_qr.version + 1;
  int mask = g_qr.lastMask;
  if (micro && EndsWithPadNibble()) {
    SCOPED_TRACE("pad nibble replaced by 0000");
    UseIsoPadNibble();
  }
  Matrix ours = OurMatrix();
  Matrix theirs = ZintMatrix(c.data, micro, c.level, version, mask, c.kanji);
  ASSERT_EQ(theirs.size(), ours.size()) << "version " << version;
  EXPECT_EQ(Differences(ours, theirs), 0) << "version " << version << " mask " << mask;
}

TEST(QrZint, Model2SingleModeData) {
  ASSERT_TRUE(Lib().ok());
  struct Mode {
    std::string unit;
    bool kanji;
    std::vector<std::pair<int, int>> lengthsAndLevels;
  };
  const Mode modes[] = {
      {"31415926535897932384626433832795", false,
       {{1, 0}, {30, 1}, {300, 2}, {1500, 3}, {3000, 0}, {5000, 1}, {7089, 0}}},
      {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG ", false, {{5, 3}, {100, 0}, {500, 1}, {1200, 2}, {4296, 0}}},
      {"the quick brown fox jumps over the lazy dog!", false, {{1, 2}, {50, 3}, {400, 0}, {900, 1}, {1500, 2}, {2953, 0}}},
      {KanjiText(60), true, {{2, 0}, {120, 1}, {600, 2}, {1500, 3}, {3634, 0}}},
  };
  std::vector<Case> cases;
  for (const Mode& m : modes)
    for (auto [length, level] : m.lengthsAndLevels) cases.push_back({Repeat(m.unit, length), level, m.kanji});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.data.size()) + " bytes, level " + std::to_string(c.level));
    ExpectSameAsZint(c, qrtest::kModel2);
  }
}

TEST(QrZint, MicroSingleModeData) {
  ASSERT_TRUE(Lib().ok());
  const Case cases[] = {
      {"12345", 0},          {"1", 0},           {"123456789", 0},    {"12345678", 1},
      {"ABCDEF", 0},         {"HELLO", 1},       {"abcdefghi", 0},    {"abcdefg", 1},
      {"1234567890123456789012345678901234", 0}, {"abcdefghijklmno", 0}, {"ABCDEFGHIJKLM", 2},
      {KanjiText(4), 0, true}, {KanjiText(5), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " level " + std::to_string(c.level));
    ExpectSameAsZint(c, qrtest::kMicro);
  }
}

}  // namespace
