// The installed package as a person meets it through spool: what a waiting
// command and `spool jobs` say about a job the language monitor holds, and
// `spool service stop` with that job queued, a property sheet of a printer
// whose data file was damaged after it was added, and jobs that a process
// other than the service played or began: none is played twice.
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::Child;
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
  // Pictures of the receipts the simulator wrote into `out`.
  static size_t ReceiptCount(const fs::path& out) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(out)) n += e.path().extension() == ".png";
    return n;
  }
  fs::path dir_, root_;
};

// The monitor refuses a job for a printer that does not answer; the reason
// names the port and the state the monitor reported (offline), and neither the waiting print nor the job
// list cuts it. `service stop` keeps the job; once the printer is there the
// next service prints it once, before the next job.
TEST_F(InstalledRoot, AHeldJobShowsItsWholeReasonAndOutlivesAServiceStop) {
  const std::string address = programs::LoopbackAddress(1, 27);
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Silent --data KOLVM6Z.INI --port IP_" + address), &out), 0) << out;
  std::ofstream(dir_ / "job.bin", std::ios::binary) << "\x1b@held\n";
  const std::string reason = "opening port \"IP_" + address +
                             "\" failed: the printer is not ready: offline";
  ASSERT_EQ(RunCommand(Spool("print Silent " + (dir_ / "job.bin").string()), &out, &err), 0) << err;
  const std::string line = "1\tjob.bin\terror,printing\tbytes=7\tAdministrator\t" + reason + "\n";
  EXPECT_TRUE(programs::WaitUntil([&] { return RunCommand(Spool("jobs Silent"), &out) == 0 && out == line; }, 30000)) << out;
  EXPECT_EQ(RunCommand(Spool("watch Silent 1"), &out, &err), 0) << err;
  EXPECT_NE(out.find("job\t1\terror,printing\t" + reason + "\n"), std::string::npos) << out;

  EXPECT_EQ(RunCommand(Spool("service stop"), &out, &err), 0) << err;
  EXPECT_EQ(out, "spool service for " + root_.string() + " stopped\n");
  EXPECT_NE(err.find("waiting for the spool service (pid "), std::string::npos) << err;
  EXPECT_EQ(RunCommand(Spool("service stop"), &out), 0);
  EXPECT_EQ(out, "no spool service runs for " + root_.string() + "\n");
  ASSERT_EQ(RunCommand(Spool("jobs Silent"), &out), 0);
  EXPECT_EQ(out.rfind("1\tjob.bin\t", 0), 0u) << out;

  const fs::path sim = dir_ / "sim";
  fs::create_directories(sim);
  Child printer({KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "tcp:" + address, "--out", sim.string(), "--capture",
                 (sim / "capture.bin").string()},
                dir_ / "sim.log");
  ASSERT_TRUE(printer.WaitFor(":9100")) << printer.Output();
  std::ofstream(dir_ / "next.bin", std::ios::binary) << "next\n";
  ASSERT_EQ(RunCommand(Spool("print Silent " + (dir_ / "next.bin").string() + " --wait --timeout 60"), &out, &err), 0) << err;
  EXPECT_EQ(Slurp(sim / "capture.bin"), "\x1b@held\nnext\n");
}

// Whether the process has ended (a zombie counts: it holds nothing).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// `service stop` returns once the service's process has ended; of two
// services started at once the one refused names the one that runs, not the
// one stopped before.
TEST_F(InstalledRoot, ServiceStopWaitsForTheProcessAndASecondStartNamesTheFirst) {
  std::string out, err;
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    Child first({KOLV_SPOOL_TOOL, "--root", root_.string(), "service"}, dir_ / ("first" + n + ".log"));
    Child second({KOLV_SPOOL_TOOL, "--root", root_.string(), "service"}, dir_ / ("second" + n + ".log"));
    ASSERT_TRUE(programs::WaitUntil([&] { return (first.Output() + second.Output()).find("running (pid ") != std::string::npos; },
                                    30000));
    const bool firstRuns = first.Output().find("running (pid ") != std::string::npos;
    Child& loser = firstRuns ? second : first;
    ASSERT_TRUE(loser.WaitFor("runs for this root already")) << loser.Output();
    const pid_t pid = static_cast<pid_t>(std::atoi(Slurp(root_ / "spooler/service.lock").c_str()));
    ASSERT_GT(pid, 0);
    EXPECT_NE(loser.Output().find("(pid " + std::to_string(pid) + ")"), std::string::npos) << loser.Output();
    // The running one is stopped by a command of its own, not by its parent.
    EXPECT_EQ(RunCommand(Spool("service stop"), &out, &err), 0) << err;
    EXPECT_EQ(out, "spool service for " + root_.string() + " stopped\n");
    EXPECT_TRUE(Gone(pid)) << "pid " << pid << " still runs after service stop";
  }
}

