// The row walk's items to printer commands: resident-font text with its
// code table, font, size and emphasis; barcodes and 2D codes from the job's
// slots; the control fonts.
#include "device_items.h"

#include <cstring>

namespace {

constexpr BYTE ESC = 0x1B, GS = 0x1D, US = 0x1F;
constexpr DWORD kControlA = ITEM_CONTROL_A, kControl = ITEM_CONTROL;

// A slot word at a byte offset, sent as its low byte.
BYTE SlotByte(const BYTE* slot, size_t offset) { return slot[offset]; }

bool TwoStation(const CmndExtPdev* ext) { return ext->devmode.modelCode >= 7 && ext->devmode.modelCode <= 10; }
bool PacketModel(const CmndExtPdev* ext) { return ext->devmode.modelCode == 9 || ext->devmode.modelCode == 10; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// GS ( k with its length: symbol type cn, function fn, then the parts.
void Symbol(CmndExtPdev* ext, BYTE cn, BYTE fn, std::initializer_list<BYTE> head, const BYTE* data = nullptr,
            DWORD length = 0) {
  const DWORD p = 2 + static_cast<DWORD>(head.size()) + length;
  CommandBytes c(ext);
  c.Bytes({GS, '(', 'k'}).Word(static_cast<WORD>(p)).Byte(cn).Byte(fn).Bytes(head);
  if (length) c.Data(data, length);
  c.Send();
}

}  // namespace

WORD PrintItem(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes) {
  if (!ext || !item) return 0;
  // Inside the printable area only, as the item prints on the roll: the
  // printer does not turn its own text and codes, so on a page turned a
  // quarter the item's turned box stands across the roll the other way.
  const LONG width = ext->pageInfo.sheetPrintableWidth, height = ext->pageInfo.sheetPrintableHeight;
  const USHORT angle = ext->pageInfo.rotationAngle;
  const bool quarter = angle == 90 || angle == 270;
  const LONG across = quarter ? item->cy : item->cx, along = quarter ? item->cx : item->cy;
  if (item->x < 0 || item->y < 0 || item->cx < 0 || item->cy < 0 || item->x + across > width ||
      item->y + along > height) {
    return 0;
  }
  const DWORD type = item->type;
  DWORD length = bytes ? item->length : 0;
  const bool text = type >= ITEM_FONT1_FIRST && type <= ITEM_FONT2_LAST;
  const bool control = type == kControl || type == kControlA;
  const bool barcode = type >= ITEM_BARCODE_FIRST && type <= ITEM_BARCODE_LAST;
  const bool code2D = type >= ITEM_CODE2D_FIRST && type <= ITEM_CODE2D_LAST;
  if (!text && !control && !barcode && !code2D) return 0;
  const BYTE* slot = nullptr;
  if (barcode || code2D) {
    if (length == 0 || (length == 1 && bytes[0] == ' ')) return 0;
    // A trailing blank is the font's padding, unless it is the second byte
    // of a double-byte character.
    if (bytes[length - 1] == ' ') {
      const bool trail = length >= 2 && IsDBCSLeadByte(bytes[length - 2]) &&
                         !(length >= 3 && IsDBCSLeadByte(bytes[length - 3]));
      if (!trail) --length;
    }
    slot = barcode ? reinterpret_cast<const BYTE*>(&ext->devmode.barcodeSlots[type - ITEM_BARCODE_FIRST])
                   : reinterpret_cast<const BYTE*>(&ext->devmode.code2DSlots[type - ITEM_CODE2D_FIRST]);
    SHORT slotType;
    std::memcpy(&slotType, slot + offsetof(BarcodeSlot, type), sizeof slotType);
    if (slotType < 0 || slotType >= SLOT_TYPE_COUNT) return 0;
    if (static_cast<LONG>(length) < kSlotLimits[slotType].minimum) return 0;
    return PrintCodeItem(ext, slotType, slot, item, bytes, length);
  }
  if (item->x != 0) CommandBytes(ext).Bytes({ESC, '$'}).Word(static_cast<WORD>(item->x)).Send();
  if (text) return PrintTextItem(ext, item, bytes, length);
  return PrintControlItem(ext, static_cast<int>(type), item, bytes, length);
}

WORD PrintTextItem(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes, DWORD length) {
  const USHORT table = item->codePage == 850 ? 2 : 0;
  if (table != ext->currentCodeTable) {
    EmitCommand(ext, {ESC, 't', static_cast<BYTE>(table)});
    ext->currentCodeTable = table;
  }
  const DWORD family = item->type <= 10 ? 1 : 2;
  if (family != ext->currentFont) {
    const BYTE n = family == 1 ? 0 : 1;
    if (TwoStation(ext)) EmitCommand(ext, {ESC, 0x16, n});
    else EmitCommand(ext, {ESC, 'M', n});
    ext->currentFont = family;
  }
  // Width x height by the type's position in its family.
  static constexpr BYTE kSizes[10][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 4},
                                         {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
  const int k = static_cast<int>(item->type <= 10 ? item->type : item->type - 10) - 1;
  const DWORD w = kSizes[k][0], h = kSizes[k][1];
  if (w != ext->currentWidthMul || h != ext->currentHeightMul) {
    const bool slip = ext->devmode.modelCode == 8 && ext->devmode.dm.dmYResolution == SLIP_Y_RESOLUTION;
    if (!slip) EmitCommand(ext, {GS, '!', static_cast<BYTE>((w - 1) * 16 + (h - 1))});
    ext->currentWidthMul = w;
    ext->currentHeightMul = h;
  }
  const bool bold = (item->style & ITEM_STYLE_BOLD) != 0;
  if ((ext->textStyle & TEXT_STYLE_UNKNOWN) || bold != ((ext->textStyle & ITEM_STYLE_BOLD) != 0)) {
    EmitCommand(ext, {ESC, 'E', static_cast<BYTE>(bold ? 1 : 0)});
    const USHORT known = static_cast<USHORT>(ext->textStyle & ~(TEXT_STYLE_UNKNOWN | ITEM_STYLE_BOLD));
    ext->textStyle = static_cast<USHORT>(bold ? known | ITEM_STYLE_BOLD : known);
  }
  if (length && !WriteOutput(ext, bytes, length)) return 0;
  return 1;
}

WORD PrintCodeItem(CmndExtPdev* ext, int slotType, const BYTE* slot, const BandItem* item, const BYTE* bytes,
                   DWORD length) {
  const SlotLimits& limits = kSlotLimits[slotType];
  DWORD n = length > static_cast<DWORD>(limits.maximum) ? static_cast<DWORD>(limits.maximum) : length;
  const BYTE w38 = SlotByte(slot, 38), w40 = SlotByte(slot, 40), w42 = SlotByte(slot, 42), w44 = SlotByte(slot, 44);
  const bool packet = PacketModel(ext);
  const bool linear = slotType <= SLOT_CODE128 || (slotType == SLOT_PDF417 && packet);

  // Code 128 data in the model's form, converted before anything is sent:
  // data without a Code 128 form prints nothing.
  BYTE code128[255];
  DWORD code128Length = 0;
  if (slotType == SLOT_CODE128) {
    const WORD ok = packet ? Code128Convert(bytes, length, code128, sizeof code128, &code128Length)
                           : Code128Braces(bytes, length, code128, sizeof code128, &code128Length);
    if (!ok || code128Length == 0) return 0;
  }
  // Positioned only once the code is known to print: a failed item sends nothing.
  if (item && item->x != 0) CommandBytes(ext).Bytes({ESC, '$'}).Word(static_cast<WORD>(item->x)).Send();
  if (slotType <= SLOT_CODE128 || slotType == SLOT_PDF417) EmitCommand(ext, {GS, 'w', w38});
  if (linear) {
    CommandBytes(ext).Bytes({GS, 'h', w40, GS, 'H', w42, GS, 'f', w44}).Send();
    CommandBytes k(ext);
    if (slotType == SLOT_CODE128) {
      k.Bytes({GS, 'k', 0x49, static_cast<BYTE>(code128Length)}).Data(code128, code128Length);
    } else {
      k.Bytes({GS, 'k', limits.system, static_cast<BYTE>(n)}).Data(bytes, n);
    }
    k.Send();
    return 1;
  }
  switch (slotType) {
    case SLOT_QR:
      Symbol(ext, 0x31, 0x41, {w38, 0x00});
      Symbol(ext, 0x31, 0x43, {w40});
      Symbol(ext, 0x31, 0x45, {w42});
      Symbol(ext, 0x31, 0x50, {0x30}, bytes, n);
      Symbol(ext, 0x31, 0x51, {0x30});
      break;
    case SLOT_DATABAR:
      Symbol(ext, 0x33, 0x43, {w40});
      Symbol(ext, 0x33, 0x50, {0x30, w38}, bytes, n);
      Symbol(ext, 0x33, 0x51, {0x30});
      break;
    case SLOT_DATA_MATRIX:
      // Shape, columns (the slot's third word), rows (its fourth).
      Symbol(ext, 0x36, 0x42, {w38, w42, w44});
      Symbol(ext, 0x36, 0x43, {w40});
      Symbol(ext, 0x36, 0x50, {0x30}, bytes, n);
      Symbol(ext, 0x36, 0x51, {0x30});
      break;
    case SLOT_PDF417:
      Symbol(ext, 0x30, 0x50, {0x30}, bytes, n);
      Symbol(ext, 0x30, 0x41, {0x00});
      Symbol(ext, 0x30, 0x42, {0x00});
      Symbol(ext, 0x30, 0x51, {0x30});
      break;
    default:
      return 0;
  }
  return 1;
}

WORD PrintControlItem(CmndExtPdev* ext, int type, const BandItem* item, const BYTE* bytes, DWORD length) {
  (void)item;
  if (static_cast<DWORD>(type) == kControlA) {
    for (DWORD i = 0; i < length; ++i) {
      const BYTE c = bytes[i];
      if (c < 0x20 || c > 0x7F) continue;
      const char* text = ext->settings.charCommands[c - 0x20];
      const size_t n = strnlen(text, CHAR_COMMAND_CCH);
      if (n == 0) continue;
      CommandBytes command(ext);
      for (size_t k = 0; k < n; k += 2)
        command.Byte(static_cast<BYTE>(HexDigit(text[k]) << 4 | (k + 1 < n ? HexDigit(text[k + 1]) : 0)));
      command.Send();
    }
    return 1;
  }
  for (DWORD i = 0; i < length; ++i) {
    const BYTE c = bytes[i];
    switch (c) {
      case '5': EmitCommand(ext, {0x09}); break;
      case '6': EmitCommand(ext, {0x0A}); break;
      case '7': EmitCommand(ext, {0x0D}); break;
      case 'A': case 'a': EmitCommand(ext, {ESC, 'p', 0x00, 0x19, 0xFF}); break;
      case 'B': case 'b': EmitCommand(ext, {ESC, 'p', 0x00, 0x32, 0xFF}); break;
      case 'C': case 'c': EmitCommand(ext, {ESC, 'p', 0x00, 0x4B, 0xFF}); break;
      case 'D': case 'd': EmitCommand(ext, {ESC, 'p', 0x00, 0x64, 0xFF}); break;
      case 'E': case 'e': EmitCommand(ext, {ESC, 'p', 0x00, 0x7D, 0xFF}); break;
      case 'g': EmitCommand(ext, {GS, 'V', 0x01}); break;
      case 'P': EmitCommand(ext, {GS, 'V', 0x42, 0x00}); break;
      case 'h': case 'i': case 'j': case 'k': case 'l':
        EmitCommand(ext, {US, 0x30, static_cast<BYTE>(c - 'h'), GS, '/', 0x00});
        break;
      case 'G': case 'H': case 'I': case 'J': case 'K':
        EmitCommand(ext, {US, 0x30, static_cast<BYTE>(c - 'G' + 5), GS, '/', 0x00});
        break;
      case '[': case ']': case '^': case '_': case '`': {
        static constexpr char kOrder[] = "[]^_`";
        EmitCommand(ext, {US, 0x30, static_cast<BYTE>(std::strchr(kOrder, c) - kOrder + 5), GS, '/', 0x03});
        break;
      }
      case 'w': case 'x': case 'y': EmitCommand(ext, {ESC, 'a', static_cast<BYTE>(c - 'w')}); break;
      default: break;
    }
  }
  return 1;
}
