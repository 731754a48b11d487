// `spool print-document`: a document drawn through GDI on the printer's
// driver, seen at the command generator's side by the recording fixture:
// the job's calls, the DEVMODE with the document's slots and --set fields,
// and the band pixels of what was drawn.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "run_command.h"

#include "recorded_page.h"

namespace fs = std::filesystem;

namespace {

using recpage::Band;
using recpage::I16;
using recpage::I32;
using recpage::ReadBand;

// The dark pixels of a 1-bit BMP file (bottom-up, palette index 0 black).
std::vector<std::vector<bool>> ReadLogo(const std::string& path, int* w, int* h) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  uint32_t off;
  std::memcpy(&off, &f[10], 4);
  *w = I32(f, 18);
  *h = I32(f, 22);
  const int stride = (*w + 31) / 32 * 4;
  std::vector<std::vector<bool>> dark(*h, std::vector<bool>(*w));
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) dark[y][x] = !(f[off + (*h - 1 - y) * stride + x / 8] & (0x80 >> (x % 8)));
  return dark;
}

// The lines of a command's output but the note of a service it started.
int Lines(const std::string& out) {
  int n = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) n += line.find("started the spool service") == std::string::npos;
  return n;
}

class PrintDocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = (fs::temp_directory_path() / ("kolv-print-document-" + std::to_string(getpid()))).string();
    fs::remove_all(root_);
    int status = -1;
    std::string out = RunCommand(Tool() + " install", &status);
    ASSERT_EQ(status, 0) << out;
    // The recording command generator stands in for both model builds.
    const fs::path dir = fs::path(root_) / "C/Windows/System32/spool/drivers/x64/3";
    for (const char* name : {"KOLVM4ZCMND.DLL", "KOLVM6ZCMND.DLL"})
      fs::copy_file(RECCMND_PATH, dir / name, fs::copy_options::overwrite_existing);
  }
  // The service the prints started writes under the root until it ends.
  static void TearDownTestSuite() {
    int status = -1;
    RunCommand(Tool() + " service stop", &status);
    fs::remove_all(root_);
  }

  static std::string Tool() { return std::string(KOLV_SPOOL_TOOL) + " --root " + root_; }

  // Prints a document; the log of the command generator's calls.
  std::vector<reccmnd::Call> Print(const std::string& printer, const std::string& doc, const std::string& options,
                                   int* status, std::string* out) {
    const std::string log = root_ + "/reccmnd.log";
    fs::remove(log);
    setenv("KOLV_RECCMND_LOG", log.c_str(), 1);
    *out = RunCommand(Tool() + " print-document " + printer + " " + doc + " " + options, status);
    unsetenv("KOLV_RECCMND_LOG");
    return reccmnd::ReadLog(log);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  static std::string root_;
};

std::string PrintDocumentTest::root_;

TEST_F(PrintDocumentTest, SampleReceiptReachesTheCommandGenerator) {
  const std::string sample = KOLV_SOURCE_DIR "/tools/spool/samples/receipt.doc";
  int status = -1;
  std::string out;
  auto calls = Print("KOLVM6Z", sample, "--set dmCopies=2 --set 2d3=12,1,6,18,8", &status, &out);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> names;
  for (const auto& c : calls)
    if (c.seq && c.name != "CmndExtEscape") names.push_back(c.name);
  const std::vector<std::string> expected = {"CmndEnableExtPDEV", "CmndStartDoc", "CmndStartPage", "CmndSendBand",
                                             "CmndEndPage", "CmndEndDoc", "CmndDisableExtPDEV"};
  ASSERT_EQ(names, expected) << out;

  // The job's DEVMODE: the printer's defaults with the document's slots and
  // the fields set on the command line (a --set slot overrides the document's).
  const auto dm = reccmnd::Bytes(calls[1]["devmode"]);
  ASSERT_EQ(dm.size(), 2828u);
  EXPECT_EQ(I16(dm, 86), 2);                                      // dmCopies
  constexpr size_t kBarcode = 872, kCode2D = 1256, kSlot = 48, kType = 32;
  EXPECT_EQ(I16(dm, kBarcode + kType), 8);                        // Code 128
  EXPECT_EQ(I16(dm, kBarcode + 38), 2);                           // module width
  EXPECT_EQ(I16(dm, kBarcode + 40), 80);                          // height
  EXPECT_EQ(I16(dm, kCode2D + kType), 9);                         // QR Code
  EXPECT_EQ(I16(dm, kCode2D + 38), 50);                           // Model 2
  EXPECT_EQ(I16(dm, kCode2D + kSlot + kType), 10);                // PDF417
  EXPECT_EQ(I16(dm, kCode2D + 2 * kSlot + kType), 12);            // Data Matrix
  const int dataMatrix[4] = {1, 6, 18, 8};  // from --set 2d3
  for (int p = 0; p < 4; ++p) EXPECT_EQ(I16(dm, kCode2D + 2 * kSlot + 38 + 2 * p), dataMatrix[p]);

  int bands = 0;
  for (const auto& c : calls) bands += c.name == "CmndSendBand";
  EXPECT_GE(bands, 1);
}

