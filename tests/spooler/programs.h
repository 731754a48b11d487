// Running the real programs from a test: a command line and what it printed,
// and a child process in the background with its output in a file.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "loopback.h"

namespace programs {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a command line through the shell; answers its exit code (-1 for a
// signal death) and what it printed (stdout and stderr together unless err
// is given).
inline int RunCommand(const std::string& cmd, std::string* out = nullptr, std::string* err = nullptr) {
  const std::string errFile = (std::filesystem::temp_directory_path() /
                               ("kolv-run-err-" + std::to_string(getpid()) + "-" +
                                std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()))))
                                  .string();
  FILE* p = popen((cmd + (err ? " 2>" + errFile : " 2>&1")).c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  if (err) {
    *err = Slurp(errFile);
    std::filesystem::remove(errFile);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process with its output in a file; stopped (SIGTERM) when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { Stop(SIGTERM); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Sends the signal and answers the exit status (-1 for a signal death).
  int Stop(int signal) {
    if (pid_ <= 0) return status_;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  std::string Output() const { return Slurp(log_); }
  // Waits (bounded) until the output holds the text.
  bool WaitFor(const std::string& text, int ms = 30000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::filesystem::path log_;
};

// A fresh folder for the running test (`kind` names the test program) with
// a root below it ("root") that holds the driver directory and one data file
// (KOLVM6Z.INI), as much of an installed package as the printer commands
// need. Answers the driver directory.
inline std::filesystem::path FreshRoot(const std::string& kind, std::filesystem::path* dir, std::filesystem::path* root) {
  namespace fs = std::filesystem;
  *dir = fs::temp_directory_path() / ("kolv-" + kind + "-" + std::to_string(getpid()) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(*dir);
  *root = *dir / "root";
  const fs::path driverDir = *root / "C/Windows/System32/spool/drivers/x64/3";
  fs::create_directories(driverDir);
  fs::copy_file(fs::path(KOLV_SOURCE_DIR) / "data/KOLVM6Z.INI", driverDir / "KOLVM6Z.INI");
  return driverDir;
}

// A loopback address of this test process's own (127.NET.B.host, see
// loopback.h); a folder of tests whose host numbers overlap another's takes a
// NET of its own.
inline std::string LoopbackAddress(int host, int net = 23) { return testnet::Address(net, host); }

// Waits (bounded, polling) until ready() holds.
inline bool WaitUntil(const std::function<bool()>& ready, int ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace programs
