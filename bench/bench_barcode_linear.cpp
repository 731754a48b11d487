// Linear encoding speed against zint in the same process: Code 128 of 40
// characters and EAN-13, each drawn with its text below, ours with the size
// query the driver always makes; alternating, median of the rounds. The goal
// is at most 1.0.
#include <zint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "barcode.h"
#include "bench_pair.h"

namespace {

volatile int gSink;

// Ours as the driver calls it: size query, allocate, render, free.
void Ours(const BarcodeRequest& request) {
  BarcodeImageInfo info;
  if (BarcodeBlock(&request, &info, nullptr) != kBcOk) std::abort();
  auto* image = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(info.byteSize)));
  if (BarcodeBlock(&request, nullptr, image) != kBcOk) std::abort();
  gSink = image[0];
  std::free(image);
}

void Zint(int symbology, const std::string& data, int scale) {
  zint_symbol* symbol = ZBarcode_Create();
  symbol->symbology = symbology;
  symbol->scale = static_cast<float>(scale);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Codes of 5 and above are errors; below are warnings.
  if (ZBarcode_Encode(symbol, bytes, static_cast<int>(data.size())) >= 5 || ZBarcode_Buffer(symbol, 0) >= 5) {
    std::abort();
  }
  gSink = symbol->bitmap[0];
  ZBarcode_Delete(symbol);
}

BarcodeRequest Request(int32_t symbology, const std::string& data) {
  BarcodeRequest r;
  std::memset(&r, 0, sizeof r);
  r.symbology = symbology;
  r.moduleWidth = 2;
  r.barHeight = 50;
  r.quietZone = 1;
  r.hriFont = 1;
  r.hriPosition = 2;
  std::memcpy(r.data, data.data(), data.size());
  r.dataLength = static_cast<int32_t>(data.size());
  return r;
}

}  // namespace

int main() {
  const std::string code128 = "RECEIPT 2026/12/16 No.0042 Item*Total=99";  // 40 characters of set B
  std::string values(1, static_cast<char>(104));
  for (char c : code128) values += static_cast<char>(c - 32);
  const BarcodeRequest c128 = Request(kSymCode128, values);
  const BarcodeRequest ean = Request(kSymEan13, "400638133393");

  PrintPair("Code 128 (40 chars), query + drawing",
            Alternate(9, 2000, [&] { Ours(c128); }, [&] { Zint(BARCODE_CODE128, code128, 2); }), "zint", 1.0);
  PrintPair("EAN-13, query + drawing",
            Alternate(9, 2000, [&] { Ours(ean); }, [&] { Zint(BARCODE_EANX, "400638133393", 2); }), "zint", 1.0);
  return 0;
}
