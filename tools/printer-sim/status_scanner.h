// Real-time requests are taken out of the byte stream wherever they occur,
// also inside another command's data, as the printer's receiver does; a
// request may be split across reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

struct RealtimeRequest {
  uint8_t group;  // kGroupEot or kGroupVendor
  uint8_t n;
};

class RealtimeScanner {
 public:
  // The requests that these bytes complete, in stream order.
  std::vector<RealtimeRequest> Scan(std::span<const uint8_t> bytes);

 private:
  enum class State { kIdle, kDle, kGroup } state_ = State::kIdle;
  uint8_t group_ = 0;
};

}  // namespace sim
