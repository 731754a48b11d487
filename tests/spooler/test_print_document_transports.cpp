// The sample documents printed as an application prints them, through the
// whole installed package (graphics driver, command generator, spooler,
// language monitor), on a printer of every data file, over every kind of
// port, into `printer-sim serve` of the printer's model, paper width and
// font size: the simulator finds no fault in the stream, zxing-cpp reads each
// code of the document in the receipt picture, and the picture holds what the
// graphics driver drew, as the recording command generator logs it: every
// row outside the device items dot for dot, and each device-text line where
// the page has it, copy after copy.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "run_command.h"

#include "../monitor/sim_process.h"
#include "recorded_page.h"
#include "render_page.h"
#include "render_png.h"
#include "sim_printer.h"

namespace fs = std::filesystem;

namespace {

// The sample documents' codes, top to bottom: the format as zxing-cpp names
// it and what it holds. The slip station prints no PDF417.
using Codes = std::vector<std::pair<std::string, std::string>>;
const Codes kCodes = {
    {"Code128", "RCPT-20261216-0042"},
    {"QRCode", "https://example.com/r/20261216-0042"},
    {"PDF417", "RECEIPT 0042 TOTAL 7.50"},
    {"DataMatrix", "0042-20261216"},
};
const Codes kSlipCodes = {kCodes[0], kCodes[1], kCodes[3]};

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

std::string PicturePath(const std::string& dir, bool slip, int i) {
  char file[32];
  std::snprintf(file, sizeof file, "/%s-%03d.png", slip ? "slip" : "receipt", i);
  return dir + file;
}

using recpage::I32;
using recpage::U16;

struct Item {
  int type = 0, x = 0, y = 0, cx = 0, cy = 0, codePage = 0;
  std::string bytes;
  bool Code() const { return type >= 100 && type <= 157; }
  bool Text() const { return type >= 1 && type <= 20; }
};

// The page as the graphics driver handed it over: one band and its items.
struct Recorded : recpage::Band {
  std::vector<Item> items;
};

bool ReadRecorded(const std::vector<reccmnd::Call>& calls, Recorded* rec, std::string* why) {
  const reccmnd::Call* send = nullptr;
  for (const auto& c : calls)
    if (c.name == "CmndSendBand") {
      if (send) return (*why = "more than one band", false);
      send = &c;
    }
  if (!send) return (*why = "no band", false);
  static_cast<recpage::Band&>(*rec) = recpage::ReadBand(*send);
  const auto items = reccmnd::Bytes((*send)["items"]);
  const auto text = reccmnd::Bytes((*send)["text"]);
  for (size_t at = 0; at + 32 <= items.size(); at += 32) {
    Item it{U16(items, at), I32(items, at + 12), I32(items, at + 16), I32(items, at + 20), I32(items, at + 24),
            U16(items, at + 28)};
    const size_t offset = static_cast<uint32_t>(I32(items, at + 4)), length = U16(items, at + 8);
    if (offset + length > text.size()) return (*why = "item bytes outside the text", false);
    it.bytes.assign(text.begin() + offset, text.begin() + offset + length);
    rec->items.push_back(it);
  }
  return true;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  bool Dark(int x, int y) const {
    return x >= 0 && x < width && y >= 0 && y < height && gray[static_cast<size_t>(y) * width + x] < 128;
  }
};

// Where a resident-font item's dots begin, as the printer draws its fonts:
// the left column and top row of its first dots, relative to the item.
struct TextDots {
  int left = -1, top = -1;
  int lineHeight = 0;
};
TextDots ExpectedDots(const Item& it, const sim::FontCells& cells) {
  static constexpr int kWidth[10] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8}, kHeight[10] = {1, 2, 1, 2, 4, 2, 4, 8, 4, 8};
  const int k = it.type <= 10 ? it.type : it.type - 10;
  sim::TextStyle style;
  style.face = it.type <= 10 ? 0 : 1;
  style.table = it.codePage == 850 ? 1 : 0;
  style.widthMul = kWidth[k - 1];
  style.heightMul = kHeight[k - 1];
  const sim::Station head("probe", 576, 30, cells);
  const sim::FontCell& cell = head.Cell(style.face);
  TextDots d;
  d.lineHeight = cell.height * style.heightMul;
  for (size_t i = 0; i < it.bytes.size(); ++i)
    for (int r = 0; r < cell.glyphHeight; ++r)
      for (int c = 0; c < 16; ++c) {
        if (!head.GlyphDot(style, static_cast<uint8_t>(it.bytes[i]), c, r)) continue;
        const int x = static_cast<int>(i) * cell.width * style.widthMul + c * style.widthMul;
        if (d.left < 0 || x < d.left) d.left = x;
        if (d.top < 0 || r * style.heightMul < d.top) d.top = r * style.heightMul;
      }
  return d;
}

// The first dark column and row of a picture's area.
std::pair<int, int> FirstDots(const Picture& p, int x0, int x1, int y0, int y1) {
  int left = -1, top = -1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (p.Dark(x, y)) {
        if (left < 0 || x < left) left = x;
        if (top < 0) top = y;
      }
  return {left, top};
}

