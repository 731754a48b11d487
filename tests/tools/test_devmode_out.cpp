// `spool devmode NAME --out FILE` for the printer of every shipped data file:
// the DEVMODE an application gets without a user interface, decoded by an
// independent reader (tests/tools/devmode_check.py, struct at the record's
// offsets) against the data file's defaults as configparser reads them.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::RunCommand;

TEST(DevmodeOut, EveryPrinterGivesItsDataFilesDefaults) {
  char pattern[] = "/tmp/kolv-devmode-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string spool = std::string(KOLV_SPOOL_TOOL) + " --root " + (dir / "root").string();
  std::string out;
  ASSERT_EQ(RunCommand(spool + " install", &out), 0) << out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(std::string(KOLV_SOURCE_DIR) + "/data"))
    if (e.path().extension() == ".INI") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path file = dir / (name + ".devmode");
    ASSERT_EQ(RunCommand(spool + " devmode " + name + " --out " + file.string(), &out), 0) << out;
    EXPECT_EQ(fs::file_size(file), 2828u);
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + std::string(KOLV_SOURCE_DIR) + "/tests/tools/devmode_check.py " +
                      std::string(KOLV_SOURCE_DIR) + "/data/" + name + ".INI " + file.string() + " " + name,
                  &out),
              0)
        << out;
  }
  fs::remove_all(dir);
}

}  // namespace
