// What one log message of the language monitor costs the system beneath it:
// the monitor learns the log settings anew for each message through a
// printer DC and the driver's log-settings escape, then lets the DC go.
// Timed on an installed root once the driver is loaded, against the budget
// of 50 us a message; alternating with a memcpy of a DC's worth of bytes as
// the anchor, median of the runs.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_interface.h"
#include "kroot.h"
#include "kspooler.h"
#include "wingdi.h"
#include "bench_timing.h"

namespace fs = std::filesystem;

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr int kMessages = 200, kRuns = 7;

bool LogMessage() {
  LogSettings settings{};
  HDC dc = CreateDCW(u"WINSPOOL", u"KOLVM6Z", nullptr, nullptr);
  if (dc == nullptr) return false;
  const int answer = ExtEscape(dc, ESC_GET_LOG_SETTINGS, 0, nullptr, sizeof settings, reinterpret_cast<LPSTR>(&settings));
  DeleteDC(dc);
  return answer > 0;
}

}  // namespace

int main() {
  const std::string root = (fs::temp_directory_path() / ("kolv-bench-logmsg-" + std::to_string(getpid()))).string();
  fs::remove_all(root);
  const std::string install = std::string(KOLV_SPOOL_TOOL) + " --root " + root + " install > /dev/null 2>&1";
  if (std::system(install.c_str()) != 0 || !KolvSetRoot(root.c_str())) {
    std::fprintf(stderr, "bench_logmsg: spool install failed\n");
    return 1;
  }
  if (!LogMessage()) {  // the driver loaded, its data file read once
    std::fprintf(stderr, "bench_logmsg: the log-settings escape failed\n");
    return 1;
  }
  std::vector<unsigned char> from(64 * 1024, 0x5A), to(from.size());
  std::vector<double> ours, anchor, cpu;
  bool ok = true;
  for (int run = 0; run < kRuns; ++run) {
    const double cpu0 = ThreadCpuSeconds();
    ours.push_back(Seconds(1, [&] {
                     for (int i = 0; i < kMessages; ++i) ok = LogMessage() && ok;
                   }) / kMessages);
    cpu.push_back((ThreadCpuSeconds() - cpu0) / kMessages);
    anchor.push_back(Seconds(1, [&] {
                       for (int i = 0; i < kMessages; ++i) {
                         std::memcpy(to.data(), from.data(), from.size());
                         asm volatile("" : : "r"(to.data()) : "memory");
                       }
                     }) / kMessages);
  }
  kolv::SpoolerShutdown();
  fs::remove_all(root);
  if (!ok) {
    std::fprintf(stderr, "bench_logmsg: a log-settings escape failed\n");
    return 1;
  }
  const double us = Median(ours) * 1e6, copy = Median(anchor) * 1e6;
  std::printf("log message (printer DC, log-settings escape, DeleteDC), median of %d runs of %d\n", kRuns, kMessages);
  std::printf("  ours %8.1f us   memcpy of 64 KB %6.2f us   ratio %6.1f   budget 50 us: %.2fx\n", us, copy, us / copy,
              us / 50.0);
  // The processor time the calling thread spent, which a loaded machine
  // inflates less than the time on the clock.
  std::printf("  ours %8.1f us of processor time (user and system) a message\n", Median(cpu) * 1e6);
  return 0;
}
