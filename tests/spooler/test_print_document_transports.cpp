// The sample receipt document printed as an application prints it, through
// the whole installed package (graphics driver, command generator, spooler,
// language monitor), on a printer of every data file, over every kind of
// port, into `printer-sim serve` of the printer's model and paper width: the
// simulator finds no fault in the stream and zxing-cpp reads each code of the
// document in the receipt picture.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "run_command.h"

#include "../monitor/sim_process.h"
#include "render_png.h"
#include "sim_printer.h"

namespace fs = std::filesystem;

namespace {

// The sample document's four codes, top to bottom: the format as zxing-cpp
// names it and what it holds.
using Codes = std::vector<std::pair<std::string, std::string>>;
const Codes kCodes = {
    {"Code128", "RCPT-20261216-0042"},
    {"QRCode", "https://example.com/r/20261216-0042"},
    {"PDF417", "RECEIPT 0042 TOTAL 7.50"},
    {"DataMatrix", "0042-20261216"},
};

// The codes in a receipt picture: the picture is cut where whole rows are
// white and each piece read on its own, with a white margin.
// Codes in the order they print; false when the picture cannot be read (yet).
bool ReadCodes(const std::string& png, Codes* found) {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  std::string error;
  if (!sim::ReadPng(png, &width, &height, &gray, &error)) return false;
  auto darkRow = [&](int y) {
    const uint8_t* row = gray.data() + static_cast<size_t>(y) * width;
    return std::any_of(row, row + width, [](uint8_t g) { return g < 128; });
  };
  constexpr int kGap = 8, kMargin = 20;
  for (int y = 0; y < height;) {
    if (!darkRow(y)) {
      ++y;
      continue;
    }
    int end = y, blank = 0;
    while (end < height && blank < kGap) blank = darkRow(end++) ? 0 : blank + 1;
    const int rows = end - blank - y;
    std::vector<uint8_t> piece(static_cast<size_t>(width + 2 * kMargin) * (rows + 2 * kMargin), 255);
    for (int r = 0; r < rows; ++r)
      std::copy_n(gray.data() + static_cast<size_t>(y + r) * width, width,
                  piece.data() + static_cast<size_t>(r + kMargin) * (width + 2 * kMargin) + kMargin);
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    for (const auto& r : ZXing::ReadBarcodes(
             ZXing::ImageView(piece.data(), width + 2 * kMargin, rows + 2 * kMargin, ZXing::ImageFormat::Lum), hints))
      found->emplace_back(ZXing::ToString(r.format()), r.text());
    y = end;
  }
  return true;
}

std::string ReceiptPath(const std::string& dir, int i) {
  char file[32];
  std::snprintf(file, sizeof file, "/receipt-%03d.png", i);
  return dir + file;
}

struct Case {
  const char* dataFile;
  int model;
  int paperWidth;  // 0: the model's own
  const char* transport;
  const char* options = "";
  int copies = 1;
};

// One installed root for the whole table: installing is the slow part.
class PrintDocumentTransports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = (fs::temp_directory_path() / ("kolv-print-transports-" + std::to_string(getpid()))).string();
    fs::remove_all(root_);
    int status = -1;
    const std::string out = RunCommand(Tool() + " install", &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  static std::string Tool() { return std::string(KOLV_SPOOL_TOOL) + " --root " + root_; }
  static std::string root_;
  void PrintOne(const Case& c, int count);
};

std::string PrintDocumentTransports::root_;

void PrintDocumentTransports::PrintOne(const Case& c, int count) {
  const std::string name = std::string("P") + std::to_string(count);
  const std::string dir = root_ + "/sim-" + name;
  const std::string kind = c.transport;
  // The simulator's end of the port, and the port as the spooler names it.
  std::string transport, port;
  if (kind == "tcp") {
    const std::string address = montest::LoopbackAddress(100 + count);
    transport = "tcp:" + address;
    port = "IP_" + address;
  } else if (kind == "usb") {
    transport = "usb:" + dir + "/usb.sock";
    port = "USB0" + std::to_string(10 + count) + "=" + dir + "/usb.sock";
  } else if (kind == "file") {
    fs::create_directories(root_ + "/C/sim");
    transport = "file:" + root_ + "/C/sim/" + name + ".fifo";
    port = "FILE:C:\\sim\\" + name + ".fifo";
  } else {
    transport = "pty";
  }
  std::vector<std::string> extra;
  if (c.paperWidth) extra = {"--paper-width", std::to_string(c.paperWidth)};
  montest::SimProcess sim(c.model, transport, dir, extra);
  ASSERT_FALSE(sim.Where().empty());
  if (kind == "pty") port = "COM" + std::to_string(2 + count % 7) + "=" + sim.Where();

  int status = -1;
  std::string out = RunCommand(Tool() + " add-printer " + name + " --data 'C:\\Windows\\System32\\spool\\drivers\\x64\\3\\" +
                                   c.dataFile + "' --port '" + port + "'",
                               &status);
  ASSERT_EQ(status, 0) << out;
  out = RunCommand("timeout 120 " + Tool() + " print-document " + name + " " KOLV_SOURCE_DIR
                   "/tools/spool/samples/receipt.doc " + c.options,
                   &status);
  ASSERT_EQ(status, 0) << out;

  // The receipts are written as their cuts arrive: every copy's codes, in order.
  Codes expected, codes;
  for (int i = 0; i < c.copies; ++i) expected.insert(expected.end(), kCodes.begin(), kCodes.end());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    codes.clear();
    bool whole = true;
    for (int i = 1; whole && fs::exists(ReceiptPath(dir, i)); ++i) whole = ReadCodes(ReceiptPath(dir, i), &codes);
    if (whole && codes.size() >= expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(codes, expected);

  // The stream as the printer received it holds no fault.
  const std::string stream = sim.Capture();
  sim::SimOptions options;
  options.modelCode = c.model;
  options.paperWidth = c.paperWidth;
  sim::StreamPrinter printer(options);
  printer.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
  printer.Finish();
  for (const auto& e : printer.Errors()) ADD_FAILURE() << "offset " << e.offset << ": " << e.message;

}

// Every data file once, the ports taken in turn; copies on two of them (all
// copies of a document go on one receipt, cut at its end).
TEST_F(PrintDocumentTransports, TheSampleReceiptPrintsWithEveryCode) {
  const Case cases[] = {
      {"KOLVM6Z.INI", 4, 0, "tcp"},  {"KOLVM4Z.INI", 5, 0, "pty"}, {"MQK4400.INI", 7, 0, "usb"},
      {"MQK4600.INI", 8, 0, "file"}, {"MQQG770.INI", 9, 0, "tcp", "--set dmCopies=2 --set dmCollate=1", 2},
      {"MQQG790.INI", 10, 0, "pty", "--set dmCopies=2 --set dmCollate=0", 2},
      {"H-42.INI", 5, 576, "usb"},   {"W-QN.INI", 5, 576, "file"}, {"WQN0.INI", 5, 576, "tcp"},
  };
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dataFile) + " over " + c.transport);
    PrintOne(c, ++count);
  }
}

}  // namespace
