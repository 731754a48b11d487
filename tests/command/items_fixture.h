// Device items printed one at a time through PrintItem on an enabled
// command generator, their bytes caught, with the job's slots set by hand.
#pragma once

#include <string>
#include <vector>

#include "cmnd_fixture.h"
#include "device_items.h"
#include "render_png.h"
#include "sim_printer.h"

namespace cmndtest {

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

class DeviceItemsTest : public CmndTest {
 protected:
  void SetUp() override {
    CmndTest::SetUp();
    ext_ = Enable();
    ASSERT_NE(ext_, nullptr);
    ext_->pageInfo.sheetPrintableWidth = 576;
    ext_->pageInfo.sheetPrintableHeight = 2000;
    ext_->currentCodeTable = 0xFFFF;
  }
  void TearDown() override {
    if (ext_) CmndDisableExtPDEV(ext_);
    CmndTest::TearDown();
  }

  // The bytes one item sends.
  Bytes Item(int type, const Bytes& data, LONG x = 0, USHORT style = 0, USHORT codePage = 437, WORD* result = nullptr) {
    BandItem item{};
    item.type = static_cast<USHORT>(type);
    item.style = style;
    item.length = static_cast<USHORT>(data.size());
    item.x = x;
    item.y = 10;
    item.cx = 100;
    item.cy = 30;
    item.codePage = codePage;
    port_.bytes.clear();
    const WORD r = PrintItem(ext_, &item, data.data());
    if (result) *result = r;
    FlushOutput(ext_);
    return port_.bytes;
  }

  void Model(int code) { ext_->devmode.modelCode = static_cast<WORD>(code); }
  void BarcodeSlot(int n, SHORT type, SHORT width, SHORT height, SHORT position, SHORT font) {
    auto& s = ext_->devmode.barcodeSlots[n];
    s.type = type, s.moduleWidth = width, s.height = height, s.textPosition = position, s.textFont = font;
  }
  void Code2DSlot(int n, SHORT type, SHORT a, SHORT b, SHORT c, SHORT d) {
    auto& s = ext_->devmode.code2DSlots[n];
    s.type = type, s.paramA = a, s.paramB = b, s.paramC = c, s.paramD = d;
  }

  CmndExtPdev* ext_ = nullptr;
};

// A receipt's picture, gray, one byte a dot.
struct ItemPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
};

// The item's bytes printed alone by the simulator of the model (on paper
// paperWidth dots wide, 0 the model's own), between 40 white rows above and
// below, its receipt written into outDir; faults and a picture that is not
// one receipt are added to *problem.
inline ItemPicture PrintAlone(const Bytes& item, int model, const std::string& outDir, std::string* problem,
                              int paperWidth = 0) {
  sim::SimOptions options;
  options.modelCode = model;
  options.outDir = outDir;
  options.paperWidth = paperWidth;
  sim::StreamPrinter printer(options);
  Bytes stream = {0x1B, 0x40, 0x1B, 0x4A, 40};
  stream.insert(stream.end(), item.begin(), item.end());
  stream.insert(stream.end(), {0x0A, 0x1B, 0x4A, 40, 0x1D, 0x56, 0x00});
  printer.Feed(stream);
  printer.Finish();
  for (const auto& e : printer.Errors()) *problem += std::to_string(e.offset) + ": " + e.message + "\n";
  ItemPicture pic;
  if (printer.Images().size() != 1) return (*problem += "not one receipt\n", pic);
  std::string error;
  if (!sim::ReadPng(printer.Images()[0], &pic.width, &pic.height, &pic.gray, &error)) *problem += error;
  return pic;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace cmndtest
