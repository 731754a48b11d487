// The Model 1 layout checked from the inside: every data module carries
// exactly one codeword bit, the extension blocks stand where the layout puts
// them, and the format bits decode back through their BCH code. The outside
// read (no Debian package decodes Model 1) is in test_qr_model1_read.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr_matrix.h"
#include "qr_state.h"
#include "test_qr_support.h"

namespace {

using qrtest::Request;

// Encodes data as Model 1 and records, for every module, which codeword bit
// the block layout wrote there (-1 none; -2 an extension block).
struct Layout {
  std::vector<std::vector<int>> owner;
  int n = 0;
};

Layout TraceLayout() {
  // Re-run the placement once per codeword bit with a stream that has only that bit set.
  Layout layout;
  int n = g_qr.n;
  layout.n = n;
  layout.owner.assign(n, std::vector<int>(n, -1));
  const uint8_t* savedStream = g_qr.stream;
  int total = g_qr.streamBits / 8;
  std::vector<uint8_t> probe(total, 0);
  g_qr.stream = probe.data();
  PlaceQrCodewords();  // no bits: what is dark now is function or extension
  QrPlane base;
  std::memcpy(base, g_qr.modules, sizeof base);
  for (int bit = 0; bit < total * 8; ++bit) {
    probe[bit / 8] = static_cast<uint8_t>(0x80 >> (bit % 8));
    PlaceQrCodewords();
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        if (QrModule(g_qr.modules, x, y) == QrModule(base, x, y)) continue;
        EXPECT_EQ(layout.owner[y][x], -1) << "module " << x << "," << y << " written twice";
        layout.owner[y][x] = bit;
      }
    probe[bit / 8] = 0;
  }
  g_qr.stream = savedStream;
  PlaceQrCodewords();
  return layout;
}

int DecodeFormat(uint32_t word) {
  // Nearest of the 32 format codewords (BCH(15,5)); returns the data bits.
  int best = -1, bestDistance = 16;
  for (int data = 0; data < 32; ++data) {
    int d = __builtin_popcount(QrFormatBits(data) ^ word);
    if (d < bestDistance) {
      bestDistance = d;
      best = data;
    }
  }
  return bestDistance == 0 ? best : -1;
}

TEST(QrModel1, EveryDataModuleCarriesOneBit) {
  for (int version = 1; version <= 14; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    // Byte data that fills the version at level L.
    static constexpr int kDataL[14] = {18, 35, 56, 79, 107, 135, 169, 207, 245, 289, 335, 383, 431, 488};
    int bytes = version < 10 ? kDataL[version - 1] - 1 : kDataL[version - 1] - 2;
    auto req = Request(std::string(bytes, 'k'), qrtest::kModel1, 0, 1, 0);
    BarcodeImageInfo info{};
    ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
    ASSERT_EQ(g_qr.version, version - 1);
    int n = g_qr.n;
    ASSERT_EQ(n, 4 * version + 17);
    Layout layout = TraceLayout();
    int dataModules = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        bool data = QrModule(g_qr.reserved, x, y);
        // The first block's lead bits fall on the 2x2 corner; its dark corner
        // module hides the first (always 0) bit.
        bool corner = x >= n - 2 && y >= n - 2;
        dataModules += data;
        if (x == n - 1 && y == n - 1) {
          EXPECT_TRUE(QrModule(g_qr.symbol, x, y));
        } else if (data || corner) {
          EXPECT_GE(layout.owner[y][x], 0) << x << "," << y;
        } else {
          EXPECT_EQ(layout.owner[y][x], -1) << x << "," << y;
        }
      }
    EXPECT_EQ(dataModules + 4, 8 * g_qr.totalCodewords);
    std::vector<int> seen(8 * g_qr.totalCodewords, 0);
    for (const auto& row : layout.owner)
      for (int owner : row)
        if (owner >= 0) ++seen[owner];
    for (size_t bit = 1; bit < seen.size(); ++bit) EXPECT_EQ(seen[bit], 1) << "bit " << bit;
  }
}

TEST(QrModel1, ExtensionBlocksOfVersionTwo) {
  auto req = Request("MODEL 1", qrtest::kModel1, 0, 1, 0);
  BarcodeImageInfo info{};
  ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
  ASSERT_EQ(g_qr.n, 21);
  req = Request(std::string(30, 'x'), qrtest::kModel1, 0, 1, 0);
  ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
  ASSERT_EQ(g_qr.n, 25);
  for (int i = 13; i <= 16; ++i) {
    // Right edge: column 24 dark, column 23 light; bottom: row 24 dark, row 23 light.
    EXPECT_TRUE(QrModule(g_qr.symbol, 24, i));
    EXPECT_FALSE(QrModule(g_qr.symbol, 23, i));
    EXPECT_TRUE(QrModule(g_qr.symbol, i, 24));
    EXPECT_FALSE(QrModule(g_qr.symbol, i, 23));
    EXPECT_FALSE(QrModule(g_qr.reserved, 24, i));
    EXPECT_FALSE(QrModule(g_qr.reserved, i, 24));
  }
  int data = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 25; ++x) data += QrModule(g_qr.reserved, x, y);
  EXPECT_EQ((data + 4) / 8, 46);
}

TEST(QrModel1, FormatBitsDecodeThroughBch) {
  const int levelBits[4] = {1, 0, 3, 2};
  for (int level = 0; level < 4; ++level) {
    auto req = Request("MODEL ONE FORMAT", qrtest::kModel1, level, 1, 0);
    BarcodeImageInfo info{};
    ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
    int n = g_qr.n;
    auto bit = [&](int x, int y) { return static_cast<uint32_t>(QrModule(g_qr.symbol, x, y)); };
    uint32_t first = 0, second = 0;
    for (int i = 0; i < 6; ++i) first |= bit(8, i) << i;
    first |= bit(8, 7) << 6 | bit(8, 8) << 7 | bit(7, 8) << 8;
    for (int i = 9; i < 15; ++i) first |= bit(14 - i, 8) << i;
    for (int i = 0; i < 8; ++i) second |= bit(n - 1 - i, 8) << i;
    for (int i = 8; i < 15; ++i) second |= bit(8, n - 15 + i) << i;
    EXPECT_EQ(first, second);
    int decoded = DecodeFormat(first ^ 0x2825);
    ASSERT_GE(decoded, 0);
    EXPECT_EQ(decoded >> 3, levelBits[level]);
    EXPECT_EQ(decoded & 7, g_qr.lastMask);
    // Model 2's mask word must not decode: the models cannot be mistaken for each other.
    EXPECT_EQ(DecodeFormat(first ^ 0x5412), -1);
    EXPECT_TRUE(QrModule(g_qr.symbol, 8, n - 8));
    EXPECT_TRUE(QrModule(g_qr.symbol, n - 1, n - 1));
  }
}

}  // namespace