// The data file is cut short (and its cache gone) after the printer was
// added: neither sheet opens, and the refusal names the file and its fault
// (what is left is the comments at its top).
TEST_F(InstalledRoot, ASheetOnADamagedDataFileNamesIt) {
  const fs::path driverDir = root_ / "C/Windows/System32/spool/drivers/x64/3";
  fs::copy_file(driverDir / "KOLVM6Z.INI", driverDir / "CUT.INI");
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Cut --data CUT.INI --port 'FILE:C:\\cut.prn'"), &out), 0) << out;
  const std::string text = Slurp(driverDir / "CUT.INI");
  std::ofstream(driverDir / "CUT.INI", std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 3);
  fs::remove(driverDir / "CUT.XPB");
  std::ofstream(dir_ / "ok.txt") << "ok\n";
  const std::string file = ": its data file C:\\Windows\\System32\\spool\\drivers\\x64\\3\\CUT.INI does not compile: it has no [printer] section\n";
  EXPECT_EQ(RunCommand(Spool("properties Cut --script " + (dir_ / "ok.txt").string()), &out, &err), 1);
  EXPECT_EQ(err, "spool: the sheet of Cut could not be opened" + file);
  EXPECT_EQ(RunCommand(Spool("properties Cut --document --script " + (dir_ / "ok.txt").string()), &out, &err), 1);
  EXPECT_EQ(err, "spool: the module gives no DEVMODE" + file);
}

