// One status thread per open port: it waits for a printer handle and the log
// settings, then asks the printer for its state every poll period and hands
// the word to the status reports. The job path asks through the same
// GetPrinterStatus, and waits in WaitUntilPrintable before a job's first
// write.
#include <cstring>

#include "evntlog.h"
#include "monitor.h"
#include "processthreadsapi.h"

namespace lmon {
namespace {

constexpr unsigned kThreadStack = 0x4000;
constexpr DWORD kOpenTries = 300;
constexpr DWORD kRetryPauseMs = 200;
constexpr DWORD kPollPeriodMs = 100;
constexpr DWORD kResettingPollMs = 200;

// Log codes of this file.
constexpr WORD kLogStarted = LOG_INF | 0x321;
constexpr WORD kLogFailed = LOG_ERR | 0x322;
constexpr WORD kLogWaiting = LOG_WAR | 0x323;
constexpr WORD kLogChanged = LOG_STS | 0x001;
constexpr WORD kLogChangedTo = LOG_STS | 0x002;

struct StartBlock {
  HANDLE started;
  IniPort* port;
};

bool IsModel9Or10(const IniPort* port) { return port->modelCode == 9 || port->modelCode == 10; }

bool HasStatusBits(IniPort* port, DWORD bits) {
  EnterCriticalSection(&port->statusLock);
  const bool set = (port->PortStatus & bits) != 0;
  LeaveCriticalSection(&port->statusLock);
  return set;
}

bool StopRequested(IniPort* port) { return HasStatusBits(port, PS_STOP_REQUEST); }

// Sleeps one pause unless a stop is asked for; false on a stop request.
bool PauseUnlessStopped(IniPort* port, DWORD ms) {
  if (StopRequested(port)) return false;
  Sleep(ms);
  return !StopRequested(port);
}

// Phase 1: the monitor's own handle of the printer.
bool WaitForPrinterHandle(IniPort* port) {
  for (DWORD count = 0;; ++count) {
    bool open = PrinterHandleOf(port) != nullptr;
    if (!open) {
      HANDLE h = nullptr;
      PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
      open = OpenPrinterW(port->printerName, &h, &all) && PublishPrinterHandle(port, h);
    }
    if (open) return true;
    if (count > kOpenTries) {
      WriteLog(port, kLogFailed, "Cannot open printer handle(Timeout, dwCount = %d), pIniPort->hPrinter is NULL\n",
               count);
      return false;
    }
    if (!PauseUnlessStopped(port, kRetryPauseMs)) return false;
  }
}

// Phase 2: the log settings, from the graphics driver.
bool WaitForLogSettings(IniPort* port) {
  for (DWORD count = 0;; ++count) {
    if (GetLogFileSetting(port)) return true;
    // Said once: the line itself would ask for the settings again.
    if (count == 0) WriteLog(port, kLogWaiting, "Cannot get trace setting(Err:%d). Wait for next loop\n", GetLastError());
    if (count > kOpenTries) {
      WriteLog(port, kLogFailed, "Cannot get trace setting(Timeout, dwCount = %d)\n", count);
      return false;
    }
    if (!PauseUnlessStopped(port, kRetryPauseMs)) return false;
  }
}

void PollLoop(IniPort* port) {
  while (!StopRequested(port)) {
    const bool suspended = port->portKind == PORT_KIND_COM && HasStatusBits(port, PS_POLL_SUSPENDED);
    if (!suspended) {
      EnterCriticalSection(&port->printerIoLock);
      if (IsValidIniPort(port) && !IsModel9Or10(port)) {
        const DWORD word = GetPrinterStatus(port->hPrinter, port, 0);
        // A poll that the close cut short says nothing of the printer.
        if (!StopRequested(port)) ReportStatus(port->hPrinter, port, word);
      }
      LeaveCriticalSection(&port->printerIoLock);
    }
    EnterCriticalSection(&port->statusLock);
    const bool resetting = port->resetSent == 1 && port->StatusWord == SW_NO_REPLY;
    LeaveCriticalSection(&port->statusLock);
    Sleep(resetting ? kResettingPollMs : kPollPeriodMs);
  }
}

unsigned __stdcall StatusThread(void* param) {
  const StartBlock* block = static_cast<const StartBlock*>(param);
  IniPort* port = block->port;
  const HANDLE started = block->started;
  const bool named = !IsBadText(port->printerName);
  // The creator waits for this signal holding the port list: nothing here
  // may come first, on any path.
  SetEvent(started);
  if (!named) {
    WriteLog(port, kLogFailed, "pIniPort->pszPrinterName is NULL\n");
  } else {
    WriteLog(port, kLogStarted, "StatusThread() started\n");
    if (WaitForPrinterHandle(port) && WaitForLogSettings(port)) {
      WriteLog(port, kLogStarted, "StatusThread starts(=runs)(PortName = %ls : ThreadID = 0x%lx)\n", port->portName,
               GetCurrentThreadId());
      PollLoop(port);
    }
  }
  EnterCriticalSection(&port->statusLock);
  const bool stopped = (port->PortStatus & PS_STOP_REQUEST) != 0;
  // Left on every path, so that ClosePort never waits for a thread that gave up.
  port->PortStatus = (port->PortStatus & ~PS_STOP_REQUEST) | PS_THREAD_LEFT;
  const DWORD flags = port->PortStatus;
  LeaveCriticalSection(&port->statusLock);
  if (stopped) {
    WriteLog(port, kLogStarted,
             "StatusThread Request EXIT THREAD(PortName = %ls : ThreadID = 0x%lx : PortStatus = 0x%08lx)\n",
             port->portName, GetCurrentThreadId(), flags);
  }
  WriteLog(port, kLogStarted, "StatusThread() returns(PortName = %ls : ThreadID = 0x%lx : PortStatus = 0x%08lx)\n",
           port->portName, GetCurrentThreadId(), flags);
  ReleaseOrphanedPort(port);  // the record may be gone after this
  return 0;
}

// The head job has passed its first write: its data is flowing.
bool JobDataFlowing(IniPort* port) {
  EnterCriticalSection(&g_portListLock);
  EnterCriticalSection(&port->statusLock);
  const bool flowing = port->jobs != nullptr && (port->jobs->flags & JOB_PRINTABLE) != 0;
  LeaveCriticalSection(&port->statusLock);
  LeaveCriticalSection(&g_portListLock);
  return flowing;
}

// Whether this call asks the printer: LPT and other ports have no status
// transport; a COM port and model code 7 are not asked while a job's data
// flows, except a slip job on a COM port.
bool HasStatusTransport(const IniPort* port) {
  return port->portKind != PORT_KIND_LPT && port->portKind != PORT_KIND_OTHER;
}

bool ShouldQuery(IniPort* port) {
  if (!HasStatusTransport(port)) return false;
  if (port->portKind != PORT_KIND_COM && port->modelCode != 7) return true;
  if (!JobDataFlowing(port)) return true;
  return port->portKind == PORT_KIND_COM && IsSlipJob(port);
}

// The record's printer name follows a COM printer renamed while the port is
// open. The first-write wait asks with the status lock held, inside which the
// port-list lock may not be waited for: then a busy list leaves the name to
// the next call.
void FollowPrinterName(IniPort* port, LPCWSTR name) {
  if (IsBadText(name) || lstrcmpW(name, port->printerName) == 0) return;
  LPWSTR copy = DuplicateString(name);
  if (copy == nullptr) return;
  if (!TryEnterCriticalSection(&g_portListLock)) {
    FreeMemory(copy);
    return;
  }
  LPWSTR old = port->printerName;
  port->printerName = copy;
  LeaveCriticalSection(&g_portListLock);
  FreeMemory(old);
}

}  // namespace

int CreateStatusThread(IniPort* port) {
  WriteLog(port, kLogStarted, "CreateStatusThread() started\n");
  port->hThread = nullptr;
  if (port->portKind < PORT_KIND_USB || port->portKind > PORT_KIND_LAN) {
    WriteLog(port, kLogFailed, "CreateStatusThread: Port is not USB || LPT || COM || LAN\n");
    return 0;
  }
  StartBlock block{CreateEventW(nullptr, TRUE, FALSE, nullptr), port};
  if (block.started == nullptr) return 0;
  unsigned id = 0;
  // The id is stored before the thread can end and clear it: its last steps
  // take the status lock first.
  EnterCriticalSection(&port->statusLock);
  const auto thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, kThreadStack, StatusThread, &block, 0, &id));
  if (thread != nullptr) {
    port->threadId = id;
    port->PortStatus &= ~PS_THREAD_LEFT;
  }
  LeaveCriticalSection(&port->statusLock);
  if (thread == nullptr) {
    WriteLog(port, kLogFailed, "_beginthreadex() failed(Err:%ld)\n", GetLastError());
    CloseHandle(block.started);
    return 0;
  }
  WaitForSingleObject(block.started, INFINITE);
  CloseHandle(block.started);
  port->hThread = thread;
  return 1;
}

