// Whole jobs through the spool service, each printer with the model's
// language monitor against one printing straight to its port (added with
// `--monitor none`), alternating the two: a raw job (3 MB unless the argument
// gives its size in MB) to a network printer and a 1 m receipt drawn through
// GDI to a file port. The network printer is played by this program: a TCP
// sink on port 9100 and a status answerer of a ready printer of model code 4
// on UDP port 3000.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_pair.h"
#include "bench_status_udp.h"
#include "commands.h"
#include "kutf.h"
#include "portmon.h"
#include "print_document.h"
#include "winspool.h"

namespace {

constexpr size_t kRawJobMb = 3;
constexpr char kMonitored[] = "127.0.22.81", kDirect[] = "127.0.22.82";

// What the Parts make every job through the monitor wait on a network
// printer of model code 4, whatever its size: the status query of the job
// gate in StartDocPort, three datagram exchanges each read after a 100 ms
// pause, with 50 ms between the commands.
struct FixedWait {
  const char* what;
  double ms;
};
constexpr FixedWait kLanWaits[] = {
    {"gate query: pause before each of 3 replies (3 x 100 ms)", 300},
    {"gate query: pause between its commands (2 x 50 ms)", 100},
};

bool g_failed = false;

// When a network printer's port monitor was last asked to start a document:
// for the monitored printer the language monitor does that once its job gate
// has passed, for the direct one the spooler as the job starts.
std::atomic<std::chrono::steady_clock::time_point> g_portStarted{};
MONITOREX g_stampedTable;
BOOL(WINAPI* g_realStartDocPort)(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) = nullptr;

// Port writes since the last job began.
std::atomic<int> g_portWrites{0};
BOOL(WINAPI* g_realWritePort)(HANDLE, LPBYTE, DWORD, LPDWORD) = nullptr;

BOOL WINAPI CountedWritePort(HANDLE h, LPBYTE bytes, DWORD count, LPDWORD written) {
  ++g_portWrites;
  return g_realWritePort(h, bytes, count, written);
}

BOOL WINAPI StampedStartDocPort(HANDLE h, LPWSTR printer, DWORD id, DWORD level, LPBYTE info) {
  g_portStarted = std::chrono::steady_clock::now();
  return g_realStartDocPort(h, printer, id, level, info);
}

// The platform's own port monitors, the network printers' with their start
// of document stamped.
LPMONITOREX StampingLookup(LPCWSTR port) {
  LPMONITOREX real = KolvPortMonitorFor(port);
  const std::string name = kolv::Utf16ToUtf8(port);
  if (real == nullptr || (name != std::string("IP_") + kMonitored && name != std::string("IP_") + kDirect)) return real;
  return &g_stampedTable;
}

// Per job: from its start to the port's start of document.
struct JobSpans {
  std::vector<double> gate;
  std::vector<int> writes;  // port writes per job
};

// One RAW job as `spool print` sends it, until the service has played it.
void RawJob(const char* printer, const std::vector<char>& bytes, JobSpans* spans = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  g_portWrites = 0;
  std::u16string name = kolv::Utf8ToUtf16(printer), doc = u"bench", type = u"RAW";
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, nullptr)) {
    g_failed = true;
    return;
  }
  DOC_INFO_1W di{doc.data(), nullptr, type.data()};
  const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
  bool ok = id != 0;
  for (size_t at = 0; ok && at < bytes.size();) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(64 * 1024, bytes.size() - at));
    ok = WritePrinter(h, const_cast<char*>(bytes.data() + at), n, &written) && written == n;
    at += n;
  }
  ok = EndDocPrinter(h) && ok;
  ClosePrinter(h);
  if (!ok || spoolcli::WaitForJob(printer, id, 60000) != 0) g_failed = true;
  if (spans != nullptr) {
    spans->gate.push_back(std::chrono::duration<double>(g_portStarted.load() - t0).count());
    spans->writes.push_back(g_portWrites.load());
  }
}

}  // namespace

