// The stamp drawn into a 576 x 2000 band at 1 and 24 bits per pixel (a
// centred stamp and a tiled one), and a QR Code image turned for a rotated
// slot, against a memcpy of the band in the same process; alternating,
// median of the rounds.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "barcode.h"
#include "bench_pair.h"
#include "barcode_symbol.h"
#include "kroot.h"
#include "pdev.h"
#include "stamp.h"

namespace {

constexpr LONG kWidth = 576, kHeight = 2000;

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 24-bit 320 x 160 picture of random colours, bottom-up.
std::vector<uint8_t> Picture() {
  const int w = 320, h = 160, stride = w * 3;
  std::vector<uint8_t> f(54 + static_cast<size_t>(stride) * h);
  f[0] = 'B', f[1] = 'M';
  Put(f, 2, static_cast<uint32_t>(f.size()), 4);
  Put(f, 10, 54, 4);
  Put(f, 14, 40, 4);
  Put(f, 18, w, 4);
  Put(f, 22, h, 4);
  Put(f, 26, 1, 2);
  Put(f, 28, 24, 2);
  Put(f, 34, static_cast<uint32_t>(stride) * h, 4);
  std::mt19937 rng(1);
  for (size_t i = 54; i < f.size(); ++i) f[i] = static_cast<uint8_t>(rng());
  return f;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-stamp-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/C");
  const std::vector<uint8_t> bmp = Picture();
  if (FILE* f = std::fopen((root + "/C/stamp.bmp").c_str(), "wb")) {
    std::fwrite(bmp.data(), 1, bmp.size(), f);
    std::fclose(f);
  }
  KolvSetRoot(root.c_str());
  auto pdev = std::make_unique<GraphicsPdev>();
  int token = 0;
  pdev->hdev = reinterpret_cast<HDEV>(&token);
  pdev->pageSize = {kWidth, kHeight};
  pdev->bandRect = {0, 0, kWidth, kHeight};
  PrivateDevmode& dm = pdev->devmode;
  dm.dm.dmYResolution = 180;
  dm.flagsB = DMB_STAMP;
  dm.stampScale = 50;
  dm.stampDensity = 60;
  const char16_t path[] = u"C:\\stamp.bmp";
  std::memcpy(dm.stampPath, path, sizeof path);

  int status = 0;
  for (ULONG format : {BMF_1BPP, BMF_24BPP}) {
    const LONG bpp = format == BMF_1BPP ? 1 : 24, stride = ((kWidth * bpp + 31) / 32) * 4;
    HSURF band = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{kWidth, kHeight}, stride, format, BMF_TOPDOWN, nullptr));
    SURFOBJ* so = EngLockSurface(band);
    std::vector<uint8_t> copy(so->cjBits);
    auto memcpyBand = [&] {
      std::memcpy(copy.data(), so->pvBits, copy.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    };
    for (WORD position : {5, 10}) {
      dm.stampPosition = position;
      if (!DrawStamp(pdev.get(), so)) status = 1;
      const PairTiming t = Alternate(7, position == 10 ? 2 : 5, [&] { DrawStamp(pdev.get(), so); }, memcpyBand);
      char what[96];
      std::snprintf(what, sizeof what, "stamp %s into %ld x %ld at %ld bpp", position == 10 ? "tiled" : "centred",
                    long(kWidth), long(kHeight), long(bpp));
      PrintPair(what, t, "memcpy of the band", 0);
    }
    EngUnlockSurface(so);
    EngDeleteSurface(band);
  }
  // A QR Code of 300 characters at 6 dots a module, turned as a 90-degree slot turns it.
  auto request = std::make_unique<BarcodeRequest>();
  request->symbology = kSymQrCode;
  request->qrModel = 0x32;
  request->qrModuleSize = 6;
  request->qrErrorLevel = '1';
  request->dataLength = 300;
  for (int i = 0; i < 300; ++i) request->data[i] = static_cast<uint8_t>('A' + i % 26);
  BarcodeImageInfo info{};
  if (BarcodeBlock(request.get(), &info, nullptr) != kBcOk) return 1;
  std::vector<uint8_t> qr(static_cast<size_t>(info.byteSize));
  if (BarcodeBlock(request.get(), nullptr, qr.data()) != kBcOk) return 1;
  std::vector<uint8_t> band(static_cast<size_t>(kWidth / 8) * kHeight), copy(band.size());
  for (LONG angle : {90, 180}) {
    SIZEL size;
    RECTL valid;
    const PairTiming t = Alternate(
        9, 100,
        [&] {
          BYTE* out =
              RotateMonoBitmap(qr.data(), SIZEL{info.width, info.height}, (info.width + 7) / 8, angle, &size, &valid);
          if (!out) status = 1;
          GlobalFree(out);
        },
        [&] {
          std::memcpy(copy.data(), band.data(), band.size());
          asm volatile("" : : "r"(copy.data()) : "memory");
        });
    char what[96];
    std::snprintf(what, sizeof what, "QR Code %d x %d turned by %ld", info.width, info.height, long(angle));
    PrintPair(what, t, "memcpy of a 1-bit band", 0);
  }
  std::filesystem::remove_all(root);
  return status;
}
