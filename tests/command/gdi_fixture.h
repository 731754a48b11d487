// Documents printed by an application through GDI, the graphics driver and
// the command generator of a model installed into a root of its own; the
// printer simulator reads the file port's stream and renders the paper, and
// zxing-cpp reads the QR Codes drawn on it.
#pragma once
#define ZX_USE_UTF8 1
#include <wingdi.h>
#include <zint.h>

#include <ZXing/ReadBarcode.h>
#include <kengine.h>

#include <functional>
#include <map>

#include "model_desc.h"
#include "raster_fixture.h"
#include "settings_block.h"

namespace cmndtest {

// A top-down 1-bit DIB: 1 bit a pixel, set bits white (colour 1).
struct Dib {
  std::vector<BYTE> info, bits;
  int width = 0, height = 0;
  int Stride() const { return ((width + 31) / 32) * 4; }
  void Resize(int w, int h) {
    width = w, height = h;
    bits.assign(static_cast<size_t>(Stride() * h), 0xFF);
    info.assign(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = w;
    header->biHeight = -h;
    header->biPlanes = 1;
    header->biBitCount = 1;
    auto* colours = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
    colours[0] = {0, 0, 0, 0};
    colours[1] = {255, 255, 255, 0};
  }
  void Dot(int x, int y) { bits[static_cast<size_t>(y * Stride() + x / 8)] &= static_cast<BYTE>(~(0x80 >> (x % 8))); }
  bool Draw(HDC dc, int x, int y) const {
    return StretchDIBits(dc, x, y, width, height, 0, 0, width, height, bits.data(),
                         reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY) > 0;
  }
};

// A QR Code of the text drawn by zint, `module` dots a module.
inline Dib QrDib(const std::string& text, int module) {
  Dib dib;
  zint_symbol* symbol = ZBarcode_Create();
  symbol->symbology = BARCODE_QRCODE;
  symbol->scale = static_cast<float>(module) / 2;
  symbol->whitespace_width = 0;
  if (ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()), 0) < ZINT_ERROR) {
    dib.Resize(symbol->bitmap_width, symbol->bitmap_height);
    for (int y = 0; y < dib.height; ++y)
      for (int x = 0; x < dib.width; ++x)
        if (symbol->bitmap[(y * dib.width + x) * 3] < 128) dib.Dot(x, y);
  }
  ZBarcode_Delete(symbol);
  return dib;
}

// A decoded code: its text, centre and corners on the paper.
struct Code {
  std::string text;
  int x, y;
  int left, top, right, bottom;
};

// The QR Codes zxing-cpp reads on a piece of paper.
inline std::vector<Code> ReadCodes(const Paper& paper) {
  std::vector<uint8_t> lum(paper.inks.size());
  for (size_t i = 0; i < paper.inks.size(); ++i) lum[i] = (paper.inks[i] & 1) ? 0 : 255;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  std::vector<Code> codes;
  for (const auto& r :
       ZXing::ReadBarcodes(ZXing::ImageView(lum.data(), paper.width, paper.height, ZXing::ImageFormat::Lum), hints)) {
    const auto& p = r.position();
    const auto c = ZXing::Center(p);
    Code code{r.text(), static_cast<int>(c.x), static_cast<int>(c.y), p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < 4; ++i) {
      code.left = std::min(code.left, p[i].x), code.right = std::max(code.right, p[i].x);
      code.top = std::min(code.top, p[i].y), code.bottom = std::max(code.bottom, p[i].y);
    }
    codes.push_back(code);
  }
  return codes;
}

// One page of a document: what it answers is the drawing's success.
using DrawPage = std::function<void(HDC dc, int page)>;

// A frame two dots wide round the w x h box at the page's origin and a QR
// Code "P<page>-<corner>" in each of its corners (TL, TR, BL, BR), 6 dots
// inside the frame.
inline void DrawFramedBox(HDC dc, int page, int w, int h) {
  for (const RECT& edge : {RECT{0, 0, w, 2}, RECT{0, h - 2, w, h}, RECT{0, 0, 2, h}, RECT{w - 2, 0, w, h}})
    EXPECT_TRUE(PatBlt(dc, edge.left, edge.top, edge.right - edge.left, edge.bottom - edge.top, BLACKNESS));
  for (const char* corner : {"TL", "TR", "BL", "BR"}) {
    const Dib qr = QrDib("P" + std::to_string(page) + "-" + corner, 2);
    const int x = corner[1] == 'L' ? 6 : w - 6 - qr.width, y = corner[0] == 'T' ? 6 : h - 6 - qr.height;
    EXPECT_TRUE(qr.Draw(dc, x, y));
  }
}