// A receipt: each copy of the page is found by its first rows of raster;
// there every row above the codes that holds no item equals the page's band
// row dot for dot (the printer draws codes at its own height, so rows below
// them may move), and each device-text line's dots begin at its x and at its
// row of that copy.
void CheckReceipt(const std::vector<Picture>& pictures, const Recorded& rec, int copies, const sim::FontCells& cells) {
  std::vector<bool> itemRow(rec.height);
  int firstCode = rec.height;
  for (const Item& it : rec.items) {
    for (int y = std::max(it.y, 0); y < std::min(it.y + it.cy, rec.height); ++y) itemRow[y] = true;
    if (it.Code()) firstCode = std::min(firstCode, it.y);
  }
  std::vector<int> rows;
  int anchor = -1;
  for (int y = 0; y < firstCode; ++y) {
    if (itemRow[y]) continue;
    rows.push_back(y);
    for (int x = 0; anchor < 0 && x < rec.width; ++x)
      if (rec.Dark(x, y)) anchor = y;
  }
  ASSERT_GE(anchor, 0) << "the page has no raster above its codes";
  auto sameRow = [&](const Picture& p, int y, int offset) {
    for (int x = 0; x < std::max(p.width, rec.width); ++x)
      if (rec.Dark(x, y) != p.Dark(x, y + offset)) return false;
    return true;
  };
  int found = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const Picture& p = pictures[n];
    for (int offset = -anchor; offset + anchor < p.height; ++offset) {
      if (!sameRow(p, anchor, offset) || !sameRow(p, anchor + 1, offset)) continue;
      ++found;
      SCOPED_TRACE("copy " + std::to_string(found) + " at row " + std::to_string(offset) + " of picture " +
                   std::to_string(n + 1));
      int wrong = 0, first = -1;
      for (int y : rows)
        if (!sameRow(p, y, offset)) first = first < 0 ? y : first, ++wrong;
      EXPECT_EQ(wrong, 0) << "rows that differ from the page's, the first at page row " << first;
      for (const Item& it : rec.items) {
        if (!it.Text()) continue;
        const TextDots d = ExpectedDots(it, cells);
        const auto [left, top] = FirstDots(p, 0, p.width, it.y + offset, it.y + offset + d.lineHeight);
        EXPECT_EQ(left, it.x + d.left) << "\"" << it.bytes << "\" at page row " << it.y;
        EXPECT_EQ(top, it.y + offset + d.top) << "\"" << it.bytes << "\" at page row " << it.y;
      }
      offset += firstCode;  // the next copy begins below this one's codes at the earliest
    }
  }
  EXPECT_EQ(found, copies);
}

// The slip station groups raster rows in 8-dot columns, the last group of a
// run filled with white, so a text line may stand up to 7 dots lower than the
// page puts it under what prints above; it still begins at its x.
void CheckSlip(const Picture& p, const Recorded& rec) {
  std::vector<Item> text;
  for (const Item& it : rec.items)
    if (it.Text()) text.push_back(it);
  std::sort(text.begin(), text.end(), [](const Item& a, const Item& b) { return a.y < b.y; });
  ASSERT_FALSE(text.empty());
  int shift = 0;
  for (const Item& it : text) {
    SCOPED_TRACE("\"" + it.bytes + "\" at page row " + std::to_string(it.y));
    const TextDots d = ExpectedDots(it, sim::kSlipCells);
    const int y0 = it.y + shift;
    const auto [left, top] = FirstDots(p, it.x, it.x + it.cx, y0, y0 + d.top + 8);
    ASSERT_GE(top, 0) << "not found";
    const int now = top - d.top - it.y;
    EXPECT_GE(now - shift, 0);
    EXPECT_LT(now - shift, 8);
    shift = now;
    EXPECT_EQ(FirstDots(p, 0, p.width, top, top + d.lineHeight - d.top).first, it.x + d.left);
  }
}

struct Case {
  const char* dataFile;
  int model;
  int paperWidth;  // 0: the model's own
  const char* transport;
  const char* options = "";
  int copies = 1;
  int fontSize = 1;   // the data file's resident font size
  bool slip = false;  // slip.doc on the slip station, else receipt.doc
};

