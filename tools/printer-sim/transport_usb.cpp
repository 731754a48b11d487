// The USB printer: the device end of the USB sockets (usbsock.h). Bulk-out
// data on the bulk socket is the byte stream, whose answers go back as bulk-in
// frames; on the control socket vendor GET requests are answered from the
// state and vendor SET requests acknowledged (18 02 n resets the printer).
// One host is served at a time on the bulk socket; the next waits in the
// listen backlog until the current one disconnects. The control socket is
// read whether or not the printer takes data, as a device's control pipe is,
// and serves every connection.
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
  Host(int f, bool c) : fd(f), control(c), reply(f) {}
  int fd;
  bool control;  // a connection to the control socket
  BulkInReply reply;
  StreamChannel channel;
  Bytes pending;  // bytes of a frame not yet complete
};

class UsbTransport : public Transport {
 public:
  UsbTransport(Device& device, int listener, int controlListener, std::string path)
      : device_(device),
        listener_(listener),
        controlListener_(controlListener),
        path_(std::move(path)),
        controlPath_(path_ + usb::kUsbControlSuffix) {}
  ~UsbTransport() override {
    for (Host& h : hosts_) Close(h);
    for (Host& h : controls_) Close(h);
    StopListening();
  }
  std::string Where() const override { return path_; }

  void Run(int stopFd) override {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::list<Host>*, std::list<Host>::iterator>> polled;
    while (true) {
      Settings s = device_.Store().Snapshot();
      // An unplugged device is not there to connect to: a host connecting to
      // a socket that accepts only to close would see its writes succeed
      // into the void. It stops listening before its hosts see their
      // connections end, so that a host connecting again is refused.
      if (s.unplug && listener_ >= 0) {
        StopListening();
      } else if (!s.unplug && listener_ < 0) {
        std::string error;
        listener_ = Listen(path_, &error);
        if (listener_ >= 0) controlListener_ = Listen(controlPath_, &error);
        if (controlListener_ < 0) {
          device_.Log("usb: cannot plug in again: %s", error.c_str());
          StopListening();
        }
      }
      if (s.unplug && (!hosts_.empty() || !controls_.empty())) {
        device_.Log("usb: unplugged");
        for (Host& h : hosts_) Close(h);
        for (Host& h : controls_) Close(h);
        hosts_.clear();
        controls_.clear();
      }
      device_.Resume();
      const short data = device_.TakesData() ? POLLIN : 0;
      const short listening = listener_ >= 0 ? POLLIN : 0;
      fds.assign({{stopFd, POLLIN, 0},
                  {listener_, static_cast<short>(hosts_.empty() ? listening : 0), 0},
                  {controlListener_, listening, 0}});
      polled.clear();
      for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
        fds.push_back({it->fd, data, 0});
        polled.emplace_back(&hosts_, it);
      }
      for (auto it = controls_.begin(); it != controls_.end(); ++it) {
        fds.push_back({it->fd, POLLIN, 0});
        polled.emplace_back(&controls_, it);
      }
      int n = ::poll(fds.data(), fds.size(), kPollMs);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (n <= 0) continue;
      if (fds[1].revents & POLLIN) Accept(listener_, hosts_, false);
      if (fds[2].revents & POLLIN) Accept(controlListener_, controls_, true);
      for (size_t i = 0; i < polled.size(); ++i) {
        auto [list, host] = polled[i];
        if (fds[3 + i].revents && !Read(*host)) {
          device_.Log("%s: disconnected", host->channel.name.c_str());
          Close(*host);
          list->erase(host);
        }
      }
    }
  }

 private:
  void Close(Host& h) {
    device_.Forget(h.channel);
    ::close(h.fd);
  }

  void StopListening() {
    for (auto [fd, path] : {std::pair{&listener_, &path_}, std::pair{&controlListener_, &controlPath_}}) {
      if (*fd < 0) continue;
      ::close(*fd);
      ::unlink(path->c_str());
      *fd = -1;
    }
  }

  void Accept(int listener, std::list<Host>& list, bool control) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (device_.Store().Snapshot().unplug) {
      StopListening();  // before the host sees the end, as in Run
      ::close(fd);
      return;
    }
    Host& h = list.emplace_back(fd, control);
    h.channel.name = (control ? "usb-control#" : "usb#") + std::to_string(++accepted_);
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
    if (type == usb::kFrameBulkOut && !h.control) {
      device_.Receive(h.channel, payload);
      return true;
    }
    if (!h.control || (type != usb::kFrameVendorGet && type != usb::kFrameVendorSet)) {
      device_.Log("%s: frame type 0x%02X does not belong on this pipe", name, type);
      return false;
    }
    if (payload.size() < usb::kUsbTagSize + 4) {
      device_.Log("%s: vendor request without its tag and capacity", name);
      return false;
    }
    auto u32 = [&](size_t at) {
      return uint32_t{payload[at]} | uint32_t{payload[at + 1]} << 8 | uint32_t{payload[at + 2]} << 16 |
             uint32_t{payload[at + 3]} << 24;
    };
    const uint32_t capacity = u32(usb::kUsbTagSize);
    const std::span<const uint8_t> tag = payload.first(usb::kUsbTagSize);
    std::span<const uint8_t> input = payload.subspan(usb::kUsbTagSize + 4);
    std::string request = HexBytes(input, 3);
    // The answer carries the request's tag before its bytes.
    auto answer = [&](uint8_t replyType, const Bytes& reply) {
      Bytes framed(tag.begin(), tag.end());
      framed.insert(framed.end(), reply.begin(), reply.end());
      return SendFrame(h.fd, replyType, framed);
    };
    if (type == usb::kFrameVendorSet) {
      bool reset = input.size() >= 3 && input[0] == 0x18 && input[1] == 0x02;
      bool answered = device_.ReleaseAnswer(nullptr);
      if (answered) answer(usb::kFrameVendorSetReply, {});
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
    return answer(usb::kFrameVendorGetReply, reply);
  }

  Device& device_;
  int listener_;
  int controlListener_;
  std::string path_, controlPath_;
  std::list<Host> hosts_;     // on the bulk socket: the first is served
  std::list<Host> controls_;  // on the control socket: all are served
  int accepted_ = 0;
};

}  // namespace

std::unique_ptr<Transport> OpenUsbTransport(const std::string& path, Device& device, std::string* error) {
  const std::string control = path + usb::kUsbControlSuffix;
  if (control.size() >= sizeof(sockaddr_un::sun_path)) {
    *error = "socket path too long: " + path;
    return nullptr;
  }
  for (const std::string& p : {path, control}) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISSOCK(st.st_mode)) {
      *error = p + " exists and is not a socket";
      return nullptr;
    }
    if (SocketAnswers(p)) {
      *error = "USB socket " + p + " is in use by a running simulator";
      return nullptr;
    }
    ::unlink(p.c_str());  // left behind by an earlier device
  }
  const int fd = Listen(path, error);
  if (fd < 0) return nullptr;
  const int controlFd = Listen(control, error);
  if (controlFd < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<UsbTransport>(device, fd, controlFd, path);
}

}  // namespace sim
