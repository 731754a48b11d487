// A 1 m receipt (576 x 8000 dots) printed as an application prints it, from
// the first GDI call to the last byte at the port: text, rules and a picture
// on every 10 cm, through the installed package's graphics driver, command
// generator and spooler to a file port. Timed against a memcpy of the page's
// 1-bit raster done ten times.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_timing.h"
#include "print_document.h"

namespace fs = std::filesystem;

int main() {
  ServiceRoot root(KOLV_SPOOL_TOOL, "kolv-bench-print");
  if (!root.Ok()) {
    std::fprintf(stderr, "bench_print: spool install failed\n");
    return 1;
  }
  const std::string doc = root.Path() + "/long.doc";
  std::ofstream(doc) << ReceiptDocument(KOLV_SOURCE_DIR "/tools/spool/samples/logo.bmp");
  const std::string output = root.Path() + "/C/output/KOLVM6Z.prn";
  // print-document waits for the service to play the job, as with the spool command.
  if (!root.Start()) return 1;

  const int reps = 5;
  // On the 80 x 3200 mm roll, so that the page holds the whole metre.
  int failed = 0;
  const double print = Seconds(reps, [&] { failed |= PrintDocument({"KOLVM6Z", doc, "--set", "dmPaperSize=654"}); });
  root.Stop();
  if (failed) {
    std::fprintf(stderr, "bench_print: print-document failed\n");
    return 1;
  }
  std::error_code ec;
  const auto bytes = fs::file_size(output, ec);

  std::vector<unsigned char> raster(static_cast<size_t>(kReceiptWidth / 8) * kReceiptHeight, 0x5A);
  std::vector<unsigned char> copy(raster.size());
  const double memcpyTen = Seconds(reps, [&] {
    for (int i = 0; i < 10; ++i) {
      std::memcpy(copy.data(), raster.data(), raster.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    }
  });
  std::printf("%d x %d receipt through GDI, driver, command generator and spooler to a file port, best of %d\n",
              kReceiptWidth, kReceiptHeight, reps);
  std::printf("  print-document   %8.2f ms  (%ju bytes at the port)\n", print * 1e3, static_cast<uintmax_t>(ec ? 0 : bytes));
  std::printf("  memcpy x 10      %8.3f ms  of %zu raster bytes\n", memcpyTen * 1e3, raster.size());
  std::printf("  ratio            %8.0f\n", print / memcpyTen);
  return 0;
}
