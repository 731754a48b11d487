// Host sockets behind the Winsock calls. Descriptors are non-blocking; the
// blocking Winsock behaviour is made here with waits on the process clock, so
// that time-outs follow a scaled or stepped clock.
#include "sockhost.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kclock.h"
#include "kpoll.h"
#include "kresolve.h"

namespace kolv::net {
namespace {

// The Winsock side passes its own numbers for these.
static_assert(AF_INET == 2 && SOCK_STREAM == 1 && SOCK_DGRAM == 2 && IPPROTO_TCP == 6 && IPPROTO_UDP == 17);

constexpr uint32_t kLoopbackHost = 0x7F000001u;
// A blocking connect gives up after about as long as a host's SYN retries.
constexpr DWORD kConnectTimeoutMs = 21000;

struct SocketState {
  int type = 0;
  uint32_t recvTimeoutMs = 0;  // 0: no limit
  uint32_t sendTimeoutMs = 0;
  bool bound = false;
};

std::mutex g_lock;
std::unordered_map<int, SocketState>& Table() {
  static auto* table = new std::unordered_map<int, SocketState>;  // outlives every user
  return *table;
}

bool Lookup(int64_t s, SocketState* state, int* error) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = s >= 0 && s <= std::numeric_limits<int>::max() ? Table().find(static_cast<int>(s)) : Table().end();
  if (it == Table().end()) {
    *error = ENOTSOCK;
    return false;
  }
  *state = it->second;
  return true;
}

void MarkBound(int fd) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Table().find(fd);
  if (it != Table().end()) {
    it->second.bound = true;
  }
}

int64_t DeadlineFor(uint32_t timeoutMs) {
  return ClockDeadline(timeoutMs == 0 ? INFINITE : timeoutMs);
}

sockaddr_in ToHost(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = e.port;
  a.sin_addr.s_addr = e.address;
  return a;
}

bool LoopbackOnly(const Endpoint& e) { return IsLoopback(ntohl(e.address)); }

// Sends and receives on an unbound datagram socket would bind it to every
// interface; bind it to the loopback address first.
bool EnsureBound(int fd, const SocketState& state, int* error) {
  if (state.bound) {
    return true;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopbackHost);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = errno;
    return false;
  }
  MarkBound(fd);
  return true;
}

}  // namespace

int64_t HostSocket(int family, int type, int protocol, int* error) {
  if (family != AF_INET) {
    *error = EAFNOSUPPORT;
    return -1;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    *error = ESOCKTNOSUPPORT;
    return -1;
  }
  if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {
    *error = EPROTONOSUPPORT;
    return -1;
  }
  int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  Table()[fd] = SocketState{type};
  return fd;
}

int HostClose(int64_t s, int* error) {
  int fd;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = s >= 0 && s <= std::numeric_limits<int>::max() ? Table().find(static_cast<int>(s)) : Table().end();
    if (it == Table().end()) {
      *error = ENOTSOCK;
      return -1;
    }
    fd = it->first;
    Table().erase(it);
  }
  ::shutdown(fd, SHUT_RDWR);  // wakes a thread still waiting on it
  ::close(fd);
  return 0;
}

void HostCloseAll() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& [fd, state] : Table()) {
      fds.push_back(fd);
    }
    Table().clear();
  }
  for (int fd : fds) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

int HostBind(int64_t s, const Endpoint& at, int* error) {
  SocketState state;
  if (!Lookup(s, &state, error)) {
    return -1;
  }
  Endpoint local = at;
  if (local.address == 0) {
    local.address = htonl(kLoopbackHost);
  } else if (!LoopbackOnly(local)) {
    *error = EADDRNOTAVAIL;
    return -1;
  }
  sockaddr_in a = ToHost(local);
  if (::bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = errno;
    return -1;
  }
  MarkBound(static_cast<int>(s));
  return 0;
}

int HostConnect(int64_t s, const Endpoint& to, int* error) {
  SocketState state;
  if (!Lookup(s, &state, error)) {
    return -1;
  }
  if (!LoopbackOnly(to)) {
    *error = ENETUNREACH;
    return -1;
  }
  const int fd = static_cast<int>(s);
  sockaddr_in a = ToHost(to);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    MarkBound(fd);
    return 0;
  }
  if (errno != EINPROGRESS) {
    *error = errno;
    return -1;
  }
  int ready = WaitFd(fd, POLLOUT, DeadlineFor(state.sendTimeoutMs ? state.sendTimeoutMs : kConnectTimeoutMs));
  if (ready <= 0) {
    *error = ready == 0 ? ETIMEDOUT : errno;
    return -1;
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  if (soError != 0) {
    *error = soError;
    return -1;
  }
  MarkBound(fd);
  return 0;
}

