// QR Code Model 1 printed from its command bytes, read back by an outside
// decoder that knows Model 1: zxing-wasm under node, from the local install
// scripts/setup.sh makes under build-tools/npm (skipped when either is missing).
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "../barcode/support/zxing_wasm_run.h"
#include "stream_fixture.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

Bytes Framed2D(int fn, const Bytes& args) {
  Bytes s;
  int p = static_cast<int>(args.size()) + 2;
  Add(s, {0x1D, 0x28, 0x6B, p & 0xFF, p >> 8, 0x31, fn});
  Add(s, args);
  return s;
}

// The symbol's bounding box with a margin of four modules, as a binary PGM.
void WriteSymbolPgm(const Picture& pic, int module, const std::string& path) {
  int x0 = pic.width, y0 = pic.height, x1 = -1, y1 = -1;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x)
      if (pic.Black(x, y)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  int m = 4 * module, w = x1 - x0 + 1 + 2 * m, h = y1 - y0 + 1 + 2 * m;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int px = x0 + x - m, py = y0 + y - m;
      bool dark = px >= x0 && px <= x1 && py >= y0 && py <= y1 && pic.Black(px, py);
      out.put(dark ? '\0' : '\xff');
    }
}

TEST(StreamModel1, QrModel1ReadsBackAsItsData) {
  std::string node;
  const std::string missing = zxingwasm::Missing(&node);
  if (!missing.empty()) GTEST_SKIP() << missing;

  struct Case {
    std::string data;
    uint8_t level;  // 48-51: L, M, Q, H
    uint8_t module;
    std::string file;
  };
  std::string longData;
  for (int i = 0; i < 150; ++i) longData += static_cast<char>('A' + i % 26);
  std::vector<Case> cases = {{"1234567890", 48, 3, ""},
                             {"Receipt 42, model 1", 49, 4, ""},
                             {longData, 50, 2, ""},
                             {"bytes \x01\xFE\x80 here", 51, 6, ""}};
  std::string dir = FreshDir("model1");
  std::vector<std::string> files;
  for (size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    SCOPED_TRACE(c.data);
    Bytes s = {0x1B, 0x40, 0x1B, 0x24, 40, 0};
    Add(s, Framed2D(0x41, {49, 0}));
    Add(s, Framed2D(0x43, {c.module}));
    Add(s, Framed2D(0x45, {c.level}));
    Bytes store{0x30};
    Add(store, c.data);
    Add(s, Framed2D(0x50, store));
    Add(s, Framed2D(0x51, {0x30}));
    Add(s, {0x1B, 0x4A, 0x28, 0x1D, 0x56, 0x00});
    sim::SimOptions opt;
    opt.outDir = dir;
    Outcome run = Print(s, opt);
    ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
    ASSERT_EQ(run.images.size(), 1u);
    c.file = dir + "/symbol-" + std::to_string(i) + ".pgm";
    WriteSymbolPgm(Load(run.images[0]), c.module, c.file);
    files.push_back(c.file);
  }
  std::string output;
  bool exitedOk = false;
  const auto read = zxingwasm::ReadImages(node, files, &output, &exitedOk);
  EXPECT_TRUE(exitedOk) << output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto it = read.find(c.file);
    ASSERT_NE(it, read.end()) << "not read: " << output;
    EXPECT_EQ(it->second.symbology, "]Q0");  // Model 1
    EXPECT_EQ(it->second.ecLevel, std::string(1, "LMQH"[c.level - 48]));
    EXPECT_EQ(it->second.bytes, zxingwasm::Hex(c.data));
  }
}

}  // namespace
}  // namespace simtest
