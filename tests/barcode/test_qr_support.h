// Helpers of the QR tests: requests, rendering through RenderQrCode and
// reading the module matrix back out of the 1-bit image.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "barcode.h"
#include "render.h"

namespace qrtest {

constexpr int32_t kModel1 = 0x31;
constexpr int32_t kModel2 = 0x32;
constexpr int32_t kMicro = 200;

inline std::unique_ptr<BarcodeRequest> Request(const std::string& data, int32_t model = kModel2, int level = 1,
                                               int32_t moduleSize = 2, int32_t quiet = 1) {
  auto r = std::make_unique<BarcodeRequest>();
  std::memset(r.get(), 0, sizeof *r);
  r->symbology = kSymQrCode;
  r->quietZone = quiet;
  std::memcpy(r->data, data.data(), data.size());
  r->dataLength = static_cast<int32_t>(data.size());
  r->qrModel = model;
  r->qrModuleSize = moduleSize;
  r->qrErrorLevel = level < 0 ? 0 : '0' + level;
  return r;
}

struct Rendered {
  int32_t status = 0;
  BarcodeImageInfo info{};
  std::vector<uint8_t> image;
};

// A size query, then a drawing call into a buffer of exactly the reported size.
inline Rendered Render(const BarcodeRequest& r) {
  Rendered out;
  out.status = RenderQrCode(r, &out.info, nullptr);
  if (out.status != kBcOk) return out;
  out.image.assign(out.info.byteSize, 0xA5);
  out.status = RenderQrCode(r, nullptr, out.image.data());
  return out;
}

// The n x n modules (true = dark) of a rendered symbol.
inline std::vector<std::vector<bool>> Modules(const Rendered& r, int moduleSize, bool quiet) {
  int margin = quiet ? 2 * moduleSize : 0;
  int n = (r.info.width - 2 * margin) / moduleSize;
  int stride = (r.info.width + 7) / 8;
  std::vector<std::vector<bool>> m(n, std::vector<bool>(n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int dx = margin + x * moduleSize, dy = margin + y * moduleSize;
      m[y][x] = (r.image[dy * stride + dx / 8] >> (7 - dx % 8)) & 1;
    }
  return m;
}

}  // namespace qrtest
