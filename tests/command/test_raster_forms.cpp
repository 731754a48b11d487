// Raster commands by printer type: the byte examples of each form, and pages
// of random pictures in every form read back by the printer simulator dot
// for dot.
#include <gtest/gtest.h>

#include <set>

#include "raster_fixture.h"
#include "raster_forms.h"

namespace {

using namespace cmndtest;

std::vector<BYTE> WhiteRows(LONG rows, LONG stride) { return std::vector<BYTE>(static_cast<size_t>(rows * stride), 0xFF); }

void Dot(std::vector<BYTE>& plane, LONG stride, LONG x, LONG y) {
  plane[static_cast<size_t>(y * stride + x / 8)] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class RasterBytes : public RasterTest {
 protected:
  // A job ready for raster rows: printer type and resolution as given.
  CmndExtPdev* Ready(WORD type, SHORT yResolution = 203) {
    Dm().dm.dmYResolution = yResolution;
    CmndExtPdev* ext = Enable();
    ext->settings.printerType = type;
    ext->padLeft = 0;
    EXPECT_TRUE(ReadRasterPort(ext));
    return ext;
  }
  Bytes Sent(CmndExtPdev* ext) {
    EXPECT_EQ(FlushOutput(ext), 1);
    CmndDisableExtPDEV(ext);
    return port_.bytes;
  }
};

TEST_F(RasterBytes, DefaultFormAndWidthClamps) {
  // 3 rows of 72 bytes.
  CmndExtPdev* ext = Ready(4);
  std::vector<BYTE> rows(3 * 72);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<BYTE>(i * 37);
  PrintRasterRows(ext, rows.data(), nullptr, 3, 576, 72, 0);
  EXPECT_EQ(ext->verticalPos, 3);
  Bytes data;
  for (BYTE b : rows) data.push_back(static_cast<BYTE>(~b));
  EXPECT_EQ(Sent(ext), Cat({{0x1B, 0x24, 0x00, 0x00},
                            {0x1D, 0x38, 0x4C, 0xE2, 0x00, 0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x40, 0x02, 0x03, 0x00},
                            data,
                            {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02}}));

  // 832 dots: 72 bytes a line on type 4, 64 on type 5, all 104 on type 6; a
  // width that ends inside a byte is sent with that byte, its rest white.
  for (const auto& [type, width, bytes] : {std::tuple<WORD, LONG, LONG>{4, 832, 72}, {5, 832, 64}, {6, 832, 104},
                                           {4, 577, 73}, {4, 3, 1}}) {
    port_ = Port{};
    ext = Ready(type);
    EXPECT_EQ(RasterLineBytes(ext, width), bytes) << type << " " << width;
    std::vector<BYTE> row(104, 0x00);  // all black, padding bits too
    PrintRasterRows(ext, row.data(), nullptr, 1, width, 104, 0);
    const Bytes out = Sent(ext);
    ASSERT_EQ(out.size(), 4 + 17 + bytes + 7u) << type;
    EXPECT_EQ(out[4 + 13] | out[4 + 14] << 8, bytes * 8);
    const BYTE last = width % 8 ? static_cast<BYTE>(0xFF00 >> (width % 8)) : 0xFF;
    EXPECT_EQ(out[4 + 17 + bytes - 1], bytes * 8 > width ? last : 0xFF) << type << " " << width;
  }
}

TEST_F(RasterBytes, TwoColourDefaultForm) {
  // The colour plane's graphic, then the black one's, each with its own
  // length, one print command.
  CmndExtPdev* ext = Ready(4);
  std::vector<BYTE> black(2 * 2, 0xFF), colour(2 * 2, 0xFF);
  black[0] = 0x7F, colour[3] = 0xFE;
  PrintRasterRows(ext, black.data(), colour.data(), 2, 16, 2, 0);
  EXPECT_EQ(ext->verticalPos, 2);
  EXPECT_EQ(Sent(ext), Cat({{0x1B, 0x24, 0x00, 0x00},
                            {0x1D, 0x38, 0x4C, 0x0E, 0x00, 0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x32, 0x10, 0x00, 0x02, 0x00},
                            {0x00, 0x00, 0x00, 0x01},
                            {0x1D, 0x38, 0x4C, 0x0E, 0x00, 0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x10, 0x00, 0x02, 0x00},
                            {0x80, 0x00, 0x00, 0x00},
                            {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02}}));
}

TEST_F(RasterBytes, CompressedRows) {
  CmndExtPdev* ext = Ready(3);
  ext->settings.flags |= 0x100;
  ext->devmode.flagsB &= ~0x04000000u;
  // 72 bytes with dots in bytes 4 and 5; a row of 5 bytes whose dot is in the
  // last one (paired with white); a white row.
  std::vector<BYTE> rows = WhiteRows(3, 72);
  rows[4] = 0xF0, rows[5] = 0x0F;
  rows[72 + 4] = 0xFE;
  PrintRasterRows(ext, rows.data(), nullptr, 1, 576, 72, 0);
  PrintRasterRows(ext, rows.data() + 72, nullptr, 1, 40, 72, 0);
  PrintRasterRows(ext, rows.data() + 144, nullptr, 1, 576, 72, 0);
  EXPECT_EQ(Sent(ext), Cat({{0x1B, 0x24, 0x00, 0x00, 0x1B, 0x2B, 0x00, 0x01, 0x00, 0x04, 0x02, 0xF0, 0x0F},
                            {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02},
                            {0x1B, 0x24, 0x00, 0x00, 0x1B, 0x2B, 0x00, 0x01, 0x00, 0x04, 0x02, 0x00, 0x01},
                            {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02},
                            {0x1B, 0x24, 0x00, 0x00, 0x1B, 0x2B, 0x00, 0x01, 0x00, 0x00, 0x00},
                            {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02}}));

  // Two planes take the two-colour graphics form.
  port_ = Port{};
  ext = Ready(3);
  ext->settings.flags |= 0x100;
  ext->devmode.flagsB &= ~0x04000000u;
  PrintRasterRows(ext, rows.data(), rows.data(), 1, 16, 72, 0);
  const Bytes out = Sent(ext);
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 7), (Bytes{0x1D, 0x38, 0x4C}));
}

