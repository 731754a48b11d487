// Data Matrix 144x144 and a large PDF417: our size query and drawing (what
// the driver always does) against libzint's encoding alone of the same data
// at the same size, columns and error level, in one process; alternating,
// median of the rounds.
#include <zint.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_pair.h"
#include "render.h"

namespace {

void Compare(const char* name, int32_t (*render)(const BarcodeRequest&, BarcodeImageInfo*, uint8_t*),
             const BarcodeRequest& r, int symbology, int option1, int option2, const std::string& data) {
  BarcodeImageInfo info{};
  if (render(r, &info, nullptr) != kBcOk) {
    std::printf("%s: our encoder refused the data\n", name);
    return;
  }
  std::vector<uint8_t> image(info.byteSize);
  zint_symbol* s = ZBarcode_Create();
  const PairTiming t = Alternate(
      9, 20,
      [&] {
        render(r, &info, nullptr);
        render(r, nullptr, image.data());
      },
      [&] {
        ZBarcode_Clear(s);
        s->symbology = symbology;
        s->option_1 = option1;
        s->option_2 = option2;
        ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      });
  std::printf("%s: ours %d x %d dots, zint %d x %d modules\n", name, info.width, info.height, s->width, s->rows);
  ZBarcode_Delete(s);
  PrintPair("  size query + drawing vs encoding", t, "libzint", 0.5);
}

}  // namespace

int main() {
  auto r = std::make_unique<BarcodeRequest>();

  // Data Matrix 144x144: mixed text that fills most of the symbol.
  std::memset(r.get(), 0, sizeof(BarcodeRequest));
  std::string dm;
  while (dm.size() < 1500) dm += "Order 4711/2024: 12 x WIDGET-A, 3 x gadget b; total 1234.50 EUR. ";
  r->symbology = kSymDataMatrix;
  r->moduleWidth = 4;
  r->dmRows = r->dmColumns = 144;
  r->dataLength = static_cast<int32_t>(dm.size());
  std::memcpy(r->data, dm.data(), dm.size());
  Compare("Data Matrix 144x144 (text)", RenderDataMatrix, *r, BARCODE_DATAMATRIX, -1, 24, dm);
  std::string digits(3000, '0');
  for (size_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<char>('0' + i * 7 % 10);
  r->dataLength = static_cast<int32_t>(digits.size());
  std::memcpy(r->data, digits.data(), digits.size());
  Compare("Data Matrix 144x144 (digits)", RenderDataMatrix, *r, BARCODE_DATAMATRIX, -1, 24, digits);

  // PDF417: 1000 bytes of text in 12 columns.
  std::memset(r.get(), 0, sizeof(BarcodeRequest));
  std::string pdf;
  while (pdf.size() < 1000) pdf += "Shipment 00012345, PALLET 7 of 9; contents: Bolts M8x40 (500), Nuts M8 (500). ";
  pdf.resize(1000);
  r->symbology = kSymPdf417;
  r->moduleWidth = 2;
  r->pdfColumnMode = 0x201;
  r->dataLength = static_cast<int32_t>(pdf.size());
  std::memcpy(r->data, pdf.data(), pdf.size());
  // Ours always corrects at level 0.
  Compare("PDF417 1000 bytes, 12 columns", RenderPdf417, *r, BARCODE_PDF417, 0, 12, pdf);
  return 0;
}
