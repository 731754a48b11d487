// How soon a change of the printer's state reaches the spooler's printer
// status through the language monitor's status thread, in poll periods
// (100 ms), on USB, COM and LAN: printer-sim processes play a KOLV-M6Z whose
// cover is opened and closed again and again, and the printer's status is
// read back as an application reads it. The monitor runs with the package's
// graphics driver answering its log-settings question, as in the spooler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_printer.h"
#include "errhandlingapi.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "kutf.h"
#include "libloaderapi.h"
#include "portmon.h"
#include "printer_devmode.h"
#include "sim_process.h"
#include "winspool.h"

namespace {

constexpr double kPollMs = 100;  // the status thread's poll period
constexpr int kFlips = 12;       // state changes timed per transport

struct Transport {
  const char* name;
  std::u16string port;
  std::string sim;  // printer-sim's transport
};

DWORD PrinterStatus(HANDLE h) {
  PRINTER_INFO_6 info{};
  DWORD need = 0;
  return GetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&info), sizeof info, &need) ? info.dwStatus : ~0u;
}

// Milliseconds until the door-open bit of the printer's status is `open`
// (negative: not within 10 s).
double WaitDoor(HANDLE h, bool open) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD status = PrinterStatus(h);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (status != ~0u && ((status & PRINTER_STATUS_DOOR_OPEN) != 0) == open) return ms;
    if (ms > 10000) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A printer of the KOLVM6Z driver with its data file's default DEVMODE.
bool AddBenchPrinter(const std::u16string& name, const std::u16string& port) {
  std::vector<BYTE> dm;
  return spooltool::DataFileDevmode(std::u16string(montest::kDriverDir) + u"\\KOLVM6Z.INI", name, &dm) &&
         montest::AddDriverPrinter(name, port, dm);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kolv-bench-status-XXXXXX";
  if (mkdtemp(tmpl) == nullptr || !KolvSetRoot(tmpl)) return 1;
  kolv::ActAsSpooler();
  const std::string root = tmpl, dir = root + "/C/Windows/System32/spool/drivers/x64/3";
  std::filesystem::create_directories(dir);
  for (const char* f : {"KOLVM6ZLMN.DLL", "KOLVM6ZGI.DLL", "KOLVM6ZCMND.DLL", "KOLVM6ZBrcd.DLL", "KOLVM6ZURES.DLL"}) {
    std::filesystem::copy_file(std::string(KOLV_DRIVERS_DIR) + "/" + f, dir + "/" + f);
  }
  for (const char* f : {"KOLVM6Z.INI", "KOLVM6Z.xpd"}) {
    std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + f, dir + "/" + f);
  }
  // The bench opens the ports itself: the spooler must not (the driver's
  // printer-data questions would have it open the same port for a despooler).
  kolv::SetPortMonitorLookup([](LPCWSTR) -> LPMONITOREX { return nullptr; });
  HMODULE module = LoadLibraryW((std::u16string(montest::kDriverDir) + u"\\KOLVM6ZLMN.DLL").c_str());
  auto init = module ? reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(module, "InitializePrintMonitor"))
                     : nullptr;
  std::u16string key = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\BenchStatus";
  LPMONITOREX lm = init ? init(key.data()) : nullptr;
  if (lm == nullptr) return 1;

  const Transport transports[] = {{"USB", u"USB007", "usb:" + root + "/usb.sock"},
                                  {"COM", u"COM7", "pty"},
                                  {"LAN", u"IP_127.0.22.81", "tcp:127.0.22.81"}};
  std::printf("state change (cover opened or closed) to printer status, %d changes each, in poll periods of %.0f ms\n",
              kFlips, kPollMs);
  int failures = 0;
  for (const Transport& t : transports) {
    const std::string out = root + "/sim-" + t.name;
    montest::SimProcess sim(4, t.sim, out);
    const std::u16string name = u"Bench" + kolv::Utf8ToUtf16(t.name);
    const bool lan = t.port.rfind(u"IP_", 0) == 0;
    if (!KolvAddPort(t.port.c_str(), lan ? "" : sim.Where().c_str()) || !AddBenchPrinter(name, t.port)) {
      std::fprintf(stderr, "bench_status: no printer on %s (%u)\n", t.name, GetLastError());
      return 1;
    }
    LPMONITOREX pm = KolvPortMonitorFor(t.port.c_str());
    std::u16string port = t.port, printer = name;
    HANDLE monitored = nullptr;
    if (pm == nullptr || !lm->Monitor.pfnOpenPortEx(port.data(), printer.data(), &monitored, &pm->Monitor)) return 1;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(printer.data(), &h, &all)) return 1;
    // The first change also waits for the thread to start polling: not timed.
    sim.Control("set cover-open=1");
    bool open = true;
    if (WaitDoor(h, open) < 0) {
      std::fprintf(stderr, "bench_status: %s never reported the open cover\n", t.name);
      ++failures;
    }
    std::vector<double> periods;
    for (int i = 0; i < kFlips && failures == 0; ++i) {
      open = !open;
      sim.Control(open ? "set cover-open=1" : "set cover-open=0");
      const double ms = WaitDoor(h, open);
      if (ms < 0) {
        ++failures;
        break;
      }
      periods.push_back(ms / kPollMs);
    }
    ClosePrinter(h);
    lm->Monitor.pfnClosePort(monitored);
    if (periods.empty()) continue;
    std::sort(periods.begin(), periods.end());
    std::printf("  %s: median %.2f, best %.2f, worst %.2f poll periods\n", t.name, periods[periods.size() / 2],
                periods.front(), periods.back());
    std::fflush(stdout);
  }
  kolv::SpoolerShutdown();
  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);
  return failures == 0 ? 0 : 1;
}
