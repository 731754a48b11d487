// Asking the printer for its state, by port kind: USB vendor requests, the
// serial line's DLE commands, UDP datagrams on a network port, and the
// real-time requests on the port's own data stream for the printers that
// know nothing else (model codes 9 and 10). Each query fills StatusBytes; the
// decoding is DecodeStatus's.
#include <cstring>

#include "monitor.h"

namespace lmon {
namespace {

constexpr DWORD kModelReplyUsb = 17;
constexpr DWORD kModelReplyUsbSlip = 18;  // model codes 7 and 8
constexpr DWORD kStatusBlockReply = 48;
constexpr DWORD kOneByteReply = 8;

bool IsModel9Or10(BYTE model) { return model == 9 || model == 10; }

// A silent printer fails every poll: its failures are logged once, as it
// goes silent, not at every poll.
bool AlreadySilent(const IniPort* port) { return port->previousWord == SW_NO_REPLY; }

// One vendor request; false for a failed request or a reply shorter than
// the bytes the query uses.
bool AskUsb(IniPort* port, BYTE b0, BYTE b1, BYTE b2, BYTE* reply, DWORD size, DWORD used) {
  const BYTE request[3] = {b0, b1, b2};
  DWORD returned = 0;
  std::memset(reply, 0, size);
  // Each request may wait out the port's time-out: none is begun once the
  // port is closing.
  if (PortClosing(port)) {
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  const BOOL ok = VendorRequest(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, request, sizeof request, reply, size,
                                &returned);
  if (ok && returned >= used) return true;
  if (!AlreadySilent(port)) {
    WriteLog(port, LOG_ERR | 0x301, "Send %02X%02X%02X failed(bRet=%d, dwReturned=%d, err=%d)(Printer Status)\n", b0,
             b1, b2, ok, returned, ok ? 0 : GetLastError());
  }
  return false;
}

bool WithMiniDocument(IniPort* port, bool startMustSucceed, int (*query)(IniPort*)) {
  EnterCriticalSection(&port->statusLock);
  const bool jobOpen = (port->PortStatus & PS_JOB_OPEN) != 0;
  LeaveCriticalSection(&port->statusLock);
  bool started = false;
  if (!jobOpen) {
    started = port->portMonitor.pfnStartDocPort(port->PortHandle, port->printerName, 1, 0, nullptr) != FALSE;
    if (!started && startMustSucceed) return false;
  }
  const bool answered = query(port) != 0;
  if (started && port->portMonitor.pfnEndDocPort != nullptr) port->portMonitor.pfnEndDocPort(port->PortHandle);
  return answered;
}

int EscPosQuery(IniPort* port) { return QueryStatusEscPos(port, port->modelCode); }

}  // namespace

bool ModelTextMatches(const BYTE* reply, DWORD length, DWORD at, BYTE model) {
  const char* text = model == 4 ? "KOLV-M6" : model == 5 ? "KOLV-M4" : model == 7 ? "K4400" : model == 8 ? "K4600"
                                                                                                        : nullptr;
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  return length >= at + n && std::memcmp(reply + at, text, n) == 0;
}

int QueryStatus(HANDLE /*hPrinter*/, IniPort* port) {
  switch (port->portKind) {
    case PORT_KIND_USB:
      if (!IsModel9Or10(port->modelCode)) return QueryStatusUsbVendor(port);
      return WithMiniDocument(port, true, EscPosQuery) ? 1 : 0;
    case PORT_KIND_COM:
      // The printers of model codes 9 and 10 know only the real-time requests.
      if (IsModel9Or10(port->modelCode)) return WithMiniDocument(port, false, EscPosQuery) ? 1 : 0;
      return WithMiniDocument(port, false, QueryStatusSerial) ? 1 : 0;
    case PORT_KIND_LAN:
      // Over TCP to the raw port, as the port monitor's own stream.
      if (IsModel9Or10(port->modelCode)) return WithMiniDocument(port, true, EscPosQuery) ? 1 : 0;
      return QueryStatusLan(port);
    default:
      return 0;
  }
}

int QueryStatusUsbVendor(IniPort* port) {
  const BYTE model = port->modelCode;
  BYTE reply[kStatusBlockReply];
  const bool slipModels = model == 7 || model == 8;
  const DWORD textLength = slipModels ? 5 : 7;
  if (!AskUsb(port, 0x19, 0x04, 0x27, reply, slipModels ? kModelReplyUsbSlip : kModelReplyUsb, 1 + textLength)) {
    return 0;
  }
  if (!ModelTextMatches(reply, 1 + textLength, 1, model)) {
    if (!AlreadySilent(port)) WriteLog(port, LOG_ERR | 0x302, "Printer model mismatch(model code %d)\n", model);
    return 0;
  }
  BYTE bytes[16];
  CopyStatusBytes(port, bytes);
  if (!AskUsb(port, 0x17, 0x01, 0x10, reply, kStatusBlockReply, 8)) return 0;
  std::memcpy(bytes, reply, 8);
  if (!AskUsb(port, 0x19, 0x04, 0x11, reply, kOneByteReply, 1)) return 0;
  bytes[8] = reply[0];
  if (model == 8) {
    static constexpr struct {
      BYTE group, code;
      int index;
    } kSlip[] = {{0x17, 0x07, 9}, {0x19, 0x17, 13}, {0x19, 0x1D, 10}, {0x19, 0x1E, 11},
                 {0x19, 0x1F, 12}, {0x19, 0x21, 14}, {0x19, 0x22, 15}};
    for (const auto& r : kSlip) {
      if (!AskUsb(port, r.group, r.group == 0x17 ? 0x01 : 0x04, r.code, reply, kOneByteReply, 1)) return 0;
      bytes[r.index] = reply[0];
    }
  }
  StoreStatusBytes(port, bytes);
  return 1;
}

}  // namespace lmon
