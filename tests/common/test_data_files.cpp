// Every driver data file of the package: it compiles, its tree equals an
// outside reading of the INI (Python's configparser) put through the format's
// converter table, and it keeps what the readers of each section rely on.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "model_desc.h"
#include "support.h"

namespace {

using testsupport::RootTest;

struct OutsideIni {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
};

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool ReadOutside(const std::string& path, OutsideIni* ini) {
  std::string command = Python() + " " KOLV_SOURCE_DIR "/tests/common/ini_dump.py '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  if (pclose(pipe) != 0) return false;
  std::istringstream lines(text);
  std::string line, current;
  while (std::getline(lines, line)) {
    if (line.rfind("S\t", 0) == 0) {
      current = line.substr(2);
      ini->order.push_back(current);
      ini->sections[current];
    } else if (line.rfind("K\t", 0) == 0) {
      size_t tab = line.find('\t', 2);
      ini->sections[current].emplace_back(line.substr(2, tab - 2), line.substr(tab + 1));
    }
  }
  return true;
}

std::vector<int64_t> Numbers(const std::string& value) {
  std::vector<int64_t> out;
  std::stringstream in(value);
  std::string field;
  while (std::getline(in, field, ',')) out.push_back(field.empty() ? 0 : std::stoll(field));
  return out;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

int64_t N(const xpb::Item& item, size_t at, int width) { return xpb::Field(item, at, width, width == 4); }

const xpb::Section& S(const xpb::Tree& tree, uint16_t id) {
  for (const auto& s : tree.sections)
    if (s.id == id) return s;
  throw std::runtime_error("no section");
}

struct Printer {
  const char* file;
  int type;
  int model;
};
const Printer kPrinters[] = {
    {"KOLVM4Z.INI", 5, 5}, {"KOLVM6Z.INI", 4, 4}, {"WQN0.INI", 1, 5},     {"W-QN.INI", 2, 5},      {"H-42.INI", 3, 5},
    {"MQK4400.INI", 7, 7}, {"MQK4600.INI", 8, 8}, {"MQQG770.INI", 9, 9}, {"MQQG790.INI", 10, 10},
};

void PrintTo(const Printer& p, std::ostream* os) { *os << p.file; }

// String ids of the printer interface itself; data-file names must not use them.
bool InterfaceStringId(int64_t id) {
  return (id >= 101 && id <= 118) || (id >= 200 && id <= 215) || (id >= 1001 && id <= 1460) ||
         (id >= 10150 && id <= 10151);
}

class CommonDataFile : public RootTest, public ::testing::WithParamInterface<Printer> {};

TEST_P(CommonDataFile, CompiledTreeEqualsAnOutsideReading) {
  const Printer& p = GetParam();
  std::string source = std::string(KOLV_SOURCE_DIR) + "/data/" + p.file;
  ASSERT_TRUE(std::filesystem::exists(source)) << source;
  std::filesystem::copy_file(source, Host(p.file));
  std::u16string path = u"C:\\drv\\" + std::u16string(p.file, p.file + strlen(p.file));
  ASSERT_TRUE(CheckModelDesc(path.c_str()));
  std::string cacheName = std::string(p.file).substr(0, std::string(p.file).rfind('.')) + ".XPB";
  xpb::Tree tree;
  std::string error;
  ASSERT_TRUE(xpb::Read(testsupport::ReadHostFile(Host(cacheName)), &tree, &error)) << error;

  OutsideIni ini;
  ASSERT_TRUE(ReadOutside(source, &ini));
  const auto& printer = ini.sections.at("printer");
  auto value = [&](const std::string& key) {
    for (const auto& kv : printer)
      if (kv.first == key) return kv.second;
    ADD_FAILURE() << "no key " << key;
    return std::string();
  };
  for (const auto& section : tree.sections) {
    std::string name = Narrow(section.name);
    std::string v = value(name);
    std::vector<std::pair<std::string, std::string>> items;
    int defaultItem = 0;
    if (v.rfind("LIST,", 0) == 0) {
      ASSERT_TRUE(ini.sections.count(name)) << name;
      items = ini.sections.at(name);
      int n = std::stoi(v.substr(5));
      defaultItem = n >= 0 && n < static_cast<int>(items.size()) ? n : 0;
      EXPECT_TRUE(section.list) << name;
    } else {
      items.emplace_back(name, v);
    }
    ASSERT_EQ(section.items.size(), items.size()) << name;
    EXPECT_EQ(section.defaultItem, defaultItem) << name;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(Narrow(section.items[i].name), items[i].first) << name;
      std::vector<uint8_t> expected = xpb::ExpectedRecord(section.id, Numbers(items[i].second));
      std::vector<uint8_t> actual = section.items[i].record;
      std::fill(actual.begin(), actual.begin() + 16, 0);
      EXPECT_EQ(actual, expected) << name << " / " << items[i].first;
    }
  }
}

TEST_P(CommonDataFile, KeepsWhatTheReadersNeed) {
  const Printer& p = GetParam();
  std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + p.file, Host(p.file));
  std::u16string path = u"C:\\drv\\" + std::u16string(p.file, p.file + strlen(p.file));
  ASSERT_TRUE(CheckModelDesc(path.c_str()));
  std::string cacheName = std::string(p.file).substr(0, std::string(p.file).rfind('.')) + ".XPB";
  xpb::Tree tree;
  std::string error;
  ASSERT_TRUE(xpb::Read(testsupport::ReadHostFile(Host(cacheName)), &tree, &error)) << error;

