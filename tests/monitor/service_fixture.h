// The spool service with the built package in a root of its own, driven
// with the real spool and printer-sim programs.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim_process.h"

namespace montest {

namespace fs = std::filesystem;

// A printer address of this process's own: each service test runs in a
// process of its own, beside the other test programs' and other builds' runs,
// so it claims a block of its own as the other fixtures do.
inline std::string ServiceAddress(int host) { return testnet::Address(30, host); }

// Runs a command line; its exit code, with stdout and stderr in *out.
inline int Shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command run in the background, its output collected as it comes.
class Background {
 public:
  explicit Background(const std::string& cmd) {
    // The shell says its process id, which the command then takes over.
    pipe_ = popen(("echo $$; exec " + cmd + " 2>&1").c_str(), "r");
    reader_ = std::thread([this] {
      char buf[512];
      // read, not fread: each line as soon as it is written.
      for (ssize_t n; (n = read(fileno(pipe_), buf, sizeof buf)) > 0;) {
        std::lock_guard<std::mutex> g(m_);
        out_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Background() { Stop(); }
  std::string Output() {
    std::lock_guard<std::mutex> g(m_);
    const size_t line = out_.find('\n');
    return line == std::string::npos ? "" : out_.substr(line + 1);
  }
  // Ends the command before its time.
  void Stop() {
    std::string pid;
    {
      std::lock_guard<std::mutex> g(m_);
      pid = out_.substr(0, out_.find('\n'));
    }
    if (pipe_ != nullptr && !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
      kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    }
    Wait();
  }
  // Waits (bounded) until the output holds the text.
  bool WaitFor(const std::string& text, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  int Wait() {
    if (reader_.joinable()) reader_.join();
    if (pipe_ != nullptr) {
      const int status = pclose(pipe_);
      pipe_ = nullptr;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code_;
  }

 private:
  FILE* pipe_ = nullptr;
  std::thread reader_;
  std::mutex m_;
  std::string out_;
  int code_ = -1;
};

class MonitorService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');  // a parameterised test's name
    dir_ = fs::temp_directory_path() / ("kolv-lmon-service-" + std::to_string(getpid()) + "-" + test);
    fs::remove_all(dir_);
    root_ = dir_ / "root";
    // The built package and its data files, as `spool install` lays them out.
    const fs::path drivers = root_ / "C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(drivers);
    for (const auto& e : fs::directory_iterator(KOLV_DRIVERS_DIR)) fs::copy_file(e.path(), drivers / e.path().filename());
    // The barcode library is installed under both model prefixes.
    fs::copy_file(drivers / "KOLVM6ZBrcd.DLL", drivers / "KOLVM4ZBrcd.DLL");
    for (const auto& e : fs::directory_iterator(fs::path(KOLV_SOURCE_DIR) / "data")) {
      fs::copy_file(e.path(), drivers / e.path().filename());
    }
  }
  void TearDown() override {
    StopService();
    fs::remove_all(dir_);
  }
  // Before a serial printer's simulator goes: a service still polling its
  // port would open the pty number the next test's printer is given.
  void StopService() {
    if (service_ > 0) {
      kill(service_, SIGTERM);
      int status = 0;
      waitpid(service_, &status, 0);
      service_ = -1;
    }
  }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }
  void StartService() {
    service_ = fork();
    if (service_ == 0) {
      const std::string log = (dir_ / "service.log").string();
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      execl(KOLV_SPOOL_TOOL, KOLV_SPOOL_TOOL, "--root", root_.c_str(), "service", nullptr);
      _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(dir_ / "service.log");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("running") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the service did not start";
  }
  // A printer on the simulator's USB socket, with the data file's monitor.
  void AddUsbPrinter(const std::string& name, const std::string& port, const std::string& data,
                     const SimProcess& sim) {
    std::string out;
    ASSERT_EQ(Shell(Spool("add-printer " + name + " --data " + data + " --port " + port + "=" + sim.Where()), &out), 0)
        << out;
  }
  // The printer's line of `spool printers`.
  std::string PrintersLine(const std::string& name) {
    std::string out;
    EXPECT_EQ(Shell(Spool("printers"), &out), 0) << out;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      if (line.rfind(name + "\t", 0) == 0) return line;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return "";
  }
  // Waits (bounded) until `spool printers` shows the text on the printer's line.
  bool WaitPrinters(const std::string& name, const std::string& text, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (PrintersLine(name).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  fs::path WriteJob(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_, root_;
  pid_t service_ = -1;
};

// One printer R of the model 6 data file on a printer-sim process over USB,
// a serial line or TCP, its port held by the spool service; the tests are
// run once per transport.
enum class Via { kUsb, kCom, kLan };

inline std::string ViaName(Via via) { return via == Via::kUsb ? "Usb" : via == Via::kCom ? "Com" : "Lan"; }

class ServiceOnSim : public MonitorService, public ::testing::WithParamInterface<Via> {
 protected:
  // The simulator (given `controls` before the service opens its port), the
  // printer on it, and the service, once the printer shows ready.
  void AddPrinter(Via via, int host, const std::vector<std::string>& controls = {}) {
    const std::string address = ServiceAddress(host);
    const std::string transport = via == Via::kUsb   ? "usb:" + (dir_ / "usb.sock").string()
                                  : via == Via::kCom ? "pty"
                                                     : "tcp:" + address;
    sim_ = std::make_unique<SimProcess>(4, transport, (dir_ / "sim").string());
    const std::string port = via == Via::kUsb   ? "USB001=" + sim_->Where()
                             : via == Via::kCom ? "COM1=" + sim_->Where()
                                                : "IP_" + address;
    std::string out;
    ASSERT_EQ(Shell(Spool("add-printer R --data KOLVM6Z.INI --port " + port), &out), 0) << out;
    for (const std::string& c : controls) ASSERT_TRUE(sim_->Control(c)) << c;
    StartService();
    ASSERT_TRUE(WaitPrinters("R", "\tstatus=ready")) << PrintersLine("R");
  }
  void TearDown() override {
    StopService();
    sim_.reset();
    MonitorService::TearDown();
  }
  // A printer-data value of R as `spool set-data` stores it.
  void SetData(const std::string& name, const std::string& kind, const std::string& value) {
    std::string out;
    ASSERT_EQ(Shell(Spool("set-data R " + name + " " + kind + " '" + value + "'"), &out), 0) << name << ": " << out;
  }
  std::unique_ptr<SimProcess> sim_;
};

inline std::string ViaParamName(const ::testing::TestParamInfo<Via>& info) { return ViaName(info.param); }

}  // namespace montest
