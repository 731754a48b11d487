// What the printer can do, answered from the compiled data file, the
// printer's settings and a DEVMODE built as a job would get it.
#include <algorithm>
#include <libloaderapi.h>

#include <cstring>

#include "ui_module.h"

namespace {

// A DrvDeviceCapabilities result of -1 is GDI's answer for an index or query it cannot answer.
constexpr DWORD kUnanswered = 0xFFFFFFFFu;
// Slot widths, in characters, of each DC_PAPERNAMES and DC_BINNAMES entry.
constexpr int kPaperNameCch = 64;
constexpr int kBinNameCch = 24;

// Sign-extends 16 bits, so 0xFFFF becomes -1. The LONG overload keeps only the low 16 bits before
// extending.
LONG Widen(WORD value) { return static_cast<SHORT>(value); }
LONG Widen(LONG value) { return static_cast<SHORT>(value); }

struct CapsQuery {
  const ModelDesc* desc;
  const SettingsBlock* settings;
  const CustomPaperList* customPapers;
  const PrivateDevmode* devmode;
  PVOID output;
};

// The data-file papers offered: every item of the printer's paper list but
// its last one. An empty list offers none.
template <class Fn>
DWORD EachPaper(const CapsQuery& q, Fn&& fn) {
  const DWORD section = PaperListSection(PrinterTypeCode(q.desc));
  // With count 0, listed is -1 and the loop is skipped. With 5 items and 2 custom papers, the
  // callback gets indexes 0..5.
  const int listed = int(SectionItemCount(q.desc, section)) - 1;
  DWORD n = 0;
  const ModelItem* item = FindSection(q.desc, section);
  for (int i = 0; i < listed && item != nullptr; ++i, item = ModelNextItem(item)) {
    fn(n++, reinterpret_cast<const PaperRecord*>(item), static_cast<const CustomPaperRecord*>(nullptr));
  }
  const CustomPaperRecord* custom = q.customPapers->first;
  // Bounded both by the stored count and by the chain's end.
  for (WORD i = 0; i < q.customPapers->count && custom != nullptr; ++i, custom = custom->next) {
    fn(n++, static_cast<const PaperRecord*>(nullptr), custom);
  }
  return n;
}

DWORD Papers(const CapsQuery& q) {
  auto* out = static_cast<WORD*>(q.output);
  // With a null output, the walk only counts, which is how callers learn the buffer size.
  return EachPaper(q, [&](DWORD i, const PaperRecord* paper, const CustomPaperRecord* custom) {
    if (out != nullptr) out[i] = paper != nullptr ? paper->paperCode : custom->paperCode;
  });
}

DWORD PaperSizes(const CapsQuery& q) {
  auto* out = static_cast<POINT*>(q.output);
  return EachPaper(q, [&](DWORD i, const PaperRecord* paper, const CustomPaperRecord* custom) {
    if (out == nullptr) return;
    if (custom != nullptr) {
      out[i] = POINT{Widen(custom->width), Widen(custom->length)};
    } else if (paper->paperCode == USER_PAPER_SIZE) {
      // The user-size paper reports the DEVMODE's current custom size.
      out[i] = POINT{q.devmode->customWidth, q.devmode->customLength};
    } else {
      out[i] = POINT{Widen(paper->width), Widen(paper->length)};
    }
  });
}

// Names come from the resource library, loaded for this query only.
DWORD PaperNames(const CapsQuery& q) {
  HMODULE resources = LoadResourceLibrary();
  if (resources == nullptr) return kUnanswered;
  auto* out = static_cast<WCHAR*>(q.output);
  const DWORD n = EachPaper(q, [&](DWORD i, const PaperRecord* paper, const CustomPaperRecord* custom) {
    if (out == nullptr) return;
    // Entry i starts at i*64 characters. The slot is zeroed first, so a shorter name ends in
    // zeros.
    WCHAR* slot = out + size_t(i) * kPaperNameCch;
    std::memset(slot, 0, kPaperNameCch * sizeof(WCHAR));
    if (custom != nullptr) {
      for (int c = 0; c < CUSTOM_PAPER_NAME_CCH - 1 && custom->name[c] != 0; ++c) slot[c] = custom->name[c];
    } else {
      LoadStringW(resources, paper->nameId, slot, kPaperNameCch);
    }
  });
  FreeLibrary(resources);
  return n;
}

DWORD Bins(const CapsQuery& q, bool names) {
  HMODULE resources = nullptr;
  // The library is loaded only for names and freed before returning.
  if (names && (resources = LoadResourceLibrary()) == nullptr) return kUnanswered;
  const WORD count = SectionItemCount(q.desc, SECTION_SOURCE);
  DWORD n = 0;
  const ModelItem* item = FindSection(q.desc, SECTION_SOURCE);
  for (; n < count && item != nullptr; ++n, item = ModelNextItem(item)) {
    const auto* source = reinterpret_cast<const WordsRecord*>(item);
    if (q.output == nullptr) continue;
    if (names) {
      WCHAR* slot = static_cast<WCHAR*>(q.output) + size_t(n) * kBinNameCch;
      std::memset(slot, 0, kBinNameCch * sizeof(WCHAR));
      LoadStringW(resources, source->values[2], slot, kBinNameCch);
    } else {
      // values[1] is the bin id; values[2] is the name string id.
      static_cast<WORD*>(q.output)[n] = source->values[1];
    }
  }
  if (resources != nullptr) FreeLibrary(resources);
  return n;
}

// Width in the low word, length in the high word. The dual-station printer
// takes papers as narrow and as wide as either of its stations does, so its
// slips (and the custom slips the paper dialog allows) lie within.
DWORD Extent(const CapsQuery& q, int which) {
  // which selects the limits: 0 the lower and 1 the upper. For type 8, the paper dialog's
  // dual-station type, a receipt minimum of 580 and a slip minimum of 500 give 500.
  const WORD type = PrinterTypeCode(q.desc);
  const WordsRecord* width = WidthLimits(q.desc, PrinterTypeOf(type)->widthSection);
  const auto* length = reinterpret_cast<const WordsRecord*>(FindSection(q.desc, SECTION_PAPER_Y));
  if (width == nullptr || length == nullptr) return kUnanswered;
  WORD w = width->values[which];
  const WORD l = length->values[which];
  WORD slip[3];
  if (type == 8 && SlipWidthLimits(q.desc, slip)) w = which == 0 ? std::min(w, slip[0]) : std::max(w, slip[1]);
  if (q.output != nullptr) *static_cast<POINT*>(q.output) = POINT{Widen(w), Widen(l)};
  return MAKELONG(w, l);
}

DWORD Resolutions(const CapsQuery& q) {
  const WORD count = SectionItemCount(q.desc, SECTION_RESOLUTION);
  DWORD n = 0;
  const ModelItem* item = FindSection(q.desc, SECTION_RESOLUTION);
  for (; n < count && item != nullptr; ++n, item = ModelNextItem(item)) {
    const auto* r = reinterpret_cast<const PixelRecord*>(item);
    if (q.output != nullptr) {
      // Each resolution fills two LONGs, value4 then value5.
      static_cast<LONG*>(q.output)[2 * n] = r->value4;
      static_cast<LONG*>(q.output)[2 * n + 1] = r->value5;
    }
  }
  return n;
}

DWORD Answer(const CapsQuery& q, WORD index) {
  const DEVMODEW& dm = q.devmode->dm;
  switch (index) {
    // Most answers come from the built DEVMODE or the data file; DC_MEDIAREADY is answered with
    // the paper names.
    case DC_FIELDS: return dm.dmFields;
    case DC_PAPERS: return Papers(q);
    case DC_PAPERSIZE: return PaperSizes(q);
    case DC_MINEXTENT: return Extent(q, 0);
    case DC_MAXEXTENT: return Extent(q, 1);
    case DC_BINS: return Bins(q, false);
    case DC_DUPLEX: return (q.settings->flags & SETTINGS_PAPER_MODES) != 0 ? 1 : 0;
    case DC_SIZE: return dm.dmSize;
    case DC_EXTRA: return dm.dmDriverExtra;
    case DC_VERSION: return dm.dmSpecVersion;
    case DC_DRIVER: return dm.dmDriverVersion;
    case DC_BINNAMES: return Bins(q, true);
    case DC_ENUMRESOLUTIONS: return Resolutions(q);
    case DC_FILEDEPENDENCIES:
      if (q.output != nullptr) *static_cast<WCHAR*>(q.output) = 0;
      return 0;
    // dmTTOption is a short and is sign-extended into the DWORD.
    case DC_TRUETYPE: return static_cast<DWORD>(static_cast<LONG>(dm.dmTTOption));
    case DC_PAPERNAMES:
    case DC_MEDIAREADY: return PaperNames(q);
    case DC_ORIENTATION: return 270;
    case DC_COPIES: return 999;
    case DC_EMF_COMPLIANT: return 1;
    case DC_COLLATE: return 1;
    case DC_STAPLE: return 0;
    case DC_COLORDEVICE: {
      const auto* device = reinterpret_cast<const DeviceRecord*>(FindSection(q.desc, SECTION_DEVICE));
      return device != nullptr && device->value2 != 0 ? 1 : 0;
    }
    default: return kUnanswered;
  }
}

}  // namespace