  const bool morven = p.type == 4 || p.type == 5 || p.type == 7 || p.type == 9 || p.type == 10;
  ASSERT_EQ(S(tree, 24).items.size(), 1u);
  EXPECT_EQ(N(S(tree, 24).items[0], 16, 2), p.type);
  const xpb::Item& device = S(tree, 2).items.at(0);
  EXPECT_EQ(N(device, 16, 2), p.model);
  EXPECT_TRUE(N(device, 46, 2) == 1 || N(device, 46, 2) == 2) << "orientation";

  // Resolutions that survive DEVMODE validation.
  const auto& resolutions = S(tree, 12);
  ASSERT_FALSE(resolutions.items.empty());
  std::set<std::pair<int64_t, int64_t>> dpis;
  for (const auto& r : resolutions.items) {
    int64_t x = N(r, 24, 2), y = N(r, 26, 2);
    EXPECT_TRUE(x == 139 || x == 180 || x == 202 || x == 203) << x;
    dpis.emplace(x, y);
  }
  const auto& defaultResolution = resolutions.items[resolutions.defaultItem];
  const int64_t dpi = N(defaultResolution, 24, 2);
  EXPECT_EQ(dpi, p.type == 5 ? 180 : 203);
  EXPECT_EQ(N(defaultResolution, 26, 2), dpi);
  if (p.type == 8) { EXPECT_TRUE(dpis.count({139, 72})) << "slip resolution"; }