TEST_F(RasterBytes, PerRowFormFeedsWhiteRows) {
  // Type 9: 300 white rows, then a black one: the chunk of 255 is fed whole,
  // the next chunk feeds its 45 before the row.
  CmndExtPdev* ext = Ready(9);
  std::vector<BYTE> rows = WhiteRows(301, 2);
  rows[600] = 0x00;
  PrintRasterRows(ext, rows.data(), nullptr, 301, 16, 2, 0);
  EXPECT_EQ(ext->verticalPos, 301);
  EXPECT_EQ(Sent(ext), (Bytes{0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0x2D, 0x1B, 0x2A, 0x31, 0x02, 0x00, 0xFF, 0x00, 0x1B, 0x4A, 0x00}));
}

TEST_F(RasterBytes, SerialFormTrimsEachRow) {
  // Type 7 on a serial port: dots only in bytes 10-12.
  UsePort(u"COM3:");
  CmndExtPdev* ext = Ready(7);
  ASSERT_TRUE(ext->raster.serialPort);
  std::vector<BYTE> rows = WhiteRows(2, 72);
  rows[10] = 0x7F, rows[11] = 0x00, rows[12] = 0xFE;
  PrintRasterRows(ext, rows.data(), nullptr, 2, 576, 72, 0);
  EXPECT_EQ(Sent(ext), (Bytes{0x1B, 0x24, 0x50, 0x00, 0x1B, 0x2A, 0x31, 0x03, 0x00, 0x80, 0xFF, 0x01, 0x1B, 0x4A, 0x01}));

  // "COM" is a prefix, case-sensitive.
  for (const auto& [port, serial] : {std::pair<const char16_t*, bool>{u"COM12:", true}, {u"com1:", false},
                                     {u"LPT1:", false}, {u"CO", false}}) {
    UsePort(port);
    port_ = Port{};
    ext = Ready(7);
    EXPECT_EQ(ext->raster.serialPort != 0, serial) << std::string(port, port + std::char_traits<char16_t>::length(port));
    CmndDisableExtPDEV(ext);
  }
}

