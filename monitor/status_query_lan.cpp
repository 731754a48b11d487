// The status of a network printer over UDP: each request a datagram with the
// sequence header, each reply checked by UdpSendRcvProc for its header.
#include <cstring>

#include "monitor.h"

namespace lmon {
namespace {

constexpr int kHeader = 4;
constexpr int kModelReplySize = 22;
constexpr int kModelReplyMin = 15;
constexpr int kStatusReplyMin = kHeader + 6;
constexpr int kPaperReplyMin = kHeader + 1;
constexpr DWORD kLanPauseMs = 50;

int Exchange(IniPort* port, int row, BYTE* reply, int size) {
  std::memset(reply, 0, static_cast<size_t>(size));
  return UdpSendRcvProc(port, port->lan, row, reply, size);
}

}  // namespace

int QueryStatusLan(IniPort* port) {
  BYTE reply[LAN_DATAGRAM_SIZE];
  BYTE bytes[16];
  CopyStatusBytes(port, bytes);
  bool ok = Exchange(port, LAN_ROW_MODEL, reply, kModelReplySize) >= kModelReplyMin &&
            ModelTextMatches(reply, kModelReplySize, kHeader + 1, port->modelCode);
  if (ok) {
    Sleep(kLanPauseMs);
    ok = Exchange(port, LAN_ROW_PRINTER_STATUS, reply, sizeof reply) >= kStatusReplyMin;
    if (ok) std::memcpy(bytes, reply + kHeader, 6);
  }
  if (ok) {
    Sleep(kLanPauseMs);
    ok = Exchange(port, LAN_ROW_PAPER, reply, sizeof reply) >= kPaperReplyMin;
    if (ok) bytes[8] = reply[kHeader];
  }
  if (ok) StoreStatusBytes(port, bytes);
  port->lan->bidiError = ok ? 0 : LAN_BIDI_ERROR;
  return ok ? 1 : 0;
}

}  // namespace lmon
