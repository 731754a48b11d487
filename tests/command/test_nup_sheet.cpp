// Pages laid two and four to a sheet, printed through GDI, the graphics
// driver and the command generator: every page framed, with a QR Code naming
// it in each corner; zxing-cpp reads the printer simulator's paper and every
// page's codes must stand together in its own cell, in the order's place.
#define ZX_USE_UTF8 1
#include <wingdi.h>
#include <zint.h>

#include <ZXing/ReadBarcode.h>

#include <map>

#include "cmnd_fixture.h"
#include "model_desc.h"
#include "render_png.h"
#include "settings_block.h"

namespace {

using namespace cmndtest;

// A top-down 1-bit DIB of a QR Code of the text, `module` dots a module.
struct Dib {
  std::vector<BYTE> info, bits;
  int width = 0, height = 0;
};

Dib QrDib(const std::string& text, int module) {
  Dib dib;
  zint_symbol* symbol = ZBarcode_Create();
  symbol->symbology = BARCODE_QRCODE;
  symbol->scale = static_cast<float>(module) / 2;
  symbol->whitespace_width = 0;
  if (ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()), 0) < ZINT_ERROR) {
    dib.width = symbol->bitmap_width, dib.height = symbol->bitmap_height;
    const int stride = ((dib.width + 31) / 32) * 4;
    dib.bits.assign(static_cast<size_t>(stride * dib.height), 0xFF);
    for (int y = 0; y < dib.height; ++y)
      for (int x = 0; x < dib.width; ++x)
        if (symbol->bitmap[(y * dib.width + x) * 3] < 128) dib.bits[y * stride + x / 8] &= ~(0x80 >> (x % 8));
    dib.info.resize(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.info.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = dib.width;
    h->biHeight = -dib.height;
    h->biPlanes = 1;
    h->biBitCount = 1;
    auto* colours = reinterpret_cast<RGBQUAD*>(dib.info.data() + sizeof(BITMAPINFOHEADER));
    colours[0] = {0, 0, 0, 0};
    colours[1] = {255, 255, 255, 0};
  }
  ZBarcode_Delete(symbol);
  return dib;
}

// A decoded code: its text and centre on the paper.
struct Code {
  std::string text;
  int x, y;
};

class NupSheetTest : public PortRoot {
 protected:
  void SetUp() override {
    MakeRoot({KOLV_GI4_DLL, KOLV_GI6_DLL, KOLV_CMND4_DLL, KOLV_CMND6_DLL, KOLV_URES4_DLL, KOLV_URES6_DLL});
    std::filesystem::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM4ZBrcd.DLL");
    std::filesystem::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM6ZBrcd.DLL");
    printer_ = AddReceiptPrinter("KOLVM6Z");
    ASSERT_NE(printer_, nullptr);
    // The printer's default DEVMODE, as an application gets it.
    DWORD need = 0;
    GetPrinterDriverW(printer_, nullptr, 3, nullptr, 0, &need);
    std::vector<BYTE> buffer(need ? need : 1);
    ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 3, buffer.data(), need, &need));
    ModelDesc* desc = LoadOrBuildXpb(reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data())->pDataFile);
    ASSERT_NE(desc, nullptr);
    SettingsBlock* settings = ReadSettingsBlock(printer_, desc);
    ASSERT_NE(settings, nullptr);
    devmode_.resize(sizeof(PrivateDevmode));
    EXPECT_TRUE(DefaultDevmode(&Dm().dm, u"Receipt", settings, desc, printer_));
    GlobalFree(settings);
    GlobalFree(desc);
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    PortRoot::TearDown();
  }
  PrivateDevmode& Dm() { return *reinterpret_cast<PrivateDevmode*>(devmode_.data()); }

  // Prints `pages` framed pages, each with its four named corner codes, and
  // answers the codes read off the one piece of paper.
  std::vector<Code> Print(int pages) {
    std::filesystem::remove(root_ + "/C/Spool/receipt.prn");
    HDC dc = CreateDCW(nullptr, u"Receipt", nullptr, &Dm().dm);
    EXPECT_NE(dc, nullptr);
    if (!dc) return {};
    DOCINFOW di{sizeof di, u"Cells", nullptr, nullptr, 0};
    EXPECT_GT(::StartDocW(dc, &di), 0);
    for (int page = 1; page <= pages; ++page) {
      EXPECT_GT(::StartPage(dc), 0);
      const int w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
      for (const RECT& edge : {RECT{0, 0, w, 2}, RECT{0, h - 2, w, h}, RECT{0, 0, 2, h}, RECT{w - 2, 0, w, h}})
        EXPECT_TRUE(PatBlt(dc, edge.left, edge.top, edge.right - edge.left, edge.bottom - edge.top, BLACKNESS));
      for (const char* corner : {"TL", "TR", "BL", "BR"}) {
        const Dib qr = QrDib("P" + std::to_string(page) + "-" + corner, 2);
        const int x = corner[1] == 'L' ? 6 : w - 6 - qr.width, y = corner[0] == 'T' ? 6 : h - 6 - qr.height;
        EXPECT_GT(StretchDIBits(dc, x, y, qr.width, qr.height, 0, 0, qr.width, qr.height, qr.bits.data(),
                                reinterpret_cast<const BITMAPINFO*>(qr.info.data()), DIB_RGB_COLORS, SRCCOPY),
                  0);
      }
      EXPECT_GT(::EndPage(dc), 0);
    }
    EXPECT_GT(::EndDoc(dc), 0);
    DeleteDC(dc);
    EXPECT_TRUE(JobsPlayed(printer_));

    std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
    const Bytes stream(std::istreambuf_iterator<char>(in), {});
    sim::SimOptions options;
    options.modelCode = Dm().modelCode;
    options.outDir = root_ + "/paper";
    std::filesystem::create_directories(options.outDir);
    sim::StreamPrinter printer(options);
    printer.Feed(stream);
    printer.Finish();
    for (const auto& e : printer.Errors()) ADD_FAILURE() << e.offset << ": " << e.message;
    EXPECT_EQ(printer.Images().size(), 1u);
    if (printer.Images().empty()) return {};
    int width = 0, height = 0;
    std::vector<uint8_t> inks;
    std::string error;
    EXPECT_TRUE(sim::ReadPngInks(printer.Images()[0], &width, &height, &inks, &error)) << error;
    std::vector<uint8_t> lum(inks.size());
    for (size_t i = 0; i < inks.size(); ++i) lum[i] = (inks[i] & 1) ? 0 : 255;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    std::vector<Code> codes;
    for (const auto& r : ZXing::ReadBarcodes(ZXing::ImageView(lum.data(), width, height, ZXing::ImageFormat::Lum), hints)) {
      const auto c = ZXing::Center(r.position());
      codes.push_back({r.text(), static_cast<int>(c.x), static_cast<int>(c.y)});
    }
    return codes;
  }

  // The page's codes by corner; fails unless all four were read.
  static std::map<std::string, Code> PageCodes(const std::vector<Code>& codes, int page) {
    std::map<std::string, Code> found;
    const std::string prefix = "P" + std::to_string(page) + "-";
    for (const Code& c : codes)
      if (c.text.starts_with(prefix)) found.emplace(c.text.substr(prefix.size()), c);
    EXPECT_EQ(found.size(), 4u) << "page " << page;
    return found;
  }

  HANDLE printer_ = nullptr;
  std::vector<BYTE> devmode_;
};

