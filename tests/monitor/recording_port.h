// A port monitor for the monitor's tests: it records every call the
// language monitor makes and passes it to the real port monitor of the port,
// or, for the ports a test declares as memory ports, keeps the bytes itself
// and fails or stalls writes on request. A memory port may answer status
// requests (vendor requests, and real-time requests written to it) as the
// printer simulator's status tables say a printer of a model would.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "sysinfoapi.h"
#include "kspooler.h"
#include "portmon.h"
#include "status_bytes.h"
#include "synchapi.h"
#include "winerror.h"
#include "winspool.h"
#include "winsplp.h"

namespace montest {

struct PortRecord {
  std::vector<DWORD> writeSizes;  // the count of every WritePort call
  std::string bytes;              // what the port took
  int starts = 0, ends = 0, opens = 0, closes = 0;
  std::vector<DWORD> startLevels;
  std::vector<COMMTIMEOUTS> timeouts;            // SetPortTimeOuts
  std::vector<std::vector<BYTE>> serialTimeouts;  // IOCTL_SERIAL_SET_TIMEOUTS inputs
  // Memory ports only: the next `failWrites` writes fail with `failError`
  // and nothing taken; the next `zeroWrites` succeed taking nothing; each
  // write takes at most `limit` bytes (0: all).
  int failWrites = 0;
  DWORD failError = ERROR_DEVICE_NOT_CONNECTED;
  int zeroWrites = 0;
  DWORD limit = 0;
  size_t capacity = SIZE_MAX;   // takes nothing more once it holds this much
  size_t stallAt = SIZE_MAX;    // holding this much, writes time out taking nothing
  std::vector<DWORD> writeTicks;  // the clock at every WritePort call
  std::vector<DWORD> writeErrors; // 0 for a call that succeeded, else its error
  // Memory ports: status requests are answered as a printer of this model
  // code in this state would (0: never answered); they are not job bytes.
  int statusModel = 0;
  sim::Settings printer;
  int statusRequests = 0;
  std::string input;  // answers waiting for ReadPort
  DWORD vendorError = 0;  // memory ports: vendor requests fail with it (0: they do not)
  // Memory ports: vendor requests wait this long and then time out, as a
  // device that stopped answering (0: they do not); how many have begun such
  // a wait, and how many are in it now.
  DWORD vendorStallMs = 0;
  int vendorStalls = 0, vendorStalling = 0;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder* r = new Recorder;  // the port monitor lives as long as the process
    return *r;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    ports_.clear();
    memory_.clear();
    handles_.clear();
    askOnOpen_.clear();
    answerOnOpen_ = 0;
    openDelayMs_ = 0;
  }
  // statusModel: the port answers status requests as a ready printer of
  // this model code (0: it answers none).
  // withEndDoc false: the port monitor offers no EndDocPort for it.
  void AddMemoryPort(const std::u16string& name, int statusModel = 0, bool withEndDoc = true) {
    std::lock_guard<std::mutex> g(m_);
    memory_[name] = withEndDoc;
    ports_[name].statusModel = statusModel;
  }
  template <class F>
  void Edit(const std::u16string& port, F f) {
    std::lock_guard<std::mutex> g(m_);
    f(ports_[port]);
  }
  PortRecord State(const std::u16string& port) {
    std::lock_guard<std::mutex> g(m_);
    return ports_[port];
  }
  static LPMONITOREX Lookup(LPCWSTR port) { return Get().LookupPort(port); }
  // While a port opens, ask this printer for a value it does not store (as a
  // monitor logging through a printer DC would); the answer is kept.
  void AskOnOpen(const std::u16string& printer) {
    std::lock_guard<std::mutex> g(m_);
    askOnOpen_ = printer;
  }
  // Every OpenPort takes this long (a slow port monitor).
  void DelayOpen(DWORD ms) {
    std::lock_guard<std::mutex> g(m_);
    openDelayMs_ = ms;
  }
  DWORD AnswerOnOpen() {
    std::lock_guard<std::mutex> g(m_);
    return answerOnOpen_;
  }

 private:
  struct Handle {
    std::u16string port;
    HANDLE lower = nullptr;  // the real port monitor's handle; NULL for a memory port
    LPMONITOREX real = nullptr;
  };

  LPMONITOREX LookupPort(LPCWSTR port) {
    {
      std::lock_guard<std::mutex> g(m_);
      const auto m = memory_.find(port);
      if (m != memory_.end()) return m->second ? &table_ : &noEndDoc_;
    }
    return KolvPortMonitorFor(port) != nullptr ? &table_ : nullptr;
  }
  static Handle* H(HANDLE h) { return static_cast<Handle*>(h); }

