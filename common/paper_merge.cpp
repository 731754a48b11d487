// Paper lookup and the merge of an outside DEVMODE into the driver's own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string_view>
#include <vector>

#include "paper.h"

namespace {

constexpr size_t kMaxPapers = 32;  // what a merge collects of the list
constexpr SHORT kMaxWidth = 822;     // 0.1 mm
constexpr SHORT kMaxLength = 32000;  // 0.1 mm

PrivateDevmode* Private(DEVMODEW* dm) { return reinterpret_cast<PrivateDevmode*>(dm); }

// The papers of the printer type's list, at most `limit` of them.
std::vector<const PaperRecord*> CollectPapers(const ModelDesc* desc, size_t limit) {
  std::vector<const PaperRecord*> papers;
  const DWORD list = PaperListSection(PrinterTypeCode(desc));
  const WORD count = SectionItemCount(desc, list);
  const ModelItem* item = FindSection(desc, list);
  for (WORD i = 0; i < count && item != nullptr && papers.size() < limit; ++i, item = ModelNextItem(item)) {
    papers.push_back(reinterpret_cast<const PaperRecord*>(item));
  }
  return papers;
}

const PaperRecord* PaperOfCode(const std::vector<const PaperRecord*>& papers, WORD code) {
  for (const PaperRecord* p : papers) {
    if (p->paperCode == code) return p;
  }
  return nullptr;
}

// Dots per millimetre: floor(dpi / 25.4 + 0.5).
LONG DotsPerMm(SHORT dpi) { return static_cast<LONG>(std::floor(dpi / 25.4 + 0.5)); }

// The width a user size may take on the current roll: 72 mm of an 80 mm
// roll, 48 mm of a 58 mm roll.
SHORT UserWidthLimit(const PrivateDevmode* pd) {
  switch (pd->paperCode) {
    case 651: case 654: case 656: case 658: case 661: return 720;
    case 650: case 653: case 655: case 657: return 480;
    default: break;
  }
  if (pd->currentPaper.width == 800) return 720;
  if (pd->currentPaper.width == 580) return 480;
  return kMaxWidth;
}

// Width and length of a paper-size selection, clamped; a missing size is
// written back into the input.
void TakeSizes(DEVMODEW* current, DEVMODEW* input) {
  auto& in = input->u.s;
  auto& cur = current->u.s;
  if (in.dmPaperWidth <= 0) in.dmPaperWidth = kMaxWidth;
  cur.dmPaperWidth = std::min(in.dmPaperWidth, kMaxWidth);
  if (in.dmPaperLength <= 0) in.dmPaperLength = kMaxLength;
  cur.dmPaperLength = std::min(in.dmPaperLength, kMaxLength);
}

void SetMetrics(PaperMetrics* m, LONG width, LONG length, LONG f, LONG g) {
  m->width = width;
  m->length = length;
  m->printableWidthDots = f * width / 10;
  m->printableLengthDots = length * g / 10;
}

void CopyFourValues(PaperMetrics* to, const PaperMetrics& from) {
  to->width = from.width;
  to->length = from.length;
  to->printableWidthDots = from.printableWidthDots;
  to->printableLengthDots = from.printableLengthDots;
}

}  // namespace

DWORD FindPaper(const ModelDesc* desc, const CustomPaperList* customPapers, WORD code, LPCWSTR name, LPVOID ignored,
                LONG* out) {
  (void)ignored;
  // Every paper of the list can be found, however long it is.
  const std::vector<const PaperRecord*> papers =
      NullOrSentinel(desc) ? std::vector<const PaperRecord*>{} : CollectPapers(desc, SIZE_MAX);
  const bool haveCustom = !NullOrSentinel(customPapers);
  auto found = [&](LONG width, LONG length, WORD paperCode) -> DWORD {
    if (out != nullptr) {
      out[0] = width;
      out[1] = length;
    }
    return paperCode;
  };
  if (name != nullptr) {
    const std::u16string_view wanted(name);
    for (const PaperRecord* p : papers) {
      const WCHAR* itemName = ModelItemName(&p->item);
      if (itemName != nullptr && wanted == itemName) return found(p->width, p->length, p->paperCode);
    }
    for (const CustomPaperRecord* r = haveCustom ? customPapers->first : nullptr; r != nullptr; r = r->next) {
      if (wanted == std::u16string_view(r->name, kolv::WStrLen(r->name))) return found(r->width, r->length, r->paperCode);
    }
    return 0;
  }
  if (code == 0) {
    return 0;
  }
  if (const PaperRecord* p = PaperOfCode(papers, code)) return found(p->width, p->length, code);
  for (const CustomPaperRecord* r = haveCustom ? customPapers->first : nullptr; r != nullptr; r = r->next) {
    if (r->paperCode == code) return found(r->width, r->length, code);
  }
  return 0;
}

