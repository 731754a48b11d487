// The printer-data command interface: a client's GetPrinterData with a
// command name reaches the port here. Each command reads its inputs from the
// printer's driver data, talks to the printer over the port (a USB vendor
// request, a mini document on the port monitor, or TCP to a network printer's
// raw port) and leaves a failure code in "ReturnValue".
#include <algorithm>
#include <cstring>
#include <string>

#include "monitor.h"
#include "sysinfoapi.h"

namespace lmon {
namespace {

// Result codes left in "ReturnValue".
constexpr DWORD kCodeSend = 5;
constexpr DWORD kCodeReplyLength = 6;
constexpr DWORD kCodeOffline = 7;
constexpr DWORD kCodeJobOpen = 11;
constexpr DWORD kCodeInput = 16;

constexpr DWORD kVendorBufferSize = 255;
constexpr DWORD kLanReplySize = 512;
constexpr USHORT kRawPort = 9100;
constexpr DWORD kLanSettleMs = 50;
constexpr DWORD kSelfTestReplyMs = 30000;
// The longest a client's TxRx time-out holds the printer's I/O.
constexpr DWORD kMaxTxRxTimeoutMs = 60000;
constexpr DWORD kEmptyReadPauseMs = 20;
// A reply is awaited in slices of this, so that the port's close ends the
// wait at once.
constexpr DWORD kReplySliceMs = 100;
// A stream reply is read a few bytes a time: each read waits the command
// time-outs for what it asks, and the port's close is seen between reads.
constexpr DWORD kReadPieceBytes = 4;
constexpr DWORD kTxNameBytes = 262;
constexpr DWORD kTypeVendorRequest = 1;

// Log codes of this file.
constexpr WORD kLogCall = LOG_TRACE | 0x001;
constexpr WORD kLogRet = LOG_TRACE | 0x002;
constexpr WORD kLogFailed = LOG_WAR | 0x001;
constexpr WORD kLogRefused = LOG_WAR | 0x002;
constexpr WORD kLogRegistry = LOG_WAR | 0x003;
constexpr WORD kLogSent = LOG_INF | 0x001;
constexpr WORD kLogReceived = LOG_DATA | 0x002;
constexpr WORD kLogKeyPath = LOG_FATAL | 0x001;
constexpr WORD kLogKey = LOG_FATAL | 0x002;
constexpr WORD kLogAlloc = LOG_FATAL | 0x003;
constexpr WORD kLogError = LOG_ERR | 0x201;

using Handler = BOOL (*)(IniPort*, BYTE*, DWORD, LPDWORD);

struct CommandRow {
  WCHAR name[64];
  Handler handler;
  int number;  // in the log
};

bool IsModel9Or10(const IniPort* port) { return port->modelCode == 9 || port->modelCode == 10; }

// No status transport: such ports never answer a status question.
bool HasNoStatusTransport(const IniPort* port) {
  return port->portKind == PORT_KIND_LPT || port->portKind == PORT_KIND_OTHER;
}

void SetStatusBits(IniPort* port, DWORD set, DWORD clear) {
  EnterCriticalSection(&port->statusLock);
  port->PortStatus = (port->PortStatus | set) & ~clear;
  LeaveCriticalSection(&port->statusLock);
}

bool JobOpen(IniPort* port) {
  EnterCriticalSection(&port->statusLock);
  const bool open = (port->PortStatus & PS_JOB_OPEN) != 0;
  LeaveCriticalSection(&port->statusLock);
  return open;
}

DWORD CurrentWord(IniPort* port) {
  EnterCriticalSection(&port->statusLock);
  const DWORD word = port->StatusWord;
  LeaveCriticalSection(&port->statusLock);
  return word;
}

// The record's printer handle, opened with every right when it can be.
bool EnsurePrinterHandle(IniPort* port) {
  if (PrinterHandleOf(port) != nullptr) return true;
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(port->printerName, &h, &all) && !OpenPrinterW(port->printerName, &h, nullptr)) return false;
  return PublishPrinterHandle(port, h);
}

// The common frame's failure: no bytes, the code in "ReturnValue".
BOOL Fail(IniPort* port, int number, DWORD code, LPDWORD returned) {
  *returned = 0;
  if (EnsurePrinterHandle(port)) {
    WCHAR name[] = u"ReturnValue";
    SetPrinterDataW(port->hPrinter, name, REG_DWORD, reinterpret_cast<LPBYTE>(&code), sizeof code);
  }
  WriteLog(port, kLogFailed, "Func:%d RetVal:%d\n", number, code);
  return FALSE;
}

// The zero result: one byte 0.
BOOL Zero(BYTE* out, LPDWORD returned) {
  out[0] = 0;
  *returned = 1;
  return TRUE;
}

// A result that needs a byte of output is refused before anything is done.
bool NoRoom(const BYTE* out, DWORD size) { return IsBadPointer(out) || size == 0; }

// The command port time-outs, for the exchanges of a command; the port's own
// are set again afterwards, so that later status reads do not wait seconds.
void SetCommandTimeouts(IniPort* port, const char* failure) {
  if (port->portMonitor.pfnSetPortTimeOuts == nullptr) return;
  COMMTIMEOUTS cto{};
  cto.ReadIntervalTimeout = 0xFFFF;
  cto.ReadTotalTimeoutMultiplier = 200;
  cto.ReadTotalTimeoutConstant = 1000;
  cto.WriteTotalTimeoutMultiplier = 15000;
  cto.WriteTotalTimeoutConstant = 20000;
  if (!port->portMonitor.pfnSetPortTimeOuts(port->PortHandle, &cto, 0)) WriteLog(port, kLogError, failure, GetLastError());
}

// The socket waits of an exchange go in slices of this length, so that the
// port's close ends them.
constexpr DWORD kSocketSliceMs = 250;
// A time-out of 0 leaves a connection the socket's own limit, as Winsock's.
constexpr DWORD kDefaultConnectMs = 21000;

bool SocketTimedOut() {
  const int e = WSAGetLastError();
  return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK;
}

// A TCP connection to the network printer's raw port within timeoutMs, or
// INVALID_SOCKET. A printer that leaves the connection pending is asked
// again slice by slice, each on a socket of its own, until the time-out or
// the port's close.
SOCKET ConnectRaw(IniPort* port, DWORD timeoutMs) {
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0) return INVALID_SOCKET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kRawPort);
  to.sin_addr.s_addr = inet_addr(port->lan->ipAddress);
  const DWORD limit = timeoutMs != 0 ? timeoutMs : kDefaultConnectMs;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) break;
    const ULONGLONG spent = GetTickCount64() - start;
    const DWORD slice =
        static_cast<DWORD>(std::min<ULONGLONG>(limit - std::min<ULONGLONG>(spent, limit), kSocketSliceMs));
    const DWORD wait = slice != 0 ? slice : 1;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
      return s;
    }
    const bool again = SocketTimedOut();
    closesocket(s);
    if (!again || GetTickCount64() - start >= limit || PortClosing(port)) break;
  }
  WSACleanup();
  return INVALID_SOCKET;
}

