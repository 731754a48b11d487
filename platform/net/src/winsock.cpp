// The Winsock calls: start-up, error codes, Winsock types to the host side.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "errhandlingapi.h"
#include "kresolve.h"
#include "sockhost.h"
#include "winsock2.h"

namespace {

std::mutex g_startLock;
int g_startCount = 0;

bool Started() {
  std::lock_guard<std::mutex> guard(g_startLock);
  return g_startCount > 0;
}

int WsaCode(int hostError) {
  switch (hostError) {
    case kolv::net::kErrNotInitialised: return WSANOTINITIALISED;
    case EINTR: return WSAEINTR;
    case EBADF: case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAENETDOWN;
  }
}

template <class T>
T Fail(int hostError, T result) {
  SetLastError(static_cast<DWORD>(WsaCode(hostError)));
  return result;
}

int64_t HostHandle(SOCKET s) {
  return s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int64_t>(s);
}

// An IPv4 sockaddr of at least sizeof(sockaddr_in) bytes.
bool ReadEndpoint(const struct sockaddr* name, int namelen, kolv::net::Endpoint* out, int* error) {
  if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_IN))) {
    *error = EFAULT;
    return false;
  }
  SOCKADDR_IN a;
  std::memcpy(&a, name, sizeof a);
  if (a.sin_family != AF_INET) {
    *error = EAFNOSUPPORT;
    return false;
  }
  out->address = a.sin_addr.s_addr;
  out->port = a.sin_port;
  return true;
}

}  // namespace

int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  const BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
  if (!lpWSAData) {
    return WSAEFAULT;
  }
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  lpWSAData->iMaxSockets = 0;
  lpWSAData->iMaxUdpDg = 0;
  std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  if (major < 1 || (major == 1 && minor < 1)) {
    lpWSAData->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  lpWSAData->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : wVersionRequested;
  std::lock_guard<std::mutex> guard(g_startLock);
  ++g_startCount;
  return 0;
}

int WSAAPI WSACleanup(void) {
  std::unique_lock<std::mutex> guard(g_startLock);
  if (g_startCount == 0) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (--g_startCount == 0) {
    kolv::net::HostCloseAll();
  }
  return 0;
}

int WSAAPI WSAGetLastError(void) { return static_cast<int>(GetLastError()); }
void WSAAPI WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

int WSAAPI closesocket(SOCKET s) {
  int error = 0;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  return kolv::net::HostClose(HostHandle(s), &error) == 0 ? 0 : Fail(error, SOCKET_ERROR);
}

SOCKET WSAAPI socket(int af, int type, int protocol) {
  int error = 0;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, INVALID_SOCKET);
  }
  int64_t s = kolv::net::HostSocket(af, type, protocol, &error);
  return s < 0 ? Fail(error, INVALID_SOCKET) : static_cast<SOCKET>(s);
}

int WSAAPI bind(SOCKET s, const struct sockaddr* name, int namelen) {
  int error = 0;
  kolv::net::Endpoint at;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (!ReadEndpoint(name, namelen, &at, &error) || kolv::net::HostBind(HostHandle(s), at, &error) != 0) {
    return Fail(error, SOCKET_ERROR);
  }
  return 0;
}

int WSAAPI connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int error = 0;
  kolv::net::Endpoint to;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (!ReadEndpoint(name, namelen, &to, &error) || kolv::net::HostConnect(HostHandle(s), to, &error) != 0) {
    return Fail(error, SOCKET_ERROR);
  }
  return 0;
}

int WSAAPI send(SOCKET s, const char* buf, int len, int flags) {
  int error = 0;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (flags != 0) {
    return Fail(EOPNOTSUPP, SOCKET_ERROR);
  }
  int n = kolv::net::HostSend(HostHandle(s), buf, len, nullptr, &error);
  return n < 0 ? Fail(error, SOCKET_ERROR) : n;
}

int WSAAPI sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
  int error = 0;
  kolv::net::Endpoint target;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (flags != 0) {
    return Fail(EOPNOTSUPP, SOCKET_ERROR);
  }
  if (to && !ReadEndpoint(to, tolen, &target, &error)) {
    return Fail(error, SOCKET_ERROR);
  }
  int n = kolv::net::HostSend(HostHandle(s), buf, len, to ? &target : nullptr, &error);
  return n < 0 ? Fail(error, SOCKET_ERROR) : n;
}

namespace {
constexpr int kMsgPeek = 0x2;
}

int WSAAPI recv(SOCKET s, char* buf, int len, int flags) {
  int error = 0;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (flags & ~kMsgPeek) {
    return Fail(EOPNOTSUPP, SOCKET_ERROR);
  }
  int n = kolv::net::HostRecv(HostHandle(s), buf, len, flags & kMsgPeek, nullptr, &error);
  return n < 0 ? Fail(error, SOCKET_ERROR) : n;
}

