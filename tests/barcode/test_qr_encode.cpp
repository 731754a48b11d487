// QR encoder stages against the standard's worked examples, and the front
// end's sizes, limits and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qr_mask.h"
#include "qr_matrix.h"
#include "qr_state.h"
#include "test_qr_support.h"

namespace {

using qrtest::Render;
using qrtest::Request;

std::vector<uint8_t> Bytes(const uint8_t* p, int count) { return std::vector<uint8_t>(p, p + count); }

// Encodes through a size query, leaving the encoder state to inspect.
int32_t Query(const std::string& data, int32_t model, int level, BarcodeImageInfo* info = nullptr) {
  BarcodeImageInfo scratch{};
  auto req = Request(data, model, level, 1, 0);
  return RenderQrCode(*req, info ? info : &scratch, nullptr);
}

// Reed-Solomon remainder by plain polynomial long division, independent of
// the encoder's tables.
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    b >>= 1;
  }
  return r;
}

std::vector<uint8_t> Remainder(const std::vector<uint8_t>& data, int k) {
  std::vector<uint8_t> gen{1};
  uint8_t root = 1;
  for (int i = 0; i < k; ++i) {
    std::vector<uint8_t> next(gen.size() + 1, 0);
    for (size_t j = 0; j < gen.size(); ++j) {
      next[j] ^= gen[j];
      next[j + 1] ^= GfMul(gen[j], root);
    }
    gen = next;
    root = GfMul(root, 2);
  }
  std::vector<uint8_t> work(data);
  work.resize(data.size() + k, 0);
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t f = work[i];
    if (!f) continue;
    for (size_t j = 0; j < gen.size(); ++j) work[i + j] ^= GfMul(gen[j], f);
  }
  return std::vector<uint8_t>(work.end() - k, work.end());
}

TEST(QrVectors, DigitsZeroToNineAtOneM) {
  ASSERT_EQ(Query("0123456789", qrtest::kModel2, 1), kBcOk);
  EXPECT_EQ(g_qr.version, 0);
  EXPECT_EQ(Bytes(g_qr.codewords, 16), (std::vector<uint8_t>{0x10, 0x28, 0x0C, 0x56, 0x6A, 0x69, 0x00, 0xEC, 0x11,
                                                             0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC}));
  EXPECT_EQ(Bytes(g_qr.codewords + 16, 10),
            (std::vector<uint8_t>{0x2D, 0xB7, 0x27, 0xFB, 0xF5, 0xD3, 0xAA, 0x8F, 0xD9, 0x11}));
}

