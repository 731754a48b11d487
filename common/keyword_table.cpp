// The keyword table and its converters. Numbers are cut to the record's
// field widths; bytes that no converter writes stay zero.
#include "keyword_table.h"

#include <cstring>

#include "model_desc.h"

namespace {

WORD W(LONG v) { return static_cast<WORD>(v); }

template <class Record>
Record* As(BYTE* item) {
  return reinterpret_cast<Record*>(item);
}

}  // namespace

const KeywordRow KeywordTable[] = {
    {u"driver", SECTION_DRIVER, ConvertDriver, 32, 4, 0},
    {u"device", SECTION_DEVICE, ConvertDevice, 48, 11, 0},
    {u"scaling", SECTION_SCALING, ConvertRange3, 24, 3, 0},
    {u"paper", SECTION_PAPER, ConvertPaper, 80, 17, 0},
    {u"morvenpaper", SECTION_MORVEN_PAPER, ConvertPaper, 80, 17, 0},
    {u"paperX", SECTION_PAPER_X, ConvertRange3, 24, 3, 0},
    {u"paperXLOP", SECTION_PAPER_X_LOP, ConvertRange3, 24, 3, 0},
    {u"paperY", SECTION_PAPER_Y, ConvertRange3, 24, 3, 0},
    {u"pixel", SECTION_PIXEL, ConvertPixel, 32, 5, 0},
    {u"resolution", SECTION_RESOLUTION, ConvertPixel, 32, 5, 0},
    {u"source", SECTION_SOURCE, ConvertWords3, 24, 3, 0},
    {u"dither", SECTION_DITHER, ConvertWords3, 24, 3, 0},
    {u"wm_pos", SECTION_WM_POS, ConvertWords3, 24, 3, 0},
    {u"barcode", SECTION_BARCODE, ConvertBarcode, 32, 9, 0},
    {u"font", SECTION_FONT, ConvertFont, 32, 6, 0},
    {u"substfont", SECTION_SUBST_FONT, ConvertWords3, 24, 3, 0},
    {u"logsize", SECTION_LOG_SIZE, ConvertWords3, 24, 3, 0},
    {u"printermodel", SECTION_PRINTER_MODEL, ConvertWord1, 24, 1, 0},
    {u"fontsize", SECTION_FONT_SIZE, ConvertWord1, 24, 1, 0},
    {u"dualside", SECTION_DUAL_SIDE, ConvertWord1, 24, 1, 0},
    {u"responsecmd", SECTION_RESPONSE_CMD, ConvertWords3, 24, 3, 0},
    {u"printertype", SECTION_PRINTER_TYPE, ConvertWord1, 24, 1, 0},
    {u"", 0xFFFFFFFFu, nullptr, 0, 0, 0},
};
static_assert(sizeof(KeywordTable) / sizeof(KeywordTable[0]) == kKeywordRowCount + 1);

const KeywordRow* FindKeywordRow(DWORD id) {
  for (const KeywordRow* row = KeywordTable; row->id != 0xFFFFFFFFu; ++row) {
    if (row->id == id) {
      return row;
    }
  }
  return nullptr;
}

int ConvertDriver(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<DriverRecord>(item);
  r->flags = n[1];
  r->value1 = n[0];
  r->value3 = n[2];
  r->value4 = W(n[3]);
  return sizeof(DriverRecord);
}

int ConvertDevice(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<DeviceRecord>(item);
  r->modelCode = W(n[0]);
  r->value2 = W(n[1]);
  for (int i = 0; i < 5; ++i) {
    r->values3to7[i] = n[2 + i];
  }
  for (int i = 0; i < 3; ++i) {
    r->values8to10[i] = W(n[7 + i]);
  }
  r->orientation = W(n[10]);
  return sizeof(DeviceRecord);
}

int ConvertWords3(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<WordsRecord>(item);
  for (int i = 0; i < 3; ++i) {
    r->values[i] = W(n[i]);
  }
  return sizeof(WordsRecord);
}

int ConvertRange3(BYTE* item, const LONG* n, LPCWSTR text) {
  int size = ConvertWords3(item, n, text);
  As<WordsRecord>(item)->reserved22 = 0;
  return size;
}

int ConvertWord1(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<WordsRecord>(item);
  r->values[0] = W(n[0]);
  r->values[1] = 0;
  r->values[2] = 0;
  return sizeof(WordsRecord);
}

int ConvertPaper(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<PaperRecord>(item);
  r->value1 = W(n[0]);
  r->paperCode = W(n[1]);
  r->nameId = W(n[2]);
  r->flags = (n[15] != 0 ? 0x1u : 0u) | (n[16] != 0 ? 0x2u : 0u);
  // #4 … #15: twelve consecutive LONGs from the width on
  std::memcpy(item + offsetof(PaperRecord, width), n + 3, 12 * sizeof(LONG));
  return sizeof(PaperRecord);
}

int ConvertPixel(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<PixelRecord>(item);
  for (int i = 0; i < 3; ++i) {
    r->values[i] = W(n[i]);
  }
  r->value4 = W(n[3]);
  r->value5 = W(n[4]);
  return sizeof(PixelRecord);
}

int ConvertFont(BYTE* item, const LONG* n, LPCWSTR text) {
  int size = ConvertPixel(item, n, text);
  As<PixelRecord>(item)->value6 = W(n[5]);
  return size;
}

int ConvertBarcode(BYTE* item, const LONG* n, LPCWSTR) {
  auto* r = As<BarcodeRecord>(item);
  for (int i = 0; i < 3; ++i) {
    r->values[i] = W(n[i]);
  }
  r->kind = W(n[3]);
  return sizeof(BarcodeRecord);
}
