// Host side of the simulator's transports for the status and transport
// tests: a harness that runs one transport on a thread, small hosts for the
// USB socket, the pty and UDP, and the monitor's status query and decoder
// written independently from the printer-status tables (which bytes each
// transport fills, what each bit means), used as the oracle.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport_common.h"
#include "usbsock.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
// An answer that is due is waited for this long at most: the waits end with
// the answer, so only a failing test (or a machine far behind, as under
// ThreadSanitizer) spends it.
constexpr int kAnswerMs = 30000;
constexpr int kSilenceMs = 150;  // how long "no answer" is waited for

inline std::string HexOf(const Bytes& b) { return sim::HexBytes(b); }

inline std::string TempPath(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("printer-sim-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// One simulated printer on one transport, served on a thread. The stream
// printer is replaced by a recorder that reports the few commands the status
// side acts on, found naively in the bytes.
class Harness {
 public:
  Harness(int model, sim::TransportSpec spec, sim::Settings initial = {})
      : store_(initial), device_(model, store_, TempPath("status-" + std::to_string(model) + ".log")) {
    device_.SetStream([this](std::span<const uint8_t> b) {
      std::lock_guard<std::mutex> lock(mutex_);
      fed_.insert(fed_.end(), b.begin(), b.end());
      for (size_t i = 0; i + 2 < b.size(); ++i) {
        if (b[i] == 0x1D && b[i + 1] == 'I') device_.OnCommand({i, "GS I", {b[i + 2]}, {}});
        if (b[i] == 0x1D && b[i + 1] == 'd') device_.OnCommand({i, "GS d", {b[i + 2]}, {}});
        if (b[i] == 0x1B && b[i + 1] == 'p') device_.OnCommand({i, "ESC p", {b[i + 2]}, {}});
      }
    });
    std::string error;
    transport_ = sim::OpenTransport(spec, device_, &error);
    if (!transport_) throw std::runtime_error(error);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { transport_->Run(stop_); });
  }
  ~Harness() {
    uint64_t one = 1;
    ssize_t ignored = ::write(stop_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    transport_.reset();
    ::close(stop_);
  }
  void Set(std::initializer_list<std::string> assignments) {
    std::string error;
    if (!store_.Apply(assignments, &error)) throw std::runtime_error(error);
  }
  // Replaces the whole printer state (faults included) with the defaults
  // plus these assignments.
  void Reset(const std::vector<std::string>& assignments) {
    std::vector<std::string> all = sim::DescribeSettings(sim::Settings{});
    for (int n = 0; n < 16; ++n) all.push_back("s" + std::to_string(n) + "=auto");
    all.insert(all.end(), assignments.begin(), assignments.end());
    std::string error;
    if (!store_.Apply(all, &error)) throw std::runtime_error(error);
  }
  std::string Where() const { return transport_->Where(); }
  Bytes Fed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fed_;
  }
  sim::StateStore& Store() { return store_; }
  // Waits (bounded) until the printer took at least `count` bytes; what it took.
  Bytes WaitFed(size_t count, int ms = kAnswerMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Fed().size() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Fed();
  }

 private:
  sim::StateStore store_;
  sim::Device device_;
  std::unique_ptr<sim::Transport> transport_;
  int stop_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  Bytes fed_;
};

inline sim::TransportSpec UsbSpec(const std::string& name) {
  sim::TransportSpec s;
  s.kind = sim::TransportSpec::Kind::kUsb;
  s.path = TempPath(name);
  return s;
}

inline sim::TransportSpec PtySpec() { return sim::TransportSpec{}; }

inline sim::TransportSpec NetSpec(const std::string& address, uint16_t dstPort = 3000) {
  sim::TransportSpec s;
  s.kind = sim::TransportSpec::Kind::kTcp;
  s.address = address;
  s.dstPort = dstPort;
  return s;
}

// Reads what is there within `ms`; empty on silence.
inline Bytes ReadSome(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return {};
  uint8_t buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

// Collects `count` bytes, or what came before `ms` passed.
inline Bytes ReadExactly(int fd, size_t count, int ms) {
  Bytes got;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < count) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) break;
    Bytes more = ReadSome(fd, left);
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  return got;
}