  // The paper list of the type, and the other one (which may be empty).
  const auto& papers = S(tree, morven ? 10 : 9);
  ASSERT_FALSE(papers.items.empty());
  EXPECT_LE(papers.items.size(), 32u);
  int above256 = 0;
  std::set<int64_t> widths, codes;
  const int64_t printableMax = p.type == 5 ? 512 : 576;
  for (size_t i = 0; i < papers.items.size(); ++i) {
    const auto& item = papers.items[i];
    std::string name = Narrow(item.name);
    int64_t code = N(item, 18, 2), width = N(item, 28, 4), length = N(item, 32, 4);
    int64_t ml = N(item, 36, 4), mt = N(item, 40, 4), mr = N(item, 44, 4), mb = N(item, 48, 4);
    bool slip = (N(item, 24, 4) & 2) != 0;
    EXPECT_LE(name.size(), 31u) << name;  // it becomes dmFormName
    EXPECT_TRUE(codes.insert(code).second) << "duplicate code " << code;
    if (code > 256) ++above256;
    EXPECT_TRUE(code == 256 || (code >= 650 && code <= 661)) << name;
    EXPECT_EQ(code == 256, i + 1 == papers.items.size()) << "the user size is last: " << name;
    for (int64_t c : {651, 654, 656, 658, 661})
      if (code == c) { EXPECT_EQ(width, 800) << name; }
    for (int64_t c : {650, 653, 655, 657})
      if (code == c) { EXPECT_EQ(width, 580) << name; }
    EXPECT_GT(width, 0);
    EXPECT_LE(width, 822);
    EXPECT_GT(length, 0);
    EXPECT_LE(length, 32000);
    EXPECT_FALSE(InterfaceStringId(N(item, 20, 2))) << name;
    // Printable dots as the DEVMODE merge counts them: floor(dpi / 25.4 + 0.5) a millimetre.
    int64_t xdpi = slip ? 139 : dpi, ydpi = slip ? 72 : dpi;
    int64_t f = static_cast<int64_t>(xdpi / 25.4 + 0.5), g = static_cast<int64_t>(ydpi / 25.4 + 0.5);
    EXPECT_EQ(N(item, 52, 4), f * (width - ml - mr) / 10) << name;
    EXPECT_EQ(N(item, 56, 4), g * (length - mt - mb) / 10) << name;
    EXPECT_LE(N(item, 52, 4), slip ? 448 : printableMax) << name;
    if (slip) { EXPECT_EQ(p.type, 8); }
    if (!slip) widths.insert(width);
  }
  EXPECT_LE(above256, 10);
  EXPECT_TRUE(codes.count(651) && codes.count(654)) << "the validation fallbacks 651 and 654";
  EXPECT_EQ(N(papers.items[papers.defaultItem], 18, 2), 651);

  if (p.type != 8) {
    const auto& limits = S(tree, morven ? 3 : 4).items.at(0);
    int64_t min = N(limits, 16, 2), max = N(limits, 18, 2), def = N(limits, 20, 2);
    EXPECT_TRUE(widths.count(min) && widths.count(max)) << "width limits " << min << ".." << max;
    EXPECT_LE(min, def);
    EXPECT_LE(def, max);
  }
  const auto& lengths = S(tree, 7).items.at(0);
  EXPECT_LE(N(lengths, 16, 2), N(lengths, 20, 2));
  EXPECT_LE(N(lengths, 20, 2), N(lengths, 18, 2));
  EXPECT_LE(N(lengths, 18, 2), 32000);