TEST_F(PrintDocumentTest, ImageAndTextWhereTheDocumentDrawsThem) {
  const std::string doc = Write("logo.doc", "image 200 20 96 32 " KOLV_SOURCE_DIR "/tools/spool/samples/logo.bmp\n"
                                            "font \"DejaVu Sans\" 24\n"
                                            "text 10 100 Total 7.50\n");
  int status = -1;
  std::string out;
  auto calls = Print("KOLVM6Z", doc, "", &status, &out);
  ASSERT_EQ(status, 0) << out;
  const reccmnd::Call* send = nullptr;
  for (const auto& c : calls)
    if (c.name == "CmndSendBand") send = &c;
  ASSERT_NE(send, nullptr) << out;
  const Band band = ReadBand(*send);
  int w = 0, h = 0;
  const auto logo = ReadLogo(KOLV_SOURCE_DIR "/tools/spool/samples/logo.bmp", &w, &h);
  ASSERT_EQ(w, 96);
  // The logo dot for dot, the text in its line, and nothing anywhere else.
  int wrong = 0, textDots = 0, stray = 0;
  for (int y = 0; y < std::min(band.height, 400); ++y)
    for (int x = 0; x < band.width; ++x) {
      const bool dark = band.Dark(x, y);
      if (x >= 200 && x < 200 + w && y >= 20 && y < 20 + h) wrong += dark != logo[y - 20][x - 200];
      else if (y >= 100 && y < 130 && x >= 10 && x < 200) textDots += dark;
      else stray += dark;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(textDots, 150);
  EXPECT_EQ(stray, 0);
}

TEST_F(PrintDocumentTest, PagesAndFontsAsTheDocumentCallsThem) {
  const std::string doc = Write("pages.doc",
                                "# two pages\n"
                                "font \"DejaVu Sans\" 24 bold\n"
                                "text 10 10 \"First page\"\n"
                                "page\n"
                                "font \"DejaVu Sans\" 24\n"
                                "text 300 40 Second page\n");
  int status = -1;
  std::string out;
  auto calls = Print("KOLVM4Z", doc, "", &status, &out);
  ASSERT_EQ(status, 0) << out;
  std::vector<Band> bands;
  int pages = 0;
  for (const auto& c : calls) {
    pages += c.name == "CmndStartPage";
    if (c.name == "CmndSendBand") bands.push_back(ReadBand(c));
  }
  EXPECT_EQ(pages, 2);
  ASSERT_EQ(bands.size(), 2u);
  // Each page holds its own line of text where it was drawn.
  auto darkIn = [](const Band& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += b.Dark(x, y);
    return n;
  };
  EXPECT_GT(darkIn(bands[0], 10, 10, 200, 40), 100);
  EXPECT_EQ(darkIn(bands[0], 0, 40, bands[0].width, 120), 0);
  EXPECT_EQ(darkIn(bands[1], 0, 0, 290, 120), 0);
  EXPECT_GT(darkIn(bands[1], 300, 40, 500, 70), 100);
}

TEST_F(PrintDocumentTest, BadInputIsRefusedWithoutAJob) {
  struct Bad {
    const char* name;
    std::string printer, doc, options, words;
  };
  const Bad cases[] = {
      {"unknown call", "KOLVM6Z", Write("bad1.doc", "page\ncircle 1 2 3\n"), "", "bad1.doc:2: not a call"},
      {"bad number", "KOLVM6Z", Write("bad2.doc", "line 0 0 x 10 1\n"), "", "line 1: not a number"},
      {"missing image", "KOLVM6Z", Write("bad3.doc", "image 0 0 8 8 none.bmp\n"), "", "cannot read"},
      {"bad slot", "KOLVM6Z", Write("bad4.doc", "slot barcode 9 8 2 80 2 0\n"), "", "slot number"},
      {"bad alignment", "KOLVM6Z", Write("bad5.doc", "align up\ntext 0 0 x\n"), "", "bad5.doc:1: align takes left"},
      {"unknown field", "KOLVM6Z", Write("ok.doc", "text 0 0 x\n"), "--set nothing=1", "unknown field \"nothing\" (known: dmOrientation"},
      {"bad value", "KOLVM6Z", Write("ok.doc", "text 0 0 x\n"), "--set dmCopies=lots", "bad number \"lots\" for dmCopies"},
      {"settings field", "KOLVM6Z", Write("ok.doc", "text 0 0 x\n"), "--set settings.flags=1", "cannot be set here"},
      {"bad slot value", "KOLVM6Z", Write("ok.doc", "text 0 0 x\n"), "--set 2d3=12,1,6", "2d3 needs TYPE,A,B,C,D"},
      {"no such printer", "NOSUCH", Write("ok.doc", "text 0 0 x\n"), "", "cannot open printer \"NOSUCH\": no such printer"},
      {"no document", "KOLVM6Z", root_ + "/absent.doc", "", "cannot read"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    std::string out;
    auto calls = Print(c.printer, c.doc, c.options, &status, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.words), std::string::npos) << out;
    for (const auto& call : calls) EXPECT_NE(call.name, "CmndStartPage") << out;
  }
}

// A document whose job is cancelled before it prints is a failure, not a
// success: print-document waits for the job's end as print --wait does.
TEST_F(PrintDocumentTest, ACancelledJobIsAFailure) {
  const std::string doc = Write("cancelled.doc", "text 0 0 never printed\n");
  const std::string t = Tool();
  int status = -1;
  const std::string out = RunCommand(
      "bash -c '" + t + " pause KOLVM6Z && { " + t + " print-document KOLVM6Z " + doc + " --timeout 60 & pid=$!; " +
          "for i in $(seq 400); do id=$(" + t + " jobs KOLVM6Z | cut -f1); [ -n \"$id\" ] && break; sleep 0.05; done; " +
          t + " cancel KOLVM6Z $id; wait $pid; echo rc=$?; }; " + t + " resume KOLVM6Z'",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("did not print"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
}

// A document saved with CR LF line ends prints as the same document with LF,
// also when its editor put a UTF-8 byte-order mark before its first line.
TEST_F(PrintDocumentTest, CrLfDocumentsPrintAsLfOnes) {
  const std::string text = "# receipt\nfont \"DejaVu Sans\" 24\ntext 10 10 \"CR LF\"\npage\ntext 20 40 two\nline 0 80 300 80 3\n";
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto bandsOf = [&](const std::string& doc) {
    int status = -1;
    std::string out;
    auto calls = Print("KOLVM6Z", doc, "", &status, &out);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> bands;
    for (const auto& c : calls)
      if (c.name == "CmndSendBand") bands.push_back(c["bits"] + "|" + c["items"]);
    return bands;
  };
  const auto lf = bandsOf(Write("lf.doc", text));
  ASSERT_EQ(lf.size(), 2u);
  EXPECT_EQ(bandsOf(Write("crlf.doc", crlf)), lf);
  EXPECT_EQ(bandsOf(Write("bom.doc", "\xEF\xBB\xBF" + crlf)), lf);
}

// Documents that are no documents are refused at their line, or print; none
// makes the tool grow without bound (run under a 512 MB address space), and
// a document is at most 10,000 pages.
TEST_F(PrintDocumentTest, BadDocumentsAreRefusedAtTheirLineInBoundedMemory) {
  std::string random;
  uint32_t seed = 12345;
  for (int i = 0; i < 3072; ++i) {
    seed = seed * 1103515245u + 12345u;
    random.push_back(static_cast<char>(seed >> 16));
  }
  std::string pages;
  for (int i = 0; i < 100000; ++i) pages += "page\n";
  struct Case {
    const char* name;
    std::string text;
    std::string words;  // empty: the document prints
  };
  const Case cases[] = {
      {"random bytes", random, "random.doc:"},
      {"a NUL", std::string("page\ntext 0 0 a\0b\n", 18), "nul.doc:2: byte 0x00 at column 11"},
      {"unterminated quote", "font \"DejaVu Sans 24\n", "quote.doc:1: unclosed quote"},
      {"a 10 MB line", "text 0 0 " + std::string(10 << 20, 'A') + "\n", "long.doc:1: line longer than"},
      {"a lone CR", "page\rpage\n", "cr.doc:1: byte 0x0D at column 5"},
      {"not UTF-8", "text 0 0 caf\xE9\n", "latin1.doc:1: byte 0xE9 at column 13 is not UTF-8"},
      {"100,000 pages of nothing", pages, "pages.doc:10001: more than 10000 pages"},
      {"a few pages of nothing", "page\npage\n\n# nothing\npage\n", ""},
  };
  const char* files[] = {"random.doc", "nul.doc",   "quote.doc", "long.doc",
                         "cr.doc",     "latin1.doc", "pages.doc", "few.doc"};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;  // the sanitizers reserve more address space than any limit allows
#else
  const std::string limit = "ulimit -v 524288; ";
#endif
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/" + files[i];
    std::ofstream(path, std::ios::binary) << c.text;
    int status = -1;
    const std::string out =
        RunCommand("bash -c '" + limit + Tool() + " print-document KOLVM6Z " + path + " --timeout 600'", &status);
    if (c.words.empty()) {
      EXPECT_EQ(status, 0) << out;
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_NE(out.find(c.words), std::string::npos) << out;
      EXPECT_EQ(Lines(out), 1) << out;
    }
  }
}

// Images that are no files are refused with one line, at once; a file is read
// no further than its header reaches.
TEST_F(PrintDocumentTest, ImagesThatAreNoFilesAreRefusedAtOnce) {
  const std::string fifo = root_ + "/image.fifo";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A logo with an endless tail: its header's rows are all that is read.
  const std::string logo = KOLV_SOURCE_DIR "/tools/spool/samples/logo.bmp";
  for (const std::string& image : {std::string("/tmp"), fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(image);
    const std::string doc = Write("image.doc", "page\nimage 0 0 8 8 " + image + "\n");
    int status = -1;
    std::string out;
    Print("KOLVM6Z", doc, "", &status, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("line 2: " + image + " is not a BMP file"), std::string::npos) << out;
    EXPECT_EQ(Lines(out), 1) << out;
  }
  fs::remove(fifo);
  // The sample logo followed by a megabyte of junk prints as the logo.
  std::ifstream in(logo, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bytes += std::string(1 << 20, '\x55');
  const std::string longLogo = root_ + "/long-logo.bmp";
  std::ofstream(longLogo, std::ios::binary) << bytes;
  int status = -1;
  std::string out;
  Print("KOLVM6Z", Write("longlogo.doc", "image 0 0 96 32 " + longLogo + "\n"), "", &status, &out);
  EXPECT_EQ(status, 0) << out;
}

// A DEVMODE file (here the driver's own, with fields changed as a property
// sheet would) is merged by the driver; the document's slots and --set go
// on top of it. Slot types may be named.
TEST_F(PrintDocumentTest, ADevmodeFileIsTheJobsStartingPoint) {
  const std::string file = root_ + "/job.devmode";
  int status = -1;
  std::string out = RunCommand(Tool() + " devmode KOLVM6Z --out " + file, &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<uint8_t> dm;
  {
    std::ifstream in(file, std::ios::binary);
    dm.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(dm.size(), 2828u);
  constexpr size_t kBarcode = 872, kCode2D = 1256, kSlot = 48, kType = 32;
  const int16_t copies = 3, code39 = 4, width = 3;
  std::memcpy(&dm[86], &copies, 2);                            // dmCopies
  std::memcpy(&dm[kBarcode + kSlot + kType], &code39, 2);      // barcode slot 2: Code 39
  std::memcpy(&dm[kBarcode + kSlot + 38], &width, 2);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(dm.data()), std::streamsize(dm.size()));
  const std::string doc = Write("devmode.doc", "slot 2d 2 \"data matrix\" 0 6 0 0\ntext 0 0 x\n");
  auto calls = Print("KOLVM6Z", doc, "--devmode " + file + " --set dmCollate=1", &status, &out);
  ASSERT_EQ(status, 0) << out;
  const reccmnd::Call* start = nullptr;
  for (const auto& c : calls)
    if (c.name == "CmndStartDoc") start = &c;
  ASSERT_NE(start, nullptr) << out;
  const auto job = reccmnd::Bytes((*start)["devmode"]);
  ASSERT_EQ(job.size(), 2828u);
  EXPECT_EQ(I16(job, 86), 3);                                  // from the file
  EXPECT_EQ(I16(job, kBarcode + kSlot + kType), 4);
  EXPECT_EQ(I16(job, kBarcode + kSlot + 38), 3);
  EXPECT_EQ(I16(job, kCode2D + kSlot + kType), 12);            // the document's slot, by name
  EXPECT_EQ(I16(job, kCode2D + kSlot + 40), 6);

  // What is no DEVMODE is refused on one line.
  const std::string shortFile = Write("short.devmode", "DEVMODE");
  for (const std::string& bad : {shortFile, std::string("/tmp")}) {
    Print("KOLVM6Z", doc, "--devmode " + bad, &status, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(bad), std::string::npos) << out;
    EXPECT_EQ(Lines(out), 1) << out;
  }
}

// The format is described where a user looks for it: the command's help,
// with or without a root, and the README, which carries the same text.
TEST_F(PrintDocumentTest, HelpDescribesTheWholeFormat) {
  int status = -1;
  const std::string out = RunCommand(Tool() + " print-document --help", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* words : {"--devmode FILE", "page ", "font FACE", "text X Y", "line X1 Y1", "image X Y W H",
                            "slot barcode N", "slot 2d N", "align H [V]", "8 Code 128", "9 QR Code", "12 Data Matrix",
                            "50 Model 2", "51 H", "CR LF"})
    EXPECT_NE(out.find(words), std::string::npos) << words;
  const std::string spool = KOLV_SPOOL_TOOL;
  EXPECT_EQ(RunCommand(spool + " help print-document", &status), out);
  EXPECT_EQ(RunCommand(spool + " print-document --help", &status), out);

  std::ifstream in(std::string(KOLV_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  std::istringstream lines(out);
  std::string line;
  bool format = false;
  while (std::getline(lines, line)) {
    format = format || line.rfind("DOCUMENT is", 0) == 0;
    if (format && !line.empty()) {
      EXPECT_NE(readme.str().find("    " + line + "\n"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(format) << out;
}

// A document in page units prints whole wherever GDI's page is smaller than
// the paper: a line near the foot of the page stands at the same part of the
// page 1-up and on a 4-up cell, and millimetres and dots of another
// resolution land where they say.
TEST_F(PrintDocumentTest, PageUnitsMapOntoThePageGdiAnnounces) {
  auto footRow = [&](const std::string& doc, const std::string& options, int* height) {
    int status = -1;
    std::string out;
    auto calls = Print("KOLVM6Z", doc, options, &status, &out);
    EXPECT_EQ(status, 0) << out;
    std::vector<Band> bands;
    for (const auto& c : calls)
      if (c.name == "CmndSendBand") bands.push_back(ReadBand(c));
    int top = 0, last = -1;
    *height = 0;
    for (const Band& b : bands) {
      for (int y = 0; y < b.height; ++y)
        if (b.Dark(b.width / 2, y)) last = top + y;
      top += b.height;
    }
    *height = top;
    return last;
  };
  const std::string mm = Write("mm.doc", "units mm\nline 0 150 72 150 1\n");
  int h1 = 0, h4 = 0;
  const int y1 = footRow(mm, "", &h1);
  const int y4 = footRow(mm, "--set pagesPerSheet=4", &h4);
  // 150 mm at 203 dpi, the 1 mm line's lower edge.
  EXPECT_NEAR(y1, 1199 + 4, 3);
  ASSERT_GT(y4, 0);
  ASSERT_LT(h4, h1);
  EXPECT_NEAR(double(y4) / h4, double(y1) / h1, 0.01);
  // Dots of 406 an inch are half dots of the 203-dpi printer.
  int h = 0;
  EXPECT_NEAR(footRow(Write("dots.doc", "units dots 406\nline 0 2400 576 2400 8\n"), "", &h), 1199 + 2, 3);
  // A second units call, or one after drawing, is refused at its line.
  for (const char* text : {"units mm\nunits mm\n", "text 0 0 x\nunits mm\n", "units inch\n", "units dots 0\n"}) {
    int status = -1;
    std::string out;
    Print("KOLVM6Z", Write("units.doc", text), "", &status, &out);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(out.find("units.doc:"), std::string::npos) << out;
  }
}

}  // namespace