// The host end of the USB sockets: the bulk pipe and the control pipe.
class UsbHost {
 public:
  explicit UsbHost(const std::string& path) {
    pipes_[0].fd = Connect(path);
    if (pipes_[0].fd >= 0) pipes_[1].fd = Connect(path + kolv::usb::kUsbControlSuffix);
    if (pipes_[1].fd < 0) Close();
  }
  ~UsbHost() { Close(); }
  bool Connected() const { return pipes_[0].fd >= 0; }
  int Fd() const { return pipes_[0].fd; }
  int ControlFd() const { return pipes_[1].fd; }
  void Close() {
    for (Pipe& p : pipes_) {
      if (p.fd >= 0) ::close(p.fd);
      p.fd = -1;
    }
  }

  // Bulk-out frames go on the bulk pipe, vendor requests on the control pipe.
  bool Send(uint8_t type, const Bytes& payload) {
    Bytes f{type};
    uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    const int fd = type == kolv::usb::kFrameBulkOut ? Fd() : ControlFd();
    return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
  }
  // The next frame from the device on either pipe, or nothing within `ms`.
  // `closed` tells an unplugged device from a silent one.
  std::optional<std::pair<uint8_t, Bytes>> Next(int ms, bool* closed = nullptr) { return NextOn({0, 1}, ms, closed); }
  // A vendor request and its reply's bytes; the next answer on the control
  // pipe must carry the request's tag.
  std::optional<Bytes> Vendor(uint8_t type, uint32_t capacity, const Bytes& input, int ms = kAnswerMs) {
    const uint32_t tag = ++tag_;
    Bytes payload;
    for (uint32_t v : {tag, capacity}) {
      for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    payload.insert(payload.end(), input.begin(), input.end());
    if (!Send(type, payload)) return std::nullopt;
    auto frame = NextOn({1}, ms);
    if (!frame) return std::nullopt;
    uint8_t expected = type == kolv::usb::kFrameVendorGet ? kolv::usb::kFrameVendorGetReply
                                                           : kolv::usb::kFrameVendorSetReply;
    if (frame->first != expected || frame->second.size() < 4 ||
        !std::equal(payload.begin(), payload.begin() + 4, frame->second.begin())) {
      return std::nullopt;
    }
    return Bytes(frame->second.begin() + 4, frame->second.end());
  }
  std::optional<Bytes> Get(uint32_t capacity, const Bytes& input, int ms = kAnswerMs) {
    return Vendor(kolv::usb::kFrameVendorGet, capacity, input, ms);
  }
  // Bulk-in bytes until `count` are collected or `ms` passed.
  Bytes BulkIn(size_t count, int ms) {
    Bytes got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) break;
      auto frame = NextOn({0}, left);
      if (!frame) break;
      if (frame->first == kolv::usb::kFrameBulkIn) got.insert(got.end(), frame->second.begin(), frame->second.end());
    }
    return got;
  }

 private:
  struct Pipe {
    int fd = -1;
    Bytes buffer;
  };
  static int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  std::optional<std::pair<uint8_t, Bytes>> NextOn(std::initializer_list<int> which, int ms, bool* closed = nullptr) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      std::vector<pollfd> p;
      for (int w : which) {
        Bytes& b = pipes_[w].buffer;
        if (b.size() >= 5) {
          uint32_t n = b[1] | b[2] << 8 | b[3] << 16 | uint32_t(b[4]) << 24;
          if (b.size() >= 5 + n) {
            std::pair<uint8_t, Bytes> frame{b[0], Bytes(b.begin() + 5, b.begin() + 5 + n)};
            b.erase(b.begin(), b.begin() + 5 + n);
            return frame;
          }
        }
        p.push_back({pipes_[w].fd, POLLIN, 0});
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || ::poll(p.data(), p.size(), left) <= 0) return std::nullopt;
      size_t k = 0;
      for (int w : which) {
        if (!p[k++].revents) continue;
        uint8_t chunk[4096];
        ssize_t got = ::recv(pipes_[w].fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
          if (closed) *closed = true;
          return std::nullopt;
        }
        pipes_[w].buffer.insert(pipes_[w].buffer.end(), chunk, chunk + got);
      }
    }
  }

  Pipe pipes_[2];  // bulk, control
  uint32_t tag_ = 0;
};