void CloseRaw(SOCKET s) {
  closesocket(s);
  WSACleanup();
}

// All the bytes, each send waiting at most a slice: a printer that stops
// reading fails the exchange once it has taken nothing for timeoutMs (0: no
// limit), or when the port closes.
bool SendAll(IniPort* port, SOCKET s, const BYTE* bytes, DWORD size, DWORD timeoutMs) {
  const DWORD slice = timeoutMs != 0 ? std::min(timeoutMs, kSocketSliceMs) : kSocketSliceMs;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&slice), sizeof slice);
  ULONGLONG idleSince = GetTickCount64();
  for (DWORD done = 0; done < size;) {
    const int n = send(s, reinterpret_cast<const char*>(bytes + done), static_cast<int>(size - done), 0);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      idleSince = GetTickCount64();
      continue;
    }
    const bool idleTooLong = timeoutMs != 0 && GetTickCount64() - idleSince >= timeoutMs;
    if (n == 0 || !SocketTimedOut() || idleTooLong || PortClosing(port)) return false;
  }
  return true;
}

// Inputs of "TxRx" and "TxRx_No_Response".
struct TxRxInput {
  DWORD timeout = 0;
  DWORD txSize = 0;
  BYTE* tx = nullptr;  // GlobalAlloc'd; freed by the handler
  DWORD rxSize = 0;
  DWORD type = 0;
};

