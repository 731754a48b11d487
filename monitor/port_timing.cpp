// Port time-outs: the timing file of the monitor's model build, and the
// time-outs set on the port at opening.
#include <algorithm>
#include <string>

#include "monitor.h"
#include "wformat.h"

namespace lmon {
namespace {

constexpr DWORD kModelPrefixLength = 7;  // "KOLVM6Z" of "KOLVM6ZLMN.DLL"
// The longest reply wait a timing file may set.
constexpr DWORD kMaxReplyWaitMs = 10000;
// This is the longest a read waits for its first byte; it is used as the read total-time constant
// in MySetTimeout.
constexpr DWORD kReadFirstByteMs = 300;
// This per-byte write allowance in milliseconds is applied only to the serial time-outs of COM
// ports.
constexpr DWORD kComWriteMultiplier = 300;

// Each row gives the fallback values used when there is no timing file or a key is absent; dstPort
// is read only for LAN ports.
struct TimingDefaults {
  const char16_t* section;
  DWORD cycleTime, delayTime, waitTime, sendTimeout, dstPort;
};
// The row is chosen by the port kind's value, so the row order must follow the kinds' values from
// PORT_KIND_USB up to PORT_KIND_LAN.
constexpr TimingDefaults kDefaults[] = {
    {u"USB", 150, 100, 300, 2000, 0},
    {u"Parallel", 150, 100, 300, 2000, 0},
    {u"Serial", 150, 100, 300, 2000, 0},
    {u"LAN", 300, 100, 300, 2000, 3000},
};

// "<driver directory>\3\<first 7 characters of our file name>.xpd"; false
// when the driver directory is unknown.
bool TimingFilePath(WCHAR* path, DWORD cch) {
  WCHAR dir[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed)) {
    return false;
  }
  WCHAR module[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(g_module, module, MAX_PATH);
  // A count equal to MAX_PATH means the module path was cut short, so the file name cannot be
  // trusted.
  if (n == 0 || n >= MAX_PATH) return false;
  const WCHAR* name = module;
  for (const WCHAR* p = module; *p != 0; ++p) {
    if (*p == u'\\' || *p == u'/') name = p + 1;
  }
  WCHAR prefix[kModelPrefixLength + 1] = {};
  lstrcpynW(prefix, name, kModelPrefixLength + 1);
  // The 8 covers the three characters of "\3\", the four of ".xpd" and the terminator; the full
  // prefix length is counted even when the name is shorter.
  if (static_cast<DWORD>(lstrlenW(dir)) + kModelPrefixLength + 8 >= cch) return false;
  wsprintfW(path, u"%s\\3\\%s.xpd", dir, prefix);
  return true;
}

}  // namespace

void LoadTimingSettings(IniPort* port) {
  // Ports of any other kind return here with their time-outs left at the zeros of the allocation.
  if (port->portKind < PORT_KIND_USB || port->portKind > PORT_KIND_LAN) return;
  const TimingDefaults& d = kDefaults[port->portKind];
  WCHAR path[MAX_PATH] = {};
  const bool file = TimingFilePath(path, MAX_PATH);
  // GetPrivateProfileIntW yields the fallback when the key or file is absent; a negative value
  // turns into a very large number after the cast.
  auto read = [&](const char16_t* key, DWORD fallback) {
    return file ? static_cast<DWORD>(GetPrivateProfileIntW(d.section, key, static_cast<INT>(fallback), path))
                : fallback;
  };
  port->cycleTime = read(u"cycletime", d.cycleTime);
  const DWORD delay = read(u"delaytime", d.delayTime);
  // A reply wait is held by the status thread with the port's I/O: bounded
  // so that a mistyped value cannot stall the port for days.
  const DWORD wait = std::min(read(u"waittime", d.waitTime), kMaxReplyWaitMs);
  port->sendTimeout = read(u"sendtimeout", d.sendTimeout);
  // A LAN port keeps its reply wait in the link and does not store the delay time.
  if (port->portKind == PORT_KIND_LAN) {
    port->lan->lanWaitTime = wait;
    port->lan->dstPort = read(u"dstport", d.dstPort);
  } else {
    port->delayTime = delay;
    port->waitTime = wait;
  }
}

HANDLE OpenXcvPort(IniPort* port) {
  std::u16string name = std::u16string(u",XcvPort ") + port->portName;
  // The search starts at index 9, past the prefix's own leading comma, so the port name is cut at
  // its first comma: "LPT1:,x" gives ",XcvPort LPT1:".
  const size_t comma = name.find(u',', 9);
  if (comma != std::u16string::npos) name.resize(comma);
  PRINTER_DEFAULTSW admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE xcv = nullptr;
  if (!OpenPrinterW(name.data(), &xcv, &admin)) return nullptr;
  return xcv;
}

BOOL SetLptTimeout(IniPort* port) {
  HANDLE xcv = OpenXcvPort(port);
  if (xcv == nullptr) return FALSE;
  WCHAR seconds[16] = {};
  // Whole seconds only: 2000 ms gives "2", 1500 gives "1", and anything below 1000 gives "0".
  wsprintfW(seconds, u"%u", port->sendTimeout / 1000);
  DWORD needed = 0, status = 0;
  const BOOL ok = XcvDataW(xcv, u"ConfigureLPTPortCommandOK", reinterpret_cast<PBYTE>(seconds),
                           static_cast<DWORD>((lstrlenW(seconds) + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
  ClosePrinter(xcv);
  return ok;
}

void MySetTimeout(IniPort* port) {
  COMMTIMEOUTS cto{};
  // With both read interval and read multiplier at all bits set, a read returns at once when bytes
  // are waiting, and otherwise waits up to the constant for the first byte.
  cto.ReadIntervalTimeout = 0xFFFFFFFFu;
  cto.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
  cto.ReadTotalTimeoutConstant = kReadFirstByteMs;
  cto.WriteTotalTimeoutMultiplier = 0;
  cto.WriteTotalTimeoutConstant = port->sendTimeout;
  if (port->portMonitor.pfnSetPortTimeOuts != nullptr) {
    WriteLog(port, LOG_INF | 0x401, "RxMul:%d RxCons:%d TxMul:%d TxCons:%d\n", -1, kReadFirstByteMs, 0,
             port->sendTimeout);
    // A failure is only logged; the COM and LPT steps below still run.
    if (!port->portMonitor.pfnSetPortTimeOuts(port->PortHandle, &cto, 0)) {
      WriteLog(port, LOG_ERR | 0x402, "  MySetTimeout() -> pfnSetPortTimeOuts() failed(err = %d)\n", GetLastError());
    }
  }
  if (port->portKind == PORT_KIND_COM && port->portMonitor.pfnGetPrinterDataFromPort != nullptr) {
    // The multiplier is set after the general call, so only the serial time-outs get it; a COM
    // write may then take sendTimeout plus 300 ms per byte, and the call's result is ignored.
    cto.WriteTotalTimeoutMultiplier = kComWriteMultiplier;
    DWORD returned = 0;
    port->portMonitor.pfnGetPrinterDataFromPort(port->PortHandle, IOCTL_SERIAL_SET_TIMEOUTS, nullptr,
                                                reinterpret_cast<LPWSTR>(&cto), sizeof cto, nullptr, 0, &returned);
  }
  // LPT ports also get the send time-out through the XcvPort command; its result is ignored.
  if (port->portKind == PORT_KIND_LPT) SetLptTimeout(port);
}

}  // namespace lmon
