// The one-line sample print of the sheets: a registered barcode or 2D code as
// text in its barcode font, the way an application prints one, or a device
// font's text and a character command as one device item handed to the
// graphics driver. It runs on a copy of the working DEVMODE, upright and out
// of extended mode, so what the user edits is never changed by it.
#include <cstring>

#include "device_pages.h"
#include "driver_interface.h"

namespace {

enum SampleKind {
  SAMPLE_DEVICE_FONT = 2,
  SAMPLE_BARCODE = 10,
  SAMPLE_CODE2D = 11,
  SAMPLE_CHAR_COMMAND = 18,
};

#define SAMPLE_TEXT_BYTES MAX_PATH  // the data of a TestItemRecord, terminator included
#define MESSAGE_SAMPLE_SENT 1376

// The character cell of a resident font family at the settings' font size.
SIZE TestItemCellSize(int family, WORD fontSizeOption) {
  const bool small = fontSizeOption == 1;
  if (family == 1) return small ? SIZE{12, 27} : SIZE{13, 34};
  if (family == 2) return small ? SIZE{9, 27} : SIZE{10, 34};
  return SIZE{0, 0};
}

// The selected line of the list (line 0 when none is), from its eleventh
// character on, as the bytes its hexadecimal pairs spell; the count before
// the first zero byte.
int CommandLineBytes(HWND window, int listId, BYTE bytes[SAMPLE_TEXT_BYTES]) {
  bytes[0] = 0;
  LRESULT line = SendDlgItemMessageW(window, listId, LB_GETCURSEL, 0, 0);
  if (line == LB_ERR) line = 0;
  const LRESULT length = SendDlgItemMessageW(window, listId, LB_GETTEXTLEN, WPARAM(line), 0);
  if (length == LB_ERR || length >= COMMAND_LINE_CCH) return 0;
  WCHAR wide[COMMAND_LINE_CCH] = {0};
  if (SendDlgItemMessageW(window, listId, LB_GETTEXT, WPARAM(line), reinterpret_cast<LPARAM>(wide)) == LB_ERR) return 0;
  char hex[400] = {0};  // what StripBlanks takes
  size_t n = 0;
  for (size_t i = COMMAND_PART_AT; i < size_t(length) && wide[i] != 0 && n + 1 < sizeof hex; ++i)
    hex[n++] = char(wide[i] < 0x80 ? wide[i] : '?');
  StripBlanks(hex);
  HexPairsToBytes(bytes, SAMPLE_TEXT_BYTES, hex);
  return int(strnlen(reinterpret_cast<const char*>(bytes), SAMPLE_TEXT_BYTES - 1));
}

// The sample as it goes out: text in a barcode font, or one device item.
struct Sample {
  int kind = 0;
  int slot = 0;
  WCHAR face[LF_FACESIZE] = {0};
  WCHAR docName[64] = {0};
  char text[SAMPLE_TEXT_BYTES] = {0};
  int length = 0;
  const PixelRecord* font = nullptr;
};

// Reads what the kind prints; false when there is nothing to print.
bool PrepareSample(HWND window, const SheetContext* c, int kind, int dataControlId, LPARAM slotOrItem, Sample* s) {
  s->kind = kind;
  if (kind == SAMPLE_BARCODE || kind == SAMPLE_CODE2D) {
    if (slotOrItem < 0 || slotOrItem >= SYMBOL_SLOT_COUNT) return false;
    s->slot = int(slotOrItem);
    wsprintfW(s->face, kind == SAMPLE_BARCODE ? u"Barcode%d" : u"2D-Code%d", s->slot + 1);
    lstrcpynW(s->docName, s->face, 64);
    GetDlgItemTextA(window, dataControlId, s->text, SAMPLE_TEXT_BYTES);
    s->length = int(strnlen(s->text, SAMPLE_TEXT_BYTES - 1));
    return s->length > 0;
  }
  if (kind != SAMPLE_DEVICE_FONT && kind != SAMPLE_CHAR_COMMAND) return false;
  s->font = reinterpret_cast<const PixelRecord*>(slotOrItem);
  if (s->font == nullptr) return false;
  LoadStringW(c->resourceLibrary, s->font->values[2], s->docName, 64);
  if (kind == SAMPLE_CHAR_COMMAND) {
    s->length = CommandLineBytes(window, dataControlId, reinterpret_cast<BYTE*>(s->text));
    return true;
  }
  GetDlgItemTextA(window, dataControlId, s->text, SAMPLE_TEXT_BYTES);
  s->length = int(strnlen(s->text, SAMPLE_TEXT_BYTES - 1));
  return s->length > 0;
}

// Upright, without page rotation, out of extended mode, trimmed at the bottom.
void MakeSampleDevmode(PrivateDevmode* dm) {
  dm->flagsB &= ~DMB_EXTENDED_MODE;
  dm->dm.dmFields |= DM_ORIENTATION;
  dm->dm.u.s.dmOrientation = 1;  // portrait
  dm->trimBlankRows |= 2;
  dm->trimBlankRowsSlip |= 2;
  dm->rotation = 0;
}

// The printer's device context on the sample DEVMODE, or NULL.
HDC CreatePrinterDc(HANDLE printer, const PrivateDevmode* dm) {
  DWORD need = 0;
  GetPrinterW(printer, 2, nullptr, 0, &need);
  if (need == 0) return nullptr;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalAlloc(GMEM_FIXED, need));
  if (info == nullptr) return nullptr;
  // A printer deleted since the sheet opened leaves the block unfilled.
  HDC dc = nullptr;
  if (GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info), need, &need))
    dc = CreateDCW(u"WINSPOOL", info->pPrinterName, info->pPortName, &dm->dm);
  GlobalFree(info);
  return dc;
}

