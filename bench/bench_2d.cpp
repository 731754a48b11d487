// Data Matrix 144x144 and a large PDF417: our encode and draw against
// libzint's encode of the same data, timed in one process. Prints our time
// over libzint's; the goal is at most 1.0.
#include <zint.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render.h"

namespace {

template <typename F>
double BestOf(int rounds, int reps, F&& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
    if (s < best) best = s;
  }
  return best;
}

double Ours(int32_t (*render)(const BarcodeRequest&, BarcodeImageInfo*, uint8_t*), const BarcodeRequest& r) {
  BarcodeImageInfo info{};
  if (render(r, &info, nullptr) != kBcOk) {
    std::fprintf(stderr, "our encoder refused the data\n");
    return -1;
  }
  std::vector<uint8_t> image(info.byteSize);
  return BestOf(5, 20, [&] {
    render(r, &info, nullptr);
    render(r, nullptr, image.data());
  });
}

double Zint(int symbology, int option1, int option2, int option3, const std::string& data) {
  return BestOf(5, 20, [&] {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = symbology;
    s->option_1 = option1;
    s->option_2 = option2;
    s->option_3 = option3;
    ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    ZBarcode_Delete(s);
  });
}

void Report(const char* name, double ours, double theirs) {
  std::printf("%-34s ours %8.1f us  libzint %8.1f us  ratio %.2f\n", name, ours * 1e6, theirs * 1e6, ours / theirs);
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
  Report("Data Matrix 144x144 (text)", Ours(RenderDataMatrix, *r), Zint(BARCODE_DATAMATRIX, 0, 24, 0, dm));
  std::string digits(3000, '0');
  for (size_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<char>('0' + i * 7 % 10);
  r->dataLength = static_cast<int32_t>(digits.size());
  std::memcpy(r->data, digits.data(), digits.size());
  Report("Data Matrix 144x144 (digits)", Ours(RenderDataMatrix, *r), Zint(BARCODE_DATAMATRIX, 0, 24, 0, digits));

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
  Report("PDF417 1000 bytes, 12 columns", Ours(RenderPdf417, *r), Zint(BARCODE_PDF417, 0, 12, 0, pdf));
  return 0;
}
