// An independent reader of .XPB cache files, written from the layout tables
// of the format (header 552 bytes, 32-byte section nodes each followed by its
// items, the name area padded to 8, the trailer) and not from the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace xpb {

struct Item {
  std::u16string name;
  std::vector<uint8_t> record;  // the whole record, header included
};
struct Section {
  std::u16string name;
  uint16_t id = 0;
  uint16_t defaultItem = 0;
  bool list = false;  // items named by keys rather than by the section's own name
  std::vector<Item> items;
};
struct Tree {
  std::vector<Section> sections;
};

// Keyword order, ids and record sizes as the format defines them.
struct Row {
  const char16_t* name;
  uint16_t id;
  uint32_t size;
  int numbers;
};
inline const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {u"driver", 1, 32, 4},        {u"device", 2, 48, 11},      {u"scaling", 8, 24, 3},
      {u"paper", 9, 80, 17},        {u"morvenpaper", 10, 80, 17}, {u"paperX", 3, 24, 3},
      {u"paperXLOP", 4, 24, 3},     {u"paperY", 7, 24, 3},       {u"pixel", 11, 32, 5},
      {u"resolution", 12, 32, 5},   {u"source", 13, 24, 3},      {u"dither", 14, 24, 3},
      {u"wm_pos", 15, 24, 3},       {u"barcode", 16, 32, 9},     {u"font", 17, 32, 6},
      {u"substfont", 18, 24, 3},    {u"logsize", 19, 24, 3},     {u"printermodel", 20, 24, 1},
      {u"fontsize", 21, 24, 1},     {u"dualside", 22, 24, 1},    {u"responsecmd", 23, 24, 3},
      {u"printertype", 24, 24, 1},
  };
  return rows;
}

inline uint64_t U(const std::vector<uint8_t>& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | b.at(at + static_cast<size_t>(i));
  }
  return v;
}

inline size_t Round8(size_t n) { return (n + 7) / 8 * 8; }

// Reads a file image; on any departure from the layout, *error says what and
// the result is false.
inline bool Read(const std::vector<uint8_t>& b, Tree* tree, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what;
    return false;
  };
  const auto& rows = Rows();
  if (b.size() < 552 + 4) return fail("shorter than header and trailer");
  if (U(b, 0, 4) != 0xCCCCCCCC) return fail("magic");
  if (U(b, 4, 4) != b.size()) return fail("totalSize differs from the file size");
  if (U(b, 8, 4) != 1) return fail("formatVersion");
  if (U(b, 12, 4) != 0) return fail("loadFlags not 0 in the file");
  if (U(b, 16, 4) != rows.size()) return fail("sectionCount");
  if (U(b, 20, 4) != 0) return fail("word at 20");
  for (size_t i = 32; i < 552; ++i)
    if (b[i] != 0) return fail("dataFilePath not zero");
  if (U(b, b.size() - 4, 4) != 0xCCCCCCCC) return fail("trailer");

  // First pass: nodes and items where the layout puts them; collect name offsets.
  struct Pending {
    uint64_t sectionName;
    std::vector<uint64_t> itemNames;
  };
  std::vector<Pending> pending;
  size_t at = 552;
  if (U(b, 24, 8) != at) return fail("firstSection is not at 552");
  tree->sections.clear();
  for (size_t r = 0; r < rows.size(); ++r) {
    if (at + 32 > b.size() - 4) return fail("node beyond the image");
    Section s;
    s.id = static_cast<uint16_t>(U(b, at + 16, 2));
    uint16_t count = static_cast<uint16_t>(U(b, at + 18, 2));
    s.defaultItem = static_cast<uint16_t>(U(b, at + 20, 2));
    if (s.id != rows[r].id) return fail("section id out of table order");
    if (U(b, at + 22, 2) != 0) return fail("node word at 22");
    if (count == 0 ? s.defaultItem != 0 : s.defaultItem >= count) return fail("defaultItem outside the list");
    Pending p{U(b, at + 8, 8), {}};
    uint64_t first = U(b, at + 24, 8);
    uint64_t next = U(b, at + 0, 8);
    size_t itemAt = at + 32;
    if (count == 0 && first != 0) return fail("firstItem of an empty section");
    if (count != 0 && first != itemAt) return fail("first item does not follow its node");
    for (uint16_t i = 0; i < count; ++i) {
      size_t size = rows[r].size;
      if (itemAt + size > b.size() - 4) return fail("item beyond the image");
      uint64_t link = U(b, itemAt, 8);
      size_t expectNext = i + 1 < count ? itemAt + Round8(size) : 0;
      if (link != expectNext) return fail("item link");
      p.itemNames.push_back(U(b, itemAt + 8, 8));
      Item item;
      item.record.assign(b.begin() + static_cast<long>(itemAt), b.begin() + static_cast<long>(itemAt + size));
      s.items.push_back(std::move(item));
      itemAt += Round8(size);
    }
    size_t nodeEnd = itemAt;
    if (r + 1 < rows.size() ? next != nodeEnd : next != 0) return fail("section link");
    pending.push_back(std::move(p));
    tree->sections.push_back(std::move(s));
    at = nodeEnd;
  }
  // The name area: each section's name, then its list items' names, in order.
  size_t names = at;
  auto readName = [&](uint64_t offset, std::u16string* out) {
    if (offset != names) return false;
    out->clear();
    for (;;) {
      if (names + 2 > b.size() - 4) return false;
      char16_t c = static_cast<char16_t>(U(b, names, 2));
      names += 2;
      if (c == 0) return true;
      out->push_back(c);
    }
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    Section& s = tree->sections[r];
    if (!readName(pending[r].sectionName, &s.name)) return fail("section name offset or end");
    if (s.name != rows[r].name) return fail("section name");
    bool single = s.items.size() == 1 && pending[r].itemNames[0] == pending[r].sectionName;
    s.list = !single;
    for (size_t i = 0; i < s.items.size(); ++i) {
      if (single) {
        s.items[i].name = s.name;
      } else if (!readName(pending[r].itemNames[i], &s.items[i].name)) {
        return fail("item name offset or end");
      }
    }
  }
  if (Round8(names) + 4 != b.size()) return fail("name area not padded to 8 before the trailer");
  for (size_t i = names; i < b.size() - 4; ++i)
    if (b[i] != 0) return fail("padding not zero");
  return true;
}

