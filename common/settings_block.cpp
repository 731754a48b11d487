// The settings block: defaults built from the description, and the stored
// copy read from the printer data.
#include "settings_block.h"

#include <cstring>

namespace {

// COLORINFO defaults of 24-bit surfaces (LDECI4, 10000 = 1.0).
constexpr LONG kColorHeader[3] = {2, 5, 0};
constexpr LONG kColorInfo[30] = {
    6380, 3350, 0,  // red x, y, Y
    2345, 6075, 0,  // green
    1410, 932,  0,  // blue
    2000, 2450, 0,  // cyan
    5210, 2100, 0,  // magenta
    4750, 5100, 0,  // yellow
    3127, 3290, 0,  // alignment white
    12500, 12500, 12500,  // red, green, blue gamma
    585, 120,       // magenta and yellow in cyan dye
    0, 0,           // cyan and yellow in magenta dye
    0, 10000,       // cyan and magenta in yellow dye
};
static_assert(sizeof(kColorHeader) + sizeof(kColorInfo) == 132);

bool Missing(const void* p) { return p == nullptr || p == reinterpret_cast<const void*>(static_cast<intptr_t>(-1)); }

// Stored strings are outside input: each must end inside its field.
void TerminateStrings(SettingsBlock* block) {
  block->logFolder[259] = 0;
  block->modelName[259] = 0;
  for (auto& command : block->charCommands) {
    command[CHAR_COMMAND_CCH - 1] = 0;
  }
  for (SettingsPaperSlot& slot : block->paperSlots) {
    std::memset(slot.paper, 0, sizeof(ModelItem));  // links are never followed
  }
}

}  // namespace

SettingsBlock* DefaultSettingsBlock(HANDLE printer, const ModelDesc* desc) {
  (void)printer;
  if (Missing(desc)) {
    return nullptr;
  }
  auto* block = static_cast<SettingsBlock*>(GlobalAlloc(GPTR, sizeof(SettingsBlock)));
  if (block == nullptr) {
    return nullptr;
  }
  block->printerType = PrinterTypeCode(desc);
  const PrinterTypeInfo* type = PrinterTypeOf(block->printerType);

  block->size = SETTINGS_BLOCK_SIZE;
  block->header1 = 1;
  block->version = SETTINGS_BLOCK_VERSION;
  block->descVersion = desc->formatVersion;
  if (const auto* driver = reinterpret_cast<const DriverRecord*>(FindSection(desc, SECTION_DRIVER))) {
    block->flags = static_cast<DWORD>(driver->flags);
    block->driverValue0 = static_cast<WORD>(driver->value1);
    block->driverValue2 = static_cast<WORD>(driver->value3);
  }
  if (const WordsRecord* width = WidthLimits(desc, type->widthSection)) {
    block->widthMin = width->values[0];
    block->widthMax = width->values[1];
  }
  if (const auto* length = reinterpret_cast<const WordsRecord*>(FindSection(desc, SECTION_PAPER_Y))) {
    block->lengthMin = length->values[0];
    block->lengthMax = length->values[1];
  }
  if (const auto* device = reinterpret_cast<const DeviceRecord*>(FindSection(desc, SECTION_DEVICE))) {
    block->deviceValue2 = static_cast<WORD>(device->values3to7[0]);
    for (int i = 0; i < 4; ++i) {
      block->deviceValues[i] = device->values3to7[i + 1];
    }
  }
  std::memcpy(block->colorHeader, kColorHeader, sizeof kColorHeader);
  std::memcpy(block->colorInfo, kColorInfo, sizeof kColorInfo);
  kolv::WStrCopy(block->modelName, 260, type->modelName);

  const auto* model = reinterpret_cast<const WordsRecord*>(FindSection(desc, SECTION_PRINTER_MODEL));
  if (model != nullptr && model->values[0] == 1) {
    block->flags |= SETTINGS_PAPER_MODES;
  } else {
    block->flags &= ~SETTINGS_PAPER_MODES;
  }
  const auto* fontSize = reinterpret_cast<const WordsRecord*>(FindSection(desc, SECTION_FONT_SIZE));
  block->fontSizeOption = fontSize != nullptr && fontSize->values[0] == 2 ? 2 : 1;

  // Data-file papers above the user size, in list order, ten at most.
  int slot = 0;
  WORD count = SectionItemCount(desc, type->paperList);
  const ModelItem* item = FindSection(desc, type->paperList);
  for (WORD i = 0; i < count && item != nullptr && slot < SETTINGS_PAPER_SLOTS; ++i, item = ModelNextItem(item)) {
    const auto* paper = reinterpret_cast<const PaperRecord*>(item);
    if (static_cast<SHORT>(paper->paperCode) >= 257) {
      SettingsPaperSlot& s = block->paperSlots[slot++];
      std::memcpy(s.paper, paper, sizeof s.paper);
      std::memset(s.paper, 0, sizeof(ModelItem));  // the links are process addresses
      s.present = 1;
    }
  }

  block->flags |= SETTINGS_USER_MEMORY_BANDS;
  block->logLevelMask = 0;
  block->logFileCount = 2;
  MakeDefaultLogFolder(block->printerType, block->logFolder);
  return block;
}

namespace {

// A value is stored when asking for it answers its size.
bool Stored(HANDLE printer, LPWSTR name) {
  DWORD type = 0, needed = 0;
  const DWORD e = GetPrinterDataW(printer, name, &type, nullptr, 0, &needed);
  return e == ERROR_SUCCESS || e == ERROR_MORE_DATA;
}

}  // namespace

SettingsBlock* ReadSettingsBlock(HANDLE printer, const ModelDesc* desc, SettingsSource* source) {
  DWORD type = 0, size = 0, needed = 0;
  WCHAR sizeName[] = u"PrinterDataSize";
  WCHAR dataName[] = u"PrinterData";
  if (source != nullptr) *source = SETTINGS_UNREADABLE;
  if (GetPrinterDataW(printer, sizeName, &type, reinterpret_cast<LPBYTE>(&size), sizeof size, &needed) ==
          ERROR_SUCCESS &&
      needed == sizeof size && size == SETTINGS_BLOCK_SIZE) {
    auto* block = static_cast<SettingsBlock*>(GlobalAlloc(GMEM_FIXED, SETTINGS_BLOCK_SIZE));
    if (block != nullptr) {
      // A stored value of any other size is treated as absent.
      if (GetPrinterDataW(printer, dataName, &type, reinterpret_cast<LPBYTE>(block), SETTINGS_BLOCK_SIZE, &needed) ==
              ERROR_SUCCESS &&
          needed == SETTINGS_BLOCK_SIZE) {
        TerminateStrings(block);
        if (source != nullptr) *source = SETTINGS_FROM_STORE;
        return block;
      }
      GlobalFree(block);
    }
  }
  if (source != nullptr && !Stored(printer, sizeName) && !Stored(printer, dataName)) *source = SETTINGS_NONE_STORED;
  return Missing(desc) ? nullptr : DefaultSettingsBlock(printer, desc);
}

PRINTER_INFO_2W* GetPrinterInfo2(HANDLE printer) {
  DWORD needed = 0;
  if (GetPrinterW(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalAlloc(GPTR, needed));
  if (info == nullptr) {
    return nullptr;
  }
  if (!GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) {
    GlobalFree(info);
    return nullptr;
  }
  return info;
}
