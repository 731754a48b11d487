// Capability queries of every shipped data file through DeviceCapabilitiesW
// (which loads the printer's installed interface module), against what an
// independent reader of the data file and the resource strings expects.
#include <sanitizer/asan_interface.h>

#include "private_devmode.h"
#include "ui_host.h"

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace {

using namespace uitest;

struct Expected {
  int index = 0;
  DWORD answer = 0;
  std::string kind;
  std::vector<long> numbers;
  std::vector<std::string> names;
};

std::vector<Expected> Oracle(const std::string& dataFile, const std::string& customOut) {
  std::string out;
  const std::string cmd = "/usr/bin/python3 " + std::string(KOLV_SOURCE_DIR) + "/tests/ui/caps_oracle.py " + dataFile + " " +
                          KOLV_SOURCE_DIR + "/resources/resources.txt " + customOut;
  EXPECT_EQ(RunCommand(cmd, &out, customOut + ".txt"), 0) << cmd;
  std::vector<Expected> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    Expected e;
    in >> e.index >> e.answer >> e.kind;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (e.kind == "names") {
      for (size_t start = 0; e.answer > 0;) {
        const size_t bar = rest.find('|', start);
        e.names.push_back(rest.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      std::istringstream nums(rest);
      for (long v; nums >> v;) e.numbers.push_back(v);
    }
    rows.push_back(e);
  }
  return rows;
}

// An output buffer exactly as large as the answer's entries, poisoned after.
struct Guarded {
  explicit Guarded(size_t bytes) : bytes_(bytes), block_(bytes + 64, 0xEE) {
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    ASAN_POISON_MEMORY_REGION(block_.data() + bytes, 64);
#endif
  }
  ~Guarded() {
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    ASAN_UNPOISON_MEMORY_REGION(block_.data() + bytes_, 64);
#endif
  }
  bool Untouched() {
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    ASAN_UNPOISON_MEMORY_REGION(block_.data() + bytes_, 64);
#endif
    for (size_t i = bytes_; i < block_.size(); ++i)
      if (block_[i] != 0xEE) return false;
    return true;
  }
  LPWSTR data() { return reinterpret_cast<LPWSTR>(block_.data()); }
  size_t bytes_;
  std::vector<BYTE> block_;
};

size_t EntryBytes(int index) {
  switch (index) {
    case DC_PAPERS:
    case DC_BINS: return 2;
    case DC_PAPERSIZE:
    case DC_ENUMRESOLUTIONS: return 8;
    case DC_BINNAMES: return 48;
    case DC_PAPERNAMES:
    case DC_MEDIAREADY: return 128;
    case DC_MINEXTENT:
    case DC_MAXEXTENT: return 8;
    default: return 0;
  }
}

std::string Name(const WCHAR* slot, size_t cch) {
  std::u16string s(slot, cch);
  return kolv::Utf16ToUtf8(s.substr(0, s.find(u'\0')));
}

class DeviceCaps : public UiHost {};

TEST_F(DeviceCaps, EveryDataFileAgainstItsIni) {
  for (const std::string& model : DataFiles()) {
    SCOPED_TRACE(model);
    const std::string custom = root_ + "/" + model + ".custom";
    const std::vector<Expected> rows = Oracle(std::string(KOLV_SOURCE_DIR) + "/data/" + model + ".INI", custom);
    ASSERT_GE(rows.size(), 25u);
    HANDLE p = Open(model);
    ASSERT_NE(p, nullptr);
    SetData(p, u"CustomPaper", Slurp(custom));
    const std::u16string name = kolv::Utf8ToUtf16(model);
    for (const Expected& e : rows) {
      SCOPED_TRACE("index " + std::to_string(e.index));
      const WORD index = WORD(e.index);
      EXPECT_EQ(DWORD(DeviceCapabilitiesW(name.c_str(), nullptr, index, nullptr, nullptr)), e.answer);
      if (e.kind == "none") continue;
      const size_t entries = e.index == DC_MINEXTENT || e.index == DC_MAXEXTENT ? 1 : e.answer;
      Guarded out(entries * EntryBytes(e.index));
      EXPECT_EQ(DWORD(DeviceCapabilitiesW(name.c_str(), nullptr, index, out.data(), nullptr)), e.answer);
      EXPECT_TRUE(out.Untouched());
      const BYTE* b = reinterpret_cast<const BYTE*>(out.data());
      std::vector<long> got;
      std::vector<std::string> names;
      for (size_t i = 0; i < entries; ++i) {
        if (e.kind == "words") got.push_back(reinterpret_cast<const WORD*>(b)[i]);
        if (e.kind == "points" || e.kind == "longs") {
          got.push_back(reinterpret_cast<const LONG*>(b)[2 * i]);
          got.push_back(reinterpret_cast<const LONG*>(b)[2 * i + 1]);
        }
        if (e.kind == "names") {
          const size_t cch = EntryBytes(e.index) / 2;
          names.push_back(Name(out.data() + i * cch, cch));
        }
      }
      if (e.kind == "names") EXPECT_EQ(names, e.names);
      else EXPECT_EQ(got, e.numbers);
    }
    // Every size of the printer's own list lies within the extents it
    // answers (the two custom papers of the fixture, listed last, are
    // written past the dialog's limits on purpose).
    POINT least{}, most{};
    DeviceCapabilitiesW(name.c_str(), nullptr, DC_MINEXTENT, reinterpret_cast<LPWSTR>(&least), nullptr);
    DeviceCapabilitiesW(name.c_str(), nullptr, DC_MAXEXTENT, reinterpret_cast<LPWSTR>(&most), nullptr);
    const int n = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERSIZE, nullptr, nullptr);
    std::vector<POINT> sizes(size_t(std::max(n, 0)));
    DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
    if (sizes.size() >= 2) sizes.resize(sizes.size() - 2);
    for (const POINT& size : sizes) {
      EXPECT_TRUE(size.x >= least.x && size.x <= most.x && size.y >= least.y && size.y <= most.y)
          << size.x << " x " << size.y << " outside " << least.x << " x " << least.y << " .. " << most.x << " x "
          << most.y;
    }
  }
}

TEST_F(DeviceCaps, RefusalsAndFaultFixtures) {
  HANDLE p = Open("KOLVM6Z");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DeviceCapabilitiesW(u"NoSuchPrinter", nullptr, DC_PAPERS, nullptr, nullptr), -1);
  EXPECT_EQ(DeviceCapabilitiesW(nullptr, nullptr, DC_PAPERS, nullptr, nullptr), -1);

  // Settings stored but unreadable as a whole: the defaults answer.
  SetData(p, u"PrinterData", std::string(100, '\0'));
  EXPECT_EQ(DeviceCapabilitiesW(u"KOLVM6Z", nullptr, DC_COPIES, nullptr, nullptr), 999);

  // Without a DEVMODE built (no device name) no index has an answer.
  HMODULE ui = kolv::LoadConfigModule(p);
  ASSERT_NE(ui, nullptr);
  auto caps = reinterpret_cast<DWORD(WINAPI*)(HANDLE, PWSTR, WORD, PVOID, PDEVMODEW)>(
      GetProcAddress(ui, "DrvDeviceCapabilities"));
  ASSERT_NE(caps, nullptr);
  for (WORD index : {DC_FIELDS, DC_COPIES, DC_ORIENTATION, DC_STAPLE}) EXPECT_EQ(caps(p, nullptr, index, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(caps(nullptr, nullptr, DC_COPIES, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(caps(INVALID_HANDLE_VALUE, reinterpret_cast<PWSTR>(-1), DC_COPIES, nullptr, nullptr), 0xFFFFFFFFu);
}

// A user size inside the paper list answers the DEVMODE's user size; the custom
// papers follow all but the last paper of the list.
TEST_F(DeviceCaps, UserSizeAndCustomPapers) {
  AddDataPrinter("MIDUSER", EditedIni("KOLVM6Z", {{"User Defined=0,256,2256,800,2970,40,0,40,0,576,2376,0,0,0,0,0,0\n", ""},
                                              {"[morvenpaper]\n", "[morvenpaper]\nUser Defined=0,256,2256,800,2970,40,0,40,0,576,2376,0,0,0,0,0,0\n"}}));
  std::vector<BYTE> dm(sizeof(DEVMODEW), 0);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  d->dmSize = sizeof(DEVMODEW);
  d->dmSpecVersion = 0x401;
  d->dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  d->u.s.dmPaperSize = 256;
  d->u.s.dmPaperWidth = 700;
  d->u.s.dmPaperLength = 1500;
  const std::vector<BYTE> before = dm;
  POINT sizes[8];
  ASSERT_EQ(DeviceCapabilitiesW(u"MIDUSER", nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes), d), 8);
  // The printer's own DEVMODE, the driver's default stored when it was added,
  // holds the file's first paper: an 80 mm user size wider than the printable
  // width, so marked clipped, and a clipped DEVMODE keeps its paper whatever
  // size a caller's DEVMODE asks for.
  EXPECT_EQ(sizes[0].x, 800);
  EXPECT_EQ(sizes[0].y, 2970);
  EXPECT_EQ(sizes[1].x, 800);  // the first paper of the file
  EXPECT_EQ(sizes[1].y, 2970);
  EXPECT_EQ(dm, before);  // the caller's DEVMODE is left as it was
  ASSERT_EQ(DeviceCapabilitiesW(u"MIDUSER", nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes), nullptr), 8);
  EXPECT_EQ(sizes[0].x, 800);  // the default user size, "paperX" #3
  EXPECT_EQ(sizes[0].y, 2970);

  std::string ini = EditedIni("KOLVM6Z", {});
  // Five papers: the first four are offered, then the custom papers.
  const size_t from = ini.find("[morvenpaper]\n") + 14, to = ini.find("Roll Paper 58 x 297 mm");
  ini.erase(from, to - from);
  AddDataPrinter("FIVEPAPERS", ini);
  HANDLE p = Open("FIVEPAPERS");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DeviceCapabilitiesW(u"FIVEPAPERS", nullptr, DC_PAPERS, nullptr, nullptr), 4);
  const std::string custom = root_ + "/custom";
  Oracle(std::string(KOLV_SOURCE_DIR) + "/data/KOLVM6Z.INI", custom);
  SetData(p, u"CustomPaper", Slurp(custom));
  WORD codes[7] = {0, 0, 0, 0, 0, 0, 0xEEEE};
  EXPECT_EQ(DeviceCapabilitiesW(u"FIVEPAPERS", nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(codes), nullptr), 6);
  EXPECT_EQ(std::vector<WORD>(codes, codes + 7), (std::vector<WORD>{650, 653, 655, 657, 700, 701, 0xEEEE}));
}

}  // namespace