  for (const auto& item : S(tree, 11).items) {  // pixel
    EXPECT_TRUE(N(item, 16, 2) == 1 || N(item, 16, 2) == 3);
    EXPECT_TRUE(N(item, 18, 2) == 1 || N(item, 18, 2) == 2);
    EXPECT_TRUE(N(item, 24, 2) == 1 || N(item, 24, 2) == 8 || N(item, 24, 2) == 24);
  }
  EXPECT_EQ(N(S(tree, 11).items[S(tree, 11).defaultItem], 16, 2), 1) << "monochrome by default";
  for (const auto& item : S(tree, 13).items) {  // source
    int64_t v = N(item, 18, 2);
    EXPECT_TRUE((v >= 257 && v <= 263) || v == 700) << v;
    EXPECT_FALSE(InterfaceStringId(N(item, 20, 2)));
  }
  for (const auto& item : S(tree, 14).items) {  // dither
    int64_t v = N(item, 18, 2);
    EXPECT_TRUE(v == 5 || v == 257 || v == 258 || v == 260) << v;
  }
  bool pdf417 = false;
  for (const auto& item : S(tree, 16).items) {  // barcode
    int64_t type = N(item, 18, 2), kind = N(item, 24, 2);
    EXPECT_EQ(kind, type <= 8 ? 1 : 2) << Narrow(item.name);
    EXPECT_LE(type, 12);
    EXPECT_FALSE(InterfaceStringId(N(item, 20, 2)));
    if (item.name == u"PDF417") pdf417 = type == 10 && kind == 2;
  }
  EXPECT_TRUE(pdf417) << "a 2D barcode item named PDF417";
  std::set<int64_t> fontIds;
  static const int kMultipliers[10][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
  for (const auto& item : S(tree, 17).items) {  // font: id, family and size as the printer commands them
    int64_t id = N(item, 16, 2), family = N(item, 24, 2);
    ASSERT_TRUE(id >= 1 && id <= 20) << id;
    EXPECT_EQ(family, id <= 10 ? 1 : 2);
    const int* m = kMultipliers[(id - 1) % 10];
    EXPECT_EQ(N(item, 26, 2), m[0]);
    EXPECT_EQ(N(item, 28, 2), m[1]);
    EXPECT_FALSE(InterfaceStringId(N(item, 20, 2)));
    fontIds.insert(id);
  }
  EXPECT_FALSE(fontIds.empty());
  // substfont: a first entry of id 0 for no substitution, then device fonts.
  ASSERT_FALSE(S(tree, 18).items.empty());
  EXPECT_EQ(N(S(tree, 18).items.front(), 16, 2), 0);
  for (size_t i = 1; i < S(tree, 18).items.size(); ++i) EXPECT_TRUE(fontIds.count(N(S(tree, 18).items[i], 16, 2)));
  std::set<int64_t> logCounts;
  for (const auto& item : S(tree, 19).items) logCounts.insert(N(item, 18, 2));
  EXPECT_TRUE(logCounts.count(2) && logCounts.count(10)) << "the preset file counts";
  for (const auto& item : S(tree, 23).items) {  // responsecmd: hex digit pairs
    std::string name = Narrow(item.name);
    EXPECT_TRUE(!name.empty() && name.size() % 2 == 0 &&
                name.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Common, CommonDataFile, ::testing::ValuesIn(kPrinters),
                         [](const ::testing::TestParamInfo<Printer>& info) {
                           std::string n = info.param.file;
                           n = n.substr(0, n.find('.'));
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Nothing in data/ is left out of the list above.
TEST(CommonDataFiles, EveryFileIsChecked) {
  std::set<std::string> listed;
  for (const auto& p : kPrinters) listed.insert(p.file);
  for (const auto& entry : std::filesystem::directory_iterator(KOLV_SOURCE_DIR "/data")) {
    std::string ext = entry.path().extension().string();
    if (ext == ".INI" || ext == ".ini") { EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path(); }
  }
}

// The monitor's timing files hold every key for every port kind.
TEST(CommonDataFiles, TimingFilesHoldEveryKey) {
  for (const char* file : {"KOLVM4Z.xpd", "KOLVM6Z.xpd"}) {
    OutsideIni ini;
    ASSERT_TRUE(ReadOutside(std::string(KOLV_SOURCE_DIR) + "/data/" + file, &ini)) << file;
    for (const char* section : {"USB", "Parallel", "Serial", "LAN"}) {
      ASSERT_TRUE(ini.sections.count(section)) << file << " " << section;
      std::set<std::string> keys;
      for (const auto& kv : ini.sections.at(section)) {
        keys.insert(kv.first);
        EXPECT_GE(std::stoll(kv.second), 0) << kv.first;
      }
      for (const char* key : {"cycletime", "delaytime", "waittime", "sendtimeout"}) { EXPECT_TRUE(keys.count(key)); }
      if (std::string(section) == "LAN") { EXPECT_TRUE(keys.count("dstport")); }
    }
  }
}

}  // namespace