// Draws the sample on the open page; true when it reached the driver.
bool DrawSample(HDC dc, const SheetContext* c, const PrivateDevmode* dm, const Sample& s) {
  if (s.kind == SAMPLE_BARCODE || s.kind == SAMPLE_CODE2D) {
    LOGFONTW lf;
    std::memset(&lf, 0, sizeof lf);
    lstrcpynW(lf.lfFaceName, s.face, LF_FACESIZE);
    lf.lfHeight = s.kind == SAMPLE_BARCODE
                      ? BarcodeSample(&c->barcode, &c->settings, nullptr, &dm->barcodeSlots[s.slot])
                      : BarcodeSample(&c->barcode, &c->settings, nullptr, &dm->code2DSlots[s.slot]);
    HFONT font = CreateFontIndirectW(&lf);
    if (font == nullptr) return false;
    HGDIOBJ previous = SelectObject(dc, font);
    bool printed = false;
    if (previous != nullptr) {
      SetTextAlign(dc, TA_LEFT);
      printed = TextOutA(dc, 0, 0, s.text, s.length) != FALSE;
      SelectObject(dc, previous);
    }
    DeleteObject(font);
    return printed;
  }
  TestItemRecord item;
  std::memset(&item, 0, sizeof item);
  item.type = s.font->values[0];
  std::memcpy(item.data, s.text, size_t(s.length));
  item.length = USHORT(s.length);
  const SIZE cell = TestItemCellSize(s.font->value4, c->settings.fontSizeOption);
  item.cx = cell.cx * s.font->value5;
  item.cy = cell.cy * s.font->value6;
  return ExtEscape(dc, ESC_TEST_PRINT_DEVICE_TEXT, sizeof item, reinterpret_cast<LPCSTR>(&item), 0, nullptr) > 0;
}

}  // namespace

int TestPrintSample(HWND window, int kind, int dataControlId, LPARAM slotOrItem) {
  const SheetContext* c = PageContext(window);
  if (c == nullptr || c->pDevmode == nullptr) return 0;
  PrivateDevmode dm;
  std::memcpy(&dm, c->pDevmode, sizeof dm);
  Sample sample;
  if (!PrepareSample(window, c, kind, dataControlId, slotOrItem, &sample)) return 0;
  MakeSampleDevmode(&dm);

  HDC dc = CreatePrinterDc(c->printer, &dm);
  if (dc == nullptr) return 0;
  // Printed only when every document call and the sample itself went
  // through: a job the spooler refused or a page the driver dropped is no
  // sample on the printer.
  bool printed = false;
  const DOCINFOW doc{sizeof(DOCINFOW), sample.docName, nullptr, nullptr, 0};
  if (StartDocW(dc, &doc) > 0) {
    const ULONGLONG handleValue = reinterpret_cast<ULONG_PTR>(dc);
    const bool pageStarted = StartPage(dc) > 0;
    ExtEscape(dc, ESC_TEST_PRINT_BEGIN, sizeof handleValue, reinterpret_cast<LPCSTR>(&handleValue), 0, nullptr);
    const bool drawn = pageStarted && DrawSample(dc, c, &dm, sample);
    ExtEscape(dc, ESC_TEST_PRINT_END, sizeof handleValue, reinterpret_cast<LPCSTR>(&handleValue), 0, nullptr);
    const bool pageEnded = pageStarted && EndPage(dc) > 0;
    const bool docEnded = EndDoc(dc) > 0;
    printed = drawn && pageEnded && docEnded;
  }
  DeleteDC(dc);
  if (!printed) return 0;

  WCHAR caption[CCHDEVICENAME + 1] = {0};
  std::memcpy(caption, dm.dm.dmDeviceName, sizeof dm.dm.dmDeviceName);
  WCHAR message[400] = {0};
  LoadStringW(c->resourceLibrary, MESSAGE_SAMPLE_SENT, message, 400);
  MessageBoxW(window, message, caption, MB_OK);
  return 1;
}
