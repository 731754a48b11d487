#include "render.h"

// Placeholder until the request checks and dispatch land.
extern "C" KOLV_EXPORT int32_t BarcodeBlock(const BarcodeRequest* request, BarcodeImageInfo* info, uint8_t* image) {
  return kBcBadData;
}
