// The resource library as the printer interface and the graphics driver load
// it: every string id they name, every name id of the data files, and the
// preview pictures, decoded by netpbm's own BMP reader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kroot.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

// String ids the driver and the property pages load, range by range.
struct IdRange {
  // Both ends are inclusive, so {200, 200} names the single id 200 and {1001, 1011} names eleven
  // ids.
  UINT first, last;
};
// Id 1358 lies in the gap between {1356, 1357} and {1359, 1378}, and
// HoldsEveryNamedAndDataFileString expects it to load as empty.
constexpr IdRange kNamedStrings[] = {
    {200, 200},   {204, 204},   {208, 208},   {210, 210},   {215, 215},     // job check
    {1001, 1011},                                                        // page titles
    {1039, 1039}, {1354, 1355}, {1395, 1395},                            // captions
    {1041, 1052},                                                        // settings tree labels
    {1303, 1306}, {1312, 1332}, {1334, 1353}, {1356, 1357},              // options tree, paper
    {1359, 1378}, {1380, 1381}, {1383, 1389}, {1396, 1400}, {1402, 1469},  // pages and messages
    {10150, 10151},                                                      // units
};

// Preview pictures and the size each is drawn at.
struct Picture {
  UINT first, last;
  int width, height;
};
// Each entry covers bitmaps first through last inclusive, all drawn at the same size; {54, 60,
// 120, 80} means seven bitmaps, each 120 wide and 80 high.
constexpr Picture kPictures[] = {
    {50, 53, 96, 96}, {54, 60, 120, 80}, {61, 68, 96, 96}, {73, 73, 36, 10}, {74, 74, 360, 90},
};

// Name string ids of the data files: #3 of every item outside [printer] that
// lies in the library's range.
std::set<UINT> DataFileNameIds() {
  // A set, so an id named by several items or files is checked once.
  std::set<UINT> ids;
  for (const auto& entry : fs::directory_iterator(std::string(KOLV_SOURCE_DIR) + "/data")) {
    // The comparison is exact, so only upper-case ".INI" files are read.
    if (entry.path().extension() != ".INI") continue;
    std::ifstream f(entry.path());
    std::string line, section;
    while (std::getline(f, line)) {
      // Dropping a trailing CR lets CRLF files give section names and values without a stray '\r'.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        // Without a ']' find answers npos, the length becomes huge, and substr takes the rest of
        // the line.
        section = line.substr(1, line.find(']') - 1);
        continue;
      }
      const size_t eq = line.find('=');
      if (section == "printer" || eq == std::string::npos) continue;
      std::stringstream values(line.substr(eq + 1));
      std::string v;
      // n counts comma-separated fields from 1; in "a,b,2100,c" field 3 is "2100".
      for (int n = 1; std::getline(values, v, ','); ++n) {
        // Only a non-empty, all-digit field is converted, so " 2100" or an empty field is skipped
        // rather than handed to stoul.
        if (n == 3 && !v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
          const UINT id = static_cast<UINT>(std::stoul(v));
          if (id >= 2000 && id <= 2999) ids.insert(id);
        }
      }
    }
  }
  return ids;
}

// LoadStringW answers the number of characters copied into the 512-character buffer, and 0 for an
// id it lacks; a result of 0 or less gives an empty string, which the tests read as absence.
std::u16string LoadText(HMODULE m, UINT id) {
  WCHAR buffer[512];
  const int n = LoadStringW(m, id, buffer, 512);
  return std::u16string(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

// Each UTF-16 unit is truncated to one char, enough for finding ASCII text such as "%s".
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ResourceLibrary : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern then names the folder it created.
    char pattern[] = "/tmp/kolv-ures-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(dir);
    const std::string model = GetParam();
    // KOLVM4Z takes the URES4 library and any other model the URES6 one, copied under the model's
    // name, e.g. KOLVM6ZURES.DLL.
    fs::copy_file(model == "KOLVM4Z" ? KOLV_URES4_DLL : KOLV_URES6_DLL, dir / (model + "URES.DLL"));
    const std::string path = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\" + model + "URES.DLL";
    module_ = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  // TearDown also runs after a failed SetUp, so module_ may still be null; the library is freed
  // before its folder is removed.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    fs::remove_all(root_);
  }

  std::string root_;
  HMODULE module_ = nullptr;
};

