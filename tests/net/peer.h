// Loopback peers on the host's own sockets (peer.cpp includes only POSIX
// headers, the tests only Winsock).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peer {

// A UDP printer on address:port that answers each datagram with its 4-byte
// header followed by the reversed command bytes, after `delayMs`.
class UdpEcho {
 public:
  UdpEcho(const char* address, uint16_t port, int delayMs = 0);
  ~UdpEcho();
  // Sends one unsolicited datagram to where the last request came from.
  void SendExtra(const std::vector<uint8_t>& bytes);
  int Received() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A TCP listener that takes `expect` bytes from its first connection, then
// answers "ack:" and the byte count and waits for the peer to close.
class TcpSink {
 public:
  TcpSink(const char* address, uint16_t port, size_t expect);
  ~TcpSink();
  std::vector<uint8_t> Wait();  // the bytes of the first connection, once it ended

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace peer
