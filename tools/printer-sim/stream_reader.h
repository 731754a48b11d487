// Reading one command from the bytes received so far. A command is read
// whole before it acts, so a command cut by the transport is simply read
// again when more bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

// Thrown when the bytes so far end inside the command.
struct NeedMore {};

// Thrown for a malformed command: `at` is the stream offset of the fault,
// and `skip` bytes from the command's first byte are dropped (a framed command's whole
// declared length, which may not have arrived yet).
struct StreamFault {
  size_t at;
  std::string message;
  size_t skip;
};

class Reader {
 public:
  // base: the stream offset of bytes[0].
  Reader(std::span<const uint8_t> bytes, size_t base) : bytes_(bytes), base_(base) {}

  size_t pos() const { return pos_; }
  uint8_t u8() {
    if (pos_ >= bytes_.size()) throw NeedMore{};
    return bytes_[pos_++];
  }
  uint16_t u16() {
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  std::span<const uint8_t> bytes(size_t n) {
    if (bytes_.size() - pos_ < n) throw NeedMore{};
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // A fault at the byte just read; the command read so far is dropped.
  [[noreturn]] void Fail(std::string message) const {
    throw StreamFault{base_ + (pos_ ? pos_ - 1 : 0), std::move(message), pos_ ? pos_ : 1};
  }
  [[noreturn]] void Fail(size_t at, std::string message, size_t skip) const {
    throw StreamFault{at, std::move(message), skip};
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t base_;
  size_t pos_ = 0;
};

}  // namespace sim
