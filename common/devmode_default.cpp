// The default DEVMODE of a printer, built from its description.
#include <cstring>

#include "private_devmode.h"

namespace {

constexpr SHORT kDefaultBarcodeTypes[SYMBOL_SLOT_COUNT] = {0, 1, 2, 4, 5, 6, 7, 8};
constexpr SHORT kPdf417 = 10;

template <typename T>
const T* Item(const ModelDesc* desc, DWORD section, bool defaultItem) {
  return reinterpret_cast<const T*>(defaultItem ? DefaultSectionItem(desc, section) : FindSection(desc, section));
}

}  // namespace

void DefaultBarcodeSlots(DEVMODEW* devmode) {
  auto* pd = reinterpret_cast<PrivateDevmode*>(devmode);
  std::memset(pd->barcodeSlots, 0, sizeof pd->barcodeSlots);
  std::memset(pd->code2DSlots, 0, sizeof pd->code2DSlots);
  for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
    BarcodeSlot& b = pd->barcodeSlots[i];
    b.type = kDefaultBarcodeTypes[i];
    b.moduleWidth = 3;
    b.height = 162;
    Code2DSlot& c = pd->code2DSlots[i];
    c.type = i == 0 ? kPdf417 : -1;
    c.paramA = 3;
    c.paramB = 1;
  }
}

BOOL DefaultDevmode(DEVMODEW* devmode, LPCWSTR printerName, const SettingsBlock* settings, const ModelDesc* desc,
                    HANDLE printer, BOOL withPrivate) {
  if (NullOrSentinel(devmode) || NullOrSentinel(printerName) || settings == SETTINGS_NONE ||
      printer == INVALID_HANDLE_VALUE || NullOrSentinel(desc)) {
    return FALSE;
  }
  const WORD printerType = PrinterTypeCode(desc);
  const PrinterTypeInfo* type = PrinterTypeOf(printerType);
  const auto* device = Item<DeviceRecord>(desc, SECTION_DEVICE, false);
  const auto* paper = Item<PaperRecord>(desc, type->paperList, true);
  if (device == nullptr || paper == nullptr) {
    return FALSE;
  }
  const auto* source = Item<WordsRecord>(desc, SECTION_SOURCE, true);
  const auto* resolution = Item<PixelRecord>(desc, SECTION_RESOLUTION, true);
  const auto* pixel = Item<PixelRecord>(desc, SECTION_PIXEL, true);
  const auto* dither = Item<WordsRecord>(desc, SECTION_DITHER, true);

  auto* pd = reinterpret_cast<PrivateDevmode*>(devmode);
  std::memset(pd, 0, sizeof *pd);
  DEVMODEW& dm = pd->dm;
  kolv::WStrCopy(dm.dmDeviceName, CCHDEVICENAME, printerName);
  dm.dmSpecVersion = DEVMODE_SPEC_VERSION;
  dm.dmDriverVersion = DEVMODE_DRIVER_VERSION;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmDriverExtra = DEVMODE_DRIVER_EXTRA;
  dm.dmFields = DEVMODE_DEFAULT_FIELDS;
  dm.u.s.dmOrientation = static_cast<SHORT>(device->orientation);
  dm.u.s.dmPaperSize = static_cast<SHORT>(paper->paperCode);
  dm.u.s.dmPaperLength = static_cast<SHORT>(paper->length);
  dm.u.s.dmPaperWidth = static_cast<SHORT>(paper->width);
  dm.u.s.dmScale = 100;
  dm.u.s.dmCopies = 1;
  dm.u.s.dmDefaultSource = source != nullptr ? static_cast<SHORT>(source->values[1]) : 0;
  dm.u.s.dmPrintQuality = resolution != nullptr ? static_cast<SHORT>(resolution->value4) : 0;
  dm.dmYResolution = resolution != nullptr ? static_cast<SHORT>(resolution->value5) : 0;
  dm.dmColor = pixel != nullptr ? static_cast<SHORT>(pixel->values[1]) : 0;
  dm.dmBitsPerPel = pixel != nullptr ? pixel->value4 : 0;
  dm.dmDuplex = 1;
  dm.dmTTOption = 1;
  dm.dmCollate = 1;
  kolv::WStrCopy(dm.dmFormName, CCHFORMNAME, ModelItemName(&paper->item));
  dm.dmLogPixels = static_cast<WORD>(dm.u.s.dmPrintQuality);
  dm.dmMediaType = 1;
  dm.dmDitherType = dither != nullptr ? dither->values[1] : 0;

  if (withPrivate) {
    pd->signature = DEVMODE_SIGNATURE;
    pd->flagsA = 0x18;
    pd->pagesPerSheet = 1;
    pd->scalePercent = 100;
    pd->paperCode = static_cast<WORD>(dm.u.s.dmPaperSize);
    pd->stampPosition = 1;
    pd->stampScale = 100;
    pd->stampDensity = 100;
    pd->currentPaper.width = dm.u.s.dmPaperWidth;
    pd->currentPaper.length = dm.u.s.dmPaperLength;
    pd->colorMode = pixel != nullptr ? pixel->values[0] : 0;
    pd->flagsC = DMC_DEVICE_FONTS;
    if (const WordsRecord* width = WidthLimits(desc, type->widthSection)) {
      pd->customWidth = width->values[2];
    }
    if (const auto* length = Item<WordsRecord>(desc, SECTION_PAPER_Y, false)) {
      pd->customLength = length->values[2];
    }
    pd->modelCode = device->modelCode;
    DefaultBarcodeSlots(devmode);
    pd->paperMode = 1;
    const auto* model = Item<WordsRecord>(desc, SECTION_PRINTER_MODEL, false);
    const auto* dual = Item<WordsRecord>(desc, SECTION_DUAL_SIDE, false);
    if (model != nullptr && model->values[0] == 1 && dual != nullptr && dual->values[0] >= 2 &&
        dual->values[0] <= 4) {
      pd->paperMode = dual->values[0];
    }
    pd->flagsB &= ~DMB_EXTENDED_MODE;
    pd->unitsInch = 0;
    pd->trimBlankRows = pd->trimBlankRowsSlip = pd->paperMode == 1 ? 2 : 0;
    if (pd->paperMode == 3 || pd->paperMode == 4) {
      dm.u.s.dmDefaultSource = 261;
    }
  }
  // Without settings the fix-up cannot run; the DEVMODE is usable as it stands.
  FixupDevmode(devmode, settings, desc, nullptr, withPrivate);
  return TRUE;
}
