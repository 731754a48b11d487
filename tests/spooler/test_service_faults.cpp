// The spool service when the printer stops taking data or goes away in the
// middle of a job. The service runs in this process on a fast clock, so the
// port's write time-out (90 s) and the retry delays pass in moments; the
// clients, the simulator and its control are the real programs.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kclock.h"
#include "kroot.h"
#include "kspooler.h"
#include "portmon.h"
#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::Child;
using programs::RunCommand;
using programs::Slurp;
using programs::WaitUntil;

// Virtual time runs this much faster in the service: the 90 s write
// time-out is 0.3 s.
constexpr double kClockScale = 300;
constexpr char kStopped[] = "printer stopped taking data";

class ServiceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    programs::FreshRoot("service-faults", &dir_, &root_);
    // The service plays through the ports library's port monitors.
    ASSERT_NE(reinterpret_cast<void*>(&KolvPortMonitorFor), nullptr);
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    kolv::ClockSetScaled(kClockScale);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    service_ = std::thread([this] {
      std::string error;
      if (!kolv::RunSpoolService(stopFd_, &error, [this] { ready_ = true; })) failed_ = error;
      ended_ = true;
    });
    ASSERT_TRUE(WaitUntil([this] { return ready_ || ended_; }, 30000));
    ASSERT_TRUE(ready_) << failed_;
    job_ = MakeJob();
  }
  void TearDown() override {
    if (service_.joinable()) {
      const uint64_t one = 1;
      EXPECT_EQ(write(stopFd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      service_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
    kolv::ClockSetReal();
    fs::remove_all(dir_);
  }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }
  std::string Jobs(const std::string& printer) const {
    std::string out;
    RunCommand(Spool("jobs " + printer), &out);
    return out;
  }
  std::unique_ptr<Child> StartSim(const std::string& address, const fs::path& out, const std::string& setting) {
    fs::create_directories(out);
    std::vector<std::string> argv{KOLV_SIM_TOOL, "serve",   "--model", "4", "--transport", "tcp:" + address,
                                  "--out",       out.string(), "--control", (out / "control.sock").string(),
                                  "--capture",   (out / "capture.bin").string()};
    if (!setting.empty()) argv.insert(argv.end(), {"--set", setting});
    auto sim = std::make_unique<Child>(argv, out.string() + ".log");
    EXPECT_TRUE(sim->WaitFor(":9100")) << sim->Output();
    return sim;
  }
  void AddPrinter(const std::string& name, const std::string& address) {
    std::string out;
    ASSERT_EQ(RunCommand(Spool("add-printer " + name + " --data KOLVM6Z.INI --port IP_" + address + " --monitor none"), &out), 0)
        << out;
  }
  void Print(const std::string& name) {
    std::string out;
    ASSERT_EQ(RunCommand(Spool("print " + name + " " + job_.string()), &out), 0) << out;
  }
  // About 10 MB, more than the connection's buffers hold, so a printer that
  // stops reading stops the job half-way: its text, stored 2D-code data that
  // prints nothing (quick to draw), more text, a cut.
  fs::path MakeJob(int blocks = 170) {
    std::string bytes = "\x1b@stalled job\n";
    const uint16_t n = 60000;
    std::string block = "\x1d(k";
    block += static_cast<char>((n + 3) & 0xFF);
    block += static_cast<char>((n + 3) >> 8);
    block += "\x30\x50\x30" + std::string(n, 'A');
    for (int i = 0; i < blocks; ++i) bytes += block;
    bytes += "end of job\n\x1bJ\x40\x1dV\x01";
    const fs::path p = dir_ / "job.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The receipt printer-sim render makes of the job.
  std::string Rendered() {
    const fs::path out = dir_ / "render";
    std::string text;
    EXPECT_EQ(RunCommand(std::string(KOLV_SIM_TOOL) + " render --model 4 " + job_.string() + " --out " + out.string(), &text), 0)
        << text;
    return Slurp(out / "receipt-001.png");
  }
  // The job has left the list, and the printer got all of it, once.
  void ExpectPrintedWhole(const std::string& printer, const fs::path& out) {
    EXPECT_TRUE(WaitUntil([&] { return Jobs(printer).empty(); })) << Jobs(printer);
    const std::string job = Slurp(job_);
    EXPECT_TRUE(WaitUntil([&] { return fs::file_size(out / "capture.bin") >= job.size(); }));
    EXPECT_TRUE(Slurp(out / "capture.bin") == job) << fs::file_size(out / "capture.bin") << " bytes of " << job.size();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(out / "receipt-001.png"); }));
    EXPECT_TRUE(Slurp(out / "receipt-001.png") == Rendered());
    EXPECT_FALSE(fs::exists(out / "receipt-002.png"));
  }

  fs::path dir_, root_, job_;
  int stopFd_ = -1;
  std::thread service_;
  std::atomic<bool> ready_{false}, ended_{false};
  std::string failed_;
};