// One installed root for the whole table, and one whose command generators
// are the recording fixture.
class PrintDocumentTransports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string base = (fs::temp_directory_path() / ("kolv-print-transports-" + std::to_string(getpid()))).string();
    root_ = base + "/real";
    recRoot_ = base + "/rec";
    fs::remove_all(base);
    fs::create_directories(base);
    for (const std::string& r : {root_, recRoot_}) {
      int status = -1;
      const std::string out = RunCommand(Tool(r) + " install", &status);
      ASSERT_EQ(status, 0) << out;
    }
    const fs::path dir = fs::path(recRoot_) / "C/Windows/System32/spool/drivers/x64/3";
    for (const char* name : {"KOLVM4ZCMND.DLL", "KOLVM6ZCMND.DLL"})
      fs::copy_file(RECCMND_PATH, dir / name, fs::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() { fs::remove_all(fs::path(root_).parent_path()); }
  static std::string Tool(const std::string& root = root_) { return std::string(KOLV_SPOOL_TOOL) + " --root " + root; }
  static std::string Document(const Case& c) {
    return std::string(KOLV_SOURCE_DIR "/tools/spool/samples/") + (c.slip ? "slip.doc" : "receipt.doc");
  }
  // The document's page as the graphics driver hands it over, on the printer
  // that install added for the data file.
  static void Record(const Case& c, Recorded* rec) {
    const std::string log = recRoot_ + "/reccmnd.log", printer = fs::path(c.dataFile).stem().string();
    fs::remove(log);
    int status = -1;
    const std::string out = RunCommand("KOLV_RECCMND_LOG=" + log + " timeout 120 " + Tool(recRoot_) +
                                           " print-document " + printer + " " + Document(c) + " " + c.options,
                                       &status);
    ASSERT_EQ(status, 0) << out;
    std::string why;
    ASSERT_TRUE(ReadRecorded(reccmnd::ReadLog(log), rec, &why)) << why;
  }
  static std::string root_, recRoot_;
  void PrintOne(const Case& c, int count);
  void PrintAll(const std::vector<Case>& cases, int first);
};

std::string PrintDocumentTransports::root_, PrintDocumentTransports::recRoot_;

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
  std::vector<std::string> extra = {"--font-size", std::to_string(c.fontSize)};
  if (c.paperWidth) extra.insert(extra.end(), {"--paper-width", std::to_string(c.paperWidth)});
  // A slip document is a slip job: it is written once a slip is in.
  if (c.slip) extra.insert(extra.end(), {"--set", "slip-tof=1", "--set", "slip-bof=1"});
  montest::SimProcess sim(c.model, transport, dir, extra);
  ASSERT_FALSE(sim.Where().empty());
  if (kind == "pty") port = "COM" + std::to_string(2 + count % 7) + "=" + sim.Where();

  int status = -1;
  std::string out = RunCommand(Tool() + " add-printer " + name + " --data 'C:\\Windows\\System32\\spool\\drivers\\x64\\3\\" +
                                   c.dataFile + "' --port '" + port + "'",
                               &status);
  ASSERT_EQ(status, 0) << out;
  out = RunCommand("timeout 120 " + Tool() + " print-document " + name + " " + Document(c) + " " + c.options, &status);
  ASSERT_EQ(status, 0) << out;

  // The receipts are written as their cuts arrive: every copy's codes, in order.
  const Codes& each = c.slip ? kSlipCodes : kCodes;
  Codes expected, codes;
  for (int i = 0; i < c.copies; ++i) expected.insert(expected.end(), each.begin(), each.end());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int pictures = 0;
  while (std::chrono::steady_clock::now() < end) {
    codes.clear();
    bool whole = true;
    pictures = 0;
    for (int i = 1; whole && fs::exists(PicturePath(dir, c.slip, i)); ++i, ++pictures)
      whole = ReadCodes(PicturePath(dir, c.slip, i), &codes);
    if (whole && codes.size() >= expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(codes, expected);

  // What was drawn, where the page has it.
  Recorded rec;
  Record(c, &rec);
  std::vector<Picture> pics(pictures);
  for (int i = 0; i < pictures; ++i) {
    std::string error;
    ASSERT_TRUE(sim::ReadPng(PicturePath(dir, c.slip, i + 1), &pics[i].width, &pics[i].height, &pics[i].gray, &error))
        << error;
  }
  ASSERT_FALSE(pics.empty());
  if (c.slip) CheckSlip(pics[0], rec);
  else CheckReceipt(pics, rec, c.copies, c.fontSize == 2 ? sim::kReceiptLargeCells : sim::kReceiptCells);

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

void PrintDocumentTransports::PrintAll(const std::vector<Case>& cases, int first) {
  int count = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dataFile) + (c.slip ? " slip" : "") + " over " + c.transport);
    PrintOne(c, ++count);
  }
}

// Every data file once, the ports taken in turn.
TEST_F(PrintDocumentTransports, EveryDataFileOverEveryPort) {
  PrintAll({{"KOLVM6Z.INI", 4, 0, "tcp"}, {"KOLVM4Z.INI", 5, 0, "pty"}, {"MQK4400.INI", 7, 0, "usb"},
            {"MQK4600.INI", 8, 0, "file"}, {"H-42.INI", 5, 576, "usb", "", 1, 2}, {"W-QN.INI", 5, 576, "file"},
            {"WQN0.INI", 5, 576, "tcp"}},
           0);
}

// Copies, collated or not (all copies of a document go on one receipt, cut
// at its end), and the dual-station printer's slip station.
TEST_F(PrintDocumentTransports, CopiesAndTheSlipStation) {
  PrintAll({{"MQQG770.INI", 9, 0, "tcp", "--set dmCopies=2 --set dmCollate=1", 2},
            {"MQQG790.INI", 10, 0, "pty", "--set dmCopies=2 --set dmCollate=0", 2},
            {"MQK4600.INI", 8, 0, "tcp", "--set dmYResolution=72 --set dmPrintQuality=139 --set dmPaperSize=660", 1, 1,
             true}},
           20);
}

}  // namespace
