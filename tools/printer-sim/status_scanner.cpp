// DLE EOT n and DLE 19h n found anywhere in the stream.
#include "status_scanner.h"

#include "status_bytes.h"

namespace sim {

constexpr uint8_t kDle = 0x10;

std::vector<RealtimeRequest> RealtimeScanner::Scan(std::span<const uint8_t> bytes) {
  std::vector<RealtimeRequest> found;
  for (uint8_t b : bytes) {
    switch (state_) {
      case State::kIdle:
        if (b == kDle) state_ = State::kDle;
        break;
      case State::kDle:
        if (b == kGroupEot || b == kGroupVendor) {
          group_ = b;
          state_ = State::kGroup;
        } else if (b != kDle) {
          state_ = State::kIdle;
        }
        break;
      case State::kGroup:
        found.push_back({group_, b});
        state_ = State::kIdle;
        break;
    }
  }
  return found;
}

}  // namespace sim
