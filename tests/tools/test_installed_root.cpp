// The installed package as a person meets it through spool: what a waiting
// command and `spool jobs` say about a job the language monitor holds.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::RunCommand;
using programs::Slurp;

class InstalledRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kolv-installed-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    root_ = dir_ / "root";
    fs::create_directories(root_);
    std::string out;
    ASSERT_EQ(RunCommand(Spool("install"), &out), 0) << out;
  }
  void TearDown() override {
    const pid_t pid = static_cast<pid_t>(std::atoi(Slurp(root_ / "spooler/service.lock").c_str()));
    if (pid > 0 && kill(pid, SIGTERM) == 0) programs::WaitUntil([&] { return kill(pid, 0) != 0; }, 20000);
    fs::remove_all(dir_);
  }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }
  fs::path dir_, root_;
};

// The monitor refuses a job for a printer that does not answer; the reason
// names the port and the cause, and neither the waiting print nor the job
// list cuts it.
TEST_F(InstalledRoot, AHeldJobShowsItsWholeReason) {
  const std::string address = programs::LoopbackAddress(1, 27);
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Silent --data KOLVM6Z.INI --port IP_" + address), &out), 0) << out;
  std::ofstream(dir_ / "job.bin", std::ios::binary) << "\x1b@held\n";
  const std::string reason = "opening port \"IP_" + address +
                             "\" failed: the printer is not ready: its status blocks printing or it does not answer";
  EXPECT_EQ(RunCommand(Spool("print Silent " + (dir_ / "job.bin").string() + " --wait --timeout 1"), &out, &err), 1);
  EXPECT_NE(err.find("spool: job 1: printing: " + reason + "\n"), std::string::npos) << err;
  ASSERT_EQ(RunCommand(Spool("jobs Silent"), &out), 0) << out;
  EXPECT_EQ(out, "1\tjob.bin\terror,printing\tbytes=7\tAdministrator\t" + reason + "\n");
}

}  // namespace