// The frame and codes round the whole page GDI offers.
inline void DrawFramedPage(HDC dc, int page) {
  DrawFramedBox(dc, page, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
}

class GdiPrintTest : public PortRoot {
 protected:
  void SetUp() override {
    MakeRoot({KOLV_GI4_DLL, KOLV_GI6_DLL, KOLV_CMND4_DLL, KOLV_CMND6_DLL, KOLV_URES4_DLL, KOLV_URES6_DLL});
    std::filesystem::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM4ZBrcd.DLL");
    std::filesystem::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM6ZBrcd.DLL");
  }
  void TearDown() override {
    kolv::EngSetBitmapLimit(0);
    if (printer_) ClosePrinter(printer_);
    PortRoot::TearDown();
  }
  PrivateDevmode& Dm() { return *reinterpret_cast<PrivateDevmode*>(devmode_.data()); }

  // The printer "Receipt" of the model and its default DEVMODE, as an
  // application gets it.
  void Open(const std::string& model) {
    printer_ = AddReceiptPrinter(model);
    ASSERT_NE(printer_, nullptr);
    DWORD need = 0;
    GetPrinterDriverW(printer_, nullptr, 3, nullptr, 0, &need);
    std::vector<BYTE> buffer(need ? need : 1);
    ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 3, buffer.data(), need, &need));
    ModelDesc* desc = LoadOrBuildXpb(reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data())->pDataFile);
    ASSERT_NE(desc, nullptr);
    SettingsBlock* settings = ReadSettingsBlock(printer_, desc);
    ASSERT_NE(settings, nullptr);
    devmode_.assign(sizeof(PrivateDevmode), 0);
    EXPECT_TRUE(DefaultDevmode(&Dm().dm, u"Receipt", settings, desc, printer_));
    GlobalFree(settings);
    GlobalFree(desc);
  }

  // A user paper size, in 0.1 mm.
  void UserSize(SHORT width, SHORT length) {
    Dm().dm.u.s.dmPaperSize = 256;
    Dm().dm.u.s.dmPaperWidth = width;
    Dm().dm.u.s.dmPaperLength = length;
    Dm().dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  }

  // Prints a document of `pages` pages drawn by `draw` with the DEVMODE and
  // answers the pieces of paper the simulator rendered (none when the stream
  // had errors, which fail the test).
  std::vector<Paper> Print(int pages, const DrawPage& draw) {
    std::filesystem::remove(root_ + "/C/Spool/receipt.prn");
    HDC dc = CreateDCW(nullptr, u"Receipt", nullptr, &Dm().dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return {};
    DOCINFOW di{sizeof di, u"Document", nullptr, nullptr, 0};
    EXPECT_GT(::StartDocW(dc, &di), 0);
    for (int page = 1; page <= pages; ++page) {
      EXPECT_GT(::StartPage(dc), 0);
      draw(dc, page);
      EXPECT_GT(::EndPage(dc), 0);
    }
    EXPECT_GT(::EndDoc(dc), 0);
    DeleteDC(dc);
    EXPECT_TRUE(JobsPlayed(printer_));

    std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
    stream_.assign(std::istreambuf_iterator<char>(in), {});
    sim::SimOptions options;
    options.modelCode = Dm().modelCode;
    options.outDir = root_ + "/paper";
    std::filesystem::remove_all(options.outDir);
    std::filesystem::create_directories(options.outDir);
    sim::StreamPrinter printer(options);
    printer.Feed(stream_);
    printer.Finish();
    bool clean = true;
    for (const auto& e : printer.Errors()) ADD_FAILURE() << e.offset << ": " << e.message, clean = false;
    std::vector<Paper> papers;
    for (const std::string& image : printer.Images()) {
      papers.emplace_back();
      EXPECT_TRUE(LoadPaper(image, &papers.back())) << image;
    }
    return clean ? papers : std::vector<Paper>{};
  }

  // The codes of the one piece of paper a document printed on.
  std::vector<Code> PrintCodes(int pages, const DrawPage& draw = DrawFramedPage) {
    const std::vector<Paper> papers = Print(pages, draw);
    EXPECT_EQ(papers.size(), 1u);
    return papers.empty() ? std::vector<Code>{} : ReadCodes(papers[0]);
  }

  // A page's codes by corner; fails unless all four were read.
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
  Bytes stream_;
};

}  // namespace cmndtest
