// The host side of the socket calls: descriptors, the socket table and waits.
// Neither Winsock nor POSIX types cross this header; errors are errno values
// (kErrNotInitialised aside) that the Winsock side maps to WSA codes.
#pragma once
#include <cstdint>

namespace kolv::net {

constexpr int kErrNotInitialised = 100000;

enum class SocketOption { RecvTimeout, SendTimeout, ReuseAddress };

// An IPv4 address and port, both in network byte order as sockaddr_in holds them.
struct Endpoint {
  uint32_t address;
  uint16_t port;
};

// -1 with *error set on failure.
int64_t HostSocket(int family, int type, int protocol, int* error);
int HostClose(int64_t s, int* error);
void HostCloseAll();
int HostBind(int64_t s, const Endpoint& at, int* error);
int HostConnect(int64_t s, const Endpoint& to, int* error);
int HostSend(int64_t s, const char* data, int length, const Endpoint* to, int* error);
// A datagram larger than the buffer fills it and fails with EMSGSIZE.
int HostRecv(int64_t s, char* buffer, int length, bool peek, Endpoint* from, int* error);
int HostSetOption(int64_t s, SocketOption option, uint32_t value, int* error);

// The three sets of a select, in place: on return each holds its ready sockets.
struct SelectSet {
  uint64_t* sockets;
  uint32_t* count;
};
// timeoutMs < 0: no limit. The number of ready entries, or -1.
int HostSelect(SelectSet read, SelectSet write, SelectSet except, int64_t timeoutMs, int* error);

}  // namespace kolv::net
