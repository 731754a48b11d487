// xpbbuild as a person meets it: each data file named by what is wrong with
// it (missing, a folder, not compiling), the exit code saying whether all
// compiled, and a root that does not exist refused without being made.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::RunCommand;

TEST(XpbBuild, EachDataFileIsNamedByItsFault) {
  fs::path dir, root;
  const fs::path driverDir = programs::FreshRoot("xpbbuild", &dir, &root);
  std::ofstream(driverDir / "BROKEN.INI") << "[printer]\nprintertype=\n[nonsense\n";
  const std::string tool = std::string(KOLV_XPBBUILD_TOOL) + " ";
  const std::string d = "'C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
  struct Case {
    std::string args;
    int code;
    std::string out, err;
  } const cases[] = {
      {"--help", 0, "usage: xpbbuild ROOT", ""},
      {"", 2, "", "xpbbuild: ROOT is required\nusage: "},
      {root.string(), 2, "", "xpbbuild: a data file is required\n"},
      {(dir / "nowhere").string() + " 'C:\\x.INI'", 2, "", "xpbbuild: the root " + (dir / "nowhere").string() + " is not a folder\n"},
      {root.string() + " " + d + "KOLVM6Z.INI'", 0, "  C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM6Z.XPB\n", ""},
      {root.string() + " 'C:\\NONE.INI' 'C:\\Windows' " + d + "BROKEN.INI' \"$(printf 'C:\\\\a\\033b')\"", 1, "",
       "xpbbuild: C:\\NONE.INI does not exist under the root\nxpbbuild: C:\\Windows is a folder, not a data file\n"
       "xpbbuild: C:\\Windows\\System32\\spool\\drivers\\x64\\3\\BROKEN.INI does not compile\n"
       "xpbbuild: C:\\a\\x1Bb does not exist under the root\n"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunCommand(tool + c.args, &out, &err), c.code) << c.args;
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.args;
    EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.args;
  }
  EXPECT_TRUE(fs::exists(driverDir / "KOLVM6Z.XPB"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  fs::remove_all(dir);
}

}  // namespace