BOOL MergePaperSelection(DEVMODEW* current, DEVMODEW* input, const ModelDesc* desc,
                         const CustomPaperList* customPapers, BOOL withPrivate) {
  if (NullOrSentinel(current) || NullOrSentinel(input) || NullOrSentinel(desc)) {
    return FALSE;
  }
  PrivateDevmode* pd = Private(current);
  const WORD printerType = PrinterTypeCode(desc);
  DWORD widthSection = PrinterTypeOf(printerType)->widthSection;
  if (printerType == 8) {
    widthSection = current->u.s.dmPrintQuality == 203 ? 5 : 6;  // receipt or slip station
  }
  const WordsRecord* widths = WidthLimits(desc, widthSection);
  const auto* lengths = reinterpret_cast<const WordsRecord*>(FindSection(desc, SECTION_PAPER_Y));
  if (widths == nullptr || lengths == nullptr) {
    return FALSE;
  }
  const DWORD rememberedB = pd->flagsB;
  pd->flagsB &= ~DMB_USER_SIZE_OUT_OF_RANGE;
  const bool keepCode = (rememberedB & (DMB_WIDTH_CLIPPED | DMB_KEEP_PAPER_CODE)) != 0;
  const std::vector<const PaperRecord*> papers = CollectPapers(desc, kMaxPapers);
  auto& in = input->u.s;
  auto& cur = current->u.s;
  LONG size[2] = {0, 0};

  const bool userSize = in.dmPaperSize == USER_PAPER_SIZE &&
                        (input->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) == (DM_PAPERWIDTH | DM_PAPERLENGTH) &&
                        in.dmPaperLength > 0 && in.dmPaperWidth > 0;
  bool fallback = false;
  if (userSize) {
    const SHORT limit = UserWidthLimit(pd);
    const bool outOfRange = !keepCode && (in.dmPaperLength < lengths->values[0] || in.dmPaperLength > lengths->values[1] ||
                                          in.dmPaperWidth < widths->values[0] || in.dmPaperWidth > widths->values[1]);
    cur.dmPaperSize = USER_PAPER_SIZE;
    cur.dmPaperLength = std::min(in.dmPaperLength, kMaxLength);
    if (in.dmPaperWidth < limit) {
      cur.dmPaperWidth = in.dmPaperWidth;
    } else {
      cur.dmPaperWidth = limit;
      if (pd->flagsB & DMB_FIT_WIDTH) {
        cur.dmScale = in.dmScale = static_cast<SHORT>(limit * 100 / in.dmPaperWidth);
        current->dmFields |= DM_SCALE | 0x20u;
        input->dmFields |= DM_SCALE | 0x20u;
      }
    }
    current->dmFields = (current->dmFields & ~DM_FORMNAME) | DM_PAPERLENGTH | DM_PAPERWIDTH;
    if (outOfRange) pd->flagsB |= DMB_USER_SIZE_OUT_OF_RANGE;
  } else if ((input->dmFields & DM_PAPERSIZE) &&
             FindPaper(desc, customPapers, static_cast<WORD>(in.dmPaperSize), nullptr, nullptr, size) != 0) {
    cur.dmPaperSize = in.dmPaperSize;
    TakeSizes(current, input);
    current->dmFields |= DM_PAPERSIZE;
  } else if (input->dmFields & DM_FORMNAME) {
    WCHAR name[CCHFORMNAME];
    // The caller's name need not be terminated: read it within its field.
    const WCHAR* given = input->dmFormName;
    const size_t length = std::find(given, given + CCHFORMNAME, WCHAR(0)) - given;
    kolv::WStrCopy(name, CCHFORMNAME, std::u16string_view(given, length).substr(0, CCHFORMNAME - 1));
    const DWORD code = FindPaper(desc, customPapers, 0, name, nullptr, size);
    if (code != 0) {
      kolv::WStrCopy(current->dmFormName, CCHFORMNAME, name);
      current->dmFields = (current->dmFields & ~(DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_FORMNAME;
      // The named form is the paper in use, also when the input gave no size.
      cur.dmPaperSize = static_cast<SHORT>(code);
      if (input->dmFields & DM_PAPERSIZE) current->dmFields |= DM_PAPERSIZE;
      cur.dmPaperWidth = static_cast<SHORT>(size[0]);
      cur.dmPaperLength = static_cast<SHORT>(size[1]);
    } else {
      fallback = true;
    }
  } else {
    fallback = true;
  }

  if (fallback) {
    if (const PaperRecord* paper = PaperOfCode(papers, pd->paperCode)) {
      kolv::WStrCopy(current->dmFormName, CCHFORMNAME, ModelItemName(&paper->item));
      cur.dmPaperSize = in.dmPaperSize;
      if (cur.dmPaperSize == USER_PAPER_SIZE) {
        TakeSizes(current, input);
        current->dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
        input->dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
      } else {
        cur.dmPaperWidth = static_cast<SHORT>(paper->width);
        cur.dmPaperLength = static_cast<SHORT>(paper->length);
      }
    }
  } else if (withPrivate) {
    if (cur.dmPaperSize == USER_PAPER_SIZE && !userSize) {
      cur.dmPaperWidth = static_cast<SHORT>(pd->customWidth);
      cur.dmPaperLength = static_cast<SHORT>(pd->customLength);
    }
    if (!(pd->flagsB & (DMB_WIDTH_CLIPPED | DMB_KEEP_PAPER_CODE))) {
      pd->paperCode = static_cast<WORD>(cur.dmPaperSize);
      if (cur.dmPaperSize == USER_PAPER_SIZE) {
        pd->customWidth = static_cast<WORD>(cur.dmPaperWidth);
        pd->customLength = static_cast<WORD>(cur.dmPaperLength);
      }
    }
    if (printerType == 8 && !papers.empty()) {
      if (const PaperRecord* paper = PaperOfCode(papers, static_cast<WORD>(in.dmPaperSize))) {
        const bool slip = PaperIsSlip(paper);
        cur.dmPrintQuality = slip ? 139 : 203;
        current->dmYResolution = slip ? 72 : 203;
        current->dmLogPixels = static_cast<WORD>(cur.dmPrintQuality);
        kolv::WStrCopy(current->dmFormName, CCHFORMNAME, ModelItemName(&paper->item));
      } else {
        cur.dmPrintQuality = in.dmPrintQuality;
        current->dmYResolution = input->dmYResolution;
        current->dmLogPixels = input->dmLogPixels;
        std::memcpy(current->dmFormName, input->dmFormName, sizeof current->dmFormName);
        current->dmFormName[CCHFORMNAME - 1] = 0;
      }
    }
  }

  // Geometry of both papers at the current resolution.
  const LONG f = DotsPerMm(cur.dmPrintQuality);
  const LONG g = DotsPerMm(current->dmYResolution);
  SetMetrics(&pd->requestedPaper, in.dmPaperWidth, in.dmPaperLength, f, g);
  SetMetrics(&pd->currentPaper, cur.dmPaperWidth, cur.dmPaperLength, f, g);
  if (HasPrivatePart(input)) {
    PrivateDevmode* ipd = Private(input);
    CopyFourValues(&ipd->requestedPaper, pd->requestedPaper);
    CopyFourValues(&ipd->currentPaper, pd->currentPaper);
  }
  return TRUE;
}

BOOL MergeDevmode(DEVMODEW* current, DEVMODEW* input, LPCWSTR printerName, const SettingsBlock* settings,
                  const ModelDesc* desc, HANDLE printer, const CustomPaperList* customPapers, BOOL withPrivate) {
  (void)printerName;
  if (NullOrSentinel(current) || NullOrSentinel(input) || NullOrSentinel(settings) || NullOrSentinel(desc) ||
      NullOrSentinel(printer)) {
    return FALSE;
  }
  // The input may be of any version and size: merge from a full-size copy.
  PrivateDevmode work;
  std::memcpy(&work, current, sizeof work);
  if (CopyDevmode(input, &work.dm) < 0) {
    return FALSE;
  }
  CustomPaperList ownPapers = {};
  const CustomPaperList* papers = customPapers;
  if (NullOrSentinel(papers)) {
    PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
    if (info == nullptr) {
      return FALSE;
    }
    ReadCustomPaperList(printer, info, &ownPapers);
    GlobalFree(info);
    papers = &ownPapers;
  }
  BOOL ok = TRUE;
  auto& cur = current->u.s;
  const auto& in = work.dm.u.s;
  const DWORD fields = work.dm.dmFields & DEVMODE_DEFAULT_FIELDS;
  if (fields & DM_DEFAULTSOURCE) {
    current->dmFields |= DM_DEFAULTSOURCE;
    const ModelItem* item = FindSection(desc, SECTION_SOURCE);
    if (item == nullptr) ok = FALSE;
    for (WORD i = 0, count = SectionItemCount(desc, SECTION_SOURCE); ok && i < count && item; ++i, item = ModelNextItem(item)) {
      const auto* source = reinterpret_cast<const WordsRecord*>(item);
      if (static_cast<SHORT>(source->values[1]) == in.dmDefaultSource) {
        cur.dmDefaultSource = in.dmDefaultSource;
        break;
      }
    }
  }
  if (ok) {
    if (fields & DM_ORIENTATION) {
      current->dmFields |= DM_ORIENTATION;
      cur.dmOrientation = in.dmOrientation == 1 || in.dmOrientation == 2 ? in.dmOrientation : 1;
    }
    current->dmFields &= ~DM_SCALE;
    cur.dmScale = 100;
    if (fields & DM_COPIES) {
      current->dmFields |= DM_COPIES;
      cur.dmCopies = std::clamp<SHORT>(in.dmCopies, 1, 999);
    }
    if ((fields & DM_COLLATE) && (work.dm.dmCollate == 0 || work.dm.dmCollate == 1)) {
      current->dmCollate = work.dm.dmCollate;
    }
    if (fields & DM_BITSPERPEL) {
      const ModelItem* item = FindSection(desc, SECTION_PIXEL);
      for (WORD i = 0, count = SectionItemCount(desc, SECTION_PIXEL); i < count && item; ++i, item = ModelNextItem(item)) {
        const auto* pixel = reinterpret_cast<const PixelRecord*>(item);
        if (pixel->value4 == work.dm.dmBitsPerPel) {
          current->dmColor = static_cast<SHORT>(pixel->values[1]);
          current->dmBitsPerPel = pixel->value4;
          break;
        }
      }
    }
    if (fields & DM_DITHERTYPE) {
      const ModelItem* item = FindSection(desc, SECTION_DITHER);
      for (WORD i = 0, count = SectionItemCount(desc, SECTION_DITHER); i < count && item; ++i, item = ModelNextItem(item)) {
        const auto* dither = reinterpret_cast<const WordsRecord*>(item);
        if (dither->values[1] == work.dm.dmDitherType) {
          current->dmDitherType = work.dm.dmDitherType;
          break;
        }
      }
    }
    if (withPrivate && input->dmDriverExtra == DEVMODE_DRIVER_EXTRA && HasPrivatePart(&work.dm)) {
      std::memcpy(reinterpret_cast<BYTE*>(current) + sizeof(DEVMODEW), reinterpret_cast<const BYTE*>(&work) + sizeof(DEVMODEW),
                  DEVMODE_DRIVER_EXTRA);
      TerminatePrivateStrings(Private(current));
    }
    ok = MergePaperSelection(current, &work.dm, desc, papers, withPrivate) &&
         FixupDevmode(current, settings, desc, papers, withPrivate);
    if (ok && work.dm.dmDitherType == 260) {
      current->dmBitsPerPel = 24;
    }
    // The sizes settled for the input go back into the caller's DEVMODE, as
    // far as its own layout holds them.
    if (input != current && input->dmSize >= offsetof(DEVMODEW, u.s.dmCopies)) {
      input->dmFields = work.dm.dmFields;
      input->u.s.dmPaperLength = in.dmPaperLength;
      input->u.s.dmPaperWidth = in.dmPaperWidth;
      input->u.s.dmScale = in.dmScale;
    }
    if (input != current && input->dmSize == sizeof(DEVMODEW) && HasPrivatePart(input)) {
      CopyFourValues(&Private(input)->requestedPaper, work.requestedPaper);
      CopyFourValues(&Private(input)->currentPaper, work.currentPaper);
    }
  }
  FreeCustomPaperList(&ownPapers);
  return ok;
}
