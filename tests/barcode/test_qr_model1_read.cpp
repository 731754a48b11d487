// Model 1 symbols read back by an outside decoder: zxing-wasm under node, from
// the local install that scripts/setup.sh makes under build-tools/npm. Every
// version at every level with each kind of data. Skipped when node or the
// install is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qr_state.h"
#include "qr_tables.h"
#include "test_qr_support.h"
#include "zxing_wasm_run.h"

namespace {

namespace fs = std::filesystem;
using qrtest::Render;
using qrtest::Request;

const char* kLevels = "LMQH";
constexpr int kModuleSize = 2;

std::string ByteData(int length, int seed) {
  // Lower case and half-width katakana (0xA1-0xDF, never a kanji lead byte):
  // one byte segment whatever the length.
  std::string s;
  for (int i = 0; i < length; ++i) {
    int k = (i * 7 + seed) % 89;
    s += static_cast<char>(k < 26 ? 'a' + k : 0xA1 + (k - 26));
  }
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
  for (int i = 0; s.size() < static_cast<size_t>(length); ++i) s += NumericData(12) + "HELLO WORLD" + ByteData(5, i);
  s.resize(length);
  return s;
}

// Most characters of a mode that the version holds at the level. The first
// codeword carries the lead bits and the first mode indicator and is not in
// the table's data count, which leaves 8 × data bits for count and data.
int Fill(int version, int level, int mode) {
  int bits = 8 * kQrModel1Capacity[version].data[level] - QrCountLength(kQrModel1, version, mode);
  switch (mode) {
    case kQrNumeric: return bits / 10 * 3 + (bits % 10 >= 7 ? 2 : bits % 10 >= 4 ? 1 : 0);
    case kQrAlphanumeric: return bits / 11 * 2 + (bits % 11 >= 6 ? 1 : 0);
    case kQrByte: return bits / 8;
    default: return bits / 13;
  }
}

struct Case {
  std::string data;
  int level;
  int version;  // 1 to 14; 0 when the segmentation decides
  std::string file;
};

void WritePgm(const std::string& path, const qrtest::Rendered& r) {
  int w = r.info.width, h = r.info.height, stride = (w + 7) / 8;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.put((r.image[y * stride + x / 8] >> (7 - x % 8)) & 1 ? '\0' : '\xff');
}

TEST(QrModel1Read, EveryVersionAndLevel) {
  std::string node;
  const std::string missing = zxingwasm::Missing(&node);
  if (!missing.empty()) GTEST_SKIP() << missing;

  fs::path dir = fs::path(testing::TempDir()) / ("qr_model1_read_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<Case> cases;
  for (int version = 0; version < 14; ++version) {
    for (int level = 0; level < 4; ++level) {
      int kind = (version + level) % 5;
      Case c{{}, level, version + 1, {}};
      switch (kind) {
        case 0: c.data = NumericData(Fill(version, level, kQrNumeric)); break;
        case 1: c.data = AlphanumericData(Fill(version, level, kQrAlphanumeric)); break;
        case 2: c.data = ByteData(Fill(version, level, kQrByte), version); break;
        case 3: c.data = KanjiData(Fill(version, level, kQrKanji)); break;
        default:
          c.data = MixedData(Fill(version, level, kQrByte) * 9 / 10);
          c.version = 0;
          break;
      }
      c.file = (dir / ("v" + std::to_string(version + 1) + kLevels[level] + ".pgm")).string();
      cases.push_back(c);
    }
  }
  // Short data: mostly padding, and the smallest symbol at each level.
  for (int level = 0; level < 4; ++level)
    cases.push_back({"Model 1", level, 1, (dir / (std::string("short") + kLevels[level] + ".pgm")).string()});

  for (Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = Render(*Request(c.data, qrtest::kModel1, c.level, kModuleSize));
    ASSERT_EQ(r.status, kBcOk);
    if (c.version) {
      ASSERT_EQ(r.info.width / kModuleSize - 4, 4 * c.version + 17);
    }
    c.version = (r.info.width / kModuleSize - 4 - 17) / 4;
    WritePgm(c.file, r);
  }

  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.file);
  std::string output;
  bool exitedOk = false;
  auto results = zxingwasm::ReadImages(node, files, &output, &exitedOk);
  EXPECT_TRUE(exitedOk) << output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto it = results.find(c.file);
    if (it == results.end()) {
      ADD_FAILURE() << "not read";
      continue;
    }
    const zxingwasm::Reading& got = it->second;
    EXPECT_EQ(got.symbology, "]Q0");  // Model 1
    EXPECT_EQ(got.version, std::to_string(c.version));
    EXPECT_EQ(got.ecLevel, std::string(1, kLevels[c.level]));
    EXPECT_EQ(got.bytes, zxingwasm::Hex(c.data));
  }
  fs::remove_all(dir);
}

}  // namespace
