// The USB printer stand-in: a device process listens on a Unix-domain stream
// socket and the USB port monitor connects to it. Everything that crosses a
// real USB printer interface crosses the socket as frames:
//
//   byte 0     frame type (below)
//   bytes 1-4  payload length, 32-bit little-endian (at most kUsbMaxPayload)
//   bytes 5..  payload
//
// Host to device:
//   'W' bulk-out data (the job's bytes, in order)
//   'G' vendor GET request: payload = u32le reply capacity, then the input
//       buffer of IOCTL_USBPRINT_VENDOR_GET_COMMAND as the caller gave it
//   'S' vendor SET request: payload = u32le reply capacity, then the input
//       buffer of IOCTL_USBPRINT_VENDOR_SET_COMMAND
// Device to host:
//   'R' bulk-in data (what the printer sends back; the host buffers it for ReadPort)
//   'g' / 's' the answer to the oldest pending 'G' / 'S': payload = reply bytes
//       (no more than the capacity asked; may be empty)
//
// Requests are answered in order. A device that does not answer leaves the host
// to time out; a closed socket is an unplugged printer (ERROR_DEVICE_NOT_CONNECTED).
#pragma once

#include <cstdint>

namespace kolv::usb {

constexpr uint8_t kFrameBulkOut = 'W';
constexpr uint8_t kFrameVendorGet = 'G';
constexpr uint8_t kFrameVendorSet = 'S';
constexpr uint8_t kFrameBulkIn = 'R';
constexpr uint8_t kFrameVendorGetReply = 'g';
constexpr uint8_t kFrameVendorSetReply = 's';
constexpr uint32_t kUsbMaxPayload = 1u << 20;
constexpr uint32_t kUsbHeaderSize = 5;

}  // namespace kolv::usb
