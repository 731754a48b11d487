// The transports a host reaches the printer on:
//   pty               a pseudo-terminal in raw mode; hosts open its slave path
//   tcp:127.0.0.x     raw TCP on 9100 and the UDP status port on that address
//   usb:SOCKET-PATH   the USB device socket (usbsock.h), the printer as device
//   file:PATH         a FIFO (made when PATH is missing) or a file that grows;
//                     no back channel
// Each one is opened (bound, listening) before it runs, so a host can connect
// as soon as Open returns; Run serves until the stop descriptor is readable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transport_device.h"

namespace sim {

struct TransportSpec {
  enum class Kind { kPty, kTcp, kUsb, kFile } kind = Kind::kPty;
  std::string address;  // tcp: the loopback address
  std::string path;     // usb, file
  uint16_t rawPort = 9100;
  uint16_t dstPort = 3000;  // the timing file's "dstport" default
};

// Parses "pty", "tcp:127.0.0.x", "usb:PATH", "file:PATH"; a TCP address must
// lie in 127.0.0.0/8.
bool ParseTransport(std::string_view text, TransportSpec* spec, std::string* error);

class Transport {
 public:
  virtual ~Transport() = default;
  // Where hosts find the printer: the slave path, "127.0.0.x:9100 udp 3000" ...
  virtual std::string Where() const = 0;
  // Serves until stopFd becomes readable.
  virtual void Run(int stopFd) = 0;
};

std::unique_ptr<Transport> OpenTransport(const TransportSpec& spec, Device& device, std::string* error);

std::unique_ptr<Transport> OpenPtyTransport(Device& device, std::string* error);
std::unique_ptr<Transport> OpenNetTransport(const TransportSpec& spec, Device& device, std::string* error);
std::unique_ptr<Transport> OpenUsbTransport(const std::string& path, Device& device, std::string* error);
std::unique_ptr<Transport> OpenFileTransport(const std::string& path, Device& device, std::string* error);

// A poll interval short enough that a changed fault (unplug, stall) shows
// at once.
constexpr int kPollMs = 20;
// Hosts that may wait for their turn on a network or USB printer.
constexpr int kBacklog = 64;

// Writes all bytes to a descriptor, waiting up to timeoutMs for room each
// time; false when the peer is gone or gives no room.
bool WriteAll(int fd, std::span<const uint8_t> bytes, int timeoutMs = 2000);
bool StopRequested(int stopFd);
// Whether a Unix socket at path is answered by a running listener (then it is
// someone else's and must not be taken over).
bool SocketAnswers(const std::string& path);

}  // namespace sim
