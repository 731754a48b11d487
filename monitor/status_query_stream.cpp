// Status requests written into the port's data stream and read back from it:
// the serial line's DLE commands, and the real-time requests (GS I 1, DLE
// EOT 1-4) of the printers with model codes 9 and 10 on any port. Each read
// takes what the port has within its read time-out (up to 300 ms for the
// first byte), up to the largest answer a printer gives. An answer is read on
// until it is whole, so that none of it is left for the next request's: the
// model block is 17 bytes (18 on the slip-station models 7 and 8), the status
// block 6, the others one byte.
#include <cstring>

#include "monitor.h"

namespace lmon {
namespace {

constexpr DWORD kSerialPauseMs = 50;
constexpr DWORD kModelReply = 18;   // DLE 19h 27h (models 7, 8), GS I 1
constexpr DWORD kModelBlock = 17;   // DLE 19h 27h, the other models
constexpr DWORD kStatusReply = 32;  // DLE EOT 10h
constexpr DWORD kStatusBlock = 6;   // S0..S5 of it
constexpr DWORD kDrainChunk = 32;
constexpr int kDrainLimit = 64;  // a printer that never stops talking still ends the drain
constexpr int kEscPosReads = 10;

bool AlreadySilent(const IniPort* port) { return port->previousWord == SW_NO_REPLY; }

bool Send(IniPort* port, const BYTE* bytes, DWORD length) {
  DWORD sent = 0;
  return port->portMonitor.pfnWritePort(port->PortHandle, const_cast<BYTE*>(bytes), length, &sent) && sent == length;
}

// Bytes left from an earlier answer (a late one, or one the job's data asked
// for) would be read as this query's: they go first.
void Drain(IniPort* port) {
  BYTE junk[kDrainChunk];
  for (int i = 0; i < kDrainLimit; ++i) {
    DWORD got = 0;
    if (!port->portMonitor.pfnReadPort(port->PortHandle, junk, sizeof junk, &got) || got == 0) return;
  }
}

// On a serial line the receive buffer is purged before each request instead:
// that takes no read window (a drain's last read waits one out on every
// poll), and a late piece of an answer that has come by then goes as well.
// False when the port cannot purge; then the caller drains.
bool PurgeReceived(IniPort* port) {
  if (port->portMonitor.pfnGetPrinterDataFromPort == nullptr) return false;
  ULONG mask = SERIAL_PURGE_RXCLEAR;
  DWORD returned = 0;
  return port->portMonitor.pfnGetPrinterDataFromPort(port->PortHandle, IOCTL_SERIAL_PURGE, nullptr,
                                                     reinterpret_cast<LPWSTR>(&mask), sizeof mask, nullptr, 0,
                                                     &returned) != FALSE;
}

// Reads what the port has, up to `capacity` bytes, until `whole` bytes of
// the answer are in: an answer that comes in pieces (a slow line, a printer
// that paces its bytes) is read on, each read waiting the port's read time-out
// for its first byte. A read that brings nothing ends it. Returns the count.
DWORD Receive(IniPort* port, BYTE* out, DWORD capacity, DWORD whole) {
  DWORD have = 0;
  while (have < whole && have < capacity) {
    DWORD got = 0;
    if (!port->portMonitor.pfnReadPort(port->PortHandle, out + have, capacity - have, &got) || got == 0) break;
    have += got < capacity - have ? got : capacity - have;
  }
  return have;
}

// One request whose answer is `whole` bytes; false for a failed write or
// fewer than `least` bytes back.
bool AskSerial(IniPort* port, bool purge, BYTE b0, BYTE b1, BYTE b2, BYTE* reply, DWORD capacity, DWORD whole,
               DWORD least, DWORD* got = nullptr) {
  const BYTE command[3] = {b0, b1, b2};
  std::memset(reply, 0, capacity);
  if (purge) PurgeReceived(port);
  const DWORD have = Send(port, command, sizeof command) ? Receive(port, reply, capacity, whole) : 0;
  if (got != nullptr) *got = have;
  if (have >= least && have > 0) return true;
  if (!AlreadySilent(port)) {
    WriteLog(port, LOG_ERR | 0x311, "Send %02X%02X%02X failed(Printer Status)\n", b0, b1, b2);
  }
  return false;
}

}  // namespace

int QueryStatusSerial(IniPort* port) {
  const BYTE model = port->modelCode;
  const bool purges = PurgeReceived(port);
  if (!purges) Drain(port);
  BYTE reply[kStatusReply];
  DWORD got = 0;
  const bool slipModel = model == 7 || model == 8;
  const DWORD textEnd = slipModel ? 6 : 8;
  if (!AskSerial(port, false, 0x10, 0x19, 0x27, reply, kModelReply, slipModel ? kModelReply : kModelBlock, textEnd, &got))
    return 0;
  if (!ModelTextMatches(reply, got, 1, model)) {
    if (!AlreadySilent(port)) WriteLog(port, LOG_ERR | 0x302, "Printer model mismatch(model code %d)\n", model);
    return 0;
  }
  BYTE bytes[16];
  CopyStatusBytes(port, bytes);
  Sleep(kSerialPauseMs);
  if (!AskSerial(port, purges, 0x10, 0x04, 0x10, reply, kStatusReply, kStatusBlock, kStatusBlock)) return 0;
  std::memcpy(bytes, reply, kStatusBlock);
  Sleep(kSerialPauseMs);
  if (!AskSerial(port, purges, 0x10, 0x19, 0x11, reply, 1, 1, 1)) return 0;
  bytes[8] = reply[0];
  if (model == 8) {
    // S13 has no serial request.
    static constexpr struct {
      BYTE group, code;
      int index;
    } kSlip[] = {{0x04, 0x07, 9}, {0x19, 0x1D, 10}, {0x19, 0x1E, 11}, {0x19, 0x1F, 12}, {0x19, 0x21, 14},
                 {0x19, 0x22, 15}};
    for (const auto& r : kSlip) {
      Sleep(kSerialPauseMs);
      if (!AskSerial(port, purges, 0x10, r.group, r.code, reply, 1, 1, 1)) return 0;
      bytes[r.index] = reply[0];
    }
  }
  StoreStatusBytes(port, bytes);
  return 1;
}

int QueryStatusEscPos(IniPort* port, BYTE modelCode) {
  Drain(port);
  static constexpr BYTE kModelId[] = {0x1D, 0x49, 0x01};
  if (!Send(port, kModelId, sizeof kModelId)) {
    if (!AlreadySilent(port)) WriteLog(port, LOG_ERR | 0x312, "Send GET_PRINTER_MODEL_COMMAND failed\n");
    return 0;
  }
  // A failed read is let pass: the status requests below decide.
  BYTE id[kModelReply] = {};
  DWORD got = 0;
  const BOOL read = port->portMonitor.pfnReadPort(port->PortHandle, id, sizeof id, &got);
  if (read && id[0] != (modelCode == 9 ? 0x24 : 0x25)) {
    if (!AlreadySilent(port)) WriteLog(port, LOG_ERR | 0x302, "Printer model mismatch(model code %d)\n", modelCode);
    return 0;
  }
  static constexpr BYTE kRealtime[] = {0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x03, 0x10, 0x04, 0x04};
  if (!Send(port, kRealtime, sizeof kRealtime)) return 0;
  BYTE collected[4];
  DWORD have = 0;
  for (int reads = 0; have < sizeof collected; ++reads) {
    BYTE chunk[32];
    DWORD got = 0;
    const BOOL ok = port->portMonitor.pfnReadPort(port->PortHandle, chunk, sizeof chunk, &got);
    if (!ok || got == 0) {
      if (reads + 1 >= kEscPosReads) return 0;
      continue;
    }
    for (DWORD i = 0; i < got && have < sizeof collected; ++i) collected[have++] = chunk[i];
  }
  BYTE bytes[16];
  CopyStatusBytes(port, bytes);
  std::memcpy(bytes, collected, sizeof collected);
  StoreStatusBytes(port, bytes);
  return 1;
}

}  // namespace lmon
