// The USB printer stand-in: a device process listens on two Unix-domain
// stream sockets, as a real USB printer has a control pipe apart from its bulk
// pipes: PATH carries the bulk stream, PATH + kUsbControlSuffix the vendor
// requests. A device that stops reading job data (cover open, a full receive
// buffer) still answers its control pipe, so the host's status requests never
// wait behind job data. The port monitor connects to both. Both carry frames:
//
//   byte 0     frame type (below)
//   bytes 1-4  payload length, 32-bit little-endian (at most kUsbMaxPayload)
//   bytes 5..  payload
//
// Bulk socket, host to device:
//   'W' bulk-out data (the job's bytes, in order)
// Bulk socket, device to host:
//   'R' bulk-in data (what the printer sends back; the host buffers it for ReadPort)
// Control socket, host to device:
//   'G' vendor GET request: payload = u32le request tag, u32le reply capacity,
//       then the input buffer of IOCTL_USBPRINT_VENDOR_GET_COMMAND as the
//       caller gave it
//   'S' vendor SET request: the same, for IOCTL_USBPRINT_VENDOR_SET_COMMAND
// Control socket, device to host:
//   'g' / 's' the answer to a 'G' / 'S': payload = the request's tag, then the
//       reply bytes (no more than the capacity asked; may be empty)
//
// A device that does not answer leaves the host to time out; the tag lets the
// host drop an answer that comes after it gave up, so that it is never taken
// for a later request's. A closed socket (either one) is an unplugged printer
// (ERROR_DEVICE_NOT_CONNECTED).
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
// The tag in front of a vendor request's capacity and of its answer's bytes.
constexpr uint32_t kUsbTagSize = 4;
// The control socket's path is the bulk socket's with this added.
constexpr char kUsbControlSuffix[] = ".ctl";

}  // namespace kolv::usb