// The three ways a command's bytes reach the printer.
enum class Channel { Vendor, Lan, Document };

Channel ChannelOf(const IniPort* port, DWORD type) {
  if (type == kTypeVendorRequest) return Channel::Vendor;
  return port->portKind == PORT_KIND_LAN ? Channel::Lan : Channel::Document;
}

// Marks the port busy with a command (as a job marks it); false when a job
// or another command has it.
bool MarkPortBusy(IniPort* port) {
  EnterCriticalSection(&port->statusLock);
  const bool busy = (port->PortStatus & PS_JOB_OPEN) != 0;
  if (!busy) port->PortStatus |= PS_JOB_OPEN;
  LeaveCriticalSection(&port->statusLock);
  return !busy;
}

// Opens the mini document of a command and marks the port busy with it;
// refused (11) when a job is open, 16 when the port monitor refuses.
DWORD BeginCommandDocument(IniPort* port) {
  if (!MarkPortBusy(port)) return kCodeJobOpen;
  if (APIStartDoc(port) != 0) {
    SetStatusBits(port, 0, PS_JOB_OPEN);
    return kCodeInput;
  }
  return 0;
}

void EndCommandDocument(IniPort* port) {
  APIEndDoc(port);
  SetStatusBits(port, 0, PS_JOB_OPEN);
}

// Holds the printer I/O lock unless a job is open (then 11 at once, rather
// than waiting for a job that keeps the lock to its end).
bool EnterPrinterIo(IniPort* port) {
  if (JobOpen(port)) return false;
  EnterCriticalSection(&port->printerIoLock);
  if (JobOpen(port)) {
    LeaveCriticalSection(&port->printerIoLock);
    return false;
  }
  return true;
}

// The commands' vendor requests are made under the status lock; the status
// query's are not, so that readers of the word are not held for a silent
// printer's time-out.
BOOL CommandVendorRequest(IniPort* port, DWORD control, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                          DWORD* returned) {
  EnterCriticalSection(&port->statusLock);
  const BOOL ok = VendorRequest(port, control, in, inSize, out, outSize, returned);
  const DWORD error = GetLastError();
  LeaveCriticalSection(&port->statusLock);
  SetLastError(error);
  return ok;
}

// ---- The commands --------------------------------------------------------------

// Without a thread's polls (none runs, it has not polled yet, or models 9
// and 10, which it does not poll) the printer is asked now: the word such a
// port holds is an old one, or one carried over from a port closed before.
bool NeedsQuery(IniPort* port) {
  EnterCriticalSection(&port->statusLock);
  const bool polled = port->threadId != 0 && port->polled;
  LeaveCriticalSection(&port->statusLock);
  return !polled || IsModel9Or10(port);
}

// Asks the printer now, unless a job holds the port (its start asked).
void QueryNow(IniPort* port) {
  if (!EnterPrinterIo(port)) return;
  // A port just opened may not have its printer handle from the thread yet.
  if (EnsurePrinterHandle(port)) GetPrinterStatus(port->hPrinter, port, 0);
  LeaveCriticalSection(&port->printerIoLock);
}

BOOL CmdStatus(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned);

BOOL CmdOpen(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  if (!EnsurePrinterHandle(port)) {
    WriteLog(port, kLogError, "Name:%ls\n", port->printerName);
    return Fail(port, 1, kCodeInput, returned);
  }
  if (HasNoStatusTransport(port) || (!NeedsQuery(port) && (CurrentWord(port) & SW_NO_REPLY) != 0))
    return Fail(port, 1, kCodeOffline, returned);
  if (!CmdStatus(port, out, outSize, returned)) {
    // A printer found silent by the query just made is offline, not bad input.
    return Fail(port, 1, (CurrentWord(port) & SW_NO_REPLY) != 0 ? kCodeOffline : kCodeInput, returned);
  }
  return TRUE;
}

