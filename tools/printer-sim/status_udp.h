// The LAN status protocol: a request datagram is a 4-byte header (a sequence
// number, its first byte possibly replaced by a kind byte) and one real-time
// command; the answer echoes the header and carries the command's reply.
// Faults bend the header: stale datagrams (older sequence numbers) before the
// answer, or an answer under the next request's header.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "status_bytes.h"

namespace sim {

constexpr size_t kUdpHeaderSize = 4;

// The datagrams that answer one request, in sending order; none when the
// printer does not answer it (`note` says why).
std::vector<Bytes> AnswerDatagram(const Settings& s, int modelCode, std::span<const uint8_t> request,
                                  std::string* note);

}  // namespace sim
