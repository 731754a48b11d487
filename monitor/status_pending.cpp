// Status polling, status reports, the printer-data commands and the log
// files as the job path reaches them. Until they are built the printer
// reads as ready, no thread polls it, nothing is logged and no command name
// is known; every other control goes on to the port monitor.
#include <cstring>

#include "monitor.h"

namespace lmon {

int CreateStatusThread(IniPort* /*port*/) { return 0; }

DWORD GetPrinterStatus(HANDLE /*hPrinter*/, IniPort* port, int /*fromJob*/) {
  EnterCriticalSection(&port->statusLock);
  port->previousWord = port->StatusWord;
  port->StatusWord = 0;
  LeaveCriticalSection(&port->statusLock);
  return 0;
}

int WaitUntilPrintable(IniPort* port) {
  std::memset(&port->slip, 0, sizeof port->slip);
  const JobNode* node = port->jobs;
  return IsJobGone(node->hPrinter, node->jobId) ? 0 : 1;
}

BOOL ReportStatus(HANDLE hPrinter, IniPort* port, DWORD /*word*/) {
  return IsBadPointer(port) || IsBadPointer(hPrinter) ? FALSE : TRUE;
}

BOOL WINAPI GetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                   DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  auto* port = static_cast<IniPort*>(hPort);
  if (ControlID != 0) {
    if (!IsValidIniPort(port)) return FALSE;
    if (port->portMonitor.pfnGetPrinterDataFromPort == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return port->portMonitor.pfnGetPrinterDataFromPort(port->PortHandle, ControlID, pValueName, lpInBuffer,
                                                       cbInBuffer, lpOutBuffer, cbOutBuffer, lpcbReturned);
  }
  if (!IsBadPointer(lpcbReturned)) *lpcbReturned = 0;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

void WriteLog(IniPort* /*port*/, WORD /*code*/, const char* /*format*/, ...) {}

void WriteLogHex(IniPort* /*port*/, WORD /*code*/, const BYTE* /*bytes*/, DWORD /*count*/) {}

void CloseLogFile() {}

}  // namespace lmon
