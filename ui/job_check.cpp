// The job check the spooler asks for before a job prints on a printer that
// holds mismatched jobs: the job's DEVMODE must carry our private part, name
// a paper of the printer, take it from a source it may come from, and ask
// for no more than 999 copies.
#include "job_check.h"

#include <cstring>

#include "private_devmode.h"
#include "ui_module.h"
#include "wformat.h"

namespace {

// The texts of refusals are at most this long.
constexpr int kMessageChars = 255;
// Sources a paper restricted to manual feed may come from.
constexpr SHORT kManualSources[] = {7, 4};

bool Empty(const JobPaperCandidate& c) { return c.paper == nullptr; }

// Names compare case-sensitively, within the 32 characters of a form name.
bool SameName(LPCWSTR a, LPCWSTR b) {
  for (int i = 0; i < 32; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// The message's text, cut to the caller's buffer; cchNeeded counts the
// whole text and its NUL.
void ReportMessage(PDEVQUERYPRINT_INFO info, UINT id) {
  WCHAR text[kMessageChars + 1] = {};
  int length = 0;
  if (HMODULE library = LoadResourceLibrary()) {
    length = LoadStringW(library, id, text, kMessageChars + 1);
    FreeLibrary(library);
  }
  if (length <= 0) {
    // Without the resource library the refusal still says what it is.
    static constexpr char16_t kFallback[] = u"The printer driver refused the job (message %u).";
    length = wsprintfW(text, kFallback, id);
  }
  info->cchNeeded = static_cast<DWORD>(length + 1);
  if (info->pszErrorStr == nullptr || info->cchErrorStr == 0) return;
  const DWORD copy = std::min<DWORD>(static_cast<DWORD>(length), info->cchErrorStr - 1);
  std::memcpy(info->pszErrorStr, text, copy * sizeof(WCHAR));
  info->pszErrorStr[copy] = 0;
}

}  // namespace

void BuildJobCandidates(const ModelDesc* desc, const SettingsBlock* settings,
                        JobPaperCandidate (&candidates)[JOB_CANDIDATE_COUNT]) {
  for (auto& c : candidates) c = JobPaperCandidate{nullptr, nullptr};
  const DWORD list = PaperListSection(PrinterTypeCode(desc));
  const WORD count = SectionItemCount(desc, list);
  const ModelItem* item = FindSection(desc, list);
  int slot = 0;
  for (int i = 0; i < count && i < JOB_CANDIDATE_COUNT && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* paper = reinterpret_cast<const PaperRecord*>(item);
    JobPaperCandidate& c = candidates[i];
    c = JobPaperCandidate{paper, ModelItemName(item)};
    // Papers above the user size are taken as the settings keep them, while
    // there are slots; an empty slot leaves the data-file paper in place.
    if (static_cast<SHORT>(paper->paperCode) > USER_PAPER_SIZE && slot < SETTINGS_PAPER_SLOTS) {
      const SettingsPaperSlot& s = settings->paperSlots[slot++];
      if (s.present != 0) c.paper = reinterpret_cast<const PaperRecord*>(s.paper);
    }
  }
}

int FormFromDevmode(const JobPaperCandidate* candidates, DEVMODEW* devmode, JobForm* form) {
  form->info.pName = form->name;
  auto& s = devmode->u.s;
  if (s.dmPaperSize == USER_PAPER_SIZE && s.dmPaperLength >= 1 && s.dmPaperWidth >= 1) return 2;
  const JobPaperCandidate* found = nullptr;
  for (int i = 0; i < JOB_CANDIDATE_COUNT && !Empty(candidates[i]) && found == nullptr; ++i) {
    const JobPaperCandidate& c = candidates[i];
    if (devmode->dmFields & DM_PAPERSIZE) {
      if (c.paper->paperCode == static_cast<WORD>(s.dmPaperSize)) found = &c;
    } else if (devmode->dmFields & DM_FORMNAME) {
      if (SameName(c.name, devmode->dmFormName)) found = &c;
    } else {
      break;
    }
  }
  if (found == nullptr) return 2;
  const LONG width = found->paper->width * 100, length = found->paper->length * 100;
  form->info.Size = SIZEL{width, length};
  form->info.ImageableArea = RECTL{0, 0, width, length};
  CopyName32(form->name, found->name);
  s.dmPaperWidth = static_cast<SHORT>(found->paper->width);
  s.dmPaperLength = static_cast<SHORT>(found->paper->length);
  s.dmPaperSize = static_cast<SHORT>(found->paper->paperCode);
  devmode->dmFields |= DM_FORMNAME;
  CopyName32(devmode->dmFormName, found->name);
  return 0;
}

BOOL PaperInfoByForm(const ModelDesc* desc, const JobPaperCandidate* candidates, const JobForm* form,
                     JobPaperInfo* info) {
  const auto* device = reinterpret_cast<const DeviceRecord*>(FindSection(desc, SECTION_DEVICE));
  if (device == nullptr) return 0;
  for (int i = 0; i < JOB_CANDIDATE_COUNT && !Empty(candidates[i]); ++i) {
    const JobPaperCandidate& c = candidates[i];
    if (!SameName(c.name, form->name)) continue;
    if (info == nullptr) return 1;
    std::memset(info, 0, sizeof *info);
    const PaperRecord* p = c.paper;
    CopyName32(info->name, c.name);
    info->value1 = p->value1;
    info->deviceValue3 = static_cast<WORD>(device->values3to7[0]);
    info->width = p->width * 100;
    info->length = p->length * 100;
    info->printableWidth = p->printableWidthDots;
    info->printableLength = p->printableLengthDots;
    info->paperCode = p->paperCode;
    info->flags = static_cast<WORD>(p->flags);
    const LONG margins[4] = {p->marginLeft, p->marginTop, p->marginRight, p->marginBottom};
    for (int m = 0; m < 4; ++m) info->margins[m] = info->marginsAgain[m] = margins[m] * 100;
    return 1;
  }
  return 0;
}

BOOL CheckJobPaper(DEVMODEW* devmode, HANDLE printer, const SettingsBlock* settings, const ModelDesc* desc,
                   UINT* message) {
  (void)printer;
  JobPaperCandidate candidates[JOB_CANDIDATE_COUNT];
  BuildJobCandidates(desc, settings, candidates);
  if (!HasPrivatePart(devmode)) {
    *message = JOB_MSG_NO_PRIVATE_PART;
    return FALSE;
  }
  JobForm form{};
  JobPaperInfo paper{};
  if (FormFromDevmode(candidates, devmode, &form) != 0 || !PaperInfoByForm(desc, candidates, &form, &paper)) {
    *message = JOB_MSG_UNKNOWN_PAPER;
    return FALSE;
  }
  for (int i = 0; i < JOB_CANDIDATE_COUNT && !Empty(candidates[i]); ++i) {
    if (candidates[i].paper->value1 != paper.value1) continue;
    const SHORT source = devmode->u.s.dmDefaultSource;
    if ((candidates[i].paper->flags & 0x1u) && source != kManualSources[0] && source != kManualSources[1]) {
      *message = JOB_MSG_WRONG_SOURCE;
      return FALSE;
    }
    break;
  }
  if (devmode->u.s.dmCopies > 999) {
    *message = JOB_MSG_TOO_MANY_COPIES;
    return FALSE;
  }
  return TRUE;
}

extern "C" KOLV_EXPORT BOOL WINAPI DevQueryPrintEx(PDEVQUERYPRINT_INFO info) {
  if (NullOrSentinel(info)) return FALSE;
  if (NullOrSentinel(info->pDevMode)) return TRUE;
  ModelDesc* desc = AcquireModelDesc(info->hPrinter);
  SettingsBlock* settings = desc != nullptr ? ReadSettingsBlock(info->hPrinter, desc) : nullptr;
  BOOL result = FALSE;
  UINT message = JOB_MSG_NO_DESCRIPTION;
  if (desc != nullptr && settings != nullptr) result = CheckJobPaper(info->pDevMode, info->hPrinter, settings, desc, &message);
  if (!result) ReportMessage(info, message);
  // Released on every path, the refusals too.
  if (settings != nullptr) GlobalFree(settings);
  ReleaseModelDesc(desc);
  return result;
}
