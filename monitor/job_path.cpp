// The job path the spooler drives: open a port over its port monitor, gate
// each job on the printer's state, pass the job's bytes on, end the job and
// close the port.
#include <algorithm>

#include "monitor.h"

namespace lmon {
namespace {

constexpr DWORD kOpenPrinterTries = 300;
constexpr DWORD kOpenPrinterPauseMs = 200;
constexpr DWORD kChunkModel9And10 = 1000;
constexpr int kUsbWriteRetries = 100;
constexpr DWORD kUsbRetryPauseMs = 100;
constexpr DWORD kThreadStopPauseMs = 200;
constexpr DWORD kThreadStopLimitMs = 4200;
// Past that wait, a thread inside one port-monitor call (a USB vendor request
// runs to the port's own 5 s time-out) is still waited for, so that the port
// is never closed, nor the service left, under it.
constexpr DWORD kThreadOutwaitLimitMs = 12000;
constexpr DWORD kCallPauseMs = 10;
constexpr DWORD kIoRetryPauseMs = 5;

// Refuse a job while the printer is in any of these states.
constexpr DWORD kBlockingWord = SW_NO_REPLY | SW_BUSY | SW_PAPER_OUT | SW_DOOR_OPEN | SW_CUTTER | SW_STOPPED |
                                SW_HEAD_TEMP | SW_PAPER_JAM;
constexpr DWORD kSlipPollMs = 100;  // the status thread's poll period
constexpr DWORD kBlockingSlipWord = SW_SLIP_JAM | SW_CARRIAGE_JAM | SW_SHUTTER_JAM | SW_IMPACT_TEMP;

bool IsModel9Or10(const IniPort* port) { return port->modelCode == 9 || port->modelCode == 10; }

void SetStatusBits(IniPort* port, DWORD set, DWORD clear) {
  EnterCriticalSection(&port->statusLock);
  port->PortStatus = (port->PortStatus | set) & ~clear;
  LeaveCriticalSection(&port->statusLock);
}

// The model code of the printer's default DEVMODE.
BYTE ReadPrinterModelCode(LPWSTR printerName) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(printerName, &h, nullptr)) return 0;
  BYTE model = 0;
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  if (needed != 0) {
    auto* info = static_cast<PRINTER_INFO_2W*>(AllocZeroed(needed));
    if (info != nullptr && GetPrinterW(h, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) {
      model = ModelCodeOf(info->pDevMode);
    }
    FreeMemory(info);
  }
  ClosePrinter(h);
  return model;
}

// The printer's I/O for a job's start: false (ERROR_BUSY, the spooler
// tries again later) while a command or another job has the port, rather
// than waiting out a command's exchange with a silent printer, which would
// keep the spooler from closing the port.
bool EnterJobIo(IniPort* port) {
  for (;;) {
    EnterCriticalSection(&port->statusLock);
    const bool busy = (port->PortStatus & PS_JOB_OPEN) != 0;
    LeaveCriticalSection(&port->statusLock);
    if (busy) {
      SetLastError(ERROR_BUSY);
      return false;
    }
    if (TryEnterCriticalSection(&port->printerIoLock)) return true;
    Sleep(kIoRetryPauseMs);
  }
}

// The record's printer name is swapped under the port-list lock, under which
// ClosePort and a renamed printer's follow-up read and swap it; a busy list
// leaves the swap to the next look rather than being waited for with the I/O
// lock held. The handle on the old printer goes with it.
bool RenameRecordPrinter(IniPort* port, LPWSTR printerName) {
  LPWSTR copy = DuplicateString(printerName);
  if (copy == nullptr) return false;
  if (!TryEnterCriticalSection(&g_portListLock)) {
    FreeMemory(copy);
    return false;
  }
  LPWSTR previous = port->printerName;
  port->printerName = copy;
  LeaveCriticalSection(&g_portListLock);
  FreeMemory(previous);
  EnterCriticalSection(&port->statusLock);
  HANDLE old = port->hPrinter;
  port->hPrinter = nullptr;
  LeaveCriticalSection(&port->statusLock);
  if (old != nullptr) ClosePrinter(old);
  return true;
}

// A handle on the printer for status reports and printer data, opened with
// the most access the caller is granted. Each look takes the printer I/O
// lock (the status thread opens the same handle: one of them at a time), the
// pauses between them do not; a port that is closing ends the wait.
BOOL OpenRecordPrinter(IniPort* port, LPWSTR printerName) {
  for (DWORD count = 0;; ++count) {
    if (!EnterJobIo(port)) return FALSE;
    if (PrinterHandleOf(port) != nullptr && lstrcmpW(port->printerName, printerName) == 0) {
      LeaveCriticalSection(&port->printerIoLock);
      return TRUE;
    }
    const bool named = lstrcmpW(port->printerName, printerName) == 0 || RenameRecordPrinter(port, printerName);
    if (named && PrinterHandleOf(port) == nullptr) {
      HANDLE h = nullptr;
      PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
      bool opened = OpenPrinterW(port->printerName, &h, &all);
      if (!opened && GetLastError() == ERROR_ACCESS_DENIED) {
        WriteLog(port, LOG_WAR | 0x101, "OpenPrinter(PRINTER_ALL_ACCESS) failed(err=%d)\n", ERROR_ACCESS_DENIED);
        opened = OpenPrinterW(port->printerName, &h, nullptr);
      }
      if (opened) PublishPrinterHandle(port, h);
    }
    LeaveCriticalSection(&port->printerIoLock);
    if (count > kOpenPrinterTries) {
      WriteLog(port, LOG_ERR | 0x102,
               "Cannot open printer handle(Timeout, dwCount = %d), pIniPort->hPrinter is NULL\n", count);
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
    if (PortClosing(port)) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    Sleep(kOpenPrinterPauseMs);
  }
}

// Writes one buffer through the port monitor; the job's bytes, or a
// DI_CHANNEL document's.
BOOL WriteThrough(IniPort* port, LPBYTE bytes, DWORD count, DWORD* total) {
  BOOL result = FALSE;
  int retries = 0;
  *total = 0;
  while (*total < count) {
    DWORD chunk = count - *total;
    if (IsModel9Or10(port)) chunk = std::min(chunk, kChunkModel9And10);
    DWORD sent = 0;
    result = port->portMonitor.pfnWritePort(port->PortHandle, bytes + *total, chunk, &sent);
    const DWORD error = GetLastError();
    if (!result && sent == 0 && port->portKind == PORT_KIND_USB && retries < kUsbWriteRetries) {
      EnterCriticalSection(&port->statusLock);
      const DWORD word = port->StatusWord;
      LeaveCriticalSection(&port->statusLock);
      if (word == 0) {
        Sleep(kUsbRetryPauseMs);
        ++retries;
        WriteLog(port, LOG_WAR | 0x103,
                 "WritePort() retry(bRet=%d, cbData=%d, dwSend=%d, err=%d), retry pfnWritePort=%d\n", result, chunk,
                 sent, error, retries);
        continue;
      }
    }
    sent = std::min(sent, chunk);
    *total += sent;
    if (!result) {
      WriteLog(port, LOG_ERR | 0x104, "  WritePort() failed(bRet=%d, cbData=%d, dwSend=%d, err=%d)\n", result, chunk,
               sent, error);
      SetLastError(error);
      break;
    }
    WriteLogHex(port, LOG_DATA | 0x001, bytes + *total - sent, sent);
    if (sent == 0) {
      // A port that takes nothing makes no progress: stop rather than spin.
      result = *total != 0;
      if (!result) SetLastError(ERROR_TIMEOUT);
      break;
    }
  }
  if (count == 0) SetLastError(ERROR_INVALID_PARAMETER);
  return count == 0 ? FALSE : result;
}

}  // namespace

bool IsSlipJob(const IniPort* port) {
  return port->modelCode == 8 && port->lastJobYResolution == SLIP_Y_RESOLUTION;
}

bool UsesJobIoLock(const IniPort* port) { return IsModel9Or10(port) || port->portKind == PORT_KIND_COM; }

BOOL WINAPI OpenPortEx(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, LPMONITOR pMonitor) {
  if (IsBadText(pPortName) || IsBadText(pPrinterName) || IsBadPointer(pHandle) || IsBadPointer(pMonitor)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pMonitor->pfnOpenPort == nullptr || pMonitor->pfnStartDocPort == nullptr || pMonitor->pfnWritePort == nullptr ||
      pMonitor->pfnReadPort == nullptr || pMonitor->pfnClosePort == nullptr) {
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return FALSE;
  }
  EnterCriticalSection(&g_portListLock);
  for (IniPort* p = g_portList; p != nullptr; p = p->next) {
    if (lstrcmpW(p->portName, pPortName) == 0) {
      LeaveCriticalSection(&g_portListLock);
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
  }
  IniPort* port = CreatePortEntry(pPortName, pPrinterName);
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (port != nullptr) {
    if (pMonitor->pfnOpenPort(pPortName, &port->PortHandle)) {
      error = ERROR_SUCCESS;
    } else {
      error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_GEN_FAILURE;
    }
  }
  if (error != ERROR_SUCCESS) {
    WriteLog(port, LOG_ERR | 0x105, "OpenPortEx(): %ls : Failed\n", pPortName);
    if (port != nullptr) DestroyIniPort(port);
    LeaveCriticalSection(&g_portListLock);
    SetLastError(error);
    return FALSE;
  }
  *pHandle = port;
  port->portMonitor = *pMonitor;
  DWORD savedStatus = 0, savedWord = 0;
  if (TakeSavedPortState(pPortName, &savedStatus, &savedWord)) {
    port->PortStatus |= savedStatus;
    port->StatusWord = savedWord;
  }
  MySetTimeout(port);
  port->modelCode = ReadPrinterModelCode(pPrinterName);
  if (port->modelCode != 0) {
    const int started = CreateStatusThread(port);
    WriteLog(port, LOG_INF | 0x106, "CreateStatusThread() finished(%s)\n", started ? "TRUE" : "FALSE");
  }
  LeaveCriticalSection(&g_portListLock);
  return TRUE;
}

namespace {

BOOL StartDocPortCall(IniPort* port, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  if (!OpenRecordPrinter(port, pPrinterName)) return FALSE;

  if (!EnterJobIo(port)) return FALSE;
  const DWORD word = GetPrinterStatus(port->hPrinter, port, 1);
  LeaveCriticalSection(&port->printerIoLock);
  if (IsModel9Or10(port) || (port->modelCode == 8 && port->portKind == PORT_KIND_COM)) {
    ReportStatus(port->hPrinter, port, word);
  }
  if (port->modelCode == 8) port->lastJobYResolution = LookupJobResolution(port, port->hPrinter, JobId);
  if ((word & kBlockingWord) != 0 || (IsSlipJob(port) && (word & kBlockingSlipWord) != 0)) {
    WriteLog(port, LOG_WAR | 0x107, "StartDocPort printer is busy with status %d\n", word);
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  const bool holdIo = UsesJobIoLock(port);
  if (holdIo && !EnterJobIo(port)) return FALSE;
  BOOL ok;
  if (Level == 2 && pDocInfo != nullptr && reinterpret_cast<DOC_INFO_2W*>(pDocInfo)->dwMode == DI_CHANNEL) {
    ok = port->portMonitor.pfnStartDocPort(port->PortHandle, pPrinterName, JobId, Level, pDocInfo);
    if (ok) port->channelOpen = TRUE;
  } else {
    // StartJob clears the job-open bit itself when it fails after setting
    // it; a second job refused as busy must leave the open job's bit alone.
    ok = StartJob(port, pPrinterName, JobId, Level, pDocInfo);
  }
  if (holdIo) {
    if (ok) {
      port->ioHeldForJob = TRUE;
    } else {
      const DWORD error = GetLastError();
      LeaveCriticalSection(&port->printerIoLock);
      SetLastError(error);
    }
  }
  return ok;
}

}  // namespace

BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  auto* port = static_cast<IniPort*>(hPort);
  if (!IsValidIniPort(port)) return FALSE;
  if (IsBadText(pPrinterName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Counted as a call in flight: a close under way refuses the job, and a
  // close that comes meanwhile waits for this call to leave the record.
  if (!EnterPortCall(port)) return FALSE;
  const BOOL ok = StartDocPortCall(port, pPrinterName, JobId, Level, pDocInfo);
  const DWORD error = GetLastError();
  LeavePortCall(port);
  SetLastError(error);
  return ok;
}

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* port = static_cast<IniPort*>(hPort);
  WriteLog(port, LOG_TRACE | 0x108, "WritePort() starts ==>\n");
  // Without somewhere to say how much was sent the spooler would send it
  // again: refuse before anything goes out.
  if (IsBadPointer(pcbWritten)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbWritten = 0;
  if (!IsValidIniPort(port)) return FALSE;
  EnterCriticalSection(&port->writeLock);
  BOOL result = FALSE;
  DWORD total = 0;
  if (IsBadPointer(pBuffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (port->jobs == nullptr) {
    // A DI_CHANNEL document has no job node; its bytes go straight through.
    if (port->channelOpen) {
      result = WriteThrough(port, pBuffer, cbBuf, &total);
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  } else {
    JobNode* node = port->jobs;
    if (node->hPrinter == nullptr && !OpenPrinterW(node->printerName, &node->hPrinter, nullptr)) {
      node->hPrinter = nullptr;
    }
    bool printable = (node->flags & JOB_PRINTABLE) != 0;
    if (!printable && WaitUntilPrintable(port)) {
      EnterCriticalSection(&port->statusLock);
      node->flags |= JOB_PRINTABLE;
      LeaveCriticalSection(&port->statusLock);
      printable = true;
    }
    if (printable) {
      result = WriteThrough(port, pBuffer, cbBuf, &total);
    } else {
      SetLastError(ERROR_CANCELLED);
    }
  }
  const DWORD error = GetLastError();
  *pcbWritten = total;
  WriteLog(port, LOG_TRACE | 0x109, "WritePort: *pcbWritten(%ld) ret = %d\n", total, result);
  LeaveCriticalSection(&port->writeLock);
  SetLastError(error);
  return result;
}

BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  auto* port = static_cast<IniPort*>(hPort);
  if (!IsValidIniPort(port)) return FALSE;
  const BOOL ok = port->portMonitor.pfnReadPort(port->PortHandle, pBuffer, cbBuffer, pcbRead);
  if (!ok) {
    const DWORD error = GetLastError();
    WriteLog(port, LOG_ERR | 0x10A, "ReadPort() failed(bRet=%d, cbBuf=%d, *pcbRead=%d, err=%d)\n", ok, cbBuffer,
             pcbRead != nullptr ? *pcbRead : 0, error);
    SetLastError(error);
  }
  return ok;
}

// Waits, at the end of a slip job, until the slip station has let the
// paper go; its pace is that of the status query.
static void WaitForSlipStation(IniPort* port) {
  for (bool first = true;; first = false) {
    // At most one query a poll period, as the status thread asks.
    if (!first) Sleep(kSlipPollMs);
    const bool usb = port->portKind == PORT_KIND_USB;
    if (usb) EnterCriticalSection(&port->printerIoLock);
    const DWORD word = GetPrinterStatus(port->hPrinter, port, 1);
    if (usb) LeaveCriticalSection(&port->printerIoLock);
    if (((port->StatusBytes[13] & 0x1) != 0 && (word & SW_SLIP_INSERT) == 0) ||
        (word & (SW_DOOR_OPEN | kBlockingSlipWord)) != 0) {
      ReportStatus(port->hPrinter, port, 0);
      break;
    }
    ReportStatus(port->hPrinter, port, word);
    if (IsJobGone(port->hPrinter, port->jobs->jobId)) break;
    if ((word & (SW_SLIP_1000 | SW_SLIP_2000 | SW_SLIP_INSERT)) == 0) break;
  }
  if (port->portKind == PORT_KIND_COM) ReportStatus(port->hPrinter, port, 0);
}

BOOL WINAPI EndDocPort(HANDLE hPort) {
  auto* port = static_cast<IniPort*>(hPort);
  if (!IsValidIniPort(port)) return FALSE;
  EnterCriticalSection(&port->endDocLock);
  if (port->jobs != nullptr && IsSlipJob(port) &&
      (port->portKind == PORT_KIND_USB || port->portKind == PORT_KIND_COM)) {
    WaitForSlipStation(port);
  }
  DWORD failure = 0;
  if (JobNode* node = port->jobs) {
    // The job is printed only once the port has taken its end: a port that
    // could not deliver the whole document fails it, and the spooler keeps it.
    WriteLog(port, LOG_TRACE | 0x10B, "Actual EndDoc(=Call CommonEndDocPort())\n");
    CommonEndDocPort(port, &failure);
    if (failure == 0) SetJobW(node->hPrinter, node->jobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    RemoveJob(port, node->jobId);
  } else if (port->portMonitor.pfnEndDocPort != nullptr) {
    if (!port->portMonitor.pfnEndDocPort(port->PortHandle)) {
      WriteLog(port, LOG_ERR | 0x10C, "EndDocPort() failed(err=%d)\n", GetLastError());
    }
  }
  port->channelOpen = FALSE;
  if (port->ioHeldForJob) {
    port->ioHeldForJob = FALSE;
    LeaveCriticalSection(&port->printerIoLock);
  }
  SetStatusBits(port, 0, PS_JOB_OPEN);
  EnterCriticalSection(&g_portListLock);
  port->jobId = 0;
  LeaveCriticalSection(&g_portListLock);
  WriteLog(port, LOG_TRACE | 0x10D, " <<< EndDocPort\n");
  LeaveCriticalSection(&port->endDocLock);
  if (failure != 0) {
    SetLastError(failure);
    return FALSE;
  }
  return TRUE;
}

int CommonEndDocPort(IniPort* port, DWORD* failure) {
  if (failure != nullptr) *failure = 0;
  EnterCriticalSection(&port->statusLock);
  const bool open = port->jobs != nullptr && (port->PortStatus & PS_JOB_OPEN) != 0;
  LeaveCriticalSection(&port->statusLock);
  if (!open) return 0;
  if (port->portMonitor.pfnEndDocPort != nullptr && !port->portMonitor.pfnEndDocPort(port->PortHandle)) {
    const DWORD error = GetLastError();
    WriteLog(port, LOG_ERR | 0x10E, "CommonEndDocPort() -> EndDocPort() failed(err=%d)\n", error);
    if (failure != nullptr) *failure = error != 0 ? error : ERROR_GEN_FAILURE;
  }
  SetStatusBits(port, 0, PS_JOB_OPEN);
  return 1;
}

BOOL WINAPI ClosePort(HANDLE hPort) {
  auto* port = static_cast<IniPort*>(hPort);
  // Printer-data commands and a job start under way on another thread end
  // their waits now; the port is closed under none of them. The record is
  // looked at under the list lock, under which a job start renames it.
  EnterCriticalSection(&g_portListLock);
  if (!IsValidIniPort(port)) {
    LeaveCriticalSection(&g_portListLock);
    return FALSE;
  }
  port->closing = TRUE;
  LeaveCriticalSection(&g_portListLock);
  // A job that never ended leaves the printer's I/O to the commands, whose
  // end this waits for.
  if (port->ioHeldForJob) {
    port->ioHeldForJob = FALSE;
    LeaveCriticalSection(&port->printerIoLock);
  }
  const DWORD start = GetTickCount();
  for (bool told = false;;) {
    EnterCriticalSection(&g_portListLock);
    const LONG calls = port->callsInFlight;
    LeaveCriticalSection(&g_portListLock);
    if (calls == 0) break;
    // Their port monitor calls end at the port's own time-outs.
    if (!told && GetTickCount() - start > kThreadStopLimitMs) {
      WriteLog(port, LOG_ERR | 0x110, "ClosePort() waits for %d printer-data call(s)\n", calls);
      told = true;
    }
    Sleep(kCallPauseMs);
  }
  EnterCriticalSection(&port->statusLock);
  port->PortStatus &= ~PS_JOB_OPEN;
  const bool threadRuns = port->threadId != 0;
  if (threadRuns) port->PortStatus |= PS_STOP_REQUEST;
  LeaveCriticalSection(&port->statusLock);
  if (threadRuns) {
    const DWORD start = GetTickCount();
    for (bool told = false;;) {
      EnterCriticalSection(&port->statusLock);
      const bool running = (port->PortStatus & PS_THREAD_LEFT) == 0 || port->threadId != 0;
      LeaveCriticalSection(&port->statusLock);
      if (!running) break;
      Sleep(kThreadStopPauseMs);
      const DWORD elapsed = GetTickCount() - start;
      if (!told && elapsed > kThreadStopLimitMs) {
        WriteLog(port, LOG_ERR | 0x10F, "Cannot stop/exit the sub thread, exit loop(Elapsed time is %d(ms)\n",
                 elapsed);
        told = true;
      }
      if (elapsed > kThreadOutwaitLimitMs) break;
    }
    SetStatusBits(port, 0, PS_THREAD_LEFT);
  }
  if (port->PortHandle != nullptr) port->portMonitor.pfnClosePort(port->PortHandle);
  port->PortHandle = nullptr;
  CloseLogFile(port);
  ReportStatus(port->hPrinter, port, 0);
  if (port->hThread != nullptr) CloseHandle(port->hThread);
  port->hThread = nullptr;

  EnterCriticalSection(&g_portListLock);
  SavePortState(port->portName, port->PortStatus & ~PS_STOP_REQUEST, port->StatusWord);
  if (port->threadId != 0) {
    // The thread still runs: it owns the record now and frees it when it ends.
    for (IniPort** link = &g_portList; *link != nullptr; link = &(*link)->next) {
      if (*link == port) {
        *link = port->next;
        break;
      }
    }
    port->threadOwnsRecord = TRUE;
  } else {
    DestroyIniPort(port);
  }
  LeaveCriticalSection(&g_portListLock);
  return TRUE;
}

}  // namespace lmon
