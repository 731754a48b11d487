// BarcodeBlock: the request checks, in their fixed order, and the dispatch.
#include <cstring>
#include <mutex>
#include <new>

#include "render.h"

namespace {

constexpr int32_t kMaxData = static_cast<int32_t>(sizeof(BarcodeRequest::data));

bool IsLinear(int32_t s) { return s >= kSymUpcA && s <= kSymCode128; }

// The 2D encoders keep their working state in process-wide storage, and PDEVs
// are created from several threads: one 2D request at a time.
std::mutex g2dLock;

int32_t Dispatch(const BarcodeRequest& copy, BarcodeImageInfo* info, uint8_t* image) {
  switch (copy.symbology) {
    case kSymUpcA: return RenderUpcA(copy, info, image);
    case kSymUpcE: return RenderUpcE(copy, info, image);
    case kSymEan13: return RenderEan13(copy, info, image);
    case kSymEan8: return RenderEan8(copy, info, image);
    case kSymCode39: return RenderCode39(copy, info, image);
    case kSymItf: return RenderItf(copy, info, image);
    case kSymCodabar: return RenderCodabar(copy, info, image);
    case kSymCode93: return RenderCode93(copy, info, image);
    case kSymCode128: return RenderCode128(copy, info, image);
    case kSymPdf417: {
      std::lock_guard<std::mutex> hold(g2dLock);
      return RenderPdf417(copy, info, image);
    }
    case kSymQrCode: {
      std::lock_guard<std::mutex> hold(g2dLock);
      return RenderQrCode(copy, info, image);
    }
    case kSymDataMatrix: {
      std::lock_guard<std::mutex> hold(g2dLock);
      return RenderDataMatrix(copy, info, image);
    }
    default: return kBcBadSymbology;  // 768: reserved
  }
}

}  // namespace

extern "C" KOLV_EXPORT int32_t BarcodeBlock(const BarcodeRequest* request, BarcodeImageInfo* info, uint8_t* image) {
  // A length past the data field is refused before any data byte is read.
  if (!request || (!info && !image) || request->dataLength <= 0 || request->dataLength > kMaxData) {
    return kBcBadData;
  }
  const int32_t s = request->symbology;
  if (!IsLinear(s) && s != kSymPdf417 && s != kSymQrCode && s != kSymReserved && s != kSymDataMatrix) {
    return kBcBadSymbology;
  }
  if (s != kSymQrCode && s != kSymDataMatrix && (request->moduleWidth < 1 || request->moduleWidth > 6)) {
    return kBcBadModuleWidth;
  }
  if (s == kSymPdf417) {
    const int32_t m = request->pdfColumnMode;
    if (m != 0x101 && m != 0x102 && m != 0x201 && m != 0x202) return kBcBadColumnMode;
  } else if (IsLinear(s) && (request->barHeight < 1 || request->barHeight > 255)) {
    return kBcBadBarHeight;
  }
  if (request->quietZone != 0 && request->quietZone != 1) return kBcBadQuietZone;
  if (IsLinear(s)) {
    if (request->hriPosition < 0 || request->hriPosition > 3) return kBcBadHriPosition;
    if (request->hriPosition != 0 && (request->hriFont < 1 || request->hriFont > 4)) return kBcBadHriFont;
  }

  // The encoders work on a private copy whose bar height is the number of bar rows.
  BarcodeRequest copy;
  std::memcpy(&copy, request, sizeof copy);
  copy.barHeight = static_cast<int32_t>(static_cast<int64_t>(copy.barHeight) * 4 / 3);
  try {
    return Dispatch(copy, info, image);
  } catch (const std::bad_alloc&) {
    return kBcNoFit;  // no exception leaves the library
  } catch (...) {
    return kBcBadData;
  }
}