TEST_P(ResourceLibrary, HoldsEveryNamedAndDataFileString) {
  std::vector<UINT> ids;
  for (const IdRange& r : kNamedStrings)
    for (UINT id = r.first; id <= r.last; ++id) ids.push_back(id);
  for (UINT id : DataFileNameIds()) ids.push_back(id);
  // Requiring more than 40 ids makes a parse that finds nothing fail instead of passing with no
  // data-file checks.
  ASSERT_GT(DataFileNameIds().size(), 40u);
  for (UINT id : ids) EXPECT_FALSE(LoadText(module_, id).empty()) << "string " << id;
  EXPECT_TRUE(LoadText(module_, 1358).empty());
}

TEST_P(ResourceLibrary, ConflictFormatsHoldOneStringArgument) {
  for (UINT id = 1386; id <= 1389; ++id) {
    const std::string text = Narrow(LoadText(module_, id));
    const size_t at = text.find('%');
    ASSERT_NE(at, std::string::npos) << id;
    // If '%' is the last character, compare sees only one character and fails, as does "%d".
    EXPECT_EQ(text.compare(at, 2, "%s"), 0) << id;
    // A second '%' anywhere after the first fails, so "%s %s" is rejected.
    EXPECT_EQ(text.find('%', at + 1), std::string::npos) << id;
  }
}

TEST_P(ResourceLibrary, FontNamesAreShortAndUnlikeOtherFaces) {
  // Eighteen faces are reserved in advance: the two Control names plus Barcode1 to Barcode8 and
  // 2D-Code1 to 2D-Code8.
  std::set<std::u16string> taken = {u"Control", u"Control A"};
  for (int n = 1; n <= 8; ++n) {
    const std::string b = "Barcode" + std::to_string(n), c = "2D-Code" + std::to_string(n);
    taken.insert(std::u16string(b.begin(), b.end()));
    taken.insert(std::u16string(c.begin(), c.end()));
  }
  for (UINT id = 2301; id <= 2308; ++id) {
    const std::u16string name = LoadText(module_, id);
    EXPECT_FALSE(name.empty()) << id;
    EXPECT_LE(name.size(), 63u) << id;
    EXPECT_EQ(name.find(u"DejaVu"), std::u16string::npos) << id;
    // insert answers false for a name already present, which catches both a reserved face and a
    // repeat among 2301 to 2308.
    EXPECT_TRUE(taken.insert(name).second) << "font name of " << id << " is used twice";
  }
}

// Each picture with its file header put back decodes with bmptopnm at its size.
TEST_P(ResourceLibrary, PicturesDecodeAtTheirSize) {
  for (const Picture& p : kPictures) {
    for (UINT id = p.first; id <= p.last; ++id) {
      SCOPED_TRACE("bitmap " + std::to_string(id));
      HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_BITMAP);
      ASSERT_NE(info, nullptr);
      // The resource is a DIB with no file header; it begins with the info header.
      const auto* dib = static_cast<const uint8_t*>(LockResource(LoadResource(module_, info)));
      const DWORD size = SizeofResource(module_, info);
      // 40 bytes is the size of a BITMAPINFOHEADER, so the reads at offsets 0, 14 and 32 stay
      // inside the resource.
      ASSERT_GE(size, 40u);
      uint32_t headerSize, colours, bitCount = dib[14] | dib[15] << 8;
      std::memcpy(&headerSize, dib, 4);
      std::memcpy(&colours, dib + 32, 4);
      // A zero colour count at 8 bits or fewer means a full table: 8 bits gives 256 entries, 1 bit
      // gives 2.
      if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
      // Pixels follow the 14-byte file header, the info header and 4 bytes per colour; a 40-byte
      // header at 8 bits gives 14 + 40 + 1024 = 1078.
      const uint32_t bitsAt = 14 + headerSize + 4 * colours, fileSize = 14 + size;
      std::vector<uint8_t> file = {'B', 'M'};
      // Writes the file size, the two reserved words as one zero, and the pixel offset, each
      // little-endian one byte at a time.
      for (uint32_t v : {fileSize, 0u, bitsAt})
        for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(v >> (8 * b)));
      file.insert(file.end(), dib, dib + size);
      const std::string bmp = root_ + "/pic.bmp", pnm = root_ + "/pic.pnm";
      std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
      ASSERT_EQ(std::system(("bmptopnm " + bmp + " > " + pnm + " 2>/dev/null").c_str()), 0);
      std::ifstream in(pnm);
      std::string magic;
      int width = 0, height = 0;
      in >> magic >> width >> height;
      EXPECT_EQ(magic, "P6");
      EXPECT_EQ(width, p.width);
      EXPECT_EQ(height, p.height);
    }
  }
}

// Every TEST_P runs once for each of the two models.
INSTANTIATE_TEST_SUITE_P(Models, ResourceLibrary, ::testing::Values("KOLVM4Z", "KOLVM6Z"));

}  // namespace