// Optional argument: the raw job's size in MB (3 by default).
int main(int argc, char** argv) {
  const size_t rawMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kRawJobMb;
  if (rawMb == 0) {
    std::fprintf(stderr, "usage: bench_jobs [raw job MB]\n");
    return 2;
  }
  ServiceRoot root(KOLV_SPOOL_TOOL, "kolv-bench-jobs");
  if (!root.Ok() || !root.Spool(std::string("add-printer LanMonitor --data KOLVM6Z.INI --port IP_") + kMonitored) ||
      !root.Spool(std::string("add-printer LanDirect --data KOLVM6Z.INI --port IP_") + kDirect + " --monitor none") ||
      !root.Spool("add-printer FileDirect --data KOLVM6Z.INI --port 'FILE:C:\\output\\direct.prn' --monitor none")) {
    std::fprintf(stderr, "bench_jobs: spool install or add-printer failed\n");
    return 1;
  }
  const std::string doc = root.Path() + "/long.doc";
  std::ofstream(doc) << ReceiptDocument(KOLV_SOURCE_DIR "/tools/spool/samples/logo.bmp");
  if (!KolvSetRoot(root.Path().c_str())) return 1;
  const std::u16string monitoredPort = kolv::Utf8ToUtf16(std::string("IP_") + kMonitored);
  LPMONITOREX real = KolvPortMonitorFor(monitoredPort.c_str());
  if (real == nullptr) return 1;
  g_stampedTable = *real;
  g_realStartDocPort = real->Monitor.pfnStartDocPort;
  g_stampedTable.Monitor.pfnStartDocPort = StampedStartDocPort;
  g_realWritePort = real->Monitor.pfnWritePort;
  g_stampedTable.Monitor.pfnWritePort = CountedWritePort;
  kolv::SetPortMonitorLookup(StampingLookup);
  TcpSink monitoredSink(kMonitored), directSink(kDirect);
  StatusAnswerer answerer(kMonitored);
  if (!root.Start()) return 1;

  std::vector<char> raw(rawMb * 1024 * 1024);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 131 + 7);
  JobSpans spans, directSpans;
  const PairTiming lan = Alternate(
      5, 1, [&] { RawJob("LanMonitor", raw, &spans); }, [&] { RawJob("LanDirect", raw, &directSpans); });
  // On the 80 x 3200 mm roll, so that the page holds the whole metre.
  auto print = [&](const char* printer) {
    if (PrintDocument({printer, doc, "--set", "dmPaperSize=654"}) != 0) g_failed = true;
  };
  const PairTiming file = Alternate(5, 1, [&] { print("KOLVM6Z"); }, [&] { print("FileDirect"); });

  root.Stop();
  if (g_failed) {
    std::fprintf(stderr, "bench_jobs: a job failed\n");
    return 1;
  }

  double fixedMs = 0;
  std::printf("%zu MB raw job to a network printer, through the monitor and straight to the port, median of 5\n", rawMb);
  for (const auto& w : kLanWaits) {
    std::printf("  fixed wait %-56s %6.0f ms\n", w.what, w.ms);
    fixedMs += w.ms;
  }
  // The gate's query also waits for a status poll under way: the status
  // thread asks with the same 400 ms query under the printer I/O lock and,
  // held off by the gate, polls as soon as the gate is done, so a job that
  // follows another within 400 ms waits for what is left of that poll. The
  // direct job's own start (the spooler's) is taken off too. The first job
  // of each warmed the caches.
  spans.gate.erase(spans.gate.begin());
  directSpans.gate.erase(directSpans.gate.begin());
  const double gateMs = benchpair::Median(spans.gate) * 1e3, directMs = benchpair::Median(directSpans.gate) * 1e3;
  const double pollMs = std::max(0.0, gateMs - fixedMs - directMs);
  std::printf("  measured: job start to the port's start of document %6.0f ms (direct: %.1f ms)\n", gateMs,
              directMs);
  std::printf("  wait    %-59s %6.0f ms\n", "gate query: for the status poll under way (0 to 400 ms)", pollMs);
  std::printf("  fixed and prescribed waits in all %40.0f ms\n", fixedMs + pollMs);
  // Past the gate the job's time is its writes: each WritePort logs three
  // messages (its start, the bytes sent, its result), and each message
  // fetches the log settings anew from the graphics driver (a printer DC and
  // an escape), as the monitor's log rules ask.
  const int writes = spans.writes.back();
  const double dataMs = lan.ours * 1e3 - gateMs;
  std::printf("  past the gate %6.0f ms: %d port writes, %d log messages, %.0f us a message beyond the direct job\n",
              dataMs, writes, 3 * writes, writes > 0 ? (dataMs - lan.anchor * 1e3) * 1e3 / (3 * writes) : 0.0);
  PairTiming beyond = lan;
  beyond.ours = std::max(0.0, lan.ours - (fixedMs + pollMs) / 1e3);
  const std::string job = std::to_string(rawMb) + " MB raw job, monitor";
  PrintPair((job + " (whole)").c_str(), lan, "no monitor", 0);
  PrintPair((job + " less the waits above").c_str(), beyond, "no monitor", 10);
  PrintPair("1 m receipt to a file port, monitor", file, "no monitor", 2);
  return 0;
}
