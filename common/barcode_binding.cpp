// Binding the barcode library and turning a registered slot into a request.
#include "barcode_binding.h"

#include <cstring>

#include "companion_path.h"

namespace {

constexpr int kPathCch = 260;
constexpr int kMaxData = sizeof(BarcodeRequest::data);

struct Kind {
  int32_t symbology;
  const char* sample;
};
// Slot kinds 0-12: the symbology codes of the library and a sample text each.
constexpr Kind kKinds[] = {
    {kSymUpcA, "012345678905"},    {kSymUpcE, "012345000065"},  {kSymEan13, "4912345678904"},
    {kSymEan8, "49123456"},        {kSymCode39, "ABC12"},       {kSymItf, "1234567890"},
    {kSymCodabar, "A123456A"},     {kSymCode93, "ABC12"},       {kSymCode128, "[A[1AB[B23"},
    {kSymQrCode, "11223344"},      {kSymPdf417, "0123456789"},  {kSymReserved, "1234567890123"},
    {kSymDataMatrix, "1234567890123"},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

enum : int { kQrCode = 9, kPdf417 = 10, kDataBar = 11, kDataMatrix = 12 };

// The common head of both slot records and their five type-dependent words
// (module width, height, text position, text font for the linear kinds).
struct SlotView {
  WORD flags;
  LONG params[5];
};

SlotView ViewOf(const BarcodeSlot* s) {
  return {s->flags, {s->moduleWidth, s->height, s->textPosition, s->textFont, s->reserved46}};
}
SlotView ViewOf(const Code2DSlot* s) { return {s->flags, {s->paramA, s->paramB, s->paramC, s->paramD, s->paramE}}; }

void Fill(const SettingsBlock* settings, const SlotView& slot, int kind, const BYTE* data, int length,
          BarcodeRequest* request) {
  if (request == nullptr) {
    return;
  }
  std::memset(request, 0, sizeof *request);
  request->symbology = kind >= 0 && kind < kKindCount ? kKinds[kind].symbology : 0;
  request->quietZone = (slot.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) ? 1 : 0;
  if (length > kMaxData) length = kMaxData;
  if (length < 0 || data == nullptr) length = 0;
  request->dataLength = length;
  if (length > 0) std::memcpy(request->data, data, static_cast<size_t>(length));
  const LONG* p = slot.params;
  switch (kind) {
    case kQrCode:
      request->qrModel = p[0];
      request->qrModuleSize = p[1];
      request->qrErrorLevel = p[2];
      break;
    case kPdf417:
      request->moduleWidth = p[0];
      request->pdfColumnMode = p[1] == 2 ? 0x201 : 0x101;
      break;
    case kDataBar:
      request->moduleWidth = p[1];
      request->dataBarParam = p[0];
      break;
    case kDataMatrix:
      request->moduleWidth = p[1];
      request->dmShape = p[0];
      request->dmColumns = p[2];
      request->dmRows = p[3];
      break;
    default:
      if (kind >= 0 && kind <= 8) {
        const bool smallFonts = settings == nullptr || settings->fontSizeOption == 1;
        request->moduleWidth = p[0];
        request->barHeight = p[1];
        request->hriFont = p[3] == 1 ? (smallFonts ? 3 : 4) : (smallFonts ? 1 : 2);
        request->hriPosition = p[2] >= 1 && p[2] <= 3 ? p[2] : 0;
      }
      break;
  }
}

int Sample(const BarcodeBinding* binding, const SettingsBlock* settings, const SlotView& slot, int kind) {
  char text[BARCODE_SAMPLE_CCH];
  const int length = BarcodeSampleText(kind, text);
  if (length == 0 || binding == nullptr || binding->barcodeBlock == nullptr) {
    return -1;
  }
  auto* request = static_cast<BarcodeRequest*>(GlobalAlloc(GMEM_FIXED, sizeof(BarcodeRequest)));
  if (request == nullptr) {
    return -1;
  }
  Fill(settings, slot, kind, reinterpret_cast<const BYTE*>(text), length, request);
  BarcodeImageInfo info = {};
  const int32_t status = binding->barcodeBlock(request, &info, nullptr);
  GlobalFree(request);
  return (status & 0xFFFF) == kBcOk ? info.height : -1;
}

}  // namespace

BOOL LoadBarcodeLibrary(BarcodeBinding* binding, LPCWSTR modulePath) {
  if (binding == nullptr) {
    return FALSE;
  }
  binding->module = nullptr;
  binding->barcodeBlock = nullptr;
  if (modulePath == nullptr) {
    return FALSE;
  }
  WCHAR path[kPathCch] = {};
  if (!CompanionPath(modulePath, u"BRCD.DLL", path, kPathCch)) {
    return FALSE;
  }
  HMODULE module = LoadLibraryW(path);
  if (module == nullptr) {
    return FALSE;
  }
  auto entry = reinterpret_cast<PFN_BarcodeBlock>(GetProcAddress(module, "BarcodeBlock"));
  if (entry == nullptr) {
    FreeLibrary(module);
    return FALSE;
  }
  binding->module = module;
  binding->barcodeBlock = entry;
  return TRUE;
}

void FillBarcodeRequest(const SettingsBlock* settings, LPVOID ignored, const BarcodeSlot* slot, int kind,
                        const BYTE* data, int length, BarcodeRequest* request) {
  (void)ignored;
  if (slot != nullptr) Fill(settings, ViewOf(slot), kind, data, length, request);
}

void FillBarcodeRequest(const SettingsBlock* settings, LPVOID ignored, const Code2DSlot* slot, int kind,
                        const BYTE* data, int length, BarcodeRequest* request) {
  (void)ignored;
  if (slot != nullptr) Fill(settings, ViewOf(slot), kind, data, length, request);
}

int BarcodeSampleText(int kind, char* out) {
  if (out == nullptr) {
    return 0;
  }
  out[0] = 0;
  if (kind < 0 || kind >= kKindCount) {
    return 0;
  }
  lstrcpynA(out, kKinds[kind].sample, BARCODE_SAMPLE_CCH);
  return lstrlenA(out);
}

int BarcodeSample(const BarcodeBinding* binding, const SettingsBlock* settings, LPVOID ignored,
                  const BarcodeSlot* slot) {
  (void)ignored;
  return slot != nullptr ? Sample(binding, settings, ViewOf(slot), slot->type) : -1;
}

int BarcodeSample(const BarcodeBinding* binding, const SettingsBlock* settings, LPVOID ignored,
                  const Code2DSlot* slot) {
  (void)ignored;
  return slot != nullptr ? Sample(binding, settings, ViewOf(slot), slot->type) : -1;
}
