// Symbols read back by an outside decoder (zxing-cpp): every Model 2 version
// at every level with each kind of data, and every Micro QR version and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode.h"
#include "qr_state.h"
#include "qr_tables.h"
#include "test_qr_support.h"

namespace {

using qrtest::Render;
using qrtest::Request;

// Printable bytes that include lower case, so byte mode is needed.
std::string ByteData(int length, int seed) {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

std::string NumericData(int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>('0' + (i * 3 + 1) % 10);
  return s;
}

std::string AlphanumericData(int length) {
  static const char kSet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  std::string s;
  for (int i = 0; i < length; ++i) s += kSet[(i * 11 + 10) % 45];
  if (s[0] == ' ') s[0] = 'A';
  return s;
}

// Shift-JIS kanji pairs drawn from both lead-byte ranges.
std::string KanjiData(int chars) {
  std::string s;
  for (int i = 0; i < chars; ++i) {
    int lead = i % 3 == 2 ? 0xE0 + i % 11 : 0x88 + i % 0x17;
    int trail = 0x40 + (i * 13) % 0xBC;
    if (trail == 0x7F) trail = 0x80;
    if (lead == 0xEA && trail > 0xA4) trail = 0xA4;
    s += static_cast<char>(lead);
    s += static_cast<char>(trail);
  }
  return s;
}

std::string MixedData(int length) {
  std::string s;
  for (int i = 0; s.size() < static_cast<size_t>(length); ++i) {
    s += NumericData(12) + "HELLO WORLD" + ByteData(5, i);
  }
  s.resize(length);
  return s;
}

// Most characters of a mode that the version holds at the level.
int Fill(int version, int level, int mode) {
  int bits = 8 * kQrModel2Capacity[version].data[level] - 4 - QrCountLength(kQrModel2, version, mode);
  switch (mode) {
    case kQrNumeric: return bits / 10 * 3 + (bits % 10 >= 7 ? 2 : bits % 10 >= 4 ? 1 : 0);
    case kQrAlphanumeric: return bits / 11 * 2 + (bits % 11 >= 6 ? 1 : 0);
    case kQrByte: return bits / 8;
    default: return bits / 13;
  }
}

const char* kLevels = "LMQH";

TEST(QrDecode, EveryModel2VersionAndLevel) {
  for (int version = 0; version < 40; ++version) {
    for (int level = 0; level < 4; ++level) {
      int kind = (version + level) % 5;
      std::string data;
      switch (kind) {
        case 0: data = NumericData(Fill(version, level, kQrNumeric)); break;
        case 1: data = AlphanumericData(Fill(version, level, kQrAlphanumeric)); break;
        case 2: data = ByteData(Fill(version, level, kQrByte), version); break;
        case 3: data = KanjiData(Fill(version, level, kQrKanji)); break;
        default: data = MixedData(std::min(1500, Fill(version, level, kQrByte) * 9 / 10)); break;
      }
      SCOPED_TRACE("version " + std::to_string(version + 1) + " level " + kLevels[level] + " kind " +
                   std::to_string(kind));
      auto req = Request(data, qrtest::kModel2, level, 3);
      auto r = Render(*req);
      ASSERT_EQ(r.status, kBcOk);
      int n = r.info.width / 3 - 4;
      if (kind != 4) {
        EXPECT_EQ(n, 4 * version + 21);
      }
      auto d = bctest::DecodeMono(r.image.data(), r.info.width, r.info.height, ZXing::BarcodeFormat::QRCode, 8, 1,
                                  true);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), data);
      EXPECT_EQ(d.ecLevel, std::string(1, kLevels[level]));
    }
  }
}

TEST(QrDecode, EveryMicroVersionAndLevel) {
  struct Case {
    std::string data;
    int level;
    int version;  // M1 = 1
  };
  const Case cases[] = {
      {"12345", 0, 1},         {"123456789", 0, 2},  {"12345678", 1, 2},         {"ABC12", 0, 2},
      {"AB1", 1, 2},           {"hello", 0, 3},      {"A1b2", 1, 3},             {"1234567890123456789012", 0, 3},
      {"hello world!", 0, 4},  {"Micro QR m", 1, 4}, {"MICRO QR CODE", 2, 4},    {"123456789012345678901", 2, 4},
      {KanjiData(4), 0, 3},    {KanjiData(5), 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " level " + kLevels[c.level]);
    auto req = Request(c.data, qrtest::kMicro, c.level, 4);
    auto r = Render(*req);
    ASSERT_EQ(r.status, kBcOk);
    EXPECT_EQ(r.info.width / 4 - 4, 2 * c.version + 9);
    auto d = bctest::DecodeMono(r.image.data(), r.info.width, r.info.height, ZXing::BarcodeFormat::MicroQRCode, 8, 1,
                                true);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.data);
    EXPECT_EQ(d.ecLevel, std::string(1, kLevels[c.level]));
  }
}

}  // namespace
