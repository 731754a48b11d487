// Reaching the printer: the spooler names its port, the port monitor that
// serves the port opens it, and each exchange is a short document of its own
// so that the port's time-outs and connections work as they do for jobs.
#include "port_session.h"

#include <fileapi.h>
#include <handleapi.h>
#include <portmon.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "gruvcomm.h"

namespace gruv {
namespace {

constexpr DWORD kWriteTimeoutMs = 2000;
// A read interval of all ones with no total: reads take only what is there.
constexpr DWORD kImmediate = 0xFFFFFFFFu;
constexpr DWORD kReadChunk = 65536;
constexpr int kDrainRounds = 64;

struct Printer {
  HANDLE h = nullptr;
  ~Printer() {
    if (h) ClosePrinter(h);
  }
};

bool OpenNamed(const std::u16string& name, Printer* p) {
  std::u16string n = name;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  return OpenPrinterW(n.data(), &p->h, &defaults) != FALSE;
}

// A spooler query answered into a buffer it sizes itself.
template <class Query>
bool Ask(std::vector<BYTE>* buffer, Query query) {
  DWORD need = 0;
  buffer->assign(4096, 0);
  if (query(buffer->data(), DWORD(buffer->size()), &need)) return true;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) return false;
  buffer->assign(need, 0);
  return query(buffer->data(), need, &need) != FALSE;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

void SetReadTimeout(PortSession* s, DWORD interval, DWORD total) {
  if (!s->calls.pfnSetPortTimeOuts) return;
  COMMTIMEOUTS t{interval, 0, total, 0, kWriteTimeoutMs};
  s->calls.pfnSetPortTimeOuts(s->hPort, &t, 0);
}

// Answers that came too late for an earlier exchange are not this one's.
void DrainInput(PortSession* s) {
  SetReadTimeout(s, kImmediate, 0);
  BYTE sink[256];
  for (int i = 0; i < kDrainRounds; ++i) {
    DWORD n = 0;
    if (!s->calls.pfnReadPort(s->hPort, sink, sizeof sink, &n) || n == 0) break;
  }
}

bool WriteAll(PortSession* s, const BYTE* bytes, DWORD length) {
  DWORD done = 0;
  while (done < length) {
    DWORD n = 0;
    if (!s->calls.pfnWritePort(s->hPort, const_cast<LPBYTE>(bytes + done), length - done, &n) || n == 0) return false;
    done += n;
  }
  return true;
}

DWORD ReadUntil(PortSession* s, BYTE* reply, DWORD want, DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  DWORD got = 0;
  while (got < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    SetReadTimeout(s, 0, DWORD(left));
    DWORD n = 0;
    if (!s->calls.pfnReadPort(s->hPort, reply + got, std::min(want - got, kReadChunk), &n)) break;  // device gone
    got += n;
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

// One session per printer, across processes: two readers of one port would
// each take some of the other's answers. The claim is a file under the root
// that its holder opens without sharing.
int ClaimPrinter(PortSession* s) {
  const std::u16string folder = u"C:\\ProgramData\\GRUVComm";
  CreateDirectoryW(u"C:\\ProgramData", nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  std::u16string file;
  for (char16_t c : s->printer) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);  // names compare without regard to case
    file += (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) ? u'_' : c;
  }
  const std::u16string path = folder + u"\\" + file + u".session";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? GRUV_ERR_IN_USE : GRUV_OK;
  s->claim = h;
  return GRUV_OK;
}

}  // namespace

bool JobPrinting(const std::u16string& printer) {
  Printer p;
  if (!OpenNamed(printer, &p)) return false;
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!Ask(&buffer, [&](BYTE* b, DWORD size, DWORD* need) {
        return EnumJobsW(p.h, 0, 0xFFFF, 1, b, size, need, &count);
      }))
    return false;
  const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (jobs[i].Status & JOB_STATUS_PRINTING) return true;
  return false;
}

int OpenPrinterPort(const std::u16string& printer, PortSession* s) {
  Printer p;
  if (!OpenNamed(printer, &p)) return GRUV_ERR_NO_PRINTER;
  std::vector<BYTE> info, driver;
  if (!Ask(&info, [&](BYTE* b, DWORD size, DWORD* need) { return GetPrinterW(p.h, 2, b, size, need); }))
    return GRUV_ERR_NO_PRINTER;
  const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
  s->printer = printer;
  s->port = pi->pPortName ? pi->pPortName : u"";
  // A language monitor keeps the port for its status polling and its jobs:
  // its replies and ours would be mixed.
  if (Ask(&driver, [&](BYTE* b, DWORD size, DWORD* need) { return GetPrinterDriverW(p.h, nullptr, 3, b, size, need); })) {
    const auto* di = reinterpret_cast<const DRIVER_INFO_3W*>(driver.data());
    if (di->pMonitorName && di->pMonitorName[0]) return GRUV_ERR_PORT_HELD;
  }
  if (JobPrinting(printer)) return GRUV_ERR_JOB_PRINTING;
  // Files and parallel ports carry nothing back.
  if (s->port.empty() || StartsWith(s->port, u"FILE:") || StartsWith(s->port, u"LPT")) return GRUV_ERR_NO_PORT;
  s->usb = StartsWith(s->port, u"USB");
  LPMONITOREX monitor = KolvPortMonitorFor(s->port.c_str());
  if (!monitor || !monitor->Monitor.pfnOpenPort || !monitor->Monitor.pfnStartDocPort ||
      !monitor->Monitor.pfnReadPort || !monitor->Monitor.pfnWritePort)
    return GRUV_ERR_NO_PORT;
  if (int claimed = ClaimPrinter(s)) return claimed;
  s->calls = monitor->Monitor;
  std::u16string port = s->port;
  if (!s->calls.pfnOpenPort(port.data(), &s->hPort)) {
    s->hPort = nullptr;
    return GRUV_ERR_NO_PORT;
  }
  return GRUV_OK;
}

void ClosePrinterPort(PortSession* s) {
  if (s->hPort && s->calls.pfnClosePort) s->calls.pfnClosePort(s->hPort);
  s->hPort = nullptr;
  if (s->claim) CloseHandle(s->claim);
  s->claim = nullptr;
}

int Exchange(PortSession* s, const BYTE* bytes, DWORD length, BYTE* reply, DWORD want, DWORD timeoutMs, DWORD* got) {
  *got = 0;
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"GRUVComm"), nullptr, const_cast<LPWSTR>(u"RAW")};
  std::u16string printer = s->printer;
  SetReadTimeout(s, kImmediate, 0);
  if (!s->calls.pfnStartDocPort(s->hPort, printer.data(), 0, 1, reinterpret_cast<LPBYTE>(&doc))) return GRUV_ERR_WRITE;
  DrainInput(s);
  int result = GRUV_OK;
  if (!WriteAll(s, bytes, length)) {
    result = GRUV_ERR_WRITE;
  } else {
    *got = ReadUntil(s, reply, want, timeoutMs);
    if (*got < want) result = GRUV_ERR_SHORT_REPLY;
  }
  if (s->calls.pfnEndDocPort) s->calls.pfnEndDocPort(s->hPort);
  return result;
}

int VendorRequest(PortSession* s, const BYTE* bytes, DWORD length, BYTE* reply, DWORD want, DWORD* got) {
  *got = 0;
  if (!s->calls.pfnGetPrinterDataFromPort) return GRUV_ERR_CONTROL;
  const DWORD control = want ? IOCTL_USBPRINT_VENDOR_GET_COMMAND : IOCTL_USBPRINT_VENDOR_SET_COMMAND;
  DWORD returned = 0;
  if (!s->calls.pfnGetPrinterDataFromPort(s->hPort, control, nullptr, reinterpret_cast<LPWSTR>(const_cast<BYTE*>(bytes)),
                                          length, reinterpret_cast<LPWSTR>(reply), want, &returned))
    return GRUV_ERR_CONTROL;
  *got = std::min(returned, want);
  return GRUV_OK;
}

}  // namespace gruv
