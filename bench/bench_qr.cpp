// QR Code encoding speed against libqrencode and libzint, all three in this
// process: version 10-M byte data and version 40-L. Prints our time over
// theirs (below 1.0: we are faster).
#include <qrencode.h>
#include <zint.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "barcode.h"
#include "render.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double BestOf(int rounds, int iterations, F&& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < iterations; ++i) f();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / iterations;
    if (us < best) best = us;
  }
  return best;
}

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

  double ours = BestOf(5, c.iterations, [&] { g_sink = RenderQrCode(*req, nullptr, image.data()); });
  double oursQuery = BestOf(5, c.iterations, [&] { g_sink = RenderQrCode(*req, &info, nullptr); });

  static const QRecLevel kLevels[4] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.data.data());
  int size = static_cast<int>(c.data.size());
  int qrVersion = 0;
  double qrencode = BestOf(5, c.iterations, [&] {
    QRcode* q = QRcode_encodeData(size, bytes, 0, kLevels[c.level]);
    qrVersion = q ? q->version : -1;
    QRcode_free(q);
  });

  zint_symbol* z = ZBarcode_Create();
  int zintWidth = 0;
  double zint = BestOf(5, c.iterations, [&] {
    ZBarcode_Clear(z);
    z->symbology = BARCODE_QRCODE;
    z->input_mode = DATA_MODE;
    z->option_1 = c.level + 1;
    ZBarcode_Encode(z, bytes, size);
    zintWidth = z->width;
  });
  ZBarcode_Delete(z);

  std::printf("%s (ours %d modules, libqrencode version %d, zint %d modules)\n", c.name, info.width, qrVersion,
              zintWidth);
  std::printf("  ours: %.1f us drawn, %.1f us size query; libqrencode %.1f us; libzint %.1f us\n", ours, oursQuery,
              qrencode, zint);
  std::printf("  ratio ours/libqrencode %.2f, ours/libzint %.2f\n", ours / qrencode, ours / zint);
}

}  // namespace

int main() {
  std::string small;
  for (int i = 0; i < 200; ++i) small += static_cast<char>('a' + (i * 7) % 26);
  std::string large;
  for (int i = 0; i < 2900; ++i) large += static_cast<char>('a' + (i * 11) % 26);
  std::printf("bench_qr: QR Code encoding, best of 5 rounds\n");
  Run({"version 10-M, 200 bytes", small, 1, 2000});
  Run({"version 40-L, 2900 bytes", large, 0, 100});
  return 0;
}