// The host end of the pty: opened as a serial port is, in raw mode.
class SerialHost {
 public:
  explicit SerialHost(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~SerialHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }
  bool Write(const Bytes& b) { return ::write(fd_, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }

 private:
  int fd_ = -1;
};

class UdpHost {
 public:
  UdpHost(const std::string& address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to_.sin_addr);
  }
  ~UdpHost() { ::close(fd_); }
  void Send(const Bytes& d) {
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }
  std::optional<Bytes> Receive(int ms = kAnswerMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    uint8_t buffer[1500];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return Bytes(buffer, buffer + n);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

inline int TcpConnect(const std::string& address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ---- The monitor's status query, per transport, and its decoder. ----

using StatusBytes = std::array<uint8_t, 16>;

inline bool ModelTextMatches(const Bytes& r, size_t at, int model) {
  const char* text = model == 4 ? "KOLV-M6" : model == 5 ? "KOLV-M4" : model == 7 ? "K4400" : model == 8 ? "K4600"
                                                                                                        : nullptr;
  if (!text) return false;
  size_t n = std::strlen(text);
  return r.size() >= at + n && std::memcmp(r.data() + at, text, n) == 0;
}

// USB vendor requests, model codes 4, 5, 7, 8.
inline std::optional<StatusBytes> QueryUsb(UsbHost& h, int model) {
  StatusBytes s{};
  auto id = h.Get(model == 7 || model == 8 ? 18 : 17, {0x19, 0x04, 0x27});
  if (!id || !ModelTextMatches(*id, 1, model)) return std::nullopt;
  auto block = h.Get(48, {0x17, 0x01, 0x10});
  if (!block || block->size() < 8) return std::nullopt;
  std::copy(block->begin(), block->begin() + 8, s.begin());
  auto s8 = h.Get(8, {0x19, 0x04, 0x11});
  if (!s8 || s8->empty()) return std::nullopt;
  s[8] = (*s8)[0];
  if (model != 8) return s;
  const std::pair<Bytes, int> extra[] = {{{0x17, 0x01, 0x07}, 9},  {{0x19, 0x04, 0x17}, 13}, {{0x19, 0x04, 0x1D}, 10},
                                         {{0x19, 0x04, 0x1E}, 11}, {{0x19, 0x04, 0x1F}, 12}, {{0x19, 0x04, 0x21}, 14},
                                         {{0x19, 0x04, 0x22}, 15}};
  for (const auto& [request, index] : extra) {
    auto r = h.Get(8, request);
    if (!r || r->empty()) return std::nullopt;
    s[index] = (*r)[0];
  }
  return s;
}

// DLE commands on the serial line. The reads collect the expected length
// (a more patient reader than the monitor's, which takes one read).
inline std::optional<StatusBytes> QuerySerial(SerialHost& h, int model) {
  StatusBytes s{};
  auto ask = [&](Bytes request, size_t count) {
    h.Write(request);
    return ReadExactly(h.Fd(), count, kSilenceMs * 2);
  };
  Bytes id = ask({0x10, 0x19, 0x27}, model == 7 || model == 8 ? 18 : 17);
  if (id.empty() || !ModelTextMatches(id, 1, model)) return std::nullopt;
  Bytes block = ask({0x10, 0x04, 0x10}, 6);
  if (block.size() < 6) return std::nullopt;
  std::copy(block.begin(), block.begin() + 6, s.begin());
  Bytes s8 = ask({0x10, 0x19, 0x11}, 1);
  if (s8.empty()) return std::nullopt;
  s[8] = s8[0];
  if (model != 8) return s;
  const std::pair<Bytes, int> extra[] = {{{0x10, 0x04, 0x07}, 9},  {{0x10, 0x19, 0x1D}, 10}, {{0x10, 0x19, 0x1E}, 11},
                                         {{0x10, 0x19, 0x1F}, 12}, {{0x10, 0x19, 0x21}, 14}, {{0x10, 0x19, 0x22}, 15}};
  for (const auto& [request, index] : extra) {
    Bytes r = ask(request, 1);
    if (r.empty()) return std::nullopt;
    s[index] = r[0];
  }
  return s;
}

// One datagram exchange with an echoed header.
inline std::optional<Bytes> UdpExchange(UdpHost& h, uint32_t seq, uint8_t kind, const Bytes& command) {
  Bytes d{kind ? kind : uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
  Bytes request = d;
  d.insert(d.end(), command.begin(), command.end());
  h.Send(d);
  auto r = h.Receive(kSilenceMs * 2);
  if (!r || r->size() < 4 || !std::equal(request.begin(), request.end(), r->begin())) return std::nullopt;
  return r;
}

inline std::optional<StatusBytes> QueryLan(UdpHost& h, int model, uint32_t* seq) {
  StatusBytes s{};
  auto id = UdpExchange(h, (*seq)++, 0, {0x10, 0x19, 0x27});
  if (!id || id->size() < 15 || !ModelTextMatches(*id, 5, model)) return std::nullopt;
  auto block = UdpExchange(h, (*seq)++, 0x10, {0x10, 0x04, 0x10});
  if (!block || block->size() < 10) return std::nullopt;
  std::copy(block->begin() + 4, block->begin() + 10, s.begin());
  auto s8 = UdpExchange(h, (*seq)++, 0, {0x10, 0x19, 0x11});
  if (!s8 || s8->size() < 5) return std::nullopt;
  s[8] = (*s8)[4];
  return s;
}

// Model codes 9 and 10 over the USB data pipe: GS I 1, then DLE EOT 1-4.
inline std::optional<StatusBytes> QueryEscPos(UsbHost& h, int model) {
  StatusBytes s{};
  h.Send(kolv::usb::kFrameBulkOut, {0x1D, 0x49, 0x01});
  Bytes id = h.BulkIn(1, kSilenceMs * 2);
  if (id.empty() || id[0] != (model == 9 ? '$' : '%')) return std::nullopt;
  h.Send(kolv::usb::kFrameBulkOut, {0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x03, 0x10, 0x04, 0x04});
  Bytes b = h.BulkIn(4, kSilenceMs * 2);
  if (b.size() < 4) return std::nullopt;
  std::copy(b.begin(), b.begin() + 4, s.begin());
  return s;
}

constexpr uint32_t kOffline = 0x10000000;

// The status word of the printer-status table.
inline uint32_t Decode(const StatusBytes& s, int model) {
  uint32_t w = 0;
  bool paperEnd = s[3] & 0x60;
  bool jamSensor = s[8] & 0x09;
  bool mech = model == 8 && (s[2] & 0x04);
  if (s[0] & 0x08) w |= 0x1;
  if (paperEnd && !jamSensor) w |= 0x2;
  if ((s[1] & 0x04) || (mech && (s[15] & 0xA0))) w |= 0x4;
  if (s[2] & 0x08) w |= 0x8;
  if (s[1] & 0x20) w |= 0x10;
  if ((s[2] & 0x20) || (paperEnd && jamSensor)) w |= 0x100;
  if (model == 8) {
    if (!(s[4] & 0x04)) w |= 0x400;
    if (s[4] & 0x08) w |= 0x800;
    if (!(s[4] & 0x20)) w |= 0x1000;
    if (!(s[4] & 0x40)) w |= 0x2000;
    if (mech && ((s[10] & 0xAB) || (s[11] & 0xEB))) w |= 0x4000;
    if (mech && ((s[14] & 0xE0) || (s[15] & 0x81))) w |= 0x8000;
    if (mech && ((s[10] & 0xC0) || (s[12] & 0x81))) w |= 0x10000;
  }
  return w;
}

inline uint32_t WordOf(const std::optional<StatusBytes>& s, int model) { return s ? Decode(*s, model) : kOffline; }

}  // namespace simtest
