#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace peer {
namespace {

int Bound(int type, const char* address, uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("bind failed");
  }
  return fd;
}

}  // namespace

struct UdpEcho::State {
  int fd;
  int delayMs;
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  sockaddr_in last{};
  std::thread thread;
};

UdpEcho::UdpEcho(const char* address, uint16_t port, int delayMs) : state_(new State) {
  state_->fd = Bound(SOCK_DGRAM, address, port);
  state_->delayMs = delayMs;
  State* s = state_.get();
  s->thread = std::thread([s] {
    while (!s->stop) {
      pollfd p{s->fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      uint8_t in[1500];
      socklen_t len = sizeof s->last;
      ssize_t n = ::recvfrom(s->fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&s->last), &len);
      if (n < 4) {
        continue;
      }
      ++s->received;
      std::this_thread::sleep_for(std::chrono::milliseconds(s->delayMs));
      uint8_t out[1500];
      std::memcpy(out, in, 4);
      for (ssize_t i = 4; i < n; ++i) {
        out[i] = in[n - 1 - (i - 4)];
      }
      ::sendto(s->fd, out, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&s->last), len);
    }
  });
}

UdpEcho::~UdpEcho() {
  state_->stop = true;
  state_->thread.join();
  ::close(state_->fd);
}

void UdpEcho::SendExtra(const std::vector<uint8_t>& bytes) {
  ::sendto(state_->fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&state_->last),
           sizeof state_->last);
}

int UdpEcho::Received() const { return state_->received; }

struct TcpSink::State {
  int fd;
  std::future<std::vector<uint8_t>> result;
};

TcpSink::TcpSink(const char* address, uint16_t port, size_t expect) : state_(new State) {
  state_->fd = Bound(SOCK_STREAM, address, port);
  ::listen(state_->fd, 4);
  int fd = state_->fd;
  state_->result = std::async(std::launch::async, [fd, expect] {
    std::vector<uint8_t> got;
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) {
      return got;
    }
    uint8_t buffer[65536];
    ssize_t n;
    while (got.size() < expect && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0) {
      got.insert(got.end(), buffer, buffer + n);
    }
    std::string ack = "ack:" + std::to_string(got.size());
    ::send(c, ack.data(), ack.size(), MSG_NOSIGNAL);
    while (::recv(c, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(c);
    return got;
  });
}

TcpSink::~TcpSink() {
  ::shutdown(state_->fd, SHUT_RDWR);
  if (state_->result.valid()) {
    state_->result.wait();
  }
  ::close(state_->fd);
}

std::vector<uint8_t> TcpSink::Wait() { return state_->result.get(); }

}  // namespace peer
