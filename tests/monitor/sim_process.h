// The printer simulator as its own process: started with `printer-sim
// serve`, its first line (where hosts find it) read, its captured stream
// bytes read back, and ended with SIGTERM.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "job_data.h"
#include "loopback.h"

extern char** environ;

namespace montest {

// A loopback address of this test process's own (see loopback.h).
inline std::string LoopbackAddress(int host) { return testnet::Address(22, host); }

class SimProcess {
 public:
  // transport as printer-sim takes it; dir receives the output and capture.
  SimProcess(int model, const std::string& transport, const std::string& dir, std::vector<std::string> extra = {})
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> args = {KOLV_PRINTER_SIM, "serve", "--model", std::to_string(model), "--transport",
                                     transport, "--out", dir, "--capture", CapturePath(), "--control",
                                     dir + "/control.sock"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
    where_ = ReadLine();
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    close(out_);
    if (pinned_ >= 0) close(pinned_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The first line printed: the pty path, the socket, the address.
  const std::string& Where() const { return where_; }
  std::string CapturePath() const { return dir_ + "/capture.bin"; }
  std::string Capture() const {
    std::ifstream in(CapturePath(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (bounded) until the capture holds at least `size` bytes.
  std::string WaitCapture(size_t size, int seconds = 60) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(CapturePath(), ec);
      if ((!ec && n >= size) || std::chrono::steady_clock::now() > end) return Capture();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Waits (bounded) until the job bytes of the capture reach `size`.
  std::string WaitJobData(size_t size, int seconds = 60) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::string data = JobData(WaitCapture(size, seconds));
      if (data.size() >= size || std::chrono::steady_clock::now() > end) return data;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // One control command ("set cover=1"); true when the simulator took it.
  bool Control(const std::string& command, std::string* answer = nullptr) const {
    std::string cmd = std::string(KOLV_PRINTER_SIM) + " ctl " + dir_ + "/control.sock " + command + " 2>&1";
    std::string text;
    int status = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) text += buf;
      status = pclose(p);
    }
    if (answer != nullptr) *answer = text;
    return status == 0;
  }
  std::string StatusLog() const {
    std::ifstream in(dir_ + "/status.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Ends the simulator outright (a printer switched off): it cleans nothing up.
  void Kill() {
    if (pid_ <= 0) return;
    // A pty's number is free for the next pty opened once both its ends are
    // closed: held here, the port's path cannot come to name another test's
    // printer while the killed one is away.
    if (where_.rfind("/dev/pts/", 0) == 0) pinned_ = open(where_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string dir_;
  pid_t pid_ = -1;
  int pinned_ = -1;  // the killed printer's pty, kept from reuse
  int out_ = -1;
  std::string where_;
};

}  // namespace montest