TEST(QrVectors, IsoExampleDigitsZeroToSeven) {
  ASSERT_EQ(Query("01234567", qrtest::kModel2, 1), kBcOk);
  EXPECT_EQ(Bytes(g_qr.codewords, 16), (std::vector<uint8_t>{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC,
                                                             0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11}));
  EXPECT_EQ(Bytes(g_qr.codewords + 16, 10),
            (std::vector<uint8_t>{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
}

TEST(QrVectors, FormatAndVersionWords) {
  EXPECT_EQ(QrFormatBits(0x08) ^ 0x5412, 0x77C4u);  // level L (01), mask 0
  EXPECT_EQ(QrVersionBits(7), 0x07C94u);             // ISO/IEC 18004 Annex D
  EXPECT_EQ(QrVersionBits(40), 0x28C69u);
}

TEST(QrVectors, BlocksAreSplitAndInterleaved) {
  // Version 5-Q: four blocks, two of 15 and two of 16 data codewords, 18 EC each.
  std::string data(60, 'a');
  ASSERT_EQ(Query(data, qrtest::kModel2, 2), kBcOk);
  ASSERT_EQ(g_qr.version, 4);
  const int lengths[4] = {15, 15, 16, 16};
  int start = 0;
  for (int b = 0; b < 4; ++b) {
    std::vector<uint8_t> block(g_qr.codewords + start, g_qr.codewords + start + lengths[b]);
    EXPECT_EQ(Bytes(g_qr.codewords + 62 + 18 * b, 18), Remainder(block, 18)) << "block " << b;
    for (int i = 0; i < lengths[b]; ++i) EXPECT_EQ(g_qr.interleaved[(i < 15 ? 4 * i + b : 60 + b - 2)], block[i]);
    start += lengths[b];
  }
  EXPECT_EQ(g_qr.interleaved[62], g_qr.codewords[62]);  // first EC codeword of block 0
  EXPECT_EQ(g_qr.interleaved[63], g_qr.codewords[80]);  // ... of block 1
}

struct SegmentCase {
  const char* name;
  std::string data;
  std::vector<std::pair<uint8_t, int>> segments;
};

TEST(QrSegmentation, Cases) {
  const SegmentCase cases[] = {
      {"lower case is byte", "abc", {{kQrByte, 3}}},
      {"digits", "0123456789", {{kQrNumeric, 10}}},
      {"alnum and digits merge, bytes stay", "ABC123abc", {{kQrAlphanumeric, 6}, {kQrByte, 3}}},
      {"trailing kanji lead is a byte", std::string("AB\x81", 3), {{kQrByte, 3}}},
      {"kanji pair", std::string("\x88\x9F\x93\xFA", 4), {{kQrKanji, 4}}},
      {"long digit run in text", "abcdefgh0123456789012345678901234567abcdefgh",
       {{kQrByte, 8}, {kQrNumeric, 28}, {kQrByte, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Query(c.data, qrtest::kModel2, 1), kBcOk);
    std::vector<std::pair<uint8_t, int>> got;
    for (int i = 0; i < g_qr.segmentCount; ++i) got.emplace_back(g_qr.segments[i].mode, g_qr.segments[i].length);
    EXPECT_EQ(got, c.segments);
  }
}

TEST(QrSegmentation, TwoHundredSegmentsAndNoMore) {
  std::string unit = std::string(20, '7') + "a";
  std::string data;
  for (int i = 0; i < 100; ++i) data += unit;
  ASSERT_EQ(Query(data, qrtest::kModel2, 0), kBcOk);
  EXPECT_EQ(g_qr.segmentCount, 200);
  BarcodeImageInfo info{-1, -1, -1};
  EXPECT_EQ(Query(data + std::string(20, '7'), qrtest::kModel2, 0, &info), kBcBadData);
  EXPECT_EQ(info.width, -1);
  EXPECT_EQ(Query(data + data, qrtest::kModel2, 0), kBcBadData);
}

TEST(QrVersionChoice, Limits) {
  EXPECT_EQ(Query(std::string(2953, '\0'), qrtest::kModel2, 0), kBcOk);
  EXPECT_EQ(g_qr.version, 39);
  EXPECT_EQ(Query(std::string(2954, '\0'), qrtest::kModel2, 0), kBcBadData);
  EXPECT_EQ(Query(std::string(7089, '1'), qrtest::kModel2, 0), kBcOk);  // 7089 digits: 40-L exactly
  EXPECT_EQ(g_qr.version, 39);
}

TEST(QrMicro, VersionsAndStream) {
  ASSERT_EQ(Query("12345", qrtest::kMicro, 0), kBcOk);
  EXPECT_EQ(g_qr.version, 0);
  // count 5 (101), then 123 and 45: 20 bits; the third codeword is 4 bits long.
  EXPECT_EQ(Bytes(g_qr.codewords, 2), (std::vector<uint8_t>{0xA3, 0xDA}));
  EXPECT_EQ(g_qr.codewords[2] >> 4, 0xD);
  EXPECT_EQ(g_qr.streamBits, 36);
  std::vector<uint8_t> data{0xA3, 0xDA, 0xD0};
  auto ec = Remainder(data, 2);
  EXPECT_EQ(g_qr.codewords[2], 0xD0 | (ec[0] >> 4));
  EXPECT_EQ(g_qr.codewords[3], static_cast<uint8_t>((ec[0] << 4) | (ec[1] >> 4)));

  ASSERT_EQ(Query("1", qrtest::kMicro, 1), kBcOk);  // M1 has no level M
  EXPECT_EQ(g_qr.version, 1);
  ASSERT_EQ(Query("a", qrtest::kMicro, 0), kBcOk);  // byte mode needs M3
  EXPECT_EQ(g_qr.version, 2);
  BarcodeImageInfo info{-1, -1, -1};
  EXPECT_EQ(Query("1", qrtest::kMicro, 3, &info), kBcBadData);  // no level H
  EXPECT_EQ(info.width, -1);
  EXPECT_EQ(Query(std::string(36, '1'), qrtest::kMicro, 0), kBcBadData);
}

TEST(QrModel1, VersionSevenH) {
  ASSERT_EQ(Query(std::string(70, 'a'), qrtest::kModel1, 3), kBcOk);
  ASSERT_EQ(g_qr.version, 6);
  // 72 data codewords in 3 blocks of 24, 3 x 46 EC codewords, 2 fillers.
  for (int b = 0; b < 3; ++b) {
    std::vector<uint8_t> block(g_qr.codewords + 24 * b, g_qr.codewords + 24 * b + 24);
    EXPECT_EQ(Bytes(g_qr.codewords + 72 + 46 * b, 46), Remainder(block, 46)) << "block " << b;
  }
  EXPECT_EQ(g_qr.codewords[210], 0xEC);
  EXPECT_EQ(g_qr.codewords[211], 0x11);
  EXPECT_EQ(g_qr.codewords[0] >> 4, 0);    // lead bits
  EXPECT_EQ(g_qr.codewords[0] & 15, 4);    // byte mode
  EXPECT_EQ(g_qr.codewords[1], 70);        // count
}

struct SizeCase {
  int32_t moduleSize;
  int32_t quiet;
  int32_t width;
  int32_t byteSize;
  int32_t drawStatus;
};

TEST(QrFrontEnd, SizesAndLimits) {
  const SizeCase cases[] = {
      {4, 0, 84, 11 * 84, kBcOk},       {4, 1, 100, 1300, kBcOk},
      {27, 0, 567, 71 * 567, kBcOk},    {28, 0, 588, 74 * 588, kBcNoFit},
      {28, 1, 700, 88 * 700, kBcNoFit}, {1, 0, 21, 63, kBcOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moduleSize * 10 + c.quiet);
    auto req = Request("0123456789", qrtest::kModel2, 1, c.moduleSize, c.quiet);
    BarcodeImageInfo info{};
    ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.width);
    EXPECT_EQ(info.byteSize, c.byteSize);
    std::vector<uint8_t> image(info.byteSize, 0xA5);
    EXPECT_EQ(RenderQrCode(*req, nullptr, image.data()), c.drawStatus);
    if (c.drawStatus == kBcNoFit) {
      EXPECT_EQ(image[0], 0xA5);
    }
  }
}

TEST(QrFrontEnd, QuietZoneOffsets) {
  auto req = Request("0123456789", qrtest::kModel2, 1, 3, 1);
  auto r = Render(*req);
  ASSERT_EQ(r.status, kBcOk);
  ASSERT_EQ(r.info.width, 75);
  int stride = 10;
  auto dot = [&](int x, int y) { return (r.image[y * stride + x / 8] >> (7 - x % 8)) & 1; };
  for (int i = 0; i < 75; ++i) {
    for (int edge : {0, 5, 69, 74}) {
      EXPECT_EQ(dot(i, edge), 0) << i << "," << edge;
      EXPECT_EQ(dot(edge, i), 0) << edge << "," << i;
    }
  }
  // The finder rings start at dot 6 and the symbol ends 6 dots short of the edge.
  for (int i = 6; i < 27; ++i) {
    EXPECT_EQ(dot(i, 6), 1) << i;
    EXPECT_EQ(dot(6, i), 1) << i;
    EXPECT_EQ(dot(48 + i - 6, 6), 1) << i;
  }
  EXPECT_EQ(dot(68, 8), 1);
}

TEST(QrFrontEnd, Refusals) {
  BarcodeImageInfo info{-1, -1, -1};
  for (int32_t size : {0, -1, -100}) {
    auto req = Request("123", qrtest::kModel2, 1, size, 0);
    EXPECT_EQ(RenderQrCode(*req, &info, nullptr), kBcBadData);
    EXPECT_EQ(info.width, -1);
  }
  // A leading blank: the size query reports the size, both calls refuse.
  auto req = Request(" 123", qrtest::kModel2, 1, 2, 0);
  EXPECT_EQ(RenderQrCode(*req, &info, nullptr), kBcBadData);
  EXPECT_EQ(info.width, 42);
  std::vector<uint8_t> image(info.byteSize, 0xA5);
  EXPECT_EQ(RenderQrCode(*req, nullptr, image.data()), kBcBadData);
  EXPECT_EQ(image[0], 0xA5);
  // A module size whose image could not be described in the record.
  auto huge = Request("123", qrtest::kModel2, 1, 1 << 20, 1);
  info = {-1, -1, -1};
  EXPECT_EQ(RenderQrCode(*huge, &info, nullptr), kBcNoFit);
  EXPECT_EQ(info.width, -1);
}

TEST(QrMatrix, AlignmentCentres) {
  struct Case {
    int version;
    std::vector<int> coords;  // those away from the timing patterns, ascending
    int step;
  };
  const Case cases[] = {{1, {}, 0}, {2, {18}, 12}, {7, {22, 38}, 16}, {32, {34, 60, 86, 112, 138}, 26},
                        {40, {30, 58, 86, 114, 142, 170}, 28}};
  for (const auto& c : cases) {
    int out[7], step = 0;
    int n = 4 * c.version + 17;
    int count = QrAlignmentCoordinates(n, out, &step);
    std::vector<int> got(out, out + count);
    std::reverse(got.begin(), got.end());
    EXPECT_EQ(got, c.coords) << c.version;
    EXPECT_EQ(step, c.step) << c.version;
  }
}

// The penalty of a 21 x 21 symbol, light but for row 0 (given as text, X
// dark), worked out by hand: rows 1-20 are light runs of 21 (19 each), a
// column is 19 when light and 18 when its top module is dark, and six or
// seven dark modules give 10 x |(d div 4 - 50) div 5| = 90.
int PenaltyOfTopRow(const char* top) {
  g_qr.n = 21;
  std::memset(g_qr.symbol, 0, sizeof g_qr.symbol);
  for (int x = 0; x < 21; ++x) QrSetModule(g_qr.symbol, x, 0, top[x] == 'X');
  return QrMaskPenalty();
}

TEST(QrMask, FinderLikePatternAtALinesEndCountsTheEdgeAsLongLight) {
  constexpr int kRest = 20 * 19 + 6 * 18 + 15 * 19 + 90;
  // X.XXX.X with a single light module before it: only the line's end can
  // make it count, whether a light module or nothing follows the last bar.
  EXPECT_EQ(PenaltyOfTopRow("...........X.X.XXX.X."), kRest + 9 + 40);
  EXPECT_EQ(PenaltyOfTopRow("............X.X.XXX.X"), kRest + 10 + 40);
  // A short light run after it that is not the line's last: nothing (seven dark modules).
  EXPECT_EQ(PenaltyOfTopRow("........X.X.XXX.X..X."), 20 * 19 + 7 * 18 + 14 * 19 + 90 + 6);
}

}  // namespace
