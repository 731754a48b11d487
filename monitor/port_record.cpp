// Port records: creation with the port's kind, timing and UDP link, the
// validity check of the job-path entries, and destruction.
#include "monitor.h"

namespace lmon {

// GPTR returns a zero-filled block, so every field of a record or link built here that is never
// assigned starts as zero or null; this is how a new port's job list starts empty.
LPVOID AllocZeroed(SIZE_T bytes) { return GlobalAlloc(GPTR, bytes); }

// Null is accepted so the cleanup paths can free every field whether or not creation got far
// enough to fill it.
void FreeMemory(LPVOID p) {
  if (p != nullptr) GlobalFree(p);
}

// The copy is length plus one characters, so the terminator is included; the result is null both
// for null input and for a failed allocation, and CreatePortEntry treats either as failure.
LPWSTR DuplicateString(LPCWSTR text) {
  if (text == nullptr) return nullptr;
  const SIZE_T n = static_cast<SIZE_T>(lstrlenW(text)) + 1;
  auto* copy = static_cast<LPWSTR>(AllocZeroed(n * sizeof(WCHAR)));
  if (copy != nullptr) lstrcpyW(copy, text);
  return copy;
}

// Null and the all-bits-set address are the only values rejected; no other address is examined.
bool IsBadPointer(const void* p) { return p == nullptr || p == reinterpret_cast<const void*>(static_cast<intptr_t>(-1)); }

// An empty string is rejected as well as a bad pointer.
bool IsBadText(LPCWSTR text) { return IsBadPointer(text) || text[0] == 0; }

namespace {

// The comparison is case-sensitive and stops at the first mismatch, so a text shorter than the
// prefix fails at its terminator without being read past it; "COM3" matches "COM", but "CO" does
// not.
bool StartsWith(LPCWSTR text, const char16_t* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

// It must only be given records whose five locks are initialized, which CreatePortEntry does
// before anything can fail; the UDP link is closed before its memory is freed.
void FreePortMemory(IniPort* port) {
  if (port->lan != nullptr) CloseUdpLink(port->lan);
  FreeMemory(port->lan);
  FreeMemory(port->portName);
  FreeMemory(port->printerName);
  DeleteCriticalSection(&port->statusLock);
  DeleteCriticalSection(&port->reportLock);
  DeleteCriticalSection(&port->printerIoLock);
  DeleteCriticalSection(&port->writeLock);
  DeleteCriticalSection(&port->endDocLock);
  FreeMemory(port);
}

}  // namespace

IniPort* CreatePortEntry(LPWSTR portName, LPWSTR printerName) {
  auto* port = static_cast<IniPort*>(AllocZeroed(sizeof(IniPort)));
  if (port == nullptr) return nullptr;
  // The locks come first so that every failure path below can hand the record to FreePortMemory.
  InitializeCriticalSection(&port->endDocLock);
  InitializeCriticalSection(&port->writeLock);
  InitializeCriticalSection(&port->printerIoLock);
  InitializeCriticalSection(&port->reportLock);
  InitializeCriticalSection(&port->statusLock);
  port->portName = DuplicateString(portName);
  port->lan = static_cast<LanLink*>(AllocZeroed(LAN_LINK_SIZE));
  if (port->portName == nullptr || port->lan == nullptr) {
    FreePortMemory(port);
    return nullptr;
  }
  // The zeroed block would read as socket 0, so the link is marked as having no socket until
  // OpenUdpLink opens one.
  port->lan->udpSocket = INVALID_SOCKET;
  // Only the upper-case names are the system's own USB, LPT and COM ports.
  if (StartsWith(portName, u"USB")) {
    port->portKind = PORT_KIND_USB;
  } else if (StartsWith(portName, u"LPT")) {
    port->portKind = PORT_KIND_LPT;
  } else if (StartsWith(portName, u"COM")) {
    port->portKind = PORT_KIND_COM;
  } else {
    // Any other name, "usb001" included, is a LAN port only if DetectLanPort accepts the record.
    port->portKind = DetectLanPort(port) ? PORT_KIND_LAN : PORT_KIND_OTHER;
  }
  // The kind must be set first because it picks the timing row; a LAN port whose link then fails
  // to open becomes PORT_KIND_OTHER but keeps the LAN timings.
  LoadTimingSettings(port);
  if (port->portKind == PORT_KIND_LAN && !OpenUdpLink(port->lan)) port->portKind = PORT_KIND_OTHER;

  port->printerName = DuplicateString(printerName);
  if (port->printerName == nullptr) {
    FreePortMemory(port);
    return nullptr;
  }
  port->threadId = 0;
  port->hPrinter = nullptr;
  port->lastSpoolerStatus = static_cast<DWORD>(-1);
  port->lastJobYResolution = DEFAULT_Y_RESOLUTION;
  // The signature is set only once every allocation has succeeded, so IsValidIniPort never accepts
  // a half-built record.
  port->signature = INIPORT_SIGNATURE;
  port->next = g_portList;
  g_portList = port;
  return port;
}

// The record is freed even if it is not in the list; its signature is cleared so a stale pointer
// fails IsValidIniPort, and its job nodes are freed without any SetJob call.
void DestroyIniPort(IniPort* port) {
  for (IniPort** link = &g_portList; *link != nullptr; link = &(*link)->next) {
    if (*link == port) {
      *link = port->next;
      break;
    }
  }
  port->signature = 0;
  if (port->hPrinter != nullptr) ClosePrinter(port->hPrinter);
  port->hPrinter = nullptr;
  while (JobNode* node = port->jobs) {
    port->jobs = node->next;
    FreeJobNode(node);
  }
  FreePortMemory(port);
}

BOOL IsValidIniPort(IniPort* port) {
  if (IsBadPointer(port) || IsBadText(port->portName) || IsBadText(port->printerName) ||
      port->signature != INIPORT_SIGNATURE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Each true return raises callsInFlight and must be matched by exactly one LeavePortCall.
bool EnterPortCall(IniPort* port) {
  EnterCriticalSection(&g_portListLock);
  // Found by its address alone: a record closed meanwhile may be gone.
  IniPort* found = g_portList;
  while (found != nullptr && found != port) found = found->next;
  const bool open = found != nullptr && !found->closing;
  if (open) ++found->callsInFlight;
  LeaveCriticalSection(&g_portListLock);
  if (!open) SetLastError(ERROR_INVALID_HANDLE);
  return open;
}

void LeavePortCall(IniPort* port) {
  EnterCriticalSection(&g_portListLock);
  --port->callsInFlight;
  LeaveCriticalSection(&g_portListLock);
}

bool PortClosing(IniPort* port) {
  EnterCriticalSection(&g_portListLock);
  const bool closing = port->closing != FALSE;
  LeaveCriticalSection(&g_portListLock);
  return closing;
}

// Locks are taken in list-then-status order, and any destruction happens while the list lock is
// still held, so EnterPortCall never walks a half-unlinked record.
void ReleaseOrphanedPort(IniPort* port) {
  EnterCriticalSection(&g_portListLock);
  EnterCriticalSection(&port->statusLock);
  port->threadId = 0;
  LeaveCriticalSection(&port->statusLock);
  if (port->threadOwnsRecord) DestroyIniPort(port);
  LeaveCriticalSection(&g_portListLock);
}

}  // namespace lmon

namespace lmon {

// The record's printer handle is opened by whichever of the status thread and
// a printer-data command comes first; each opens its own and keeps it only
// when the record has none yet, so neither writes over the other's.
HANDLE PrinterHandleOf(IniPort* port) {
  EnterCriticalSection(&port->statusLock);
  HANDLE h = port->hPrinter;
  LeaveCriticalSection(&port->statusLock);
  return h;
}

// The result is always true; a caller must read the kept handle back with PrinterHandleOf. For
// example, if the status thread publishes A and a command then publishes B, B is closed and the
// record keeps A.
bool PublishPrinterHandle(IniPort* port, HANDLE h) {
  EnterCriticalSection(&port->statusLock);
  const bool mine = port->hPrinter == nullptr;
  if (mine) port->hPrinter = h;
  LeaveCriticalSection(&port->statusLock);
  if (!mine) ClosePrinter(h);
  return true;
}

}  // namespace lmon