DWORD GetPrinterStatus(HANDLE hPrinter, IniPort* port, int fromJob) {
  DWORD needed = 0;
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  auto* info = needed != 0 ? static_cast<PRINTER_INFO_2W*>(AllocZeroed(needed)) : nullptr;
  if (info == nullptr || !GetPrinterW(hPrinter, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) {
    FreeMemory(info);
    return 0;
  }
  const BYTE model = ModelCodeOf(info->pDevMode);
  if (model != port->modelCode) port->modelCode = model;
  if (port->portKind == PORT_KIND_COM) FollowPrinterName(port, info->pPrinterName);
  FreeMemory(info);

  const bool query = ShouldQuery(port);
  EnterCriticalSection(&port->statusLock);
  const DWORD previous = port->StatusWord;
  port->previousWord = previous;
  // The word keeps its last value while the printer is being asked: a reader
  // meanwhile (the first-write wait, "Status") must not take a poll in
  // progress for a ready printer.
  if (!query) port->StatusWord = 0;
  BYTE before[sizeof port->StatusBytes];
  std::memcpy(before, port->StatusBytes, sizeof before);
  const bool events = (port->PortStatus & PS_EVENT_LOG) != 0;
  LeaveCriticalSection(&port->statusLock);

  if (port->portName[0] == u'N' && port->portName[1] == u'U' && port->portName[2] == u'L') {
    EnterCriticalSection(&port->statusLock);
    port->StatusWord = 0;
    LeaveCriticalSection(&port->statusLock);
    WriteLog(port, kLogFailed, "Port name is NUL!\n");
    return 0;
  }
  if (!query) {
    if (fromJob == 0) WriteStatusValues(hPrinter, port);
    return 0;
  }
  const int answered = QueryStatus(hPrinter, port);
  if (!answered && fromJob == 0 && PortClosing(port)) {
    // The thread's query was cut short by the port's close: the printer did
    // not go silent, and the word stays as it was.
    EnterCriticalSection(&port->statusLock);
    const DWORD kept = port->StatusWord;
    LeaveCriticalSection(&port->statusLock);
    return kept;
  }
  DWORD word;
  if (!answered) {
    word = SW_NO_REPLY;
    if (previous != SW_NO_REPLY && events) WriteEventLogEntry(EVENTLOG_WARNING_TYPE, EVENT_PRINTER_NO_REPLY);
  } else {
    if (previous == SW_NO_REPLY && events) WriteEventLogEntry(EVENTLOG_SUCCESS, EVENT_PRINTER_REPLIES);
    BYTE after[sizeof port->StatusBytes];
    CopyStatusBytes(port, after);
    if (std::memcmp(before, after, sizeof before) != 0) {
      WriteLogHex(port, kLogChanged, before, sizeof before);
      WriteLogHex(port, kLogChangedTo, after, sizeof after);
      WriteLog(port, kLogChangedTo, "Printer status changed!\n");
      if (events) {
        EnterCriticalSection(&port->statusLock);
        ReportStatusEvents(port, previous);
        LeaveCriticalSection(&port->statusLock);
      }
    }
    word = DecodeStatus(port);
  }
  EnterCriticalSection(&port->statusLock);
  if (answered) port->resetSent = 0;
  port->StatusWord = word;
  port->polled = TRUE;
  LeaveCriticalSection(&port->statusLock);
  return word;
}

int WaitUntilPrintable(IniPort* port) {
  // The slip state belongs to the reports, made under the report lock.
  EnterCriticalSection(&port->reportLock);
  std::memset(&port->slip, 0, sizeof port->slip);
  LeaveCriticalSection(&port->reportLock);
  // The head node is this job's: only EndDocPort and a reset, both kept out
  // by the write lock this caller holds, remove it.
  const JobNode* node = port->jobs;
  if (IsJobGone(node->hPrinter, node->jobId)) return 0;
  // These printers are not polled by the thread: asked here, within the
  // printer I/O lock their job holds.
  // A file or parallel port never learns the slip station's state: waiting
  // for it would never end, so the job is written as to a printer that does
  // not answer.
  if (IsSlipJob(port) && !HasStatusTransport(port)) return 1;
  const bool ask = IsModel9Or10(port) || (port->modelCode == 8 && port->portKind == PORT_KIND_COM);
  for (;;) {
    DWORD word;
    if (ask) {
      word = GetPrinterStatus(port->hPrinter, port, 1);
    } else {
      EnterCriticalSection(&port->statusLock);
      word = port->StatusWord;
      LeaveCriticalSection(&port->statusLock);
    }
    ReportStatus(node->hPrinter, port, word);
    // A printer that does not answer is written to anyway.
    if (word == SW_NO_REPLY) return 1;
    if (IsSlipJob(port)) {
      if ((word & (SW_SLIP_1000 | SW_SLIP_2000)) == (SW_SLIP_1000 | SW_SLIP_2000)) return 1;
    } else if ((word & ~(SW_SLIP_1000 | SW_SLIP_2000)) == 0) {
      return 1;
    }
    if (IsJobGone(node->hPrinter, node->jobId)) return 0;
    Sleep(kPollPeriodMs);
  }
}

}  // namespace lmon
