// The network printer on a loopback address of its own: raw TCP (9100) for
// job data and command exchanges, UDP ("dstport") for status datagrams.
// As a raw port printer does, it serves one TCP host at a time: the next one
// waits in the listen backlog until the current one closes, so each job
// prints whole and in the order the hosts connected.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <list>

#include "status_udp.h"
#include "transport_common.h"

namespace sim {
namespace {

class SocketReply : public ReplyPath {
 public:
  explicit SocketReply(int fd) : fd_(fd) {}
  bool Send(std::span<const uint8_t> bytes) override { return WriteAll(fd_, bytes); }

 private:
  int fd_;
};

struct Connection {
  explicit Connection(int f) : fd(f), reply(f) {}
  int fd;
  SocketReply reply;
  StreamChannel channel;
};

int BoundSocket(int type, const in_addr& address, uint16_t port, std::string* error) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // TCP may rebind at once after a restart; UDP must not share the port
  // with another printer.
  int on = 1;
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || (type == SOCK_STREAM && ::listen(fd, kBacklog) != 0)) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    *error = std::string(type == SOCK_STREAM ? "TCP " : "UDP ") + text + ":" + std::to_string(port) + ": " +
             std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

class NetTransport : public Transport {
 public:
  NetTransport(Device& device, int tcp, int udp, const in_addr& address, uint16_t rawPort, std::string where)
      : device_(device), tcp_(tcp), udp_(udp), address_(address), rawPort_(rawPort), where_(std::move(where)) {}
  ~NetTransport() override {
    for (Connection& c : connections_) Close(c);
    if (tcp_ >= 0) ::close(tcp_);
    ::close(udp_);
  }
  std::string Where() const override { return where_; }

  void Run(int stopFd) override {
    std::vector<pollfd> fds;
    while (true) {
      Settings s = device_.Store().Snapshot();
      // Unplugged, the printer refuses connections: no listener (its
      // backlog would complete a host's connect and take its first bytes).
      if (s.unplug && tcp_ >= 0) {
        ::close(tcp_);
        tcp_ = -1;
      } else if (!s.unplug && tcp_ < 0) {
        std::string error;
        tcp_ = BoundSocket(SOCK_STREAM, address_, rawPort_, &error);
        if (tcp_ < 0) device_.Log("tcp: plugged in again, but %s", error.c_str());
      }
      if (s.unplug && !connections_.empty()) {
        device_.Log("tcp: unplugged, %zu connection(s) closed", connections_.size());
        for (Connection& c : connections_) Close(c);
        connections_.clear();
      }
      device_.Resume();
      const short data = device_.TakesData() ? POLLIN : 0;
      fds.assign({{stopFd, POLLIN, 0}, {tcp_, static_cast<short>(connections_.empty() ? POLLIN : 0), 0},
                  {udp_, POLLIN, 0}});
      for (Connection& c : connections_) fds.push_back({c.fd, data, 0});
      int n = ::poll(fds.data(), fds.size(), kPollMs);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (n <= 0) continue;
      if (fds[1].revents & POLLIN) Accept();
      if (fds[2].revents & POLLIN) Datagram();
      auto it = connections_.begin();
      for (size_t i = 3; i < fds.size(); ++i) {
        auto current = it++;
        if (fds[i].revents && !Read(*current)) {
          device_.Log("%s: closed", current->channel.name.c_str());
          Close(*current);
          connections_.erase(current);
        }
      }
    }
  }

 private:
  void Close(Connection& c) {
    device_.Forget(c.channel);
    ::close(c.fd);
  }

  void Accept() {
    int fd = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (device_.Store().Snapshot().unplug) {
      // Unplugged since this round began: stop listening before the host
      // sees its connection end, so that its next connect is refused.
      ::close(tcp_);
      tcp_ = -1;
      ::close(fd);
      return;
    }
    Connection& c = connections_.emplace_back(fd);
    c.channel.name = "tcp#" + std::to_string(++accepted_);
    c.channel.reply = &c.reply;
    device_.Log("%s: connected", c.channel.name.c_str());
  }

  bool Read(Connection& c) {
    uint8_t buffer[4096];
    ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    device_.Receive(c.channel, std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
    return true;
  }

  void Datagram() {
    uint8_t buffer[1500];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got <= 0) return;
    std::span<const uint8_t> request(buffer, static_cast<size_t>(got));
    std::string note;
    std::vector<Bytes> answers = AnswerDatagram(device_.Store().Snapshot(), device_.ModelCode(), request, &note);
    if (answers.empty()) {
      device_.Log("udp: %s: %s", HexBytes(request).c_str(), note.c_str());
      return;
    }
    // AnswerDatagram has cut the payload already; the header stays whole.
    if (!device_.ReleaseAnswer(nullptr)) {
      device_.Log("udp: %s: answer held back", HexBytes(request).c_str());
      return;
    }
    for (const Bytes& d : answers) {
      device_.Log("udp: %s -> %s", HexBytes(request).c_str(), HexBytes(d).c_str());
      ::sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }

  Device& device_;
  int tcp_;  // -1 while unplugged
  int udp_;
  in_addr address_;
  uint16_t rawPort_;
  std::string where_;
  std::list<Connection> connections_;
  int accepted_ = 0;
};

}  // namespace

std::unique_ptr<Transport> OpenNetTransport(const TransportSpec& spec, Device& device, std::string* error) {
  in_addr address{};
  if (inet_pton(AF_INET, spec.address.c_str(), &address) != 1) {
    *error = "not an IPv4 address: \"" + spec.address + "\"";
    return nullptr;
  }
  int tcp = BoundSocket(SOCK_STREAM, address, spec.rawPort, error);
  if (tcp < 0) return nullptr;
  int udp = BoundSocket(SOCK_DGRAM, address, spec.dstPort, error);
  if (udp < 0) {
    ::close(tcp);
    return nullptr;
  }
  return std::make_unique<NetTransport>(
      device, tcp, udp, address, spec.rawPort, spec.address + ":" + std::to_string(spec.rawPort) + " udp " + std::to_string(spec.dstPort));
}

}  // namespace sim