// A stalled printer and one with its cover open stop taking data half-way:
// the job waits, saying why, and goes on with the bytes not yet taken once
// the printer takes data again.
TEST_F(ServiceFaults, StoppedPrinterResumesTheJobWhereItStopped) {
  struct Row {
    const char* setting;
    std::string address;
  };
  for (const Row& row : {Row{"stall", programs::LoopbackAddress(181)}, Row{"cover-open", programs::LoopbackAddress(182)}}) {
    SCOPED_TRACE(row.setting);
    kolv::ClockSetScaled(kClockScale);
    const std::string printer = std::string("P-") + row.setting;
    const fs::path out = dir_ / row.setting;
    auto sim = StartSim(row.address, out, std::string(row.setting) + "=1");
    AddPrinter(printer, row.address);
    Print(printer);
    // The status is that of one moment: a stalled port may still take a
    // little now and then.
    std::string list;
    ASSERT_TRUE(WaitUntil([&] { return (list = Jobs(printer)).find(kStopped) != std::string::npos; })) << list;
    EXPECT_NE(list.find("error"), std::string::npos) << list;
    // The rest at real speed: the end of the job waits 30 s for the printer
    // to read the last megabytes, a tenth of a second on the fast clock, which
    // a slow build's printer misses and the job is played again.
    kolv::ClockSetReal();
    std::string answer;
    EXPECT_EQ(RunCommand(std::string(KOLV_SIM_TOOL) + " ctl " + (out / "control.sock").string() + " set " + row.setting + "=0",
                         &answer),
              0);
    EXPECT_EQ(answer, "ok\n");
    ExpectPrintedWhole(printer, out);
  }
}

// A printer killed in the middle of a job: the job stays queued, says that
// the printer cannot be reached, and prints from its start, once, when the
// printer is back.
TEST_F(ServiceFaults, KilledPrinterGetsTheJobAgainFromItsStart) {
  const std::string address = programs::LoopbackAddress(183);
  auto first = StartSim(address, dir_ / "first", "stall=1");
  AddPrinter("Killed", address);
  Print("Killed");
  ASSERT_TRUE(WaitUntil([&] { return Jobs("Killed").find(kStopped) != std::string::npos; })) << Jobs("Killed");
  first->Stop(SIGKILL);
  const std::string refused = "cannot connect to " + address + ":9100: connection refused";
  ASSERT_TRUE(WaitUntil([&] { return Jobs("Killed").find(refused) != std::string::npos; })) << Jobs("Killed");
  kolv::ClockSetReal();  // the replay's end waits for the printer at its own pace
  auto second = StartSim(address, dir_ / "second", "");
  ExpectPrintedWhole("Killed", dir_ / "second");
}

// A job the connection's buffers hold whole is written at once; a printer
// killed before it has read it all must get it again, not lose its tail.
TEST_F(ServiceFaults, KilledPrinterGetsAJobItHadNotReadYetAgain) {
  kolv::ClockSetReal();  // the end of the job waits for the printer to take its last bytes (30 s)
  job_ = MakeJob(17);
  const std::string address = programs::LoopbackAddress(184);
  auto first = StartSim(address, dir_ / "first", "stall=1");
  AddPrinter("Buffered", address);
  Print("Buffered");
  ASSERT_TRUE(WaitUntil([&] { return Jobs("Buffered").find("printing") != std::string::npos; })) << Jobs("Buffered");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // every byte written, the end waiting
  first->Stop(SIGKILL);
  const std::string refused = "cannot connect to " + address + ":9100: connection refused";
  ASSERT_TRUE(WaitUntil([&] { return Jobs("Buffered").find(refused) != std::string::npos; }, 10000)) << Jobs("Buffered");
  auto second = StartSim(address, dir_ / "second", "");
  ExpectPrintedWhole("Buffered", dir_ / "second");
}

}  // namespace
