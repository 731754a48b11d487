// Judging a printed sheet of framed pages (DrawFramedPage) from the paper and
// the codes read off it: every page's four corner codes, its frame whole
// around them, no page over another, and each page in its cell of the grid,
// seen upright (the sheet may stand turned on the roll).
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "gdi_fixture.h"

namespace cmndtest {

// A page as found on the paper: its codes by corner and its frame's box.
struct FoundPage {
  std::map<std::string, Code> codes;
  RECTL frame{};  // inclusive lines of the frame found around the codes
};

inline bool Black(const Paper& paper, int x, int y) {
  return x >= 0 && y >= 0 && x < paper.width && y < paper.height &&
         (paper.inks[static_cast<size_t>(y * paper.width + x)] & 1) != 0;
}

// The edge of the paper a page's top faces, from its corner codes: "leading"
// (the end that comes out first, the picture's top), "trailing", "left" or
// "right".
inline std::string TopFacing(const std::map<std::string, Code>& page) {
  if (!page.contains("TL") || !page.contains("BL")) return "unknown";
  const int dx = page.at("TL").x - page.at("BL").x, dy = page.at("TL").y - page.at("BL").y;
  if (std::abs(dx) > std::abs(dy)) return dx > 0 ? "right" : "left";
  return dy > 0 ? "trailing" : "leading";
}

// The frame line nearest outside the codes' box on each side: a row (or
// column) black along the whole box; false for a side without one.
inline bool FindFrame(const Paper& paper, const std::vector<Code>& codes, RECTL* frame, std::string* missing) {
  RECTL box{codes[0].left, codes[0].top, codes[0].right, codes[0].bottom};
  for (const Code& c : codes)
    box = {std::min<LONG>(box.left, c.left), std::min<LONG>(box.top, c.top), std::max<LONG>(box.right, c.right),
           std::max<LONG>(box.bottom, c.bottom)};
  constexpr int kReach = 24;
  auto row = [&](int y) {
    for (int x = box.left; x <= box.right; ++x)
      if (!Black(paper, x, y)) return false;
    return true;
  };
  auto column = [&](int x) {
    for (int y = box.top; y <= box.bottom; ++y)
      if (!Black(paper, x, y)) return false;
    return true;
  };
  bool whole = true;
  auto side = [&](const char* name, int from, int step, auto line, LONG* at) {
    for (int d = 1; d <= kReach; ++d)
      if (line(from + step * d)) return *at = from + step * d, void();
    *missing += std::string(*missing == "" ? "" : ", ") + name;
    whole = false;
  };
  side("top", box.top, -1, row, &frame->top);
  side("bottom", box.bottom, 1, row, &frame->bottom);
  side("left", box.left, -1, column, &frame->left);
  side("right", box.right, 1, column, &frame->right);
  return whole;
}

// "" when the sheet holds `pages` framed pages, page k (from 1) in the cell
// places[k - 1] (column + columns x row) of a columns x rows grid.
inline std::string JudgeSheet(const Paper& paper, const std::vector<Code>& codes, int pages, int columns, int rows,
                              const std::vector<int>& places) {
  std::vector<FoundPage> found(static_cast<size_t>(pages));
  for (const Code& c : codes) {
    if (c.text.size() < 5 || c.text[0] != 'P') return "unexpected code " + c.text;
    const int page = c.text[1] - '0';
    if (page < 1 || page > pages) return "code of no page: " + c.text;
    found[static_cast<size_t>(page - 1)].codes.emplace(c.text.substr(3), c);
  }
  std::string faults;
  auto fault = [&](const std::string& f) { faults += (faults.empty() ? "" : "; ") + f; };
  for (int k = 0; k < pages; ++k) {
    FoundPage& p = found[static_cast<size_t>(k)];
    const std::string name = "page " + std::to_string(k + 1);
    if (p.codes.size() != 4) {
      fault(name + ": " + std::to_string(p.codes.size()) + " of its 4 codes read");
      continue;
    }
    std::vector<Code> list;
    for (const auto& [corner, c] : p.codes) list.push_back(c);
    std::string missing;
    if (!FindFrame(paper, list, &p.frame, &missing)) fault(name + ": frame cut (" + missing + ")");
  }
  if (!faults.empty()) return faults;

  // The sheet's axes on the paper, from the first page: x from its top-left
  // code to its top-right one, y from top-left to bottom-left.
  const auto& first = found[0].codes;
  auto axis = [](const Code& from, const Code& to) {
    const int dx = to.x - from.x, dy = to.y - from.y;
    return std::abs(dx) > std::abs(dy) ? std::array<int, 2>{dx > 0 ? 1 : -1, 0} : std::array<int, 2>{0, dy > 0 ? 1 : -1};
  };
  const std::array<int, 2> u = axis(first.at("TL"), first.at("TR")), v = axis(first.at("TL"), first.at("BL"));
  if (u[0] * v[0] + u[1] * v[1] != 0) return "the first page's corners do not span a page";
  auto sheet = [&](const Code& c) { return std::array<int, 2>{c.x * u[0] + c.y * u[1], c.x * v[0] + c.y * v[1]}; };
  std::array<int, 2> low = sheet(first.at("TL")), high = low;
  for (const FoundPage& p : found)
    for (const auto& [corner, c] : p.codes) {
      const auto s = sheet(c);
      for (int i = 0; i < 2; ++i) low[i] = std::min(low[i], s[i]), high[i] = std::max(high[i], s[i]);
    }
  for (int k = 0; k < pages; ++k) {
    const FoundPage& p = found[static_cast<size_t>(k)];
    const std::string name = "page " + std::to_string(k + 1);
    const auto tl = sheet(p.codes.at("TL")), tr = sheet(p.codes.at("TR")), bl = sheet(p.codes.at("BL"));
    if (!(tl[0] < tr[0] && tl[1] < bl[1])) fault(name + ": not upright on the sheet");
    std::array<int, 2> centre{0, 0};
    for (const auto& [corner, c] : p.codes) {
      const auto s = sheet(c);
      centre[0] += s[0] / 4, centre[1] += s[1] / 4;
    }
    const int column = columns == 2 && 2 * centre[0] > low[0] + high[0] ? 1 : 0;
    const int row = rows == 2 && 2 * centre[1] > low[1] + high[1] ? 1 : 0;
    if (column + columns * row != places[static_cast<size_t>(k)])
      fault(name + ": in cell " + std::to_string(column + columns * row) + ", not " +
            std::to_string(places[static_cast<size_t>(k)]));
    for (int j = 0; j < k; ++j) {
      const RECTL& a = p.frame;
      const RECTL& b = found[static_cast<size_t>(j)].frame;
      if (a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom)
        fault(name + " overlaps page " + std::to_string(j + 1));
    }
  }
  return faults;
}

}  // namespace cmndtest
