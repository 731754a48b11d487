// QR Code Model 1 items as the printer draws them: the item's bytes go
// through the printer simulator into a receipt picture that zxing-wasm, an
// outside decoder that knows Model 1, reads back (skipped when node or
// zxing-wasm is missing; scripts/setup.sh installs it).
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../barcode/support/zxing_wasm_run.h"
#include "items_fixture.h"
#include "kept_pictures.h"

namespace cmndtest {
namespace {

namespace fs = std::filesystem;

// The item's receipt as a PGM file for the reader; "" when it did not print cleanly.
std::string PrintToPgm(const Bytes& item, const fs::path& dir, int n, std::string* problem) {
  const ItemPicture pic = PrintAlone(item, 4, dir.string(), problem);
  if (pic.gray.empty()) return "";
  const std::string path = (dir / ("item-" + std::to_string(n) + ".pgm")).string();
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << pic.width << " " << pic.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pic.gray.data()), static_cast<std::streamsize>(pic.gray.size()));
  return path;
}

TEST_F(DeviceItemsTest, QrModel1ItemsReadBackAsTheirData) {
  std::string node;
  const std::string missing = zxingwasm::Missing(&node);
  if (!missing.empty()) GTEST_SKIP() << missing;

  struct Case {
    int model;
    std::string data;
    SHORT module, level;  // level 48-51: L, M, Q, H
  };
  std::string text;
  for (int i = 0; i < 250; ++i) text += static_cast<char>(' ' + (33 + i * 13) % 95);
  std::string digits;
  for (int i = 0; i < 1100; ++i) digits += static_cast<char>('0' + (i * 7) % 10);
  const Case cases[] = {
      {4, "7", 4, 48},                     // the shortest data
      {5, "Receipt 42, model 1", 3, 49},   //
      {9, text, 2, 50},                    // bytes near version 14's room at level Q
      {10, digits, 2, 48},                 // digits near its room at level L
      {7, "bytes \x01\xFE\x80 here", 6, 51},
  };
  const fs::path dir = testout::KeptFolder("item_decode_out", "qr-model-1");
  std::vector<std::string> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Model(c.model);
    Code2DSlot(0, 9, 49, c.module, c.level, 0);
    const Bytes sent = Item(ITEM_CODE2D_FIRST, B(c.data), 40);
    // The model byte the printer takes: 49, Model 1.
    const Bytes model = {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 49, 0x00};
    ASSERT_NE(std::search(sent.begin(), sent.end(), model.begin(), model.end()), sent.end());
    std::string problem;
    files.push_back(PrintToPgm(sent, dir, static_cast<int>(i), &problem));
    ASSERT_EQ(problem, "");
  }
  std::string output;
  bool exitedOk = false;
  const auto read = zxingwasm::ReadImages(node, files, &output, &exitedOk);
  EXPECT_TRUE(exitedOk) << output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(files[i]);
    const auto it = read.find(files[i]);
    ASSERT_NE(it, read.end()) << "not read: " << output;
    EXPECT_EQ(it->second.symbology, "]Q0");  // Model 1
    EXPECT_EQ(it->second.ecLevel, std::string(1, "LMQH"[cases[i].level - 48]));
    EXPECT_EQ(it->second.bytes, zxingwasm::Hex(cases[i].data));
  }
}

}  // namespace
}  // namespace cmndtest