TEST_F(RasterBytes, SlipColumnLines) {
  // w = 10: every 8 rows are one line of 80 columns; 20 rows give three, the
  // last padded with 4 white rows, the run at 8-dot line spacing.
  CmndExtPdev* ext = Ready(8, 72);
  ext->padLeft = 2;
  std::vector<BYTE> rows = WhiteRows(20, 10);
  Dot(rows, 10, 0, 0);   // column 0, top bit
  Dot(rows, 10, 79, 7);  // column 79, bottom bit
  Dot(rows, 10, 5, 19);  // last line, row 3 of its 8
  PrintRasterRows(ext, rows.data(), nullptr, 20, 80, 10, 0);
  EXPECT_EQ(ext->verticalPos, 20);
  Bytes line1(80, 0), line2(80, 0), line3(80, 0);
  line1[0] = 0x80, line1[79] = 0x01, line3[5] = 0x10;
  const Bytes head = {0x1B, 0x24, 0x0C, 0x00, 0x1B, 0x2A, 0x01, 0x50, 0x00};
  EXPECT_EQ(Sent(ext), Cat({{0x1B, 0x33, 0x08}, head, line1, {0x0A}, head, line2, {0x0A}, head, line3, {0x0A}, {0x1B, 0x32}}));

  // Rows wider than the slip are cut to its 56 bytes.
  port_ = Port{};
  ext = Ready(8, 72);
  EXPECT_EQ(RasterLineBytes(ext, 600), 56);
  CmndDisableExtPDEV(ext);
}

// --- Every form on the simulator ------------------------------------------

struct Form {
  const char* name;
  const char* file;
  WORD type;      // printer type the job runs as (6: a type no data file has)
  SHORT yDpi;     // 0: the data file's
  bool serial;
  bool slip;
  const char* command;  // the raster command of the form
};

class FormsOnTheSimulator : public RasterTest, public testing::WithParamInterface<Form> {};

TEST_P(FormsOnTheSimulator, PicturesPrintDotForDot) {
  const Form& f = GetParam();
  Use(f.file);
  settings_->printerType = f.type;
  if (f.serial) UsePort(u"COM3:");
  if (f.yDpi) Dm().dm.dmYResolution = f.yDpi;
  if (f.slip) Dm().dm.u.s.dmPrintQuality = 139;
  // Type 8 at 180 dpi prints on the slip station, which has no cutter.
  const bool onSlip = f.slip || (f.type == 8 && f.yDpi == 180);
  if (onSlip) Dm().cutFeedCode = 0;
  const int model = Dm().modelCode;
  const int paper = onSlip ? sim::StreamPrinter::SlipWidth(8) : sim::StreamPrinter::ReceiptWidth(model);
  const LONG room = paper - (f.slip ? 6 : 8) * (Dm().currentPaper.lineWidthDots[0] / 8);
  std::mt19937 rng(static_cast<unsigned>(f.type * 131 + f.yDpi));
  std::vector<Picture> pictures;
  for (int i = 0; i < 3; ++i)
    pictures.push_back(RandomPicture(rng, 1 + static_cast<LONG>(rng() % room), 1 + static_cast<LONG>(rng() % 600)));
  // White rows, and a run of 300 of them, between dots.
  Picture runs = RandomPicture(rng, room, 420, 90);
  for (LONG y = 20; y < 320; ++y)
    for (LONG x = 0; x < runs.width; ++x) runs.At(x, y) = 0;
  for (LONG y : {0L, 5L, 6L, 419L})
    for (LONG x = 0; x < runs.width; ++x) runs.At(x, y) = 0;
  runs.At(3, 0) = 1;
  pictures.push_back(runs);
  for (const Picture& p : pictures) {
    SCOPED_TRACE(testing::Message() << f.name << ": " << p.width << " x " << p.height);
    ASSERT_TRUE(PrintPicture(p, rng));
    std::vector<Paper> papers;
    EXPECT_EQ(Render(model, onSlip ? 0 : paper, &papers), "");
    ASSERT_EQ(papers.size(), 1u);
    EXPECT_EQ(ComparePlaced(papers[0], 1, p, p.width), "");
    std::set<std::string> seen;
    for (const auto& e : Read(port_.bytes, model).events) seen.insert(e.name);
    EXPECT_EQ(seen.count(f.command), 1u) << f.command;
  }
}