TEST_F(NupSheetTest, FourUpPagesStandInTheirOrdersCells) {
  // The cell (column, row) of each page in the eight orders.
  static const int kWalks[8][4][2] = {
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
      {{1, 0}, {1, 1}, {0, 0}, {0, 1}}, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}, {{0, 1}, {1, 1}, {0, 0}, {1, 0}},
      {{0, 1}, {0, 0}, {1, 1}, {1, 0}}, {{1, 1}, {1, 0}, {0, 1}, {0, 0}}};
  Dm().pagesPerSheet = 4;
  for (int order = 0; order < 8; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    Dm().pageOrder = static_cast<WORD>(order);
    const std::vector<Code> codes = Print(4);
    ASSERT_EQ(codes.size(), 16u);
    int top = codes[0].y, bottom = codes[0].y;
    for (const Code& c : codes) top = std::min(top, c.y), bottom = std::max(bottom, c.y);
    const int middle = (top + bottom) / 2;
    for (int page = 1; page <= 4; ++page) {
      SCOPED_TRACE(page);
      const auto found = PageCodes(codes, page);
      for (const auto& [corner, c] : found) {
        EXPECT_EQ(c.x >= 288, kWalks[order][page - 1][0] == 1) << corner;
        EXPECT_EQ(c.y >= middle, kWalks[order][page - 1][1] == 1) << corner;
      }
      if (found.size() == 4) {
        EXPECT_LT(found.at("TL").x, found.at("TR").x);
        EXPECT_LT(found.at("TL").y, found.at("BL").y);
      }
    }
  }
}

TEST_F(NupSheetTest, TwoUpSheetTurnsOntoTheRoll) {
  // Two portrait pages side by side on a sheet wider than the roll: the sheet
  // comes turned, the first page above the second, or below it reversed.
  Dm().pagesPerSheet = 2;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Dm().flagsC = reversed ? (Dm().flagsC | 0x2000u) : (Dm().flagsC & ~0x2000u);
    const std::vector<Code> codes = Print(2);
    const auto one = PageCodes(codes, 1), two = PageCodes(codes, 2);
    for (const auto& [a, c1] : one)
      for (const auto& [b, c2] : two) EXPECT_EQ(c1.y < c2.y, !reversed) << a << " " << b;
  }
  // A sheet the document does not fill prints with the pages it has.
  Dm().flagsC &= ~0x2000u;
  Dm().pagesPerSheet = 4;
  EXPECT_EQ(Print(3).size(), 12u);
}

TEST_F(NupSheetTest, PageWiderThanTheRollPrintsWholeShrunk) {
  // A user size of 100 x 150 mm on the 80 mm roll: the page the application
  // draws on is cut to the roll's printable width, so all of it prints.
  Dm().dm.u.s.dmPaperSize = 256;
  Dm().dm.u.s.dmPaperWidth = 1000;
  Dm().dm.u.s.dmPaperLength = 1500;
  Dm().dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  const std::vector<Code> codes = Print(1);
  const auto found = PageCodes(codes, 1);
  for (const auto& [corner, c] : found) EXPECT_LT(c.x, 576) << corner;
}

}  // namespace