int WSAAPI recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
  int error = 0;
  kolv::net::Endpoint source{};
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (flags & ~kMsgPeek) {
    return Fail(EOPNOTSUPP, SOCKET_ERROR);
  }
  if (from && (!fromlen || *fromlen < static_cast<int>(sizeof(SOCKADDR_IN)))) {
    return Fail(EFAULT, SOCKET_ERROR);
  }
  int n = kolv::net::HostRecv(HostHandle(s), buf, len, flags & kMsgPeek, &source, &error);
  if (from && (n >= 0 || error == EMSGSIZE)) {
    SOCKADDR_IN a{};
    a.sin_family = AF_INET;
    a.sin_port = source.port;
    a.sin_addr.s_addr = source.address;
    std::memcpy(from, &a, sizeof a);
    *fromlen = sizeof a;
  }
  return n < 0 ? Fail(error, SOCKET_ERROR) : n;
}

int WSAAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int error = 0;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  if (!optval || optlen < static_cast<int>(sizeof(DWORD))) {
    return Fail(EFAULT, SOCKET_ERROR);
  }
  kolv::net::SocketOption option;
  if (level == SOL_SOCKET && optname == SO_RCVTIMEO) {
    option = kolv::net::SocketOption::RecvTimeout;
  } else if (level == SOL_SOCKET && optname == SO_SNDTIMEO) {
    option = kolv::net::SocketOption::SendTimeout;
  } else if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
    option = kolv::net::SocketOption::ReuseAddress;
  } else {
    return Fail(ENOPROTOOPT, SOCKET_ERROR);
  }
  DWORD value;
  std::memcpy(&value, optval, sizeof value);
  return kolv::net::HostSetOption(HostHandle(s), option, value, &error) == 0 ? 0 : Fail(error, SOCKET_ERROR);
}

int WSAAPI __WSAFDIsSet(SOCKET fd, fd_set* set) {
  if (!set) {
    return 0;
  }
  for (UINT i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] == fd) {
      return 1;
    }
  }
  return 0;
}

int WSAAPI select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const TIMEVAL* timeout) {
  int error = 0;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, SOCKET_ERROR);
  }
  int64_t timeoutMs = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
      return Fail(EINVAL, SOCKET_ERROR);
    }
    timeoutMs = static_cast<int64_t>(timeout->tv_sec) * 1000 + (static_cast<int64_t>(timeout->tv_usec) + 999) / 1000;
  }
  auto set = [](fd_set* s) {
    if (s && s->fd_count > FD_SETSIZE) {
      s->fd_count = FD_SETSIZE;
    }
    static_assert(sizeof(SOCKET) == sizeof(uint64_t));
    return kolv::net::SelectSet{s ? reinterpret_cast<uint64_t*>(s->fd_array) : nullptr, s ? &s->fd_count : nullptr};
  };
  int n = kolv::net::HostSelect(set(readfds), set(writefds), set(exceptfds), timeoutMs, &error);
  return n < 0 ? Fail(error, SOCKET_ERROR) : n;
}

ULONG WSAAPI inet_addr(const char* cp) {
  auto address = cp ? kolv::ParseInetAddress(cp) : std::nullopt;
  return address ? htonl(*address) : INADDR_NONE;
}

char* WSAAPI inet_ntoa(struct in_addr in) {
  thread_local char text[16];
  const ULONG a = ntohl(in.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

USHORT WSAAPI htons(USHORT hostshort) { return static_cast<USHORT>((hostshort >> 8) | (hostshort << 8)); }
USHORT WSAAPI ntohs(USHORT netshort) { return htons(netshort); }
ULONG WSAAPI htonl(ULONG hostlong) { return __builtin_bswap32(hostlong); }
ULONG WSAAPI ntohl(ULONG netlong) { return __builtin_bswap32(netlong); }

struct hostent* WSAAPI gethostbyname(const char* name) {
  thread_local std::string hostName;
  thread_local ULONG address;
  thread_local char* addressList[2];
  thread_local char* aliases[1];
  thread_local HOSTENT entry;
  if (!Started()) {
    return Fail(kolv::net::kErrNotInitialised, static_cast<HOSTENT*>(nullptr));
  }
  auto resolved = name ? kolv::ResolveLocalName(name) : std::nullopt;
  if (!resolved) {
    SetLastError(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  hostName = name;
  address = htonl(*resolved);
  addressList[0] = reinterpret_cast<char*>(&address);
  addressList[1] = nullptr;
  aliases[0] = nullptr;
  entry.h_name = hostName.data();
  entry.h_aliases = aliases;
  entry.h_addrtype = AF_INET;
  entry.h_length = 4;
  entry.h_addr_list = addressList;
  return &entry;
}