  static BOOL WINAPI Open(LPWSTR name, PHANDLE out) {
    Recorder& r = Get();
    auto* h = new Handle{name};
    bool memory;
    {
      std::lock_guard<std::mutex> g(r.m_);
      memory = r.memory_.count(name) != 0;
      ++r.ports_[name].opens;
    }
    std::u16string ask;
    DWORD delay = 0;
    {
      std::lock_guard<std::mutex> g(r.m_);
      ask = r.askOnOpen_;
      delay = r.openDelayMs_;
    }
    if (delay != 0) Sleep(delay);
    if (!ask.empty()) {
      HANDLE p = nullptr;
      DWORD answer = ERROR_INVALID_HANDLE;
      if (OpenPrinterW(ask.data(), &p, nullptr)) {
        std::u16string value = u"NotStored";
        BYTE out[8];
        DWORD type = 0, needed = 0;
        answer = GetPrinterDataW(p, value.data(), &type, out, sizeof out, &needed);
        ClosePrinter(p);
      }
      std::lock_guard<std::mutex> g(r.m_);
      r.answerOnOpen_ = answer;
    }
    if (!memory) {
      h->real = KolvPortMonitorFor(name);
      if (h->real == nullptr || !h->real->Monitor.pfnOpenPort(name, &h->lower)) {
        const DWORD e = GetLastError();
        delete h;
        SetLastError(e);
        return FALSE;
      }
    }
    *out = h;
    return TRUE;
  }
  static BOOL WINAPI StartDoc(HANDLE hp, LPWSTR printer, DWORD job, DWORD level, LPBYTE info) {
    Handle* h = H(hp);
    {
      std::lock_guard<std::mutex> g(Get().m_);
      ++Get().ports_[h->port].starts;
      Get().ports_[h->port].startLevels.push_back(level);
    }
    return h->real ? h->real->Monitor.pfnStartDocPort(h->lower, printer, job, level, info) : TRUE;
  }
  static BOOL WINAPI Write(HANDLE hp, LPBYTE buf, DWORD n, LPDWORD written) {
    Handle* h = H(hp);
    Recorder& r = Get();
    if (h->real) {
      const BOOL ok = h->real->Monitor.pfnWritePort(h->lower, buf, n, written);
      const DWORD e = GetLastError();
      std::lock_guard<std::mutex> g(r.m_);
      PortRecord& p = r.ports_[h->port];
      p.writeSizes.push_back(n);
      p.writeTicks.push_back(GetTickCount());
      p.writeErrors.push_back(ok ? 0 : e);
      if (ok) p.bytes.append(reinterpret_cast<char*>(buf), *written);
      SetLastError(e);
      return ok;
    }
    std::lock_guard<std::mutex> g(r.m_);
    PortRecord& p = r.ports_[h->port];
    if (AnswerStatusWrite(p, buf, n)) {
      *written = n;
      return TRUE;
    }
    p.writeSizes.push_back(n);
    p.writeTicks.push_back(GetTickCount());
    *written = 0;
    if (p.failWrites > 0) {
      --p.failWrites;
      SetLastError(p.failError);
      return FALSE;
    }
    if (p.zeroWrites > 0) {
      --p.zeroWrites;
      return TRUE;
    }
    if (p.bytes.size() >= p.stallAt) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    *written = p.limit != 0 && n > p.limit ? p.limit : n;
    *written = static_cast<DWORD>(std::min<size_t>(*written, p.capacity - std::min(p.capacity, p.bytes.size())));
    *written = static_cast<DWORD>(std::min<size_t>(*written, p.stallAt - std::min(p.stallAt, p.bytes.size())));
    p.bytes.append(reinterpret_cast<char*>(buf), *written);
    return TRUE;
  }
  static BOOL WINAPI Read(HANDLE hp, LPBYTE buf, DWORD n, LPDWORD read) {
    Handle* h = H(hp);
    if (h->real) return h->real->Monitor.pfnReadPort(h->lower, buf, n, read);
    std::lock_guard<std::mutex> g(Get().m_);
    std::string& input = Get().ports_[h->port].input;
    *read = static_cast<DWORD>(std::min<size_t>(n, input.size()));
    std::memcpy(buf, input.data(), *read);
    input.erase(0, *read);
    return TRUE;
  }
  static BOOL WINAPI EndDoc(HANDLE hp) {
    Handle* h = H(hp);
    {
      std::lock_guard<std::mutex> g(Get().m_);
      ++Get().ports_[h->port].ends;
    }
    return h->real ? h->real->Monitor.pfnEndDocPort(h->lower) : TRUE;
  }
  static BOOL WINAPI Close(HANDLE hp) {
    Handle* h = H(hp);
    {
      std::lock_guard<std::mutex> g(Get().m_);
      ++Get().ports_[h->port].closes;
    }
    const BOOL ok = h->real ? h->real->Monitor.pfnClosePort(h->lower) : TRUE;
    delete h;
    return ok;
  }
  static BOOL WINAPI GetData(HANDLE hp, DWORD control, LPWSTR name, LPWSTR in, DWORD cbIn, LPWSTR out, DWORD cbOut,
                             LPDWORD returned) {
    Handle* h = H(hp);
    if (control == IOCTL_SERIAL_SET_TIMEOUTS && in != nullptr) {
      std::lock_guard<std::mutex> g(Get().m_);
      auto* b = reinterpret_cast<BYTE*>(in);
      Get().ports_[h->port].serialTimeouts.emplace_back(b, b + cbIn);
    }
    if (h->real && h->real->Monitor.pfnGetPrinterDataFromPort) {
      return h->real->Monitor.pfnGetPrinterDataFromPort(h->lower, control, name, in, cbIn, out, cbOut, returned);
    }
    if (control == IOCTL_USBPRINT_VENDOR_GET_COMMAND || control == IOCTL_USBPRINT_VENDOR_SET_COMMAND) {
      DWORD stall = 0;
      {
        std::lock_guard<std::mutex> g(Get().m_);
        PortRecord& p = Get().ports_[h->port];
        stall = p.vendorStallMs;
        if (stall != 0) ++p.vendorStalls, ++p.vendorStalling;
      }
      if (stall != 0) {
        Sleep(stall);
        std::lock_guard<std::mutex> g(Get().m_);
        --Get().ports_[h->port].vendorStalling;
        if (returned) *returned = 0;
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
      }
    }
    if (control == IOCTL_USBPRINT_VENDOR_GET_COMMAND || control == IOCTL_USBPRINT_VENDOR_SET_COMMAND) {
      std::lock_guard<std::mutex> g(Get().m_);
      const DWORD error = Get().ports_[h->port].vendorError;
      if (error != 0) {
        if (returned) *returned = 0;
        SetLastError(error);
        return FALSE;
      }
    }
    if (control == IOCTL_USBPRINT_VENDOR_GET_COMMAND && in != nullptr) {
      std::lock_guard<std::mutex> g(Get().m_);
      PortRecord& p = Get().ports_[h->port];
      if (p.statusModel != 0) {
        ++p.statusRequests;
        if (p.printer.noAnswer) {
          SetLastError(ERROR_TIMEOUT);
          return FALSE;
        }
        const sim::Bytes reply =
            sim::AnswerVendorGet(p.printer, p.statusModel, {reinterpret_cast<uint8_t*>(in), cbIn}, cbOut);
        if (!reply.empty()) std::memcpy(out, reply.data(), reply.size());
        if (returned) *returned = static_cast<DWORD>(reply.size());
        return TRUE;
      }
    }
    if (returned) *returned = 0;
    return control == IOCTL_SERIAL_SET_TIMEOUTS;
  }
  static BOOL WINAPI SetTimeouts(HANDLE hp, LPCOMMTIMEOUTS cto, DWORD reserved) {
    Handle* h = H(hp);
    {
      std::lock_guard<std::mutex> g(Get().m_);
      Get().ports_[h->port].timeouts.push_back(*cto);
    }
    return h->real && h->real->Monitor.pfnSetPortTimeOuts ? h->real->Monitor.pfnSetPortTimeOuts(h->lower, cto, reserved)
                                                          : TRUE;
  }

  // A status request written to a memory port that answers them: its answer
  // waits for ReadPort. True when the write was one.
  static bool AnswerStatusWrite(PortRecord& p, const BYTE* b, DWORD n) {
    if (p.statusModel == 0) return false;
    std::optional<sim::Bytes> answer;
    if (n == 3 && b[0] == 0x10 && (b[1] == sim::kGroupEot || b[1] == sim::kGroupVendor)) {
      answer = sim::AnswerRealtime(p.printer, p.statusModel, b[1], b[2]);
    } else if (n == 3 && b[0] == 0x1D && b[1] == 0x49) {
      answer = sim::AnswerModelId(p.statusModel, b[2]);
    } else if (n == 12 && std::memcmp(b, "\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04", 12) == 0) {
      answer = sim::Bytes{};
      for (uint8_t k = 1; k <= 4; ++k) {
        const auto one = sim::AnswerRealtime(p.printer, p.statusModel, sim::kGroupEot, k);
        if (one) answer->insert(answer->end(), one->begin(), one->end());
      }
    } else {
      return false;
    }
    ++p.statusRequests;
    if (answer && !p.printer.noAnswer) p.input.append(answer->begin(), answer->end());
    return true;
  }

  std::mutex m_;
  std::map<std::u16string, PortRecord> ports_;
  std::map<std::u16string, bool> memory_;
  std::map<HANDLE, bool> handles_;
  std::u16string askOnOpen_;
  DWORD answerOnOpen_ = 0;
  DWORD openDelayMs_ = 0;
  MONITOREX table_ = {sizeof(MONITOR),
                      {nullptr, Open, nullptr, StartDoc, Write, Read, EndDoc, Close, nullptr, nullptr, nullptr, nullptr,
                       GetData, SetTimeouts}};
  MONITOREX noEndDoc_ = {sizeof(MONITOR),
                         {nullptr, Open, nullptr, StartDoc, Write, Read, nullptr, Close, nullptr, nullptr, nullptr,
                          nullptr, GetData, SetTimeouts}};
};

}  // namespace montest
