// One document written in millimetres, printed with `spool print-document`
// through the installed package on both models, 1-up, 2-up and 4-up in both
// orientations and 1-up at a scale percent; `printer-sim render` prints the
// port's bytes, and on its picture zxing-cpp reads every page's four corner
// codes, each page apart in its own cell of the sheet, its frame whole.
//
// The page is laid out as the printer prints device items: a resident-font
// line or a code is printed across the roll on its own rows (the raster
// beside it is not), and codes on one row print one below the other (on a
// turned page the driver draws its codes as pictures, turned with it). So the
// frame stands apart from every device item, both in rows and in columns (a
// turned sheet runs the page's columns along the roll): the corner codes in
// the page's corners outside it, the resident text and the Code 128 below the
// square (in landscape they fall off the page and the driver drops them). The
// right and lower codes are placed by their far edge from the extent the
// driver reports for the code font: half the symbol's height a character, so
// a two-character name spans exactly its square symbol.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_command.h"

#include "render_png.h"

namespace fs = std::filesystem;

namespace {

// Code names: the page's number and the corner's (1 top left, 2 top right,
// 3 bottom left, 4 bottom right).
std::string Document(int pages) {
  std::string d =
      "# A 70 mm square drawn at the top left of the page, whatever its size.\n"
      "units mm\n"
      "slot 2d 1 \"QR Code\" 50 2 49 0\n"
      "slot barcode 1 \"Code 128\" 2 40 0 0\n";
  for (int p = 1; p <= pages; ++p) {
    const std::string n = std::to_string(p);
    d += "page\n"
         "font 2D-Code1\n"
         "align left top\n"
         "text 1 1 " + n + "1\n"
         "align right top\n"
         "text 71 1 " + n + "2\n"
         "align left bottom\n"
         "text 1 71 " + n + "3\n"
         "align right bottom\n"
         "text 71 71 " + n + "4\n"
         "align left top\n"
         // Each side ends where the next begins, so the corners close. At
         // a quarter of its size the page leaves the frame 8 dots (a QR
         // Code's quiet zone) from the codes' symbols.
         "line 31 31 41 31 0.3\n"
         "line 41 31 41 41 0.3\n"
         "line 41 41 31 41 0.3\n"
         "line 31 41 31 31 0.3\n"
         "font \"DejaVu Sans\" 2\n"
         "text 33 32.5 P" + n + "\n"
         "line 33 39 39 39 0.4\n"
         "font \"Receipt Font A 1x1\"\n"
         "text 1 80 P" + n + "\n"
         "font Barcode1\n"
         "text 1 90 AB12\n";
  }
  return d;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && gray[static_cast<size_t>(y) * width + x] < 128;
  }
};

