// The printer-type table: model name, log folders, paper list and width
// limits of every printer-type code.
#include "model_desc.h"
#include "paper.h"
#include "settings_block.h"

namespace {

constexpr PrinterTypeInfo kTypes[] = {
    {1, u"WQN0", u"Haldorn", u"KOLVM4Z", SECTION_PAPER, SECTION_PAPER_X_LOP},
    {2, u"W-QN", u"Haldorn", u"KOLVM4Z", SECTION_PAPER, SECTION_PAPER_X_LOP},
    {3, u"H-42", u"Haldorn", u"KOLVM4Z", SECTION_PAPER, SECTION_PAPER_X_LOP},
    {4, u"KOLVM6Z", u"Haldorn", u"KOLVM6Z", SECTION_MORVEN_PAPER, SECTION_PAPER_X},
    {5, u"KOLVM4Z", u"Haldorn", u"KOLVM4Z", SECTION_MORVEN_PAPER, SECTION_PAPER_X},
    {7, u"MQK4400", u"MarrowsQuillet", u"MQK4400", SECTION_MORVEN_PAPER, SECTION_PAPER_X},
    {8, u"MQK4600", u"MarrowsQuillet", u"MQK4600", SECTION_PAPER, 5},
    {9, u"MQQG770", u"MarrowsQuillet", u"QG770", SECTION_MORVEN_PAPER, SECTION_PAPER_X},
    {10, u"MQQG790", u"MarrowsQuillet", u"QG790", SECTION_MORVEN_PAPER, SECTION_PAPER_X},
};
constexpr PrinterTypeInfo kOtherType = {0, u"KOLVM4Z", u"Haldorn", u"KOLVM4Z", SECTION_PAPER, SECTION_PAPER_X_LOP};

}  // namespace

const PrinterTypeInfo* PrinterTypeOf(WORD printerType) {
  for (const PrinterTypeInfo& t : kTypes) {
    if (t.code == printerType) {
      return &t;
    }
  }
  return &kOtherType;
}

WORD PrinterTypeCode(const ModelDesc* desc) {
  const auto* r = reinterpret_cast<const WordsRecord*>(FindSection(desc, SECTION_PRINTER_TYPE));
  return r != nullptr ? r->values[0] : 0;
}

DWORD PaperListSection(WORD printerType) { return PrinterTypeOf(printerType)->paperList; }

const WordsRecord* WidthLimits(const ModelDesc* desc, DWORD widthSection) {
  const ModelItem* item = FindSection(desc, widthSection);
  if (item == nullptr && (widthSection == 5 || widthSection == 6)) {
    item = FindSection(desc, SECTION_PAPER_X);
  }
  return reinterpret_cast<const WordsRecord*>(item);
}

bool SlipWidthLimits(const ModelDesc* desc, WORD limits[3]) {
  if (const auto* own = reinterpret_cast<const WordsRecord*>(FindSection(desc, 6))) {
    for (int i = 0; i < 3; ++i) limits[i] = own->values[i];
    return true;
  }
  const WordsRecord* base = WidthLimits(desc, 6);
  if (base == nullptr) return false;
  for (int i = 0; i < 3; ++i) limits[i] = base->values[i];
  const DWORD list = PaperListSection(PrinterTypeCode(desc));
  const WORD count = SectionItemCount(desc, list);
  bool first = true;
  const ModelItem* item = FindSection(desc, list);
  for (WORD n = 0; n < count && item != nullptr; ++n, item = ModelNextItem(item)) {
    const auto* paper = reinterpret_cast<const PaperRecord*>(item);
    if (!PaperIsSlip(paper) || paper->width <= 0 || paper->width > 0xFFFF) continue;
    const WORD w = WORD(paper->width);
    if (w < limits[0]) limits[0] = w;
    if (w > limits[1]) limits[1] = w;
    // A new slip starts as wide as the printer's own.
    if (first) limits[2] = w;
    first = false;
  }
  return true;
}
