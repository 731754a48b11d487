// A 1 m receipt (576 x 8000 dots) printed as an application prints it, from
// the first GDI call to the last byte at the port: text, rules and a picture
// on every 10 cm, through the installed package's graphics driver, command
// generator and spooler to a file port. Timed against a memcpy of the page's
// 1-bit raster done ten times.
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "kroot.h"
#include "kutf.h"
#include "kspooler.h"
#include "print_document.h"
#include "bench_timing.h"

namespace fs = std::filesystem;

// What print-document takes from the spool command line's other files.
namespace spoolcli {
int Fail(const std::string& message) {
  std::fprintf(stderr, "bench_print: %s\n", message.c_str());
  return 1;
}
std::u16string W(const std::string& s) { return kolv::Utf8ToUtf16(s); }
std::string U(std::u16string_view s) { return kolv::Utf16ToUtf8(s); }
// The job is printed by the service; the timing ends when it has.
int WaitForJob(const std::string& printer, DWORD id, int timeoutMs) {
  const int result = kolv::WatchSpoolJob(W(printer), id, timeoutMs, [](const std::string&, const std::string&) {});
  return result == 0 ? 0 : Fail("job " + std::to_string(id) + " did not print");
}
}  // namespace spoolcli

namespace {

constexpr int kWidth = 576, kHeight = 8000;

// Text lines every 30 dots, a rule and the sample logo every 800.
std::string Document() {
  std::string doc = "page\nfont \"DejaVu Sans\" 22\n";
  for (int y = 0; y + 30 <= kHeight; y += 30) {
    if (y % 800 == 0) {
      doc += "line 0 " + std::to_string(y + 2) + " 575 " + std::to_string(y + 2) + " 2\n";
      doc += "image 464 " + std::to_string(y + 6) + " 96 20 " KOLV_SOURCE_DIR "/tools/spool/samples/logo.bmp\n";
      continue;
    }
    doc += "text 0 " + std::to_string(y) + " Item " + std::to_string(y / 30) + "   receipt line  " +
           std::to_string(y * 7 % 1000) + ".00\n";
  }
  return doc;
}

}  // namespace

int main() {
  const std::string root = (fs::temp_directory_path() / ("kolv-bench-print-" + std::to_string(getpid()))).string();
  fs::remove_all(root);
  const std::string install = std::string(KOLV_SPOOL_TOOL) + " --root " + root + " install > /dev/null 2>&1";
  if (std::system(install.c_str()) != 0) {
    std::fprintf(stderr, "bench_print: spool install failed\n");
    return 1;
  }
  const std::string doc = root + "/long.doc";
  std::ofstream(doc) << Document();
  if (!KolvSetRoot(root.c_str())) return 1;
  const std::string output = root + "/C/output/KOLVM6Z.prn";
  // print-document waits for the service to play the job, as with the spool command.
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  std::atomic<int> serviceState{0};
  std::thread service([&] {
    std::string error;
    if (!kolv::RunSpoolService(stopFd, &error, [&] { serviceState = 1; }))
      std::fprintf(stderr, "bench_print: %s\n", error.c_str());
    serviceState = 2;
  });
  const auto stopService = [&] {
    const uint64_t one = 1;
    if (write(stopFd, &one, sizeof one) != sizeof one) std::perror("bench_print: eventfd");
    service.join();
    close(stopFd);
  };
  while (serviceState == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (serviceState != 1) {
    service.join();
    return 1;
  }

  const int reps = 5;
  // On the 80 x 3200 mm roll, so that the page holds the whole metre.
  int failed = 0;
  const double print = Seconds(reps, [&] { failed |= PrintDocument({"KOLVM6Z", doc, "--set", "dmPaperSize=654"}); });
  stopService();
  if (failed) {
    std::fprintf(stderr, "bench_print: print-document failed\n");
    return 1;
  }
  std::error_code ec;
  const auto bytes = fs::file_size(output, ec);

  std::vector<unsigned char> raster(static_cast<size_t>(kWidth / 8) * kHeight, 0x5A), copy(raster.size());
  const double memcpyTen = Seconds(reps, [&] {
    for (int i = 0; i < 10; ++i) {
      std::memcpy(copy.data(), raster.data(), raster.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    }
  });
  std::printf("%d x %d receipt through GDI, driver, command generator and spooler to a file port, best of %d\n",
              kWidth, kHeight, reps);
  std::printf("  print-document   %8.2f ms  (%ju bytes at the port)\n", print * 1e3, static_cast<uintmax_t>(ec ? 0 : bytes));
  std::printf("  memcpy x 10      %8.3f ms  of %zu raster bytes\n", memcpyTen * 1e3, raster.size());
  std::printf("  ratio            %8.0f\n", print / memcpyTen);
  kolv::SpoolerShutdown();
  fs::remove_all(root);
  return 0;
}
