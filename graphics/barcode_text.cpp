// Barcode and 2D-code fonts: the text names the data of one symbol of a
// registered slot. The printer draws it from a device item, unless it must
// be turned, needs quiet zones or the job runs in extended mode: then the
// barcode library renders it and the image goes into the band.
#include "barcode_text.h"

#include <memory>

#include "barcode_symbol.h"
#include "pdev.h"
#include "raster_engine.h"
#include "surface_desc.h"
#include "text_out.h"

namespace {

constexpr ULONG kFirstBarcodeFont = 100, kFirstCode2DFont = 150;
constexpr int kCode128 = 8, kDataBar = 11;
constexpr WORD kSlipPrinterType = 8;
constexpr LONG kSlipDpi = 72;
constexpr ULONG kMaxData = sizeof(BarcodeRequest::data);
constexpr ULONG kAndNotSource = 0x00220326;  // every dark image dot clears the band to black
const ULONG kImagePalette[2] = {0x000000, 0xFFFFFF};

struct Slot {
  SHORT type;
  WORD flags;
  SHORT rotation;
};

struct GlobalDeleter {
  void operator()(void* p) const { GlobalFree(p); }
};
template <class T>
using GlobalPtr = std::unique_ptr<T, GlobalDeleter>;

// Renders the symbol and draws it at dst on the band: turned when the slot
// says so, stretched when the rectangle is shorter than the image.
void DrawSymbol(GraphicsPdev* pdev, SURFOBJ* pso, const BarcodeRequest* request, const BarcodeImageInfo& info,
                SHORT rotation, const RECTL& dst) {
  const bool quarter = rotation == 90 || rotation == 270;
  const SIZE_T rotatedBytes = static_cast<SIZE_T>((info.width + 7) / 8) * ((info.height + 7) / 8) * 8;
  const SIZE_T bytes = quarter && rotatedBytes > static_cast<SIZE_T>(info.byteSize) ? rotatedBytes : info.byteSize;
  GlobalPtr<BYTE> image(static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes ? bytes : 1)));
  if (!image || (pdev->barcode.barcodeBlock(request, nullptr, image.get()) & 0xFFFF) != kBcOk) return;
  BitmapDesc src = {info.width, info.height, 1, BD_COMPRESSION_NONE, image.get(),
                    static_cast<ULONG>(info.byteSize), (info.width + 7) / 8, 0};
  RECTL valid = {0, 0, info.width, info.height};
  GlobalPtr<BYTE> turned;
  if (rotation != 0) {
    SIZEL size;
    turned.reset(RotateMonoBitmap(image.get(), SIZEL{info.width, info.height}, src.stride, rotation, &size, &valid));
    if (!turned) return;
    src = {size.cx, size.cy, 1, BD_COMPRESSION_NONE, turned.get(),
           static_cast<ULONG>(((size.cy + 7) / 8) * ((size.cx + 7) / 8) * 8), (size.cx + 7) / 8, 0};
  }
  BitmapDesc band;
  if (SurfaceToBitmapDesc(&band, pso)) BlitRect(&band, &src, &dst, &valid, kImagePalette, kAndNotSource, nullptr);
}

}  // namespace

BOOL EmitBarcodeText(GraphicsPdev* pdev, SURFOBJ* pso, BYTE* bytes, ULONG length, POINTL position, FONTOBJ* pfo,
                     ULONG fontId) {
  if (!pdev || !bytes) return TRUE;
  const PrivateDevmode& dm = pdev->devmode;
  const BarcodeSlot* barcode = nullptr;
  const Code2DSlot* code2D = nullptr;
  Slot slot;
  if (fontId >= kFirstBarcodeFont && fontId < kFirstBarcodeFont + SYMBOL_SLOT_COUNT) {
    barcode = &dm.barcodeSlots[fontId - kFirstBarcodeFont];
    slot = {barcode->type, barcode->flags, barcode->rotation};
  } else if (fontId >= kFirstCode2DFont && fontId < kFirstCode2DFont + SYMBOL_SLOT_COUNT) {
    code2D = &dm.code2DSlots[fontId - kFirstCode2DFont];
    slot = {code2D->type, code2D->flags, code2D->rotation};
  } else {
    return TRUE;
  }
  if (slot.flags & SYMBOL_SLOT_FLAG_HEX) length = HexToBytes(bytes, length);
  const bool asImage = (dm.flagsB & DMB_EXTENDED_MODE) || slot.rotation != 0 ||
                       (slot.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE);
  const ULONG n = length < kMaxData ? length : kMaxData;

  // Code 128 text becomes the symbol values; the device item keeps the text.
  const BYTE* data = bytes;
  LONG dataLength = static_cast<LONG>(n);
  GlobalPtr<BYTE> values;
  if (slot.type == kCode128) {
    values.reset(static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, 2 * static_cast<SIZE_T>(n) + 1)));
    if (!values) return FALSE;
    dataLength = Code128Values(bytes, n, values.get());
    if (dataLength < 0 || dataLength > static_cast<LONG>(kMaxData)) return TRUE;  // no symbol for this text
    data = values.get();
  }

  GlobalPtr<BarcodeRequest> request(static_cast<BarcodeRequest*>(GlobalAlloc(GMEM_FIXED, sizeof(BarcodeRequest))));
  if (!request || !pdev->barcode.barcodeBlock) return TRUE;
  if (barcode) FillBarcodeRequest(&pdev->settings, nullptr, barcode, slot.type, data, dataLength, request.get());
  else FillBarcodeRequest(&pdev->settings, nullptr, code2D, slot.type, data, dataLength, request.get());
  // GS1 DataBar is refused by the library, which then writes no size: it
  // goes on as an empty symbol.
  BarcodeImageInfo info = {0, 0, 0};
  const bool sized = (pdev->barcode.barcodeBlock(request.get(), &info, nullptr) & 0xFFFF) == kBcOk;
  if (!sized && slot.type != kDataBar) return TRUE;
  if (!sized) info = {0, 0, 0};

  LONG w = info.width, h = info.height;
  if (pdev->settings.printerType == kSlipPrinterType && dm.dm.dmYResolution == kSlipDpi && request->quietZone == 1)
    h = static_cast<LONG>(h * 0.45);
  const bool quarter = slot.rotation == 90 || slot.rotation == 270;
  const SIZEL size = quarter ? SIZEL{h, w} : SIZEL{w, h};
  const RECTL onBand = {position.x, position.y, position.x + size.cx, position.y + size.cy};
  const LONG left = onBand.left + pdev->bandRect.left, top = onBand.top + pdev->bandRect.top;
  if (left < 0 || top < 0 || left + size.cx > pdev->pageSize.cx || top + size.cy > pdev->pageSize.cy) return TRUE;
  AccumulateDirtyRect(pdev, &onBand, nullptr);

  if (!asImage) {
    return AddTextItem(pdev, pfo, pfo ? FONTOBJ_pifi(pfo) : nullptr, position, size, n, bytes, fontId, FALSE, 0);
  }
  if (sized && info.width > 0 && info.height > 0) DrawSymbol(pdev, pso, request.get(), info, slot.rotation, onBand);
  return TRUE;
}