// The record a converter must write for these numbers (#1 at index 0), from
// the converter layout table of the format.
inline std::vector<uint8_t> ExpectedRecord(uint16_t id, const std::vector<int64_t>& numbers) {
  uint32_t size = 0;
  for (const auto& row : Rows())
    if (row.id == id) size = row.size;
  std::vector<uint8_t> r(size, 0);
  auto n = [&](int k) { return static_cast<size_t>(k - 1) < numbers.size() ? numbers[static_cast<size_t>(k - 1)] : 0; };
  auto put = [&](size_t at, int width, int64_t v) {
    for (int i = 0; i < width; ++i) r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  };
  switch (id) {
    case 1: put(16, 4, n(2)); put(20, 4, n(1)); put(24, 4, n(3)); put(28, 2, n(4)); break;
    case 2:
      put(16, 2, n(1)); put(18, 2, n(2));
      for (int k = 3; k <= 7; ++k) put(20 + 4 * static_cast<size_t>(k - 3), 4, n(k));
      for (int k = 8; k <= 11; ++k) put(40 + 2 * static_cast<size_t>(k - 8), 2, n(k));
      break;
    case 9: case 10:
      put(16, 2, n(1)); put(18, 2, n(2)); put(20, 2, n(3));
      put(24, 4, (n(16) != 0 ? 1 : 0) | (n(17) != 0 ? 2 : 0));
      for (int k = 4; k <= 15; ++k) put(28 + 4 * static_cast<size_t>(k - 4), 4, n(k));
      break;
    case 11: case 12: case 17:
      put(16, 2, n(1)); put(18, 2, n(2)); put(20, 2, n(3)); put(24, 2, n(4)); put(26, 2, n(5));
      if (id == 17) put(28, 2, n(6));
      break;
    case 16: put(16, 2, n(1)); put(18, 2, n(2)); put(20, 2, n(3)); put(24, 2, n(4)); break;
    case 20: case 21: case 22: case 24: put(16, 2, n(1)); break;
    default: put(16, 2, n(1)); put(18, 2, n(2)); put(20, 2, n(3)); break;
  }
  return r;
}

inline int64_t Field(const Item& item, size_t at, int width, bool isSigned) {
  uint64_t v = U(item.record, at, width);
  if (isSigned && width < 8 && (v >> (8 * width - 1)) != 0) return static_cast<int64_t>(v) - (int64_t{1} << (8 * width));
  return static_cast<int64_t>(v);
}

}  // namespace xpb
