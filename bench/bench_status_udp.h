// The printer's UDP status port for the benches: echoes each request's
// header with the answer of a ready printer of model code 4, so that the
// monitor's status queries cost what they cost on a printer that answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

class StatusAnswerer {
 public:
  explicit StatusAnswerer(const char* ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3000);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      std::perror("status answerer: udp");
      std::exit(1);
    }
    thread_ = std::thread([this] {
      unsigned char in[64];
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 || stop_) return;
        if (n < 7) continue;
        std::string out(reinterpret_cast<char*>(in), 4);
        if (in[5] == 0x19 && in[6] == 0x27) out += std::string("_KOLV-M6Z") + std::string(8, '\0');
        if (in[5] == 0x04 && in[6] == 0x10) out += std::string("\x12\x12\x12\x12\0\0", 6);
        if (in[5] == 0x19 && in[6] == 0x11) out += std::string(1, '\0');
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~StatusAnswerer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