BOOL CmdStatus(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  if (IsBadPointer(out) || outSize < 16) return Fail(port, 2, kCodeInput, returned);
  if (HasNoStatusTransport(port)) return Fail(port, 2, kCodeOffline, returned);
  if (NeedsQuery(port)) QueryNow(port);
  if ((CurrentWord(port) & SW_NO_REPLY) != 0) return Fail(port, 2, kCodeOffline, returned);
  BYTE block[16] = {};
  EnterCriticalSection(&port->statusLock);
  std::memcpy(block, port->StatusBytes, 9);
  LeaveCriticalSection(&port->statusLock);
  std::memcpy(out, block, sizeof block);
  *returned = sizeof block;
  return TRUE;
}

// Sends a command's bytes and, with rx, collects its reply.
BOOL RunTxRx(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned, bool reply) {
  const int number = reply ? 4 : 5;
  if (IsBadPointer(out)) return Fail(port, number, kCodeInput, returned);
  // The command file is read before the printer's I/O is held, so that no
  // slow file keeps the status thread and the jobs waiting.
  TxRxInput in;
  DWORD code = ReadTxRxInput(port, reply ? &in.timeout : nullptr, &in.txSize, &in.tx, reply ? &in.rxSize : nullptr,
                             &in.type);
  in.timeout = std::min(in.timeout, kMaxTxRxTimeoutMs);
  if (!EnterPrinterIo(port)) {
    if (in.tx != nullptr) GlobalFree(in.tx);
    return Fail(port, number, kCodeJobOpen, returned);
  }
  const Channel channel = ChannelOf(port, in.type);
  if (code == 0) {
    // The fixed buffers of each channel bound what may be asked.
    const DWORD rxLimit = channel == Channel::Vendor ? kVendorBufferSize
                          : channel == Channel::Lan  ? kLanReplySize
                                                     : outSize;
    if ((channel == Channel::Vendor && in.txSize > kVendorBufferSize) || in.rxSize > rxLimit || in.rxSize > outSize)
      code = kCodeInput;
  }
  DWORD got = 0;
  bool touched = true;
  bool ioHeld = true;
  if (code == 0 && channel == Channel::Vendor) {
    if (in.txSize == 0) {
      touched = false;  // nothing to send
    } else {
      BYTE request[kVendorBufferSize] = {};
      BYTE answer[kVendorBufferSize] = {};
      std::memcpy(request, in.tx, in.txSize);
      DWORD answered = 0;
      const DWORD control = reply ? IOCTL_USBPRINT_VENDOR_GET_COMMAND : IOCTL_USBPRINT_VENDOR_SET_COMMAND;
      const BOOL ok = CommandVendorRequest(port, control, request, in.txSize, reply ? answer : nullptr,
                                    reply ? kVendorBufferSize : 0, &answered);
      if (!ok) {
        const DWORD error = GetLastError();
        WriteLog(port, kLogError, "Send failed(bRet=%d, return=%d, err=%d)\n", ok, answered, error);
        // A semaphore time-out counts as offline only when an answer was awaited.
        code = error == ERROR_TIMEOUT || error == ERROR_DEVICE_NOT_CONNECTED || (reply && error == ERROR_SEM_TIMEOUT)
                   ? kCodeOffline
                   : kCodeSend;
      } else if (reply && answered > 0) {
        std::memcpy(out, answer, in.rxSize);
        got = in.rxSize;
      } else {
        touched = !reply;
      }
    }
  } else if (code == 0 && channel == Channel::Lan && !MarkPortBusy(port)) {
    code = kCodeJobOpen;
  } else if (code == 0 && channel == Channel::Lan) {
    // The exchange has a TCP connection of its own, apart from the status
    // datagrams: the status thread goes on polling while it waits, and the
    // port stays busy (no job or other command comes between).
    LeaveCriticalSection(&port->printerIoLock);
    ioHeld = false;
    const DWORD timeout = reply ? in.timeout : port->sendTimeout;
    SOCKET s = ConnectRaw(port, timeout);
    if (s == INVALID_SOCKET) {
      code = kCodeOffline;
    } else if (!SendAll(port, s, in.tx, in.txSize, timeout)) {
      code = kCodeSend;
    } else if (reply) {
      // Collect the reply within the client's time-out: all of it, or 6
      // for part of it and 7 for none.
      Sleep(kLanSettleMs);
      BYTE answer[kLanReplySize] = {};
      const ULONGLONG start = GetTickCount64();
      while (got < in.rxSize && !PortClosing(port)) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= in.timeout) break;
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(in.timeout - spent, kReplySliceMs));
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice), sizeof slice);
        const int n = recv(s, reinterpret_cast<char*>(answer + got), static_cast<int>(kLanReplySize - got), 0);
        if (n < 0 && (WSAGetLastError() == WSAETIMEDOUT || WSAGetLastError() == WSAEWOULDBLOCK)) continue;
        if (n <= 0) break;
        got += static_cast<DWORD>(n);
      }
      if (got > in.rxSize) got = in.rxSize;
      if (got == 0 && in.rxSize > 0) {
        code = kCodeOffline;
      } else if (got < in.rxSize) {
        code = kCodeReplyLength;
      } else {
        std::memcpy(out, answer, got);
      }
    }
    if (s != INVALID_SOCKET) CloseRaw(s);
    SetStatusBits(port, 0, PS_JOB_OPEN);
  } else if (code == 0) {
    code = BeginCommandDocument(port);
    if (code == 0) {
      if (!ApiSendData(port, in.tx, in.txSize)) {
        code = kCodeSend;
      } else if (reply) {
        code = ApiRcvData(port, out, in.rxSize, &got, in.timeout);
      }
      EndCommandDocument(port);
    }
  }
  if (in.tx != nullptr) GlobalFree(in.tx);
  if (ioHeld) LeaveCriticalSection(&port->printerIoLock);
  if (code != 0) return Fail(port, number, code, returned);
  if (!reply) {
    *returned = 1;
  } else if (touched) {
    *returned = got;
  }
  return TRUE;
}