extern "C" KOLV_EXPORT DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap,
                                                          PVOID pOutput, PDEVMODEW pDevMode) {
  // This answers -1 only when both the handle and the device name are null or the sentinel.
  if (NullOrSentinel(hPrinter) && NullOrSentinel(pDeviceName)) return kUnanswered;
  ModelDesc* desc = AcquireModelDesc(hPrinter);
  SettingsBlock* settings = ReadSettingsBlock(hPrinter, desc);
  PRINTER_INFO_2W* info = GetPrinterInfo2(hPrinter);
  CustomPaperList customPapers{};
  ReadCustomPaperList(hPrinter, nullptr, &customPapers);
  // PRINTER_INFO_2 is needed only to prove the printer answers, so it is freed at once.
  const bool haveInfo = info != nullptr;
  if (info != nullptr) GlobalFree(info);

  DWORD answer = kUnanswered;
  if (desc != nullptr && settings != nullptr && haveInfo) {
    auto* devmode = static_cast<PrivateDevmode*>(GlobalAlloc(GPTR, PRIVATE_DEVMODE_SIZE));
    // Without a built DEVMODE no index has an answer.
    if (devmode != nullptr && BuildCapsDevmode(&devmode->dm, pDeviceName, settings, desc, hPrinter, &customPapers)) {
      // The caller's DEVMODE, when given, is merged over the one built from the printer's
      // settings.
      if (!NullOrSentinel(pDevMode)) {
        MergeDevmode(&devmode->dm, pDevMode, pDeviceName, settings, desc, hPrinter, &customPapers, TRUE);
      }
      answer = Answer(CapsQuery{desc, settings, &customPapers, devmode, pOutput}, iDevCap);
    }
    if (devmode != nullptr) GlobalFree(devmode);
  }
  // Everything acquired above is released on every path, whatever the answer.
  ReleaseModelDesc(desc);
  if (settings != nullptr) GlobalFree(settings);
  FreeCustomPaperList(&customPapers);
  return answer;
}
