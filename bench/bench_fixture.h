// What the whole-job benches share: a network printer's raw port that takes
// every byte, the long receipt document, and a root installed by the spool
// program with the spool service running on it in this process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kroot.h"
#include "kspooler.h"

// The printer's raw port (TCP 9100 on its loopback address): takes every
// connection's bytes to its end.
class TcpSink {
 public:
  explicit TcpSink(const char* ip) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
      std::perror("bench: listen");
      std::exit(1);
    }
    thread_ = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        while (read(c, buf.data(), buf.size()) > 0) {
        }
        close(c);
      }
    });
  }
  ~TcpSink() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  TcpSink(const TcpSink&) = delete;
  TcpSink& operator=(const TcpSink&) = delete;

 private:
  int fd_ = -1;
  std::thread thread_;
};

// A 1 m receipt (576 x 8000 dots) as a print-document file: text lines every
// 30 dots, a rule and the sample logo every 800.
inline constexpr int kReceiptWidth = 576, kReceiptHeight = 8000;
inline std::string ReceiptDocument(const std::string& logo) {
  std::string doc = "page\nfont \"DejaVu Sans\" 22\n";
  for (int y = 0; y + 30 <= kReceiptHeight; y += 30) {
    if (y % 800 == 0) {
      doc += "line 0 " + std::to_string(y + 2) + " 575 " + std::to_string(y + 2) + " 2\n";
      doc += "image 464 " + std::to_string(y + 6) + " 96 20 " + logo + "\n";
      continue;
    }
    doc += "text 0 " + std::to_string(y) + " Item " + std::to_string(y / 30) + "   receipt line  " +
           std::to_string(y * 7 % 1000) + ".00\n";
  }
  return doc;
}

// A fresh root under the temporary folder, made by `spool install` (and the
// set-up commands given), with the spool service of this process playing its
// jobs until Stop or the end of the object; the root goes with it.
class ServiceRoot {
 public:
  // spoolTool: the spool program; name: the root folder's prefix.
  ServiceRoot(const char* spoolTool, const std::string& name) : tool_(spoolTool) {
    root_ = (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root_);
    ok_ = Spool("install");
  }
  ~ServiceRoot() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ServiceRoot(const ServiceRoot&) = delete;
  ServiceRoot& operator=(const ServiceRoot&) = delete;

  const std::string& Path() const { return root_; }
  bool Ok() const { return ok_; }
  // One spool command on the root, its output dropped; false when it failed.
  bool Spool(const std::string& args) {
    const std::string command = tool_ + " --root " + root_ + " " + args + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  // Takes the root for this process and starts the service; false when
  // either fails.
  bool Start() {
    if (!ok_ || !KolvSetRoot(root_.c_str())) return false;
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    service_ = std::thread([this] {
      std::string error;
      if (!kolv::RunSpoolService(stopFd_, &error, [this] { state_ = 1; }))
        std::fprintf(stderr, "bench: %s\n", error.c_str());
      state_ = 2;
    });
    while (state_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state_ == 1;
  }
  // Stops the service and shuts the process's spooler down.
  void Stop() {
    if (!service_.joinable()) return;
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) != sizeof one) std::perror("bench: eventfd");
    service_.join();
    close(stopFd_);
    kolv::SpoolerShutdown();
  }

 private:
  std::string tool_, root_;
  bool ok_ = false;
  int stopFd_ = -1;
  std::atomic<int> state_{0};
  std::thread service_;
};
