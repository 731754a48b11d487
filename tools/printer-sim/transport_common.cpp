// Transport names, the factory and descriptor helpers.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "transport_common.h"

namespace sim {

bool ParseTransport(std::string_view text, TransportSpec* spec, std::string* error) {
  auto rest = [&](std::string_view prefix) { return text.substr(prefix.size()); };
  if (text == "pty") {
    spec->kind = TransportSpec::Kind::kPty;
    return true;
  }
  if (text.starts_with("tcp:")) {
    spec->kind = TransportSpec::Kind::kTcp;
    spec->address = std::string(rest("tcp:"));
    in_addr a{};
    if (inet_pton(AF_INET, spec->address.c_str(), &a) != 1) {
      *error = "not an IPv4 address: \"" + spec->address + "\"";
      return false;
    }
    if ((ntohl(a.s_addr) >> 24) != 127) {
      *error = "the printer stays on the loopback network (127.0.0.0/8), not " + spec->address;
      return false;
    }
    return true;
  }
  if (text.starts_with("usb:") || text.starts_with("file:")) {
    bool usb = text.starts_with("usb:");
    spec->kind = usb ? TransportSpec::Kind::kUsb : TransportSpec::Kind::kFile;
    spec->path = std::string(rest(usb ? "usb:" : "file:"));
    if (spec->path.empty()) {
      *error = std::string(usb ? "usb:" : "file:") + " needs a path";
      return false;
    }
    return true;
  }
  *error = "unknown transport \"" + std::string(text) + "\" (pty, tcp:127.0.0.x, usb:PATH, file:PATH)";
  return false;
}

std::unique_ptr<Transport> OpenTransport(const TransportSpec& spec, Device& device, std::string* error) {
  switch (spec.kind) {
    case TransportSpec::Kind::kPty: return OpenPtyTransport(device, error);
    case TransportSpec::Kind::kTcp: return OpenNetTransport(spec, device, error);
    case TransportSpec::Kind::kUsb: return OpenUsbTransport(spec.path, device, error);
    case TransportSpec::Kind::kFile: return OpenFileTransport(spec.path, device, error);
  }
  return nullptr;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes, int timeoutMs) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

bool StopRequested(int stopFd) {
  pollfd p{stopFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool SocketAnswers(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return answers;
}

}  // namespace sim
