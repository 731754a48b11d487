// The requested and current paper geometry of a DEVMODE. Depends only on the
// kernel and the record headers (the command generator's fix-up uses it).
#include <cstring>

#include "paper.h"

namespace {

constexpr LONG kMaxWidth = 822;     // 0.1 mm
constexpr LONG kMaxLength = 32000;  // 0.1 mm

// Calls f for every paper of the printer type's list, in list order.
template <typename F>
void ForEachPaper(const ModelDesc* desc, F f) {
  const DWORD list = PaperListSection(PrinterTypeCode(desc));
  const WORD count = SectionItemCount(desc, list);
  const ModelItem* item = FindSection(desc, list);
  for (WORD i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    f(reinterpret_cast<const PaperRecord*>(item));
  }
}

const PaperRecord* PaperOfCode(const ModelDesc* desc, WORD code) {
  const PaperRecord* found = nullptr;
  ForEachPaper(desc, [&](const PaperRecord* p) {
    if (found == nullptr && p->paperCode == code) found = p;
  });
  return found;
}

// The widest area the print head covers, in dots.
LONG PrintableMaximum(const PrivateDevmode* pd) {
  if (pd->modelCode == 5) return 512;
  if (pd->modelCode == 8 && pd->dm.dmYResolution == 72) return 448;
  return 576;
}

}  // namespace

void CustomPaperGeometry(PaperRecord* out, const CustomPaperRecord* record, const ModelDesc* desc, int dpi) {
  if (out == nullptr || record == nullptr) {
    return;
  }
  std::memset(out, 0, sizeof *out);
  out->paperCode = record->paperCode;
  out->width = record->width;
  out->length = record->length;
  if (const auto* device = reinterpret_cast<const DeviceRecord*>(FindSection(desc, SECTION_DEVICE))) {
    out->marginTop = device->values3to7[2];     // #5
    out->marginBottom = device->values3to7[4];  // #7
  }
  const bool dualStation = PrinterTypeCode(desc) == 8;
  int lengthDpi = dpi;
  if (dualStation && record->slip == 1) {
    const PaperRecord* slip = nullptr;
    ForEachPaper(desc, [&](const PaperRecord* p) {
      if (slip == nullptr && PaperIsSlip(p)) slip = p;
    });
    if (slip != nullptr) {
      out->marginLeft = slip->marginLeft;
      out->marginRight = slip->marginRight;
    }
    out->printableWidthDots = MulDiv(record->width, dpi, 254);
    out->lineWidthDots[1] = 0;
    out->slip = 1;
    lengthDpi = 72;
  } else {
    ForEachPaper(desc, [&](const PaperRecord* p) {
      if (p->width != record->width || (dualStation && PaperIsSlip(p) != (record->slip == 1))) return;
      out->marginLeft = p->marginLeft;  // the last match wins
      out->marginRight = p->marginRight;
      out->printableWidthDots = p->printableWidthDots;
      out->lineWidthDots[0] = p->lineWidthDots[0];
      out->lineWidthDots[1] = p->lineWidthDots[1];
    });
  }
  out->printableLengthDots = MulDiv(record->length - out->marginTop - out->marginBottom, lengthDpi, 254);
}

BOOL PaperGeometry(DEVMODEW* devmode, PaperMetrics* requested, PaperMetrics* current, const ModelDesc* desc,
                   const CustomPaperList* customPapers, BOOL withPrivate) {
  if (NullOrSentinel(devmode) || requested == nullptr || current == nullptr || NullOrSentinel(desc)) {
    return FALSE;
  }
  auto* pd = reinterpret_cast<PrivateDevmode*>(devmode);
  const WORD code = withPrivate ? pd->paperCode : static_cast<WORD>(pd->dm.u.s.dmPaperSize);
  PaperRecord custom;
  const PaperRecord* paper = nullptr;
  if (code >= CUSTOM_PAPER_FIRST_CODE) {
    if (NullOrSentinel(customPapers)) {
      return FALSE;
    }
    const CustomPaperRecord* r = customPapers->first;
    while (r != nullptr && r->paperCode != static_cast<WORD>(pd->dm.u.s.dmPaperSize)) r = r->next;
    if (r == nullptr) {
      return FALSE;
    }
    CustomPaperGeometry(&custom, r, desc, pd->dm.u.s.dmPrintQuality);
    paper = &custom;
  } else {
    paper = PaperOfCode(desc, code);
    if (paper == nullptr) {
      paper = reinterpret_cast<const PaperRecord*>(DefaultSectionItem(desc, PaperListSection(PrinterTypeCode(desc))));
    }
    if (paper == nullptr) {
      return FALSE;
    }
  }
  if (withPrivate && pd->dm.u.s.dmPaperSize == USER_PAPER_SIZE) {
    if (requested->width <= 0) requested->width = kMaxWidth;
    if (requested->length <= 0) requested->length = kMaxLength;
    const LONG maxDots = PrintableMaximum(pd);
    if (requested->width <= kMaxWidth && requested->printableWidthDots <= maxDots) {
      current->width = requested->width;
    } else {
      pd->flagsB |= DMB_WIDTH_CLIPPED;
      current->width = kMaxWidth;
      current->printableWidthDots = maxDots;
    }
    current->length = requested->length;
    current->marginLeft = current->marginTop = current->marginRight = current->marginBottom = 0;
  } else {
    requested->width = current->width = paper->width;
    requested->length = current->length = paper->length;
    current->marginLeft = paper->marginLeft;
    current->marginTop = paper->marginTop;
    current->marginRight = paper->marginRight;
    current->marginBottom = paper->marginBottom;
    current->printableWidthDots = paper->printableWidthDots;
    current->printableLengthDots = paper->printableLengthDots;
    current->lineWidthDots[0] = paper->lineWidthDots[0];
    current->lineWidthDots[1] = paper->lineWidthDots[1];
  }
  std::memmove(requested, current, sizeof *requested);
  return TRUE;
}
