// The job list of a port and the spooler calls the monitor shares between
// the job path, the status reports and the commands.
#include <cstring>

#include "monitor.h"
#include "private_devmode.h"
#include "securitybaseapi.h"

namespace lmon {
namespace {

// A GetJob answer in a buffer sized by GetJob's own size query.
BYTE* ReadJob(HANDLE hPrinter, DWORD jobId, DWORD level) {
  DWORD needed = 0;
  GetJobW(hPrinter, jobId, level, nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  auto* buffer = static_cast<BYTE*>(AllocZeroed(needed));
  if (buffer != nullptr && !GetJobW(hPrinter, jobId, level, buffer, needed, &needed)) {
    FreeMemory(buffer);
    buffer = nullptr;
  }
  return buffer;
}

}  // namespace

BOOL StartJob(IniPort* port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
  if (IsBadText(printerName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnterCriticalSection(&port->statusLock);
  const bool busy = (port->PortStatus & PS_JOB_OPEN) != 0;
  LeaveCriticalSection(&port->statusLock);
  if (busy) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  EnterCriticalSection(&g_portListLock);
  port->jobId = jobId;
  LeaveCriticalSection(&g_portListLock);

  auto* node = static_cast<JobNode*>(AllocZeroed(JOB_NODE_SIZE));
  if (node == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  node->printerName = DuplicateString(printerName);
  if (node->printerName == nullptr || !OpenPrinterW(node->printerName, &node->hPrinter, nullptr)) {
    node->hPrinter = nullptr;
  }
  EnterCriticalSection(&port->statusLock);
  port->PortStatus |= PS_JOB_OPEN;
  LeaveCriticalSection(&port->statusLock);

  const BOOL ok = port->portMonitor.pfnStartDocPort(port->PortHandle, printerName, jobId, level, docInfo);
  if (ok) {
    node->jobId = jobId;
    EnterCriticalSection(&port->statusLock);
    node->flags |= JOB_STARTED;
    LeaveCriticalSection(&port->statusLock);
    // Also under reportLock, which status reports hold while they use the
    // head node.
    EnterCriticalSection(&port->reportLock);
    EnterCriticalSection(&g_portListLock);
    node->next = port->jobs;
    port->jobs = node;
    LeaveCriticalSection(&g_portListLock);
    LeaveCriticalSection(&port->reportLock);
  } else {
    const DWORD error = GetLastError();
    FreeJobNode(node);
    EnterCriticalSection(&port->statusLock);
    port->PortStatus &= ~PS_JOB_OPEN;
    LeaveCriticalSection(&port->statusLock);
    SetLastError(error);
  }
  return ok;
}

void FreeJobNode(JobNode* node) {
  if (node->hPrinter != nullptr) ClosePrinter(node->hPrinter);
  FreeMemory(node->printerName);
  FreeMemory(node);
}

void RemoveJob(IniPort* port, DWORD jobId) {
  // A status report holds reportLock while it uses the head node.
  EnterCriticalSection(&port->reportLock);
  EnterCriticalSection(&g_portListLock);
  JobNode* detached = nullptr;
  if (jobId == static_cast<DWORD>(-1)) {
    detached = port->jobs;
    port->jobs = nullptr;
  } else {
    JobNode** cut = nullptr;
    for (JobNode** link = &port->jobs; *link != nullptr; link = &(*link)->next) {
      if ((*link)->jobId == jobId) cut = link;
    }
    if (cut != nullptr) {
      detached = *cut;
      *cut = nullptr;
    }
  }
  while (detached != nullptr) {
    JobNode* next = detached->next;
    SetJobW(detached->hPrinter, detached->jobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    FreeJobNode(detached);
    detached = next;
  }
  LeaveCriticalSection(&g_portListLock);
  LeaveCriticalSection(&port->reportLock);
}

LONG LookupJobResolution(IniPort* /*port*/, HANDLE hPrinter, DWORD jobId) {
  LONG resolution = DEFAULT_Y_RESOLUTION;
  if (BYTE* buffer = ReadJob(hPrinter, jobId, 2)) {
    const auto* info = reinterpret_cast<JOB_INFO_2W*>(buffer);
    if (info->pDevMode != nullptr) resolution = info->pDevMode->dmYResolution;
    FreeMemory(buffer);
  }
  return resolution;
}

BYTE ModelCodeOf(const DEVMODEW* dm) {
  constexpr size_t kEnd = offsetof(PrivateDevmode, modelCode) + sizeof(WORD);
  if (dm == nullptr || static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra < kEnd) return 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(dm);
  DWORD signature = 0;
  WORD model = 0;
  std::memcpy(&signature, bytes + offsetof(PrivateDevmode, signature), sizeof signature);
  std::memcpy(&model, bytes + offsetof(PrivateDevmode, modelCode), sizeof model);
  return signature == DEVMODE_SIGNATURE ? static_cast<BYTE>(model & 0xFF) : 0;
}

JOB_INFO_1W* ReadJobInfo(HANDLE hPrinter, DWORD jobId) {
  return reinterpret_cast<JOB_INFO_1W*>(ReadJob(hPrinter, jobId, 1));
}

int IsJobGone(HANDLE hPrinter, DWORD jobId) {
  // The spooler no longer plays this job here: it is cancelled, or it will
  // be played again from its start (restarted, or the spooler stops). No
  // wait of the job's may outlast that.
  JOB_INFO_1W* info = ReadJobInfo(hPrinter, jobId);
  if (info == nullptr) return 0;
  const DWORD status = info->Status;
  FreeMemory(info);
  constexpr DWORD kGone = JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART;
  return status != 0xFFFFFFFFu && (status & kGone) != 0 ? 1 : 0;
}

namespace {

// Runs `call` on a printer handle opened as the spooler itself.
template <class Call>
BOOL AsSpooler(LPWSTR printerName, Call call) {
  HANDLE token = RevertToPrinterSelf();
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  BOOL ok = OpenPrinterW(printerName, &h, &admin);
  if (ok) {
    ok = call(h);
    ClosePrinter(h);
  }
  const DWORD error = GetLastError();
  if (token != nullptr) ImpersonatePrinterClient(token);
  SetLastError(error);
  return ok;
}

}  // namespace

BOOL SetPrinterStatusAsSpooler(PRINTER_INFO_6* info, LPWSTR printerName) {
  return AsSpooler(printerName, [&](HANDLE h) { return SetPrinterW(h, 6, reinterpret_cast<LPBYTE>(info), 0); });
}

BOOL SetJobInfoAsSpooler(JOB_INFO_1W* info, DWORD jobId, LPWSTR printerName) {
  return AsSpooler(printerName, [&](HANDLE h) { return SetJobW(h, jobId, 1, reinterpret_cast<LPBYTE>(info), 0); });
}

}  // namespace lmon