TEST_F(RasterTest, TwoColourAndClampedPagesOnTheSimulator) {
  std::mt19937 rng(45);
  for (const char* file : {"KOLVM6Z.INI", "KOLVM4Z.INI"}) {
    SCOPED_TRACE(file);
    Use(file);
    const int model = Dm().modelCode;
    const LONG paper = sim::StreamPrinter::ReceiptWidth(model);
    Dm().currentPaper.lineWidthDots[0] = 0;

    // Gray 0 prints in both colours, gray 50 in the colour only, white in neither.
    Dm().colorMode = 3;
    Dm().dm.dmDitherType = 260;
    const LONG w = paper - static_cast<LONG>(rng() % 40), h = 90, stride = (w * 3 + 3) & ~3;
    Picture black{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h))}, red = black;
    std::vector<BYTE> bits(static_cast<size_t>(stride * h), 0xFF);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        const int kind = static_cast<int>(rng() % 3);
        const BYTE g = kind == 0 ? 0 : kind == 1 ? 50 : 255;
        std::fill_n(bits.begin() + y * stride + 3 * x, 3, g);
        black.At(x, y) = kind == 0;
        red.At(x, y) = kind != 2;
      }
    ASSERT_TRUE(PrintBits(bits, stride, w, h, 24));
    std::vector<Paper> papers;
    EXPECT_EQ(Render(model, paper, &papers), "");
    ASSERT_EQ(papers.size(), 1u);
    EXPECT_EQ(ComparePlaced(papers[0], 1, black, w), "");
    EXPECT_EQ(ComparePlaced(papers[0], 2, red, w), "");

    // An 832-dot page keeps the columns the printer type sends.
    Use(file);
    Dm().currentPaper.lineWidthDots[0] = 0;
    const Picture wide = RandomPicture(rng, 832, 40);
    ASSERT_TRUE(PrintPicture(wide, rng));
    papers.clear();
    EXPECT_EQ(Render(model, paper, &papers), "");
    ASSERT_EQ(papers.size(), 1u);
    EXPECT_EQ(ComparePlaced(papers[0], 1, wide, paper), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, FormsOnTheSimulator,
    testing::Values(Form{"type1", "WQN0.INI", 1, 0, false, false, "GS 8 L"}, Form{"type2", "W-QN.INI", 2, 0, false, false, "GS 8 L"},
                    Form{"type3", "H-42.INI", 3, 0, false, false, "ESC +"}, Form{"type4", "KOLVM6Z.INI", 4, 0, false, false, "GS 8 L"},
                    Form{"type5", "KOLVM4Z.INI", 5, 0, false, false, "GS 8 L"},
                    Form{"type6", "KOLVM6Z.INI", 6, 0, false, false, "GS 8 L"}, Form{"type7", "MQK4400.INI", 7, 0, false, false, "GS 8 L"},
                    Form{"type7serial", "MQK4400.INI", 7, 0, true, false, "ESC * 31"},
                    Form{"type8at203", "MQK4600.INI", 8, 203, false, false, "GS 8 L"},
                    Form{"type8serial203", "MQK4600.INI", 8, 203, true, false, "ESC * 31"},
                    Form{"type8serial180", "MQK4600.INI", 8, 180, true, false, "ESC * 31"},
                    Form{"type8at180", "MQK4600.INI", 8, 180, false, false, "GS 8 L"},
                    Form{"type8slip", "MQK4600.INI", 8, 72, false, true, "ESC *"},
                    Form{"type9", "MQQG770.INI", 9, 0, false, false, "ESC * 31"}, Form{"type10", "MQQG790.INI", 10, 0, false, false, "ESC * 31"}),
    [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace
