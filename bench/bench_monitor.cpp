// A 3 MB raw TCP job through the language monitor, against the same job
// straight to the TCP/IP port monitor; prints the ratio of the times. The
// monitor asks the printer's status over UDP before each job: a small
// answerer plays a ready printer of model code 4.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_status_udp.h"
#include "errhandlingapi.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "libloaderapi.h"
#include "portmon.h"
#include "private_devmode.h"
#include "winspool.h"

namespace {

constexpr size_t kJobSize = 3 * 1024 * 1024;
constexpr DWORD kChunk = 16384;  // what the spooler hands WritePort
constexpr int kRuns = 7;
constexpr char kAddress[] = "127.0.22.80";

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One job through a table: the port monitor's own (handle from OpenPort) or
// the language monitor's (handle from OpenPortEx).
bool RunJob(const MONITOR& m, HANDLE h, std::u16string& printer, DWORD id, std::vector<BYTE>& job) {
  std::u16string doc = u"bench";
  DOC_INFO_1W info{doc.data(), nullptr, nullptr};
  if (!m.pfnStartDocPort(h, printer.data(), id, 1, reinterpret_cast<LPBYTE>(&info))) return false;
  for (size_t at = 0; at < job.size();) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(kChunk, job.size() - at));
    if (!m.pfnWritePort(h, job.data() + at, n, &written) || written == 0) return false;
    at += written;
  }
  return m.pfnEndDocPort(h) != FALSE;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kolv-bench-monitor-XXXXXX";
  if (mkdtemp(tmpl) == nullptr || !KolvSetRoot(tmpl)) return 1;
  kolv::ActAsSpooler();
  const std::string dir = std::string(tmpl) + "/C/Windows/System32/spool/drivers/x64/3";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(KOLV_DRIVERS_DIR) + "/KOLVM6ZLMN.DLL", dir + "/KOLVM6ZLMN.DLL");
  TcpSink sink(kAddress);
  StatusAnswerer answerer(kAddress);
  std::u16string port = u"IP_127.0.22.80", printer = u"Bench";
  if (!KolvAddPort(port.c_str(), "")) return 1;

  std::u16string driver = u"Bench driver", dll = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM6ZGI.DLL";
  DRIVER_INFO_3W di{3, driver.data(), nullptr, dll.data(), dll.data(), dll.data(), nullptr, nullptr, nullptr, nullptr};
  std::vector<BYTE> dm(PRIVATE_DEVMODE_SIZE, 0);
  auto* pd = reinterpret_cast<PrivateDevmode*>(dm.data());
  pd->dm.dmSpecVersion = DEVMODE_SPEC_VERSION;
  pd->dm.dmSize = sizeof(DEVMODEW);
  pd->dm.dmDriverExtra = DEVMODE_DRIVER_EXTRA;
  pd->signature = DEVMODE_SIGNATURE;
  pd->modelCode = 4;
  PRINTER_INFO_2W pi{};
  pi.pDevMode = reinterpret_cast<LPDEVMODEW>(dm.data());
  pi.pPrinterName = printer.data();
  pi.pPortName = port.data();
  pi.pDriverName = driver.data();
  HANDLE hp = nullptr;
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)) ||
      (hp = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi))) == nullptr) {
    std::fprintf(stderr, "bench_monitor: no printer (%u)\n", GetLastError());
    return 1;
  }
  ClosePrinter(hp);

  LPMONITOREX pm = KolvPortMonitorFor(port.c_str());
  HMODULE module = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM6ZLMN.DLL");
  auto init = module ? reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(module, "InitializePrintMonitor"))
                     : nullptr;
  std::u16string key = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Bench";
  LPMONITOREX lm = init ? init(key.data()) : nullptr;
  if (pm == nullptr || lm == nullptr) return 1;

  std::vector<BYTE> job(kJobSize);
  for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<BYTE>(i * 131 + 7);
  HANDLE direct = nullptr, monitored = nullptr;
  if (!pm->Monitor.pfnOpenPort(port.data(), &direct)) return 1;
  std::vector<double> plain, through;
  for (int run = 0; run <= kRuns; ++run) {  // run 0 warms up
    auto t = std::chrono::steady_clock::now();
    if (!RunJob(pm->Monitor, direct, printer, 1, job)) return 1;
    if (run > 0) plain.push_back(Seconds(t));
  }
  pm->Monitor.pfnClosePort(direct);
  if (!lm->Monitor.pfnOpenPortEx(port.data(), printer.data(), &monitored, &pm->Monitor)) return 1;
  for (int run = 0; run <= kRuns; ++run) {  // run 0 also opens the monitor's printer handle
    auto t = std::chrono::steady_clock::now();
    if (!RunJob(lm->Monitor, monitored, printer, 1, job)) return 1;
    if (run > 0) through.push_back(Seconds(t));
  }
  // A one-byte job: what every job costs before its data (the status query's
  // three exchanges with their fixed pauses, 3 x 100 ms and 2 x 50 ms).
  std::vector<BYTE> tiny(1, 0x0A);
  std::vector<double> fixed;
  for (int run = 0; run < kRuns; ++run) {
    auto t = std::chrono::steady_clock::now();
    if (!RunJob(lm->Monitor, monitored, printer, 1, tiny)) return 1;
    fixed.push_back(Seconds(t));
  }
  lm->Monitor.pfnClosePort(monitored);
  std::printf("3 MB raw TCP job: port monitor %.1f ms, through the language monitor %.1f ms, ratio %.2f\n",
              Median(plain) * 1e3, Median(through) * 1e3, Median(through) / Median(plain));
  std::printf("1-byte job through the language monitor: %.1f ms (of it 400 ms are the status query's pauses)\n",
              Median(fixed) * 1e3);
  std::fflush(stdout);
  kolv::SpoolerShutdown();
  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);
  return 0;
}
