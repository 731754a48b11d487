// Status bytes and the answers built from them.
#include "status_bytes.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// S0..S3 carry the real-time status layout, whose bits 1 and 4 are always set.
constexpr uint8_t kFixedBits = 0x12;

bool EscPosOnly(int model) { return model == 9 || model == 10; }

const char* ModelName(int model) {
  switch (model) {
    case 4: return "KOLV-M6Z";
    case 5: return "KOLV-M4Z";
    case 7: return "K4400";
    case 8: return "K4600";
    default: return "KOLV-M5Z";  // a model no check accepts
  }
}

uint8_t Bit(bool on, uint8_t bits) { return on ? bits : 0; }

}  // namespace

StatusBytes BuildStatusBytes(const Settings& s, int model) {
  StatusBytes b{};
  b[0] = kFixedBits | Bit(s.drawer, 0x04) | Bit(s.offline, 0x08);
  b[1] = kFixedBits | Bit(s.coverOpen, 0x04) | Bit(s.printingStopped, 0x20);
  b[2] = kFixedBits | Bit(s.cutterError, 0x08) | Bit(s.paperJam, 0x20);
  b[3] = kFixedBits | Bit(s.nearEnd, 0x0C) | Bit(s.paperEnd, 0x60);
  b[5] = Bit(s.headTemp, 0x04);
  b[8] = Bit(s.paperEndJam, 0x01);
  if (model == 8) {
    // The slip sensors read "no paper" (bits 5, 6 set) and the station is
    // not waiting (bit 2 set) unless told otherwise.
    b[4] = Bit(!s.slipInsert, 0x04) | Bit(s.slipEject, 0x08) | Bit(!s.slipTof, 0x20) | Bit(!s.slipBof, 0x40);
    b[9] = Bit(s.headTemp, 0x04) | Bit(s.impactTemp, 0x08);
    b[10] = Bit(s.slipJam, 0x01);
    b[12] = Bit(s.shutterJam, 0x01);
    b[13] = Bit(s.slipPrinting, 0x01);
    b[14] = Bit(s.carriageJam, 0x20);
    b[15] = Bit(s.slipCoverOpen, 0x20);
    if (s.slipJam || s.carriageJam || s.shutterJam || s.slipCoverOpen) b[2] |= 0x04;
  }
  for (size_t i = 0; i < b.size(); ++i) {
    if (s.raw[i] >= 0) b[i] = static_cast<uint8_t>(s.raw[i]);
  }
  return b;
}

Bytes ModelBlock(int model) {
  // The slip-station models answer in a block one byte longer.
  const size_t size = model == 7 || model == 8 ? 18 : 17;
  Bytes block(size, 0);
  block[0] = '_';
  const char* name = ModelName(model);
  std::memcpy(block.data() + 1, name, std::min(std::strlen(name), size - 2));
  return block;
}

std::optional<Bytes> AnswerRealtime(const Settings& s, int model, uint8_t group, uint8_t n) {
  StatusBytes b = BuildStatusBytes(s, model);
  auto one = [&](int i) { return Bytes{b[i]}; };
  if (group == kGroupEot && n >= 1 && n <= 4) return one(n - 1);
  if (EscPosOnly(model)) return std::nullopt;
  if (group == kGroupEot) {
    if (n == 0x10) return Bytes(b.begin(), b.begin() + 6);
    if (n == 0x07 && model == 8) return one(9);
    return std::nullopt;
  }
  if (group != kGroupVendor) return std::nullopt;
  switch (n) {
    case 0x27: return ModelBlock(model);
    case 0x11: return one(8);
    default: break;
  }
  if (model != 8) return std::nullopt;
  switch (n) {
    case 0x17: return one(13);
    case 0x1D: return one(10);
    case 0x1E: return one(11);
    case 0x1F: return one(12);
    case 0x21: return one(14);
    case 0x22: return one(15);
    default: return std::nullopt;
  }
}

Bytes AnswerVendorGet(const Settings& s, int model, std::span<const uint8_t> input, uint32_t capacity) {
  Bytes reply;
  if (input.size() >= 3 && !EscPosOnly(model)) {
    if (input[0] == 0x17 && input[1] == 0x01 && input[2] == 0x10) {
      // The USB status block is eight bytes where the real-time one has six.
      StatusBytes b = BuildStatusBytes(s, model);
      reply.assign(b.begin(), b.begin() + 8);
    } else if (input[0] == 0x17 && input[1] == 0x01 && input[2] != 0x10) {
      reply = AnswerRealtime(s, model, kGroupEot, input[2]).value_or(Bytes{});
    } else if (input[0] == 0x19 && input[1] == 0x04) {
      reply = AnswerRealtime(s, model, kGroupVendor, input[2]).value_or(Bytes{});
    }
  }
  if (reply.size() > capacity) reply.resize(capacity);
  return reply;
}

std::optional<Bytes> AnswerModelId(int model, int n) {
  if (n != 1) return std::nullopt;
  if (model == 9) return Bytes{'$'};
  if (model == 10) return Bytes{'%'};
  if (model == 4 || model == 5 || model == 7 || model == 8) return std::nullopt;
  return Bytes{'#'};
}

}  // namespace sim
