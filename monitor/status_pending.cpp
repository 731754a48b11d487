// Status reports as the status thread and the job path reach them. Until
// they are built a report changes nothing.
#include "monitor.h"

namespace lmon {

BOOL ReportStatus(HANDLE hPrinter, IniPort* port, DWORD /*word*/) {
  return IsBadPointer(port) || IsBadPointer(hPrinter) ? FALSE : TRUE;
}

void ReportStatusEvents(IniPort* /*port*/, DWORD /*previousWord*/) {}

BOOL WriteEventLogEntry(WORD /*type*/, DWORD /*eventId*/) { return FALSE; }

int WriteStatusValues(HANDLE hPrinter, IniPort* /*port*/) { return hPrinter != nullptr ? 1 : 0; }

}  // namespace lmon