// cmndjob with no service plays its job in its own process; the service that
// starts later must not take it for unplayed. A print whose spooling process
// was killed is not played half. Each receipt is printed once: the
// simulator's receipts count the jobs that reached it.
TEST_F(InstalledRoot, JobsPlayedOrBegunOutsideTheServiceAreNotPlayedAgain) {
  const std::string address = programs::LoopbackAddress(2, 27);
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Tcp --data KOLVM6Z.INI --port IP_" + address), &out), 0) << out;
  const fs::path sim = dir_ / "sim";
  fs::create_directories(sim);
  Child printer({KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "tcp:" + address, "--out", sim.string(),
                 "--capture", (sim / "capture.bin").string()},
                dir_ / "sim.log");
  ASSERT_TRUE(printer.WaitFor(":9100")) << printer.Output();

  ASSERT_EQ(RunCommand(Spool("service stop"), &out), 0);
  ASSERT_EQ(out, "no spool service runs for " + root_.string() + "\n");
  ASSERT_EQ(RunCommand(std::string(KOLV_CMNDJOB) + " --root " + root_.string() + " --printer Tcp", &out, &err), 0) << err;
  EXPECT_TRUE(programs::WaitUntil([&] { return ReceiptCount(sim) == 1; }, 30000)) << printer.Output();
  ASSERT_EQ(RunCommand(Spool("jobs Tcp"), &out), 0);
  EXPECT_EQ(out, "");  // played and taken off the list, not left "printing,printed"

  // A print killed while its file is still being read, beside a slow one
  // that lives: the service takes the killed one off (never played), the
  // slow one keeps its job and prints once it ends.
  const fs::path fifo = dir_ / "endless", slowFifo = dir_ / "slow";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(slowFifo.c_str(), 0600), 0);
  Child slow({KOLV_SPOOL_TOOL, "--root", root_.string(), "print", "Tcp", slowFifo.string()}, dir_ / "slow.log");
  const int slowWriter = open(slowFifo.c_str(), O_WRONLY);
  ASSERT_GE(slowWriter, 0);
  const std::string slowHead = "\x1b@slow ";
  ASSERT_EQ(write(slowWriter, slowHead.data(), slowHead.size()), static_cast<ssize_t>(slowHead.size()));
  const auto spooling = [&](size_t count) {
    if (RunCommand(Spool("jobs Tcp"), &out) != 0) return false;
    size_t n = 0;
    for (size_t at = 0; (at = out.find("\tspooling\t", at)) != std::string::npos; ++at) ++n;
    return n == count;
  };
  ASSERT_TRUE(programs::WaitUntil([&] { return spooling(1); }, 30000)) << out;
  {
    Child print({KOLV_SPOOL_TOOL, "--root", root_.string(), "print", "Tcp", fifo.string()}, dir_ / "print.log");
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string half = "\x1b@half a job\n";
    ASSERT_EQ(write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    EXPECT_TRUE(programs::WaitUntil([&] { return spooling(2); }, 30000)) << out;
    print.Stop(SIGKILL);
    close(writer);
  }
  // Seen by the service itself, not only by a listing.
  const fs::path serviceLog = root_ / "spooler/service.log";
  EXPECT_TRUE(programs::WaitUntil([&] { return Slurp(serviceLog).find("removed job ") != std::string::npos; }, 30000))
      << Slurp(serviceLog);
  EXPECT_NE(Slurp(serviceLog).find("the process spooling it ended before its document did"), std::string::npos)
      << Slurp(serviceLog);
  ASSERT_EQ(RunCommand(Spool("jobs Tcp"), &out), 0);
  EXPECT_EQ(out.find("half"), std::string::npos) << out;
  EXPECT_TRUE(spooling(1)) << out;  // the slow print's job stays
  const std::string slowTail = "job\n\x1bJ\x40\x1dV\x01";
  ASSERT_EQ(write(slowWriter, slowTail.data(), slowTail.size()), static_cast<ssize_t>(slowTail.size()));
  close(slowWriter);
  EXPECT_TRUE(programs::WaitUntil([&] { return ReceiptCount(sim) == 2; }, 30000)) << ReceiptCount(sim);
  EXPECT_EQ(slow.Stop(0), 0) << slow.Output();  // ended with its document

  // The service, started by print-document, plays its document: one more receipt.
  ASSERT_EQ(RunCommand(Spool("print-document Tcp " + std::string(KOLV_SOURCE_DIR) +
                             "/tools/spool/samples/receipt.doc --timeout 60"),
                       &out, &err),
            0)
      << err;
  EXPECT_TRUE(programs::WaitUntil([&] { return ReceiptCount(sim) == 3; }, 30000)) << ReceiptCount(sim);

  // A service started again plays only the job after them.
  EXPECT_EQ(RunCommand(Spool("service stop"), &out, &err), 0) << err;
  std::ofstream(dir_ / "next.bin", std::ios::binary) << "\x1b@next\n\x1bJ\x40\x1dV\x01";
  ASSERT_EQ(RunCommand(Spool("print Tcp " + (dir_ / "next.bin").string() + " --wait --timeout 60"), &out, &err), 0) << err;
  EXPECT_TRUE(programs::WaitUntil([&] { return ReceiptCount(sim) == 4; }, 30000)) << ReceiptCount(sim);
  const std::string capture = Slurp(sim / "capture.bin");
  EXPECT_EQ(capture.find("half a job"), std::string::npos);
  EXPECT_EQ(capture.substr(capture.size() - 11), "next\n\x1bJ\x40\x1dV\x01");
  EXPECT_NE(capture.find("\x1b@slow job\n"), std::string::npos);
  EXPECT_EQ(ReceiptCount(sim), 4u);
}

