// Pages of 1-bit pictures through the command generator's band stage, and the
// stream read back by the printer simulator as dots of each colour.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cmnd_fixture.h"
#include "render_png.h"

namespace cmndtest {

// A picture: one byte a dot, 1 where the printer must print.
struct Picture {
  LONG width = 0, height = 0;
  std::vector<uint8_t> dots;
  uint8_t At(LONG x, LONG y) const { return dots[static_cast<size_t>(y * width + x)]; }
  uint8_t& At(LONG x, LONG y) { return dots[static_cast<size_t>(y * width + x)]; }
  // The band bitmap the graphics driver would lend: set bits white, rows of
  // `stride` bytes, padding bits left random to show they are never printed.
  std::vector<BYTE> Band(LONG stride, std::mt19937& rng) const {
    std::vector<BYTE> bits(static_cast<size_t>(stride * height));
    for (BYTE& b : bits) b = static_cast<BYTE>(rng());
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) {
        BYTE& b = bits[static_cast<size_t>(y * stride + x / 8)];
        const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
        b = At(x, y) ? static_cast<BYTE>(b & ~bit) : static_cast<BYTE>(b | bit);
      }
    return bits;
  }
};

inline Picture RandomPicture(std::mt19937& rng, LONG width, LONG height, int whitePercent = 50) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
  for (uint8_t& d : p.dots) d = static_cast<int>(rng() % 100) >= whitePercent ? 1 : 0;
  return p;
}

// Dots of one colour on a piece of paper the simulator wrote.
struct Paper {
  int width = 0, height = 0;
  std::vector<uint8_t> inks;  // bit 0 black, bit 1 red
};

inline bool LoadPaper(const std::string& path, Paper* paper) {
  std::string error;
  return sim::ReadPngInks(path, &paper->width, &paper->height, &paper->inks, &error);
}

// Compares the dots of `ink` on the paper with the picture's dots (first
// `columns` columns), the picture placed where the paper's first dot row and
// leftmost dot column say. Answers a description of the first difference.
inline std::string ComparePlaced(const Paper& paper, uint8_t ink, const Picture& want, LONG columns) {
  auto has = [&](int x, int y) { return (paper.inks[static_cast<size_t>(y * paper.width + x)] & ink) != 0; };
  int top = -1, left = paper.width;
  for (int y = 0; y < paper.height; ++y)
    for (int x = 0; x < paper.width; ++x)
      if (has(x, y)) {
        if (top < 0) top = y;
        left = std::min(left, x);
      }
  LONG wantTop = -1, wantLeft = columns;
  for (LONG y = 0; y < want.height; ++y)
    for (LONG x = 0; x < columns; ++x)
      if (want.At(x, y)) {
        if (wantTop < 0) wantTop = y;
        wantLeft = std::min(wantLeft, x);
      }
  if (top < 0 || wantTop < 0) return top < 0 && wantTop < 0 ? "" : "one of them has no dot";
  const int dy = top - static_cast<int>(wantTop), dx = left - static_cast<int>(wantLeft);
  for (int y = 0; y < paper.height; ++y)
    for (int x = 0; x < paper.width; ++x) {
      const LONG px = x - dx, py = y - dy;
      const bool inside = px >= 0 && px < columns && py >= 0 && py < want.height;
      const bool expected = inside && want.At(px, py);
      if (has(x, y) != expected)
        return "dot " + std::to_string(px) + "," + std::to_string(py) + (expected ? " missing" : " extra");
    }
  for (LONG y = 0; y < want.height; ++y)
    for (LONG x = 0; x < columns; ++x)
      if (want.At(x, y) && (x + dx < 0 || x + dx >= paper.width || y + dy >= paper.height))
        return "dot " + std::to_string(x) + "," + std::to_string(y) + " off the paper";
  return "";
}