BOOL CmdTxRx(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  return RunTxRx(port, out, outSize, returned, true);
}

BOOL CmdTxRxNoResponse(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  return RunTxRx(port, out, outSize, returned, false);
}

BOOL CmdClose(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  if (outSize != 1 || IsBadPointer(out)) {
    *returned = 0;
    WriteLog(port, kLogRefused, "Func:%d\n", 42);
    return FALSE;
  }
  return Zero(out, returned);
}

BOOL CmdPerformSelfTest(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  if (NoRoom(out, outSize)) return Fail(port, 28, kCodeInput, returned);
  if (!EnterPrinterIo(port)) return Fail(port, 28, kCodeJobOpen, returned);
  DWORD code = BeginCommandDocument(port);
  if (code == 0) {
    DWORD id = 0, mode = 0;
    WCHAR idName[] = u"SelfTest_Input_ID", modeName[] = u"SelfTest_Input_PrintMode";
    if (!ReadDriverData(port, idName, &id, sizeof id) || !ReadDriverData(port, modeName, &mode, sizeof mode) ||
        (id & 0xFF) > 3) {
      code = kCodeInput;
    } else if ((id & 0xFF) != 0) {
      static constexpr BYTE kTest[] = {0, 1, 5, 6};
      BYTE command[3] = {0x1D, 0x64, kTest[id & 0xFF]};
      if (!ApiSendData(port, command, sizeof command)) {
        code = kCodeSend;
      } else if ((id & 0xFF) == 3) {
        BYTE answer[3];
        DWORD got = 0;
        const DWORD r = ApiRcvData(port, answer, sizeof answer, &got, kSelfTestReplyMs);
        if (r == kCodeReplyLength || r == kCodeOffline) code = r;
      }
    }
    EndCommandDocument(port);
  }
  LeaveCriticalSection(&port->printerIoLock);
  return code != 0 ? Fail(port, 28, code, returned) : Zero(out, returned);
}