int HostSend(int64_t s, const char* data, int length, const Endpoint* to, int* error) {
  SocketState state;
  if (!Lookup(s, &state, error)) {
    return -1;
  }
  if (length < 0 || (length > 0 && !data)) {
    *error = EFAULT;
    return -1;
  }
  const int fd = static_cast<int>(s);
  sockaddr_in a{};
  const bool datagramTo = to && state.type == SOCK_DGRAM;
  if (datagramTo) {
    if (!LoopbackOnly(*to)) {
      *error = ENETUNREACH;
      return -1;
    }
    if (!EnsureBound(fd, state, error)) {
      return -1;
    }
    a = ToHost(*to);
  }
  const int64_t deadline = DeadlineFor(state.sendTimeoutMs);
  int done = 0;
  do {
    ssize_t n = datagramTo ? ::sendto(fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL,
                                      reinterpret_cast<sockaddr*>(&a), sizeof a)
                           : ::send(fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<int>(n);
      if (state.type == SOCK_DGRAM) {
        return done;
      }
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errno == EPIPE ? ECONNRESET : errno;
      return done > 0 ? done : -1;
    }
    int ready = WaitFd(fd, POLLOUT, deadline);
    if (ready <= 0) {
      if (done > 0) {
        return done;
      }
      *error = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
  } while (done < length);
  return done;
}

int HostRecv(int64_t s, char* buffer, int length, bool peek, Endpoint* from, int* error) {
  SocketState state;
  if (!Lookup(s, &state, error)) {
    return -1;
  }
  if (length < 0 || (length > 0 && !buffer)) {
    *error = EFAULT;
    return -1;
  }
  const int fd = static_cast<int>(s);
  if (state.type == SOCK_DGRAM && !EnsureBound(fd, state, error)) {
    return -1;
  }
  const int64_t deadline = DeadlineFor(state.recvTimeoutMs);
  while (true) {
    sockaddr_in a{};
    iovec iov{buffer, static_cast<size_t>(length)};
    msghdr msg{};
    msg.msg_name = &a;
    msg.msg_namelen = sizeof a;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &msg, peek ? MSG_PEEK : 0);
    if (n >= 0) {
      if (from) {
        from->address = a.sin_addr.s_addr;
        from->port = a.sin_port;
      }
      if (msg.msg_flags & MSG_TRUNC) {
        *error = EMSGSIZE;
        return -1;
      }
      return static_cast<int>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errno;
      return -1;
    }
    int ready = WaitFd(fd, POLLIN, deadline);
    if (ready <= 0) {
      *error = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
  }
}

int HostSetOption(int64_t s, SocketOption option, uint32_t value, int* error) {
  SocketState state;
  if (!Lookup(s, &state, error)) {
    return -1;
  }
  if (option == SocketOption::ReuseAddress) {
    int on = value ? 1 : 0;
    if (::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      *error = errno;
      return -1;
    }
    return 0;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Table().find(static_cast<int>(s));
  if (it == Table().end()) {
    *error = ENOTSOCK;
    return -1;
  }
  (option == SocketOption::RecvTimeout ? it->second.recvTimeoutMs : it->second.sendTimeoutMs) = value;
  return 0;
}

int HostSelect(SelectSet read, SelectSet write, SelectSet except, int64_t timeoutMs, int* error) {
  const SelectSet sets[3] = {read, write, except};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
  const short satisfied[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT, POLLPRI | POLLERR};
  std::vector<pollfd> fds;
  auto slot = [&fds](int fd) -> pollfd& {
    for (auto& p : fds) {
      if (p.fd == fd) {
        return p;
      }
    }
    fds.push_back(pollfd{fd, 0, 0});
    return fds.back();
  };
  for (int k = 0; k < 3; ++k) {
    if (!sets[k].count) {
      continue;
    }
    for (uint32_t i = 0; i < *sets[k].count; ++i) {
      SocketState state;
      if (!Lookup(static_cast<int64_t>(sets[k].sockets[i]), &state, error)) {
        return -1;
      }
      slot(static_cast<int>(sets[k].sockets[i])).events |= wanted[k];
    }
  }
  if (fds.empty()) {
    *error = EINVAL;
    return -1;
  }
  const int64_t deadline = timeoutMs < 0 ? std::numeric_limits<int64_t>::max()
                                         : ClockNowNs() + timeoutMs * 1000000;
  if (PollUntil(fds.data(), fds.size(), deadline) < 0) {
    *error = errno;
    return -1;
  }
  int total = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k].count) {
      continue;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < *sets[k].count; ++i) {
      if (slot(static_cast<int>(sets[k].sockets[i])).revents & satisfied[k]) {
        sets[k].sockets[kept++] = sets[k].sockets[i];
      }
    }
    *sets[k].count = kept;
    total += static_cast<int>(kept);
  }
  return total;
}

}  // namespace kolv::net