class RasterTest : public CmndTest {
 protected:
  // The printer of a data file, with the DEVMODE and settings it defaults to.
  void Use(const std::string& file) {
    ModelDesc* desc = Data(file);
    ASSERT_NE(desc, nullptr);
    if (settings_) GlobalFree(settings_);
    settings_ = DefaultSettingsBlock(nullptr, desc);
    ASSERT_NE(settings_, nullptr);
    std::fill(devmode_.begin(), devmode_.end(), 0);
    ASSERT_TRUE(DefaultDevmode(&Dm().dm, u"Receipt", settings_, desc, nullptr));
    Dm().trimBlankRows = Dm().trimBlankRowsSlip = 0;
  }
  void UsePort(const char16_t* port) {
    if (!printer_) printer_ = Printer();
    DWORD needed = 0;
    GetPrinterW(printer_, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(printer_, 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    std::u16string name = port;
    info->pPortName = name.data();
    ASSERT_TRUE(SetPrinterW(printer_, 2, buffer.data(), 0));
  }

  // One page of one or more bands through the exports: each band its rows of
  // the bits (stride bytes a row), bands of `bandRows` rows (0: one band).
  // Answers whether every export succeeded.
  bool PrintBits(const std::vector<BYTE>& bits, LONG stride, LONG width, LONG height, USHORT bpp,
                 LONG bandRows = 0) {
    port_ = Port{};
    CmndExtPdev* ext = Enable();
    if (!ext) return false;
    bool ok = CmndStartDoc(ext, &Dm().dm, "doc", 7) != 0;
    pageInfo_.bitsPerPixel = bpp;
    ok = ok && CmndExtEscape(ext, ESCAPE_PAGE_INFO, sizeof pageInfo_, &pageInfo_);
    ok = ok && CmndStartPage(ext, &Dm().dm, SIZEL{width, height}, nullptr, 0);
    const LONG step = bandRows > 0 ? bandRows : height;
    for (LONG top = 0; ok && top < height; top += step) {
      const LONG rows = std::min(step, height - top);
      BandInfo info{};
      info.lDelta = stride;
      info.size = {width, step};
      info.band = {0, top, width, top + rows};
      info.dirty = info.band;
      ok = CmndSendBand(ext, const_cast<BYTE*>(bits.data()) + top * stride, &info, nullptr, 0, nullptr, 0) != 0;
    }
    ok = ok && CmndEndPage(ext);
    ok = CmndEndDoc(ext) != 0 && ok;
    CmndDisableExtPDEV(ext);
    return ok;
  }
  bool PrintPicture(const Picture& p, std::mt19937& rng, LONG bandRows = 0) {
    const LONG stride = ((p.width + 7) / 8 + 3) & ~3;
    return PrintBits(p.Band(stride, rng), stride, p.width, p.height, 1, bandRows);
  }

  // The stream on the simulator: its errors, and the pieces of paper it wrote.
  std::string Render(int model, int paperWidth, std::vector<Paper>* papers) {
    // A folder of this process's own (two runs of one build may run the same
    // test at once), kept only when something is wrong with what it holds.
    const std::string dir = (std::filesystem::path(KOLV_BINARY_DIR) / "command_out" /
                             (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                              std::to_string(getpid())))
                                .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    sim::SimOptions options;
    options.modelCode = model;
    options.outDir = dir;
    options.paperWidth = paperWidth;
    sim::StreamPrinter printer(options);
    printer.Feed(port_.bytes);
    printer.Finish();
    std::string errors;
    for (const auto& e : printer.Errors()) errors += std::to_string(e.offset) + ": " + e.message + "\n";
    for (const std::string& image : printer.Images()) {
      Paper paper;
      if (!LoadPaper(image, &paper)) errors += "unreadable " + image + "\n";
      papers->push_back(std::move(paper));
    }
    if (errors.empty()) std::filesystem::remove_all(dir);
    return errors;
  }
};

}  // namespace cmndtest