BOOL CmdResetEx(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  WriteLog(port, kLogCall, "Call:%d\n", 104);
  if (NoRoom(out, outSize)) return Fail(port, 53, kCodeInput, returned);
  DWORD type = 0;
  WCHAR typeName[] = u"ResetType";
  DWORD code = 0;
  // A port without vendor requests cannot reset the printer: its job is left alone.
  const bool vendor = port->portKind == PORT_KIND_USB;
  EnterCriticalSection(&port->endDocLock);
  if (vendor && port->jobs != nullptr && JobOpen(port) && port->hPrinter != nullptr)
    SetJobW(port->hPrinter, port->jobs->jobId, 0, nullptr, JOB_CONTROL_CANCEL);
  EnterCriticalSection(&port->writeLock);
  EnterCriticalSection(&g_portListLock);
  if (vendor && JobOpen(port)) CommonEndDocPort(port);
  if (!ReadDriverData(port, typeName, &type, sizeof type)) {
    WriteLog(port, kLogRegistry, "Registry read fail [%ls]\n", typeName);
    code = kCodeInput;
  } else if (!vendor) {
    code = kCodeSend;
  } else {
    code = SendResetCommand(port, static_cast<BYTE>(type & 0xFF));
  }
  LeaveCriticalSection(&g_portListLock);
  LeaveCriticalSection(&port->writeLock);
  LeaveCriticalSection(&port->endDocLock);
  WriteLog(port, kLogRet, "Ret:%d\n", 104);
  return code != 0 ? Fail(port, 53, code, returned) : Zero(out, returned);
}

BOOL CmdAddEvent(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  BYTE on = 0;
  WCHAR name[] = u"SetEventLog";
  if (NoRoom(out, outSize) || !ReadDriverData(port, name, &on, sizeof on)) return Fail(port, 54, kCodeInput, returned);
  if (on == 1) {
    SetStatusBits(port, PS_EVENT_LOG, 0);
  } else {
    SetStatusBits(port, 0, PS_EVENT_LOG);
  }
  return Zero(out, returned);
}

BOOL CmdPaperLowTrigger(IniPort* port, BYTE* out, DWORD outSize, LPDWORD returned) {
  BYTE n = 0;
  WCHAR name[] = u"SetPaperLow";
  if (NoRoom(out, outSize) || !ReadDriverData(port, name, &n, sizeof n)) return Fail(port, 55, kCodeInput, returned);
  // Its bytes go in a document of their own, never into a running job.
  if (!EnterPrinterIo(port)) return Fail(port, 55, kCodeJobOpen, returned);
  DWORD code = BeginCommandDocument(port);
  if (code == 0) {
    BYTE command[7] = {0x1F, 0x36, 0x31, n, 0xFF, 0x1D, 0xFF};
    if (!ApiSendData(port, command, sizeof command)) code = kCodeSend;
    EndCommandDocument(port);
  }
  LeaveCriticalSection(&port->printerIoLock);
  return code != 0 ? Fail(port, 55, code, returned) : Zero(out, returned);
}

const CommandRow kCommands[] = {
    {u"Open", CmdOpen, 1},
    {u"Status", CmdStatus, 2},
    {u"TxRx", CmdTxRx, 4},
    {u"TxRx_No_Response", CmdTxRxNoResponse, 5},
    {u"Close", CmdClose, 42},
    {u"PerformSelfTest", CmdPerformSelfTest, 28},
    {u"ResetEx", CmdResetEx, 53},
    {u"AddEvent", CmdAddEvent, 54},
    {u"PaperLowTrigger", CmdPaperLowTrigger, 55},
    {u"", nullptr, 0},
};

}  // namespace

