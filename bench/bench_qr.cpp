// QR Code encoding speed against libqrencode and libzint, all three in this
// process, at version 10-M and 40-L, every side held to the version and level
// ours chose: our size query plus drawing (what the driver always does) and
// our drawing alone, each against one encode of theirs; alternating, median
// of the rounds.
#include <qrencode.h>
#include <zint.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "barcode.h"
#include "bench_pair.h"
#include "render.h"

namespace {

struct Case {
  const char* name;
  std::string data;
  int level;  // 0 L .. 3 H
  int iterations;
};

volatile int g_sink;

void Run(const Case& c) {
  auto req = std::make_unique<BarcodeRequest>();
  std::memset(req.get(), 0, sizeof *req);
  req->symbology = kSymQrCode;
  std::memcpy(req->data, c.data.data(), c.data.size());
  req->dataLength = static_cast<int32_t>(c.data.size());
  req->qrModel = 0x32;
  req->qrModuleSize = 1;
  req->qrErrorLevel = '0' + c.level;
  BarcodeImageInfo info{};
  if (RenderQrCode(*req, &info, nullptr) != kBcOk) {
    std::printf("%s: our encoder refused the data\n", c.name);
    return;
  }
  std::vector<uint8_t> image(info.byteSize);
  const int version = (info.width - 17) / 4;  // module size 1, no quiet zone

  static const QRecLevel kLevels[4] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.data.data());
  const int size = static_cast<int>(c.data.size());
  int qrVersion = 0;
  auto qrencode = [&] {
    QRcode* q = QRcode_encodeData(size, bytes, version, kLevels[c.level]);
    qrVersion = q ? q->version : -1;
    QRcode_free(q);
  };
  auto queryAndDraw = [&] {
    g_sink = RenderQrCode(*req, &info, nullptr);
    g_sink = RenderQrCode(*req, nullptr, image.data());
  };
  auto draw = [&] { g_sink = RenderQrCode(*req, nullptr, image.data()); };
  const PairTiming both = Alternate(9, c.iterations, queryAndDraw, qrencode);
  const PairTiming one = Alternate(9, c.iterations, draw, qrencode);

  zint_symbol* z = ZBarcode_Create();
  int zintWidth = 0;
  const PairTiming againstZint = Alternate(9, c.iterations, queryAndDraw, [&] {
    ZBarcode_Clear(z);
    z->symbology = BARCODE_QRCODE;
    z->input_mode = DATA_MODE;
    z->option_1 = c.level + 1;
    z->option_2 = version;
    ZBarcode_Encode(z, bytes, size);
    zintWidth = z->width;
  });
  ZBarcode_Delete(z);

  std::printf("%s: ours version %d (%d modules), libqrencode version %d, zint %d modules\n", c.name, version, info.width,
              qrVersion, zintWidth);
  if (qrVersion != version || zintWidth != info.width) std::printf("  the versions differ: ratios not comparable\n");
  PrintPair("  size query + drawing vs one encode", both, "libqrencode", 0.5);
  PrintPair("  one drawing vs one encode", one, "libqrencode", 0.25);
  PrintPair("  size query + drawing vs one encode", againstZint, "libzint", 0);
}

}  // namespace

int main() {
  std::string small;
  for (int i = 0; i < 200; ++i) small += static_cast<char>('a' + (i * 7) % 26);
  std::string large;
  for (int i = 0; i < 2900; ++i) large += static_cast<char>('a' + (i * 11) % 26);
  std::printf("bench_qr: QR Code encoding, median of 9 alternating rounds\n");
  Run({"version 10-M, 200 bytes", small, 1, 200});
  Run({"version 40-L, 2900 bytes", large, 0, 20});
  return 0;
}
