// QR Code Model 1 through the barcode library's own encoder: one module per
// dot, no quiet zone, read back into a module matrix.
#include <cstring>
#include <memory>

#include "barcode.h"
#include "render_symbol.h"

namespace sim {

bool EncodeQrModel1(const std::vector<uint8_t>& data, int level, ModuleMatrix* out, std::string* error) {
  if (data.empty() || data.size() > sizeof(BarcodeRequest::data)) {
    *error = "QR Model 1 data of " + std::to_string(data.size()) + " bytes";
    return false;
  }
  auto request = std::make_unique<BarcodeRequest>();
  std::memset(request.get(), 0, sizeof *request);
  request->symbology = kSymQrCode;
  request->qrModel = 0x31;
  request->qrModuleSize = 1;
  request->qrErrorLevel = '0' + level;
  request->quietZone = 0;
  std::memcpy(request->data, data.data(), data.size());
  request->dataLength = static_cast<int32_t>(data.size());
  BarcodeImageInfo info{};
  int32_t status = BarcodeBlock(request.get(), &info, nullptr);
  std::vector<uint8_t> image;
  if (status == kBcOk) {
    image.assign(static_cast<size_t>(info.byteSize), 0);
    status = BarcodeBlock(request.get(), nullptr, image.data());
  }
  if (status != kBcOk) {
    *error = "QR Model 1 cannot hold the data (status " + std::to_string(status) + ")";
    return false;
  }
  int stride = (info.width + 7) / 8;
  out->rows = info.height;
  out->cols = info.width;
  out->cells.assign(static_cast<size_t>(out->rows) * out->cols, 0);
  out->rowHeights.assign(out->rows, 1.0f);
  out->text.clear();
  for (int y = 0; y < info.height; ++y)
    for (int x = 0; x < info.width; ++x)
      out->cells[static_cast<size_t>(y) * out->cols + x] = (image[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
  return true;
}

}  // namespace sim