BOOL VendorRequest(IniPort* port, DWORD control, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                   DWORD* returned) {
  *returned = 0;
  if (port->portMonitor.pfnGetPrinterDataFromPort == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return port->portMonitor.pfnGetPrinterDataFromPort(port->PortHandle, control, nullptr,
                                                     reinterpret_cast<LPWSTR>(const_cast<BYTE*>(in)), inSize,
                                                     reinterpret_cast<LPWSTR>(out), outSize, returned);
}

namespace {

BOOL PortDataCall(IniPort* port, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer,
                  LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  if (ControlID != 0) {
    if (!IsValidIniPort(port)) return FALSE;
    if (port->portMonitor.pfnGetPrinterDataFromPort == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return port->portMonitor.pfnGetPrinterDataFromPort(port->PortHandle, ControlID, pValueName, lpInBuffer,
                                                       cbInBuffer, lpOutBuffer, cbOutBuffer, lpcbReturned);
  }
  if (!IsValidIniPort(port) || IsBadPointer(pValueName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD ignored = 0;
  LPDWORD returned = IsBadPointer(lpcbReturned) ? &ignored : lpcbReturned;
  std::u16string_view name(pValueName);
  if (name == u"ShowPrinterProperties" || name == u"HidePrinterProperties") {
    if (name[0] == u'S') {
      SetStatusBits(port, PS_POLL_SUSPENDED, 0);
    } else {
      SetStatusBits(port, 0, PS_POLL_SUSPENDED);
    }
    return TRUE;
  }
  auto* out = reinterpret_cast<BYTE*>(lpOutBuffer);
  for (const CommandRow* row = kCommands; row->handler != nullptr; ++row) {
    if (name == row->name) {
      WriteLog(port, kLogCall, "Call:%d\n", row->number);
      row->handler(port, out, IsBadPointer(out) ? 0 : cbOutBuffer, returned);
      WriteLog(port, kLogRet, "Ret:%d\n", row->number);
      return TRUE;
    }
  }
  *returned = 0;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

BOOL WINAPI GetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                   DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  auto* port = static_cast<IniPort*>(hPort);
  // The port may be closed on another thread meanwhile: the call counts
  // itself in first, and ClosePort waits for it.
  if (IsBadPointer(port) || !EnterPortCall(port)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BOOL ok =
      PortDataCall(port, ControlID, pValueName, lpInBuffer, cbInBuffer, lpOutBuffer, cbOutBuffer, lpcbReturned);
  const DWORD error = GetLastError();
  LeavePortCall(port);
  SetLastError(error);
  return ok;
}

DWORD ReadDriverData(IniPort* port, LPWSTR valueName, void* destination, DWORD size) {
  WCHAR path[256];
  std::memset(destination, 0, size);
  if (_snwprintf_s(path, 256, _TRUNCATE, u"System\\CurrentControlSet\\control\\Print\\Printers\\%ls\\PrinterDriverData",
                   port->printerName) < 0) {
    WriteLog(port, kLogKeyPath, "KeyPath:%ls\n", path);
    return 0;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    WriteLog(port, kLogKeyPath, "KeyPath:%ls\n", path);
    return 0;
  }
  DWORD type = 0, got = size;
  const LSTATUS e = RegQueryValueExW(key, valueName, nullptr, &type, static_cast<LPBYTE>(destination), &got);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) {
    std::memset(destination, 0, size);
    WriteLog(port, kLogKey, "Key:%ls\n", valueName);
    return 0;
  }
  return 1;
}

DWORD ReadTxRxInput(IniPort* port, DWORD* timeout, DWORD* txSize, BYTE** tx, DWORD* rxSize, DWORD* type) {
  *tx = nullptr;
  WCHAR timeoutName[] = u"TxRx_Input_TimeOut", typeName[] = u"TxRx_Type", sizeName[] = u"TxRx_Input_Tx_Size",
        fileName[] = u"TxRx_Input_Tx_Name", rxName[] = u"TxRx_Input_Rx_Size";
  WCHAR file[kTxNameBytes / 2] = {};
  if ((timeout != nullptr && !ReadDriverData(port, timeoutName, timeout, sizeof *timeout)) ||
      !ReadDriverData(port, typeName, type, sizeof *type) || !ReadDriverData(port, sizeName, txSize, sizeof *txSize) ||
      !ReadDriverData(port, fileName, file, sizeof file) ||
      (rxSize != nullptr && !ReadDriverData(port, rxName, rxSize, sizeof *rxSize))) {
    return kCodeInput;
  }
  // The name must end inside its value.
  if (std::char_traits<char16_t>::find(file, kTxNameBytes / 2, u'\0') == nullptr || file[0] == 0) return kCodeInput;
  *tx = static_cast<BYTE*>(GlobalAlloc(GPTR, *txSize != 0 ? *txSize : 1));
  if (*tx == nullptr) {
    WriteLog(port, kLogAlloc, "%dBytes\n", *txSize);
    return kCodeInput;
  }
  HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD read = 0;
  // Only a file on disk: a pipe or device named here could keep the read
  // waiting for ever.
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
                  (*txSize == 0 || ReadFile(h, *tx, *txSize, &read, nullptr)) && read == *txSize;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) {
    GlobalFree(*tx);
    *tx = nullptr;
    return kCodeInput;
  }
  return 0;
}

DWORD APIStartDoc(IniPort* port) {
  if (!port->portMonitor.pfnStartDocPort(port->PortHandle, port->printerName, 1, 0, nullptr)) {
    WriteLog(port, kLogError, "APIStartDoc() -> StartDocPort() failed(err=%d)\n", GetLastError());
    return kCodeInput;
  }
  return 0;
}

DWORD APIEndDoc(IniPort* port) {
  // A port monitor without EndDocPort has no document to end.
  if (port->portMonitor.pfnEndDocPort != nullptr && !port->portMonitor.pfnEndDocPort(port->PortHandle)) {
    WriteLog(port, kLogError, "APIEndDoc() -> EndDocPort() failed(err=%d)\n", GetLastError());
    return kCodeInput;
  }
  return 0;
}

BOOL ApiSendData(IniPort* port, const BYTE* bytes, DWORD length) {
  WriteLog(port, kLogCall, "Call:%d\n", 101);
  SetCommandTimeouts(port, "  ApiSendData() -> pfnSetPortTimeOuts() failed(err = %d)\n");
  BOOL result = TRUE;
  for (DWORD done = 0; done < length;) {
    DWORD sent = 0;
    result = port->portMonitor.pfnWritePort(port->PortHandle, const_cast<BYTE*>(bytes) + done, length - done, &sent);
    if (!result) break;
    if (sent == 0) {
      // A port that takes nothing would keep this loop going for ever.
      SetLastError(ERROR_TIMEOUT);
      result = FALSE;
      break;
    }
    done += sent < length - done ? sent : length - done;
  }
  MySetTimeout(port);
  WriteLog(port, kLogRet, "Ret:%d\n", 101);
  return result;
}

DWORD ApiRcvData(IniPort* port, BYTE* buffer, DWORD length, DWORD* count, DWORD timeoutMs) {
  WriteLog(port, kLogCall, "Call:%d\n", 100);
  SetCommandTimeouts(port, "  ApiRcvData() -> pfnSetPortTimeOuts() failed(err = %d)\n");
  *count = 0;
  const ULONGLONG start = GetTickCount64();
  DWORD stop = 0;
  while (*count < length) {
    if (PortClosing(port)) {
      stop = kCodeOffline;
      break;
    }
    DWORD got = 0;
    const DWORD piece = std::min(length - *count, kReadPieceBytes);
    const BOOL ok = port->portMonitor.pfnReadPort(port->PortHandle, buffer + *count, piece, &got);
    if (!ok) {
      WriteLog(port, kLogError, "APIRcvData() -> ReadPort() failed(bRet=%d, dwRead=%d, *pcbRead=%d, err=%d)\n", ok,
               got, *count, GetLastError());
    }
    got = got < piece ? got : piece;
    *count += got;
    if (got == 0) {
      if (GetTickCount64() - start > timeoutMs) {
        WriteLog(port, kLogError, "APIRead\n");
        stop = kCodeOffline;
        break;
      }
      // A port that answers at once with nothing is not asked in a busy loop.
      Sleep(kEmptyReadPauseMs);
    }
  }
  MySetTimeout(port);
  if (*count > 0) WriteLogHex(port, kLogReceived, buffer, *count);
  WriteLog(port, kLogRet, "Ret:%d\n", 100);
  return *count > 0 && *count != length ? kCodeReplyLength : stop;
}

DWORD SendResetCommand(IniPort* port, BYTE type) {
  const BYTE command[3] = {0x18, 0x02, type};
  BYTE answer[1] = {};
  DWORD returned = 0;
  WriteLog(port, kLogSent, "Send %02X%02X%02X\n", command[0], command[1], command[2]);
  const BOOL ok = CommandVendorRequest(port, IOCTL_USBPRINT_VENDOR_SET_COMMAND, command, sizeof command, answer,
                                sizeof answer, &returned);
  if (!ok) {
    const DWORD error = GetLastError();
    WriteLog(port, kLogError, "Send %02X%02X%02X failed(bRet=%d, dwReturned=%d, err=%d)\n", command[0], command[1],
             command[2], ok, returned, error);
    if (error == ERROR_DEVICE_NOT_CONNECTED) return kCodeOffline;
  }
  EnterCriticalSection(&port->statusLock);
  port->resetSent = 1;
  LeaveCriticalSection(&port->statusLock);
  return 0;
}

}  // namespace lmon
