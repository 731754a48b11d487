// Status reports: the status word becomes the printer's status in the
// spooler, the current job's status text and state, the slip station's
// pause / resume / completed texts, event-log entries and the printer-data
// status values.
#include <cstring>

#include "evntlog.h"
#include "monitor.h"
#include "winreg.h"

namespace lmon {
namespace {

constexpr DWORD kSlipPrintingPauseMs = 2000;  // the slip station has started printing
constexpr DWORD kSlipPaperPauseMs = 400;      // paper sits in the slip station
constexpr DWORD kUsbPollsBeforePause = 3;
constexpr DWORD kComPollsBeforePause = 5;
constexpr char16_t kEventSource[] = u"WindowsPrinterDriver";

// A word bit, its text, its printer-status bit and whether it is the paper
// kind of error (which the slip texts withdraw).
struct BitReport {
  DWORD bit;
  UINT text;
  DWORD printerStatus;
  bool paper;
};

// The receipt station's conditions, in the order their texts are joined.
constexpr BitReport kReceiptBits[] = {
    {SW_BUSY, IDS_BUSY, PRINTER_STATUS_BUSY, false},
    {SW_PAPER_OUT, IDS_OUT_OF_PAPER, PRINTER_STATUS_PAPER_OUT, true},
    {SW_DOOR_OPEN, IDS_DOOR_OPEN, PRINTER_STATUS_DOOR_OPEN, false},
    {SW_CUTTER, IDS_CUTTER_ERROR, PRINTER_STATUS_USER_INTERVENTION, false},
    {SW_STOPPED, IDS_PRINTING_STOPPED, PRINTER_STATUS_USER_INTERVENTION, false},
    {SW_PAPER_JAM, IDS_PAPER_JAM, PRINTER_STATUS_PAPER_JAM, false},
    {SW_HEAD_TEMP, IDS_HEAD_TEMP, PRINTER_STATUS_USER_INTERVENTION, false},
};
// The slip station's faults, joined after the receipt station's.
constexpr BitReport kSlipBits[] = {
    {SW_SLIP_JAM, IDS_SLIP_PAPER_JAM, PRINTER_STATUS_PAPER_JAM, false},
    {SW_CARRIAGE_JAM, IDS_CARRIAGE_JAM, PRINTER_STATUS_USER_INTERVENTION, false},
    {SW_SHUTTER_JAM, IDS_SHUTTER_JAM, PRINTER_STATUS_USER_INTERVENTION, false},
    {SW_IMPACT_TEMP, IDS_IMPACT_HEAD_TEMP, PRINTER_STATUS_USER_INTERVENTION, false},
};

// What one changed word reports.
struct Report {
  WCHAR text[STATUS_TEXT_CCH];
  DWORD printerStatus;
  bool error;
  bool paperError;
};

bool Has(DWORD word, DWORD bits) { return (word & bits) == bits; }

void LoadText(UINT id, WCHAR (&text)[STATUS_TEXT_CCH]) {
  if (LoadStringW(g_module, id, text, STATUS_TEXT_CCH) == 0) text[0] = 0;
}

void Append(Report& r, UINT id) {
  WCHAR part[STATUS_TEXT_CCH];
  LoadText(id, part);
  JoinStatusText(r.text, part);
}

void AddBits(Report& r, DWORD word, const BitReport* begin, const BitReport* end) {
  for (const BitReport* b = begin; b != end; ++b) {
    if ((word & b->bit) == 0) continue;
    Append(r, b->text);
    r.printerStatus |= b->printerStatus;
    (b->paper ? r.paperError : r.error) = true;
  }
}

// The slip station's resume and completed texts take back its paper-out.
void AppendWithdrawingPaper(Report& r, UINT id) {
  r.paperError = false;
  r.printerStatus &= ~PRINTER_STATUS_PAPER_OUT;
  Append(r, id);
}

// Puts one slip-station text on the job: the pause text marks it out of
// paper, the resume and completed texts take that back. A job that cannot
// be read is left alone.
void GiveSlipText(const JobNode* node, UINT id) {
  JOB_INFO_1W* job = ReadJobInfo(node->hPrinter, node->jobId);
  if (job == nullptr) return;
  WCHAR text[STATUS_TEXT_CCH];
  LoadText(id, text);
  job->Status = id == IDS_SLIP_PAUSE ? JOB_STATUS_PAPEROUT : job->Status & ~JOB_STATUS_PAPEROUT;
  job->Position = JOB_POSITION_UNSPECIFIED;
  job->pStatus = text;
  SetJobInfoAsSpooler(job, node->jobId, node->printerName);
  FreeMemory(job);
}

// The slip station's state as it shows between two reports, before the word
// is compared: TRUE when the report ends here.
bool SlipPrePhase(IniPort* port, DWORD word, BYTE s13) {
  SlipState& slip = port->slip;
  if (Has(word, SW_SLIP_1000 | SW_SLIP_2000)) {
    slip.pollCount = 0;
    if (port->portKind == PORT_KIND_USB && (s13 & 0x01) != 0 && !slip.printing) {
      slip.printing = TRUE;
      Sleep(kSlipPrintingPauseMs);
      return true;
    }
  } else if (port->portKind == PORT_KIND_USB) {
    if (slip.pollCount < kUsbPollsBeforePause) ++slip.pollCount;
    if (slip.pollCount >= kUsbPollsBeforePause && (s13 & 0x01) != 0 && (s13 & 0x20) == 0) {
      slip.paused = TRUE;
      slip.resumePending = TRUE;
    }
    if ((s13 & 0x01) != 0) Sleep(kSlipPaperPauseMs);
  } else {
    if ((word & SW_SLIP_1000) != 0 && (word & SW_SLIP_2000) == 0) slip.paused = TRUE;
    if (slip.pollCount < kComPollsBeforePause) ++slip.pollCount;
  }
  return false;
}

// The same word again: only a slip job has something to show.
void ReportUnchanged(IniPort* port, const JobNode* node, DWORD flags, DWORD word, BYTE s13) {
  SlipState& slip = port->slip;
  if (flags == JOB_STARTED) {
    slip.pollCount = 0;
    if (!Has(word, SW_SLIP_1000 | SW_SLIP_2000)) GiveSlipText(node, IDS_SLIP_PAUSE);
    return;
  }
  if (port->portKind == PORT_KIND_USB) {
    const bool wasPaused = slip.paused;
    if (slip.paused && Has(word, SW_SLIP_1000 | SW_SLIP_2000)) slip.paused = FALSE;
    if (slip.resumePending && !slip.paused) GiveSlipText(node, IDS_SLIP_RESUME);
    if ((s13 & 0x03) == 0 && slip.printing) {
      slip.resumePending = FALSE;
      slip.paused = FALSE;
      GiveSlipText(node, IDS_SLIP_COMPLETED);
      if ((word & (SW_SLIP_1000 | SW_SLIP_2000)) == 0) slip.printing = FALSE;
    }
    if (wasPaused) GiveSlipText(node, IDS_SLIP_PAUSE);
  } else if (port->portKind == PORT_KIND_COM) {
    if ((word & SW_SLIP_INSERT) == 0) return;
    if (slip.pollCount < kComPollsBeforePause && !slip.paused && (word & (SW_SLIP_1000 | SW_SLIP_2000)) != 0) return;
    slip.paused = TRUE;
    slip.resumePending = TRUE;
    GiveSlipText(node, IDS_SLIP_PAUSE);
  }
}

// The slip station's texts on a COM port, which has no S13 to say when the
// paper has gone: they follow the receipt texts.
void AddComSlipTexts(IniPort* port, Report& r, DWORD word, BYTE s13) {
  SlipState& slip = port->slip;
  if (slip.completed) {
    AppendWithdrawingPaper(r, IDS_SLIP_COMPLETED);
    return;
  }
  if ((s13 & 0x01) == 0 && (word & (SW_SLIP_1000 | SW_SLIP_INSERT)) == 0) {
    slip.completed = TRUE;
    slip.paused = FALSE;
    AppendWithdrawingPaper(r, IDS_SLIP_COMPLETED);
    return;
  }
  if (slip.paused && (Has(word, SW_SLIP_1000 | SW_SLIP_2000) || (word & SW_SLIP_INSERT) == 0)) slip.paused = FALSE;
  if (slip.paused && (word & SW_SLIP_INSERT) != 0) {
    Append(r, IDS_SLIP_PAUSE);
    r.paperError = true;
    r.printerStatus |= PRINTER_STATUS_PAPER_OUT;
  }
  if (slip.resumePending && !slip.paused) AppendWithdrawingPaper(r, IDS_SLIP_RESUME);
}

BOOL ReportLocked(HANDLE hPrinter, IniPort* port, DWORD word) {
  JobNode* node = port->jobs;
  const bool slip = IsSlipJob(port);
  EnterCriticalSection(&port->statusLock);
  const BYTE s13 = port->StatusBytes[13];
  const DWORD flags = node != nullptr ? node->flags : 0;
  LeaveCriticalSection(&port->statusLock);

  if (node != nullptr && slip && (flags & JOB_PRINTABLE) != 0 && SlipPrePhase(port, word, s13)) return TRUE;

  if (node != nullptr && node->lastWord == word) {
    if (slip) ReportUnchanged(port, node, flags, word, s13);
    return TRUE;
  }

  JOB_INFO_1W* job = nullptr;
  if (node != nullptr) {
    node->lastWord = word;
    job = ReadJobInfo(node->hPrinter, node->jobId);
  }
  Report r{};
  const bool offline = (word & SW_NO_REPLY) != 0;
  if (offline) {
    Append(r, IDS_OFFLINE);
    r.printerStatus = PRINTER_STATUS_OFFLINE;
    r.error = true;
  } else {
    AddBits(r, word, std::begin(kReceiptBits), std::end(kReceiptBits));
    // A slip job shows only the slip station's own faults.
    if (slip) {
      r.text[0] = 0;
      r.error = r.paperError = false;
    }
    AddBits(r, word, std::begin(kSlipBits), std::end(kSlipBits));
    if (slip && port->portKind == PORT_KIND_COM && node != nullptr && (flags & JOB_PRINTABLE) != 0) {
      AddComSlipTexts(port, r, word, s13);
    }
  }

  BOOL result = TRUE;
  if (r.printerStatus != port->lastSpoolerStatus) {
    PRINTER_INFO_6 info{r.printerStatus};
    if (!SetPrinterW(hPrinter, 6, reinterpret_cast<LPBYTE>(&info), 0)) {
      // A handle without the right to set the status: as the spooler.
      SetPrinterStatusAsSpooler(&info, port->printerName);
      result = FALSE;
    }
    port->lastSpoolerStatus = r.printerStatus;
  }
  if (job != nullptr && node->printerName != nullptr) {
    job->Position = JOB_POSITION_UNSPECIFIED;
    job->pStatus = r.text;
    job->Status = r.error || r.paperError ? JOB_STATUS_ERROR : JOB_STATUS_PRINTING;
    SetJobInfoAsSpooler(job, node->jobId, node->printerName);
  }
  FreeMemory(job);
  return result;
}

}  // namespace

BOOL JoinStatusText(LPWSTR text, LPCWSTR part) {
  const int have = lstrlenW(text);
  const int add = lstrlenW(part) + (have != 0 ? 3 : 0);
  if (have + add > STATUS_TEXT_CCH - 1) return FALSE;
  if (have != 0) lstrcatW(text, u" - ");
  lstrcatW(text, part);
  return TRUE;
}

BOOL ReportStatus(HANDLE hPrinter, IniPort* port, DWORD word) {
  if (IsBadPointer(port) || port->signature != INIPORT_SIGNATURE || IsBadPointer(hPrinter)) return FALSE;
  // The job list changes under this lock, so the head node stays while it
  // is reported.
  EnterCriticalSection(&port->reportLock);
  const BOOL result = ReportLocked(hPrinter, port, word);
  LeaveCriticalSection(&port->reportLock);
  return result;
}

void WriteEventLogEntry(WORD type, DWORD eventId) {
  HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
  if (source == nullptr) return;
  ReportEventW(source, type, 0, eventId, nullptr, 0, 0, nullptr, nullptr);
  DeregisterEventSource(source);
}

void ReportStatusEvents(IniPort* port, DWORD previousWord) {
  const BYTE* s = port->StatusBytes;
  const DWORD p = previousWord;
  const bool model8 = port->modelCode == 8;
  // Paper end shows in the word as out of paper (0x2) or, with the paper
  // sensors' own fault, as a jam (0x100): either counts as already known.
  const bool paperEndKnown = (p & (SW_PAPER_OUT | SW_PAPER_JAM)) != 0;
  const struct {
    bool when;
    WORD type;
    DWORD id;
  } events[] = {
      {(s[0] & 0x08) != 0 && p != SW_NO_REPLY, EVENTLOG_WARNING_TYPE, 0x80040002u},
      {(s[0] & 0x08) == 0 && p == SW_NO_REPLY, EVENTLOG_SUCCESS, 0x00040001u},
      {(s[1] & 0x04) != 0 && (p & SW_DOOR_OPEN) == 0, EVENTLOG_WARNING_TYPE, 0x80040003u},
      {(s[1] & 0x04) == 0 && (p & SW_DOOR_OPEN) != 0, EVENTLOG_INFORMATION_TYPE, 0x40040004u},
      // No word bit says near end, so this repeats at every change while it lasts.
      {(s[3] & 0x0C) != 0 && (p & 0x2000000u) == 0, EVENTLOG_WARNING_TYPE, 0x80040005u},
      {(s[3] & 0x60) != 0 && !paperEndKnown, EVENTLOG_WARNING_TYPE, 0x80040006u},
      {(s[3] & 0x60) == 0 && paperEndKnown, EVENTLOG_INFORMATION_TYPE, 0x40040007u},
      {(s[2] & 0x08) != 0 && (p & SW_CUTTER) == 0, EVENTLOG_ERROR_TYPE, 0xC0040008u},
      {(s[2] & 0x20) != 0 && (p & SW_PAPER_JAM) == 0, EVENTLOG_ERROR_TYPE, 0xC0040009u},
      {(s[5] & 0x04) != 0 && (p & SW_HEAD_TEMP) == 0, EVENTLOG_ERROR_TYPE, 0xC004000Au},
      {model8 && (s[9] & 0x04) != 0 && (p & SW_HEAD_TEMP) == 0, EVENTLOG_ERROR_TYPE, 0xC004000Au},
      {model8 && (s[9] & 0x08) != 0 && (p & SW_IMPACT_TEMP) == 0, EVENTLOG_ERROR_TYPE, 0xC004000Bu},
      {model8 && (s[4] & 0x04) != 0 && (p & SW_SLIP_INSERT) == 0, EVENTLOG_INFORMATION_TYPE, 0x4004000Fu},
      {model8 && (s[4] & 0x08) != 0 && (p & 0x800u) == 0, EVENTLOG_INFORMATION_TYPE, 0x40040010u},
      {model8 && (s[4] & 0x20) != 0 && (p & SW_SLIP_1000) == 0, EVENTLOG_INFORMATION_TYPE, 0x40040011u},
      {model8 && (s[4] & 0x40) != 0 && (p & SW_SLIP_2000) == 0, EVENTLOG_INFORMATION_TYPE, 0x40040012u},
      {model8 && (s[2] & 0x04) != 0 && (p & SW_SLIP_JAM) == 0, EVENTLOG_INFORMATION_TYPE, 0xC004000Cu},
      {model8 && (s[2] & 0x04) != 0 && (p & SW_CARRIAGE_JAM) == 0, EVENTLOG_INFORMATION_TYPE, 0x8000u},
      {model8 && (s[2] & 0x04) != 0 && (p & SW_SHUTTER_JAM) == 0, EVENTLOG_INFORMATION_TYPE, 0x10000u},
  };
  for (const auto& e : events) {
    if (e.when) WriteEventLogEntry(e.type, e.id);
  }
}

DWORD WriteStatusValues(HANDLE hPrinter, IniPort* port) {
  if (IsBadPointer(hPrinter)) return 0;
  static const char16_t* const kNames[9] = {
      u"status_busy",    u"status_receive",  u"status_paperexhausted", u"status_coveropen", u"status_knifeerror",
      u"status_stopduetopaper", u"status_unrecover", u"status_bidierror", u"status_paperlow",
  };
  EnterCriticalSection(&port->statusLock);
  const DWORD w = port->StatusWord;
  const DWORD values[9] = {
      (w & SW_BUSY) != 0,
      (w & 0x1000000u) != 0,
      (w & SW_PAPER_OUT) != 0,
      (w & SW_DOOR_OPEN) != 0,
      (w & SW_CUTTER) != 0,
      (w & SW_STOPPED) != 0,
      (w & SW_PAPER_JAM) != 0,
      port->lan != nullptr && port->lan->bidiError == LAN_BIDI_ERROR,
      (w & 0x2000000u) != 0,
  };
  DWORD result = 1;
  if (!port->statusValuesWritten || std::memcmp(values, port->statusValues, sizeof values) != 0) {
    port->statusValuesWritten = FALSE;
    for (int i = 0; i < 9 && result != 0; ++i) {
      DWORD v = values[i];
      LPWSTR name = const_cast<LPWSTR>(kNames[i]);
      if (SetPrinterDataW(hPrinter, name, REG_DWORD, reinterpret_cast<LPBYTE>(&v), sizeof v) != ERROR_SUCCESS) result = 0;
    }
    if (result != 0) {
      std::memcpy(port->statusValues, values, sizeof values);
      port->statusValuesWritten = TRUE;
    }
  }
  LeaveCriticalSection(&port->statusLock);
  return result;
}

}  // namespace lmon
