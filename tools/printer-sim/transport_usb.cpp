// The USB printer: the device end of the USB socket (usbsock.h). Bulk-out
// data is the byte stream, whose answers go back as bulk-in frames; vendor
// GET requests are answered from the state, vendor SET requests acknowledged
// (18 02 n resets the printer). One host is served at a time; the next waits
// in the listen backlog until the current one disconnects.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "transport_common.h"
#include "usbsock.h"

namespace sim {
namespace {

namespace usb = kolv::usb;

bool SendFrame(int fd, uint8_t type, std::span<const uint8_t> payload) {
  Bytes frame(usb::kUsbHeaderSize + payload.size());
  frame[0] = type;
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(payload.begin(), payload.end(), frame.begin() + usb::kUsbHeaderSize);
  return WriteAll(fd, frame);
}

// A listening socket at path (its length checked by the caller), or -1.
int Listen(const std::string& path, std::string* error) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), std::min(path.size() + 1, sizeof sa.sun_path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, kBacklog) != 0) {
    *error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

class BulkInReply : public ReplyPath {
 public:
  explicit BulkInReply(int fd) : fd_(fd) {}
  bool Send(std::span<const uint8_t> bytes) override { return SendFrame(fd_, usb::kFrameBulkIn, bytes); }

 private:
  int fd_;
};

struct Host {
  explicit Host(int f) : fd(f), reply(f) {}
  int fd;
  BulkInReply reply;
  StreamChannel channel;
  Bytes pending;  // bytes of a frame not yet complete
};

class UsbTransport : public Transport {
 public:
  UsbTransport(Device& device, int listener, std::string path)
      : device_(device), listener_(listener), path_(std::move(path)) {}
  ~UsbTransport() override {
    for (Host& h : hosts_) Close(h);
    if (listener_ >= 0) {
      ::close(listener_);
      ::unlink(path_.c_str());
    }
  }
  std::string Where() const override { return path_; }

  void Run(int stopFd) override {
    std::vector<pollfd> fds;
    while (true) {
      Settings s = device_.Store().Snapshot();
      if (s.unplug && !hosts_.empty()) {
        device_.Log("usb: unplugged");
        for (Host& h : hosts_) Close(h);
        hosts_.clear();
      }
      // An unplugged device is not there to connect to: a host connecting to
      // a socket that accepts only to close would see its writes succeed
      // into the void.
      if (s.unplug && listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
        listener_ = -1;
      } else if (!s.unplug && listener_ < 0) {
        std::string error;
        listener_ = Listen(path_, &error);
        if (listener_ < 0) device_.Log("usb: cannot plug in again: %s", error.c_str());
      }
      device_.Resume();
      const short data = device_.TakesData() ? POLLIN : 0;
      fds.assign({{stopFd, POLLIN, 0}, {listener_, static_cast<short>(hosts_.empty() ? POLLIN : 0), 0}});
      for (Host& h : hosts_) fds.push_back({h.fd, data, 0});
      int n = ::poll(fds.data(), fds.size(), kPollMs);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (n <= 0) continue;
      if (fds[1].revents & POLLIN) Accept();
      auto it = hosts_.begin();
      for (size_t i = 2; i < fds.size(); ++i) {
        auto current = it++;
        if (fds[i].revents && !Read(*current)) {
          device_.Log("%s: disconnected", current->channel.name.c_str());
          Close(*current);
          hosts_.erase(current);
        }
      }
    }
  }

 private:
  void Close(Host& h) {
    device_.Forget(h.channel);
    ::close(h.fd);
  }

  void Accept() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (device_.Store().Snapshot().unplug) {
      ::close(fd);
      return;
    }
    Host& h = hosts_.emplace_back(fd);
    h.channel.name = "usb#" + std::to_string(++accepted_);
    h.channel.reply = &h.reply;
    device_.Log("%s: connected", h.channel.name.c_str());
  }

  // False when the host is gone or broke the frame format.
  bool Read(Host& h) {
    uint8_t buffer[8192];
    ssize_t got = ::recv(h.fd, buffer, sizeof buffer, 0);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    h.pending.insert(h.pending.end(), buffer, buffer + got);
    size_t at = 0;
    bool ok = true;
    while (ok && h.pending.size() - at >= usb::kUsbHeaderSize) {
      const uint8_t* f = h.pending.data() + at;
      uint32_t length = uint32_t{f[1]} | uint32_t{f[2]} << 8 | uint32_t{f[3]} << 16 | uint32_t{f[4]} << 24;
      if (length > usb::kUsbMaxPayload) {
        device_.Log("%s: frame of %u bytes is over the limit", h.channel.name.c_str(), length);
        return false;
      }
      if (h.pending.size() - at < usb::kUsbHeaderSize + length) break;
      ok = Frame(h, f[0], std::span<const uint8_t>(f + usb::kUsbHeaderSize, length));
      at += usb::kUsbHeaderSize + length;
    }
    h.pending.erase(h.pending.begin(), h.pending.begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
  }

  bool Frame(Host& h, uint8_t type, std::span<const uint8_t> payload) {
    const char* name = h.channel.name.c_str();
    if (type == usb::kFrameBulkOut) {
      device_.Receive(h.channel, payload);
      return true;
    }
    if (type != usb::kFrameVendorGet && type != usb::kFrameVendorSet) {
      device_.Log("%s: unknown frame type 0x%02X", name, type);
      return false;
    }
    if (payload.size() < 4) {
      device_.Log("%s: vendor request without its capacity", name);
      return false;
    }
    uint32_t capacity = uint32_t{payload[0]} | uint32_t{payload[1]} << 8 | uint32_t{payload[2]} << 16 |
                        uint32_t{payload[3]} << 24;
    std::span<const uint8_t> input = payload.subspan(4);
    std::string request = HexBytes(input, 3);
    if (type == usb::kFrameVendorSet) {
      bool reset = input.size() >= 3 && input[0] == 0x18 && input[1] == 0x02;
      bool answered = device_.ReleaseAnswer(nullptr);
      if (answered) SendFrame(h.fd, usb::kFrameVendorSetReply, {});
      device_.Log("%s: SET %s%s%s", name, request.c_str(), reset ? " (reset)" : "",
                  answered ? "" : ": answer held back");
      if (reset) device_.Store().BeginReset();
      return true;
    }
    Bytes reply = AnswerVendorGet(device_.Store().Snapshot(), device_.ModelCode(), input, capacity);
    if (!device_.ReleaseAnswer(&reply)) {
      device_.Log("%s: GET %s: answer held back", name, request.c_str());
      return true;
    }
    device_.Log("%s: GET %s -> [%s]", name, request.c_str(), HexBytes(reply).c_str());
    return SendFrame(h.fd, usb::kFrameVendorGetReply, reply);
  }

  Device& device_;
  int listener_;
  std::string path_;
  std::list<Host> hosts_;
  int accepted_ = 0;
};

}  // namespace

std::unique_ptr<Transport> OpenUsbTransport(const std::string& path, Device& device, std::string* error) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    *error = "socket path too long: " + path;
    return nullptr;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return nullptr;
    }
    if (SocketAnswers(path)) {
      *error = "USB socket " + path + " is in use by a running simulator";
      return nullptr;
    }
    ::unlink(path.c_str());  // left behind by an earlier device
  }
  const int fd = Listen(path, error);
  if (fd < 0) return nullptr;
  return std::make_unique<UsbTransport>(device, fd, path);
}

}  // namespace sim
