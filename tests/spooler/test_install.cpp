// `spool install`: the package laid out under a fresh root, every data file
// compiled beside itself and one printer per data file on its model's driver.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kroot.h"
#include "kspooler.h"
#include "kutf.h"
#include "private_devmode.h"
#include "winspool.h"

namespace fs = std::filesystem;

namespace {

std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = WEXITSTATUS(pclose(p));
  return out;
}

TEST(SpoolInstall, EveryDataFileGetsItsCacheAndAPrinter) {
  const fs::path root = fs::temp_directory_path() / ("kolv-install-" + std::to_string(getpid()));
  fs::remove_all(root);
  int status = -1;
  const std::string tool = KOLV_SPOOL_TOOL;
  std::string out = RunCommand(tool + " --root " + root.string() + " install", &status);
  ASSERT_EQ(status, 0) << out;

  // The printers, as the command line lists them: name -> driver column.
  out = RunCommand(tool + " --root " + root.string() + " printers", &status);
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::string> drivers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(0, line.find('\t'));
    const size_t d = line.find("driver=");
    if (d != std::string::npos) drivers[name] = line.substr(d + 7, 7);
    // Each prints through its model's language monitor.
    if (d != std::string::npos) {
      EXPECT_NE(line.find("monitor=" + line.substr(d + 7, 7) + "LMN.DLL"), std::string::npos) << line;
    }
  }

  const fs::path driverDir = root / "C/Windows/System32/spool/drivers/x64/3";
  int files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(KOLV_SOURCE_DIR) / "data")) {
    if (e.path().extension() != ".INI") continue;
    ++files;
    const std::string name = e.path().stem().string();
    EXPECT_TRUE(fs::exists(driverDir / (name + ".INI"))) << name;
    EXPECT_TRUE(fs::exists(driverDir / (name + ".XPB"))) << name << ": no compiled cache";
    ASSERT_TRUE(drivers.count(name)) << name << " has no printer:\n" << out;
    // The printer-type table puts codes 1-3 and 5 in the first model's folders.
    std::ifstream ini(e.path());
    std::string text((std::istreambuf_iterator<char>(ini)), {});
    const size_t t = text.find("\nprintertype=");
    ASSERT_NE(t, std::string::npos) << name;
    const int type = std::atoi(text.c_str() + t + 13);
    EXPECT_EQ(drivers[name], type == 1 || type == 2 || type == 3 || type == 5 ? "KOLVM4Z" : "KOLVM6Z") << name;
  }
  EXPECT_EQ(files, 9);
  EXPECT_EQ(drivers.size(), static_cast<size_t>(files));

  // Each printer starts with its data file's default DEVMODE, which carries
  // the driver's private part and so the model code.
  ASSERT_TRUE(KolvSetRoot(root.c_str()));
  for (const auto& [name, driver] : drivers) {
    std::u16string n = kolv::Utf8ToUtf16(name);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(n.data(), &h, nullptr)) << name;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed)) << name;
    const auto* dm = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode;
    ASSERT_NE(dm, nullptr) << name;
    EXPECT_TRUE(HasPrivatePart(dm)) << name;
    EXPECT_NE(reinterpret_cast<const PrivateDevmode*>(dm)->modelCode, 0) << name;
    ClosePrinter(h);
  }
  kolv::SpoolerShutdown();

  // A second install keeps the printers it finds.
  out = RunCommand(tool + " --root " + root.string() + " install", &status);
  EXPECT_EQ(status, 0) << out;

  // A printer added on the same data file without a language monitor leaves
  // the installed printer's monitor as it was.
  out = RunCommand(tool + " --root " + root.string() +
                       " add-printer Raw --data KOLVM6Z.INI --port 'FILE:C:\\output\\raw.prn' --monitor none",
                   &status);
  ASSERT_EQ(status, 0) << out;
  out = RunCommand(tool + " --root " + root.string() + " printers", &status);
  std::map<std::string, std::string> monitors;
  std::istringstream listed(out);
  for (std::string line; std::getline(listed, line);) {
    const size_t m = line.find("monitor=");
    if (m != std::string::npos) monitors[line.substr(0, line.find('\t'))] = line.substr(m + 8, line.find('\t', m) - m - 8);
  }
  EXPECT_EQ(monitors["KOLVM6Z"], "KOLVM6ZLMN.DLL") << out;
  EXPECT_EQ(monitors["Raw"], "none") << out;
  fs::remove_all(root);
}

}  // namespace
