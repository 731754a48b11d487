// A printer simulator served on a thread of the test, and the oracle of the
// printer-status tables (which bytes each transport fills, the decoder of
// the simulator's tests), behind an interface free of socket headers so that
// it sits beside the monitor's own.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace montest {

enum class Via { kUsb, kSerial, kLan };
const char* ViaName(Via v);

using StatusBlock = std::array<uint8_t, 16>;
constexpr uint32_t kNoReply = 0x10000000;

class SimPrinter {
 public:
  // `socketName` names the USB socket; a LAN printer serves `address`.
  SimPrinter(int model, Via via, const std::string& address, const std::string& socketName);
  ~SimPrinter();
  // The pty, the USB socket or the address.
  std::string Where() const;
  // The whole printer state: the defaults plus these settings.
  void Reset(const std::vector<std::string>& settings);
  void Set(const std::vector<std::string>& settings);
  // The status bytes the printer holds now and, of them, those the monitor's
  // query on this transport fills (the rest 0).
  StatusBlock AllBytes() const;
  StatusBlock FilledBytes() const;
  // The word of the simulator tests' decoder for these bytes.
  uint32_t OracleWord(const StatusBlock& bytes) const;
  // The bytes the printer took on its data stream.
  std::vector<uint8_t> Fed() const;
  // How many requests the printer has answered or held back so far.
  int Decided() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int model_;
  Via via_;
};

std::string Describe(const std::vector<std::string>& settings);

}  // namespace montest
