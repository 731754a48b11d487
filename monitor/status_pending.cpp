// Status polling as the job path reaches it. Until it is built the printer
// reads as ready and no thread polls it.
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

}  // namespace lmon