struct Code {
  std::string text;
  int x = 0, y = 0;  // centre
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The QR Codes of a piece of the picture, read with a white margin round it
// (a code at the paper's edge has its quiet zone beyond it).
void ReadPiece(const Picture& p, int x0, int y0, int x1, int y1, std::vector<Code>* codes) {
  constexpr int kMargin = 16;
  const int w = x1 - x0 + 2 * kMargin, h = y1 - y0 + 2 * kMargin;
  std::vector<uint8_t> padded(static_cast<size_t>(w) * h, 255);
  for (int y = y0; y < y1; ++y)
    std::copy_n(p.gray.data() + static_cast<size_t>(y) * p.width + x0, x1 - x0,
                padded.data() + static_cast<size_t>(y - y0 + kMargin) * w + kMargin);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  for (const auto& r : ZXing::ReadBarcodes(ZXing::ImageView(padded.data(), w, h, ZXing::ImageFormat::Lum), hints)) {
    const auto& q = r.position();
    const auto c = ZXing::Center(q);
    const int dx = x0 - kMargin, dy = y0 - kMargin;
    Code code{r.text(), static_cast<int>(c.x) + dx, static_cast<int>(c.y) + dy, q[0].x, q[0].y, q[0].x, q[0].y};
    for (int i = 1; i < 4; ++i) {
      code.left = std::min(code.left, q[i].x), code.right = std::max(code.right, q[i].x);
      code.top = std::min(code.top, q[i].y), code.bottom = std::max(code.bottom, q[i].y);
    }
    code.left += dx, code.right += dx, code.top += dy, code.bottom += dy;
    codes->push_back(code);
  }
}

// The picture cut where whole rows or columns are white, again and again,
// each piece read on its own: small codes close together in a grid are
// read apart, not taken for one another's finder patterns.
void ReadPieces(const Picture& p, int x0, int y0, int x1, int y1, std::vector<Code>* codes) {
  constexpr int kGap = 6;
  auto cut = [&](bool rows) {
    std::vector<std::pair<int, int>> runs;  // dark stretches, split at kGap white lines
    const int from = rows ? y0 : x0, to = rows ? y1 : x1;
    int start = -1, white = 0;
    for (int i = from; i < to; ++i) {
      bool dark = false;
      for (int j = rows ? x0 : y0; !dark && j < (rows ? x1 : y1); ++j) dark = rows ? p.Dark(j, i) : p.Dark(i, j);
      if (dark) {
        if (start < 0) start = i;
        white = 0;
      } else if (start >= 0 && ++white >= kGap) {
        runs.emplace_back(start, i - white + 1);
        start = -1;
      }
    }
    if (start >= 0) runs.emplace_back(start, to - white);
    return runs;
  };
  for (const bool rows : {true, false}) {
    const auto runs = cut(rows);
    if (runs.empty()) return;
    const bool same = runs.size() == 1 && runs[0].first == (rows ? y0 : x0) && runs[0].second == (rows ? y1 : x1);
    if (runs.size() == 1 && same) continue;
    for (const auto& [a, b] : runs)
      if (rows) ReadPieces(p, x0, a, x1, b, codes);
      else ReadPieces(p, a, y0, b, y1, codes);
    return;
  }
  ReadPiece(p, x0, y0, x1, y1, codes);
}

std::vector<Code> ReadCodes(const Picture& p) {
  std::vector<Code> codes;
  ReadPieces(p, 0, 0, p.width, p.height, &codes);
  return codes;
}

struct Box {
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  void Add(int l, int t, int r, int b) {
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
  }
  bool Meets(const Box& o) const { return left <= o.right && o.left <= right && top <= o.bottom && o.top <= bottom; }
  bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The frame among the page's corner codes: the largest shape of dark dots
// there that touches no code, "" when its bounding box is closed on all four
// sides, else what is open.
std::string FrameFault(const Picture& p, const Box& page, const std::vector<Code>& codes, Box* frame) {
  std::vector<Box> keepOut;
  for (const Code& c : codes) keepOut.push_back(Box{c.left - 3, c.top - 3, c.right + 3, c.bottom + 3});
  const int w = page.right - page.left + 1, h = page.bottom - page.top + 1;
  std::vector<char> seen(static_cast<size_t>(w) * h);
  Box best;
  long bestArea = -1;
  for (int y0 = page.top; y0 <= page.bottom; ++y0)
    for (int x0 = page.left; x0 <= page.right; ++x0) {
      auto at = [&](int x, int y) -> char& { return seen[static_cast<size_t>(y - page.top) * w + (x - page.left)]; };
      if (at(x0, y0) || !p.Dark(x0, y0)) continue;
      Box shape;
      bool nearCode = false;
      std::vector<std::pair<int, int>> todo{{x0, y0}};
      at(x0, y0) = 1;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        shape.Add(x, y, x, y);
        for (const Box& k : keepOut) nearCode |= k.Holds(x, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (!page.Holds(nx, ny) || at(nx, ny) || !p.Dark(nx, ny)) continue;
            at(nx, ny) = 1;
            todo.emplace_back(nx, ny);
          }
      }
      const long area = long(shape.right - shape.left + 1) * (shape.bottom - shape.top + 1);
      if (!nearCode && area > bestArea) best = shape, bestArea = area;
    }
  if (bestArea < 0) return "no frame";
  *frame = best;
  if (best.right - best.left < 12 || best.bottom - best.top < 12) return "no frame (the largest shape is small)";
  std::string open;
  auto side = [&](const char* name, bool whole) {
    if (!whole) open += std::string(open.empty() ? "" : ", ") + name;
  };
  auto row = [&](int y) {
    for (int x = best.left; x <= best.right; ++x)
      if (!p.Dark(x, y)) return false;
    return true;
  };
  auto column = [&](int x) {
    for (int y = best.top; y <= best.bottom; ++y)
      if (!p.Dark(x, y)) return false;
    return true;
  };
  side("top", row(best.top));
  side("bottom", row(best.bottom));
  side("left", column(best.left));
  side("right", column(best.right));
  return open.empty() ? "" : "frame open at " + open;
}

// "" when the picture holds `pages` pages, page k (from 1) with its four
// codes in cell places[k - 1] (column + columns x row) of the sheet's grid,
// its frame whole, no page reaching into another.
std::string JudgeSheet(const Picture& p, int pages, int columns, int rows, const std::vector<int>& places) {
  std::vector<std::map<int, Code>> found(static_cast<size_t>(pages));
  for (const Code& c : ReadCodes(p)) {
    const int page = c.text.size() == 2 ? c.text[0] - '0' : 0, corner = c.text.size() == 2 ? c.text[1] - '0' : 0;
    if (page < 1 || page > pages || corner < 1 || corner > 4) return "unexpected code \"" + c.text + "\"";
    found[static_cast<size_t>(page - 1)][corner] = c;
  }
  std::string faults;
  auto fault = [&](const std::string& f) { faults += (faults.empty() ? "" : "; ") + f; };
  std::vector<Box> boxes(static_cast<size_t>(pages));
  for (int k = 0; k < pages; ++k) {
    const std::string name = "page " + std::to_string(k + 1);
    const auto& codes = found[static_cast<size_t>(k)];
    if (codes.size() != 4) {
      fault(name + ": " + std::to_string(codes.size()) + " of its 4 codes read");
      continue;
    }
    std::vector<Code> list;
    for (const auto& [corner, c] : codes) {
      list.push_back(c);
      boxes[static_cast<size_t>(k)].Add(c.left, c.top, c.right, c.bottom);
    }
    Box frame;
    if (const std::string f = FrameFault(p, boxes[static_cast<size_t>(k)], list, &frame); !f.empty())
      fault(name + ": " + f);
    for (int j = 0; j < k; ++j)
      if (boxes[static_cast<size_t>(j)].Meets(boxes[static_cast<size_t>(k)]))
        fault(name + " reaches into page " + std::to_string(j + 1));
  }
  if (!faults.empty()) return faults;

  // The sheet's axes on the paper (it may stand turned), from the first
  // page: x from its top-left code to its top-right one, y to its bottom-left.
  const auto& first = found[0];
  auto axis = [](const Code& from, const Code& to) {
    const int dx = to.x - from.x, dy = to.y - from.y;
    return std::abs(dx) > std::abs(dy) ? std::array<int, 2>{dx > 0 ? 1 : -1, 0} : std::array<int, 2>{0, dy > 0 ? 1 : -1};
  };
  const auto u = axis(first.at(1), first.at(2)), v = axis(first.at(1), first.at(3));
  if (u[0] * v[0] + u[1] * v[1] != 0) return "the first page's corners do not span a page";
  auto sheet = [&](const Code& c) { return std::array<int, 2>{c.x * u[0] + c.y * u[1], c.x * v[0] + c.y * v[1]}; };
  std::array<int, 2> low = sheet(first.at(1)), high = low;
  for (const auto& codes : found)
    for (const auto& [corner, c] : codes) {
      const auto s = sheet(c);
      for (int i = 0; i < 2; ++i) low[i] = std::min(low[i], s[i]), high[i] = std::max(high[i], s[i]);
    }
  for (int k = 0; k < pages; ++k) {
    const auto& codes = found[static_cast<size_t>(k)];
    const std::string name = "page " + std::to_string(k + 1);
    const auto tl = sheet(codes.at(1)), tr = sheet(codes.at(2)), bl = sheet(codes.at(3)), br = sheet(codes.at(4));
    if (!(tl[0] < tr[0] && bl[0] < br[0] && tl[1] < bl[1] && tr[1] < br[1])) fault(name + ": not upright on the sheet");
    std::array<int, 2> centre{0, 0};
    for (const auto& [corner, c] : codes) {
      const auto s = sheet(c);
      centre[0] += s[0] / 4, centre[1] += s[1] / 4;
    }
    const int column = columns == 2 && 2 * centre[0] > low[0] + high[0] ? 1 : 0;
    const int row = rows == 2 && 2 * centre[1] > low[1] + high[1] ? 1 : 0;
    if (column + columns * row != places[static_cast<size_t>(k)])
      fault(name + ": in cell " + std::to_string(column + columns * row) + ", not " +
            std::to_string(places[static_cast<size_t>(k)]));
  }
  return faults;
}

class PrintDocumentSheets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = (fs::temp_directory_path() / ("kolv-print-sheets-" + std::to_string(getpid()))).string();
    fs::remove_all(root_);
    int status = -1;
    const std::string out = RunCommand(Tool() + " install", &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() {
    int status = -1;
    RunCommand(Tool() + " service stop", &status);
    fs::remove_all(root_);
  }
  static std::string Tool() { return std::string(KOLV_SPOOL_TOOL) + " --root " + root_; }

  // The document's pages printed on the printer (its port a file), the
  // stream played by the simulator of its model: the receipt's picture.
  static void Print(const std::string& printer, int pages, const std::string& options, Picture* picture) {
    const std::string doc = root_ + "/sheet.doc", port = root_ + "/C/output/" + printer + ".prn";
    std::ofstream(doc) << Document(pages);
    fs::remove(port);
    int status = -1;
    std::string out = RunCommand(Tool() + " print-document " + printer + " " + doc + " --timeout 120 " + options, &status);
    ASSERT_EQ(status, 0) << out;
    const std::string dir = root_ + "/paper";
    fs::remove_all(dir);
    const int model = printer == "KOLVM6Z" ? 4 : 5;
    out = RunCommand(std::string(KOLV_PRINTER_SIM) + " render --model " + std::to_string(model) + " " + port +
                         " --out " + dir,
                     &status);
    ASSERT_EQ(status, 0) << out;
    std::string error;
    ASSERT_TRUE(sim::ReadPng(dir + "/receipt-001.png", &picture->width, &picture->height, &picture->gray, &error))
        << error;
    ASSERT_FALSE(fs::exists(dir + "/receipt-002.png")) << "the sheet went onto two receipts";
  }

  static std::string root_;
};

std::string PrintDocumentSheets::root_;

struct Sheet {
  int pages;
  bool landscape;
  int scale;  // percent, 0: none
};

TEST_F(PrintDocumentSheets, EveryPageWholeInItsCell) {
  const Sheet sheets[] = {{1, false, 0}, {2, false, 0}, {4, false, 0}, {1, true, 0},
                          {2, true, 0},  {4, true, 0},  {1, false, 50}};
  for (const char* printer : {"KOLVM6Z", "KOLVM4Z"})
    for (const Sheet& s : sheets) {
      SCOPED_TRACE(std::string(printer) + " " + std::to_string(s.pages) + "-up" + (s.landscape ? " landscape" : "") +
                   (s.scale ? " at " + std::to_string(s.scale) + " %" : ""));
      std::string options = "--set pagesPerSheet=" + std::to_string(s.pages);
      if (s.landscape) options += " --set dmOrientation=2 --set rotation=90";
      if (s.scale) options += " --set flagsB=0x02000000 --set scalePercent=" + std::to_string(s.scale);
      Picture picture;
      Print(printer, s.pages, options, &picture);
      if (HasFatalFailure()) return;
      // Two pages stand side by side in portrait, one above the other in
      // landscape; four in rows, each left to right.
      const int columns = s.pages == 1 ? 1 : s.pages == 4 || !s.landscape ? 2 : 1;
      const int rows = s.pages / columns;
      std::vector<int> places;
      for (int k = 0; k < s.pages; ++k) places.push_back(k);
      EXPECT_EQ(JudgeSheet(picture, s.pages, columns, rows, places), "");
    }
}

}  // namespace
