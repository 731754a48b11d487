/*
 * Implements SimPrinter over a simtest::Harness held behind a pimpl, built for the transport: a
 * pty for serial, a network spec for LAN, otherwise a USB socket. Settings reach the harness's
 * store. AllBytes builds status bytes from a snapshot of that store for the model. FilledBytes
 * masks them to what a query on this transport fills. OracleWord decodes a block with the
 * simulator tests' decoder.
 */
#include "status_printer.h"

#include "status_bytes.h"
#include "test_status_support.h"

namespace montest {

const char* ViaName(Via v) { return v == Via::kUsb ? "usb" : v == Via::kSerial ? "serial" : "lan"; }

struct SimPrinter::Impl {
  std::unique_ptr<simtest::Harness> harness;
};

SimPrinter::SimPrinter(int model, Via via, const std::string& address, const std::string& socketName)
    : impl_(std::make_unique<Impl>()), model_(model), via_(via) {
  sim::TransportSpec spec = via == Via::kSerial ? simtest::PtySpec()
                            : via == Via::kLan  ? simtest::NetSpec(address)
                                                : simtest::UsbSpec(socketName);
  impl_->harness = std::make_unique<simtest::Harness>(model, spec);
}

SimPrinter::~SimPrinter() = default;

std::string SimPrinter::Where() const { return impl_->harness->Where(); }

void SimPrinter::Reset(const std::vector<std::string>& settings) { impl_->harness->Reset(settings); }

void SimPrinter::Set(const std::vector<std::string>& settings) {
  std::string error;
  // Apply reports its failure through error, and the exception carries that text.
  if (!impl_->harness->Store().Apply(settings, &error)) throw std::runtime_error(error);
}

StatusBlock SimPrinter::AllBytes() const {
  const sim::StatusBytes b = sim::BuildStatusBytes(impl_->harness->Store().Snapshot(), model_);
  StatusBlock out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Which bytes each transport fills, from the printer-status tables.
StatusBlock SimPrinter::FilledBytes() const {
  const StatusBlock all = AllBytes();
  StatusBlock s{};
  auto take = [&](int i) { s[i] = all[i]; };
  // Model codes 9 and 10 fill only bytes 0–3, whatever the transport.
  if (model_ == 9 || model_ == 10) {
    for (int i = 0; i < 4; ++i) take(i);
    return s;
  }
  // Other models keep bytes 0–7 on USB and 0–5 otherwise, plus byte 8; model 4 over serial, for
  // example, keeps 0–5 and 8.
  for (int i = 0; i < (via_ == Via::kUsb ? 8 : 6); ++i) take(i);
  take(8);
  // Model 8 off LAN adds bytes 9–12, 14 and 15, and adds 13 only on USB.
  if (model_ == 8 && via_ != Via::kLan) {
    for (int i : {9, 10, 11, 12, 14, 15}) take(i);
    if (via_ == Via::kUsb) take(13);
  }
  return s;
}

uint32_t SimPrinter::OracleWord(const StatusBlock& bytes) const {
  simtest::StatusBytes s;
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return simtest::Decode(s, model_);
}

std::vector<uint8_t> SimPrinter::Fed() const { return impl_->harness->Fed(); }

int SimPrinter::Decided() const {
  const sim::Counters c = impl_->harness->Store().CountersSnapshot();
  // Held-back requests count as decided along with answered ones.
  return c.answers + c.unanswered;
}

std::string Describe(const std::vector<std::string>& settings) {
  std::string text;
  for (const std::string& s : settings) text += (text.empty() ? "" : " ") + s;
  // Settings are joined by single spaces, and an empty list reads "(idle)".
  return text.empty() ? "(idle)" : text;
}

}  // namespace montest