// Twenty printers of one driver added at once: each command adds its printer
// and upgrades those of the driver before it while the others set their new
// printers up. None waits for another for good, and every printer's data
// reaches the registry (read from its files as the registry's text gives it).
TEST_F(InstalledRoot, TwentyPrintersOfOneDriverAddedAtOnce) {
  std::vector<std::string> commands;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "Many" + std::to_string(i);
    commands.push_back(Spool("add-printer " + name + " --data KOLVM6Z.INI --port 'FILE:C:\\output\\" + name + ".prn'"));
  }
  std::vector<int> rc(commands.size(), -1);
  std::vector<std::string> err(commands.size());
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < commands.size(); ++i) {
      threads.emplace_back([&, i] {
        std::string out;
        rc[i] = RunCommand(commands[i], &out, &err[i]);
      });
    }
    for (auto& t : threads) t.join();
  }
  for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(rc[i], 0) << commands[i] << "\n" << err[i];
  std::string listed;
  ASSERT_EQ(RunCommand(Spool("printers"), &listed), 0) << listed;
  std::string registry = Slurp(root_ / "kolv-registry.txt");
  if (fs::exists(root_ / "kolv-registry.d"))
    for (const auto& e : fs::directory_iterator(root_ / "kolv-registry.d")) registry += Slurp(e.path());
  for (int i = 0; i < 20; ++i) {
    const std::string name = "Many" + std::to_string(i);
    SCOPED_TRACE(name);
    EXPECT_NE(listed.find(name + "\tport=FILE:C:\\output\\" + name + ".prn\t"), std::string::npos) << listed;
    // 26808 bytes of settings, the size as a little-endian DWORD.
    const std::string key = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\" + name +
                            "\\PrinterDriverData]\n";
    const size_t at = registry.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t end = registry.find("\n[", at + key.size());
    const std::string values = registry.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
    EXPECT_NE(values.find("\"PrinterDataSize\" 4 b8680000\n"), std::string::npos) << values;
    EXPECT_NE(values.find("\"PrinterData\" 3 b8680000"), std::string::npos);
  }
}

// Twelve printers added at once after the data file's cache was removed,
// the data file changing among them, so that the later commands upgrade the
// printers already there and each upgrade deletes the cache while the others
// build or read it: every command succeeds, round after round.
TEST_F(InstalledRoot, PrintersAddedAtOnceAfterTheCacheWentWithUpgradesAmongThem) {
  const fs::path drivers = root_ / "C/Windows/System32/spool/drivers/x64/3";
  std::string out, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Base --data KOLVM6Z.INI --port 'FILE:C:\\output\\base.prn'"), &out, &err), 0)
      << err;
  // The printers' upgrade marks, which an upgrade rewrites.
  const auto marks = [&] {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(root_ / "spooler/printers"))
      if (e.path().extension() == ".upgraded") m[e.path().filename().string()] = Slurp(e.path());
    return m;
  };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(drivers / "KOLVM6Z.XPB");
    const auto before = marks();
    std::vector<int> rc(12, -1);
    std::vector<std::string> errors(12);
    {
      std::vector<std::thread> threads;
      for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&, i] {
          if (i == 6) fs::last_write_time(drivers / "KOLVM6Z.INI", fs::file_time_type::clock::now());
          std::string text;
          rc[i] = RunCommand(Spool("add-printer R" + std::to_string(i) + " --data KOLVM6Z.INI --port 'FILE:C:\\output\\r" +
                                   std::to_string(i) + ".prn'"),
                             &text, &errors[i]);
        });
      }
      for (auto& t : threads) t.join();
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(rc[i], 0) << "R" << i << ": " << errors[i];
    const auto after = marks();
    int upgraded = 0;
    for (const auto& [name, mark] : before) upgraded += after.count(name) && after.at(name) != mark;
    EXPECT_GT(upgraded, 0) << "no printer was upgraded";
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(RunCommand(Spool("delete-printer R" + std::to_string(i)), &out, &err), 0) << err;
  }
  ASSERT_EQ(RunCommand(Spool("devmode Base"), &out, &err), 0) << err;
}

}  // namespace
