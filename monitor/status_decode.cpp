// The status word from the printer's sixteen status bytes. S0..S3 carry the
// layout of the real-time status replies (printer, offline cause, error
// cause, paper sensor); the slip station and mechanism bytes of the
// dual-station printer (model code 8) add the bits from 0x400 up.
#include <cstring>

#include "monitor.h"

namespace lmon {
namespace {

bool Bit(BYTE b, BYTE mask) { return (b & mask) != 0; }

}  // namespace

DWORD DecodeStatusBytes(const BYTE* s, BYTE modelCode) {
  DWORD word = 0;
  const bool paperEnd = Bit(s[3], 0x20) || Bit(s[3], 0x40);
  // Paper caught in the path reads as paper end at the sensor.
  const bool jamSensor = Bit(s[8], 0x01) || Bit(s[8], 0x08);
  // Model code 8 reports its mechanism faults behind S2 bit 2.
  const bool mechanism = modelCode == 8 && Bit(s[2], 0x04);
  if (Bit(s[0], 0x08)) word |= SW_BUSY;
  if (paperEnd && !jamSensor) word |= SW_PAPER_OUT;
  if (Bit(s[1], 0x04) || (mechanism && Bit(s[15], 0xA0))) word |= SW_DOOR_OPEN;
  if (Bit(s[2], 0x08)) word |= SW_CUTTER;
  if (Bit(s[1], 0x20)) word |= SW_STOPPED;
  if (Bit(s[2], 0x20) || (paperEnd && jamSensor)) word |= SW_PAPER_JAM;
  if (modelCode == 8) {
    if (!Bit(s[4], 0x04)) word |= SW_SLIP_INSERT;
    if (Bit(s[4], 0x08)) word |= SW_SLIP_800;
    if (!Bit(s[4], 0x20)) word |= SW_SLIP_1000;
    if (!Bit(s[4], 0x40)) word |= SW_SLIP_2000;
    if (mechanism && (Bit(s[10], 0xAB) || Bit(s[11], 0xEB))) word |= SW_SLIP_JAM;
    if (mechanism && (Bit(s[14], 0xE0) || Bit(s[15], 0x81))) word |= SW_CARRIAGE_JAM;
    if (mechanism && (Bit(s[10], 0xC0) || Bit(s[12], 0x81))) word |= SW_SHUTTER_JAM;
  }
  return word;
}

DWORD DecodeStatus(IniPort* port) { return DecodeStatusBytes(port->StatusBytes, port->modelCode); }

}  // namespace lmon

namespace lmon {

void CopyStatusBytes(IniPort* port, BYTE* out) {
  EnterCriticalSection(&port->statusLock);
  std::memcpy(out, port->StatusBytes, sizeof port->StatusBytes);
  LeaveCriticalSection(&port->statusLock);
}

void StoreStatusBytes(IniPort* port, const BYTE* bytes) {
  EnterCriticalSection(&port->statusLock);
  std::memcpy(port->StatusBytes, bytes, sizeof port->StatusBytes);
  LeaveCriticalSection(&port->statusLock);
}

}  // namespace lmon
