// LAN datagram answers and their header rules.
#include "status_udp.h"

#include <cstdio>

namespace sim {
namespace {

uint32_t ReadBe32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The header of the request `delta` sequence numbers away, keeping the
// request's kind byte.
Bytes ShiftedHeader(std::span<const uint8_t> request, int delta) {
  uint32_t seq = ReadBe32(request) + static_cast<uint32_t>(delta);
  return Bytes{request[0], static_cast<uint8_t>(seq >> 16), static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq)};
}

}  // namespace

std::vector<Bytes> AnswerDatagram(const Settings& s, int model, std::span<const uint8_t> request, std::string* note) {
  std::vector<Bytes> out;
  if (request.size() != kUdpHeaderSize + 3 || request[4] != 0x10) {
    char text[64];
    std::snprintf(text, sizeof text, "not a status request (%zu bytes)", request.size());
    *note = text;
    return out;
  }
  std::optional<Bytes> reply = AnswerRealtime(s, model, request[5], request[6]);
  if (!reply) {
    *note = "request unknown to this model";
    return out;
  }
  if (s.shortLen >= 0 && reply->size() > static_cast<size_t>(s.shortLen)) reply->resize(s.shortLen);
  auto datagram = [&](Bytes header) {
    header.insert(header.end(), reply->begin(), reply->end());
    return header;
  };
  for (int k = s.udpStale; k >= 1; --k) out.push_back(datagram(ShiftedHeader(request, -k)));
  out.push_back(datagram(s.udpNewer ? ShiftedHeader(request, 1) : Bytes(request.begin(), request.begin() + 4)));
  return out;
}

}  // namespace sim
