// The simulated printer's state: what its sensors report (paper, cover,
// cutter, drawer, slip station, mechanism faults) and the faults the
// simulator injects into its answers. Both are plain settings "key=value",
// given at start (--set) and changed while running (the control socket), so
// a test can drive a timeline. The key table below is the one list of them;
// --help prints it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Settings {
  // Printer state, each a sensor bit of the status bytes (status_bytes.cpp).
  bool offline = false;          // S0 bit 3
  bool drawer = false;           // S0 bit 2: drawer sensor (pin 3) high
  bool coverOpen = false;        // S1 bit 2
  bool printingStopped = false;  // S1 bit 5: stopped at paper end
  bool cutterError = false;      // S2 bit 3
  bool paperJam = false;         // S2 bit 5: unrecoverable error
  bool nearEnd = false;          // S3 bits 2, 3
  bool paperEnd = false;         // S3 bits 5, 6
  bool paperEndJam = false;      // S8 bit 0: the paper end is paper caught in the path
  bool headTemp = false;         // S5 bit 2 (model code 8: S9 bit 2 as well)
  bool impactTemp = false;       // model code 8: S9 bit 3
  // Slip station of model code 8 (S4, S13).
  bool slipInsert = false;       // S4 bit 2 clear: waiting for a slip to be inserted
  bool slipEject = false;        // S4 bit 3 set
  bool slipTof = false;          // S4 bit 5 clear: slip at the top sensor
  bool slipBof = false;          // S4 bit 6 clear: slip at the bottom sensor
  bool slipPrinting = false;     // S13 bit 0
  // Mechanism faults of model code 8: S2 bit 2 and the fault's own byte.
  bool slipJam = false;          // S10 bit 0
  bool carriageJam = false;      // S14 bit 5
  bool shutterJam = false;       // S12 bit 0
  bool slipCoverOpen = false;    // S15 bit 5
  // A raw byte replaces the computed S0..S15 byte; -1 keeps it computed.
  std::array<int, 16> raw{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

  // Faults injected into the answers.
  bool noAnswer = false;  // no status request is answered
  int drop = 0;           // the next N answers are not sent
  int lateMs = 0;         // every answer waits this long
  int shortLen = -1;      // answers cut to N bytes (-1: whole)
  int paceMs = 0;         // stream answers go one byte at a time, this far apart
  int splitAt = -1;       // stream answers go as their first N bytes, then the rest (-1: whole)
  int splitMs = 100;      // the pause between the two pieces
  bool unplug = false;    // USB and TCP connections are closed, nothing is answered
  bool stall = false;     // job data is no longer read: writes make no progress
  int udpStale = 0;       // N datagrams with older headers before each UDP answer
  bool udpNewer = false;  // UDP answers carry the next request's header
  int resetMs = 1000;     // a reset leaves the printer silent this long
};

// Applies one "key=value" to the settings; false with a message for an
// unknown key or a bad value.
bool ApplySetting(Settings& s, std::string_view assignment, std::string* error);
// All settings as "key=value" lines, in the table's order.
std::vector<std::string> DescribeSettings(const Settings& s);
// The key table for --help: "  key  meaning" lines.
std::string SettingsHelp();

// Counters of what the printer was asked to do, for tests and the log.
struct Counters {
  int drawerKicks = 0;
  int selfTests = 0;
  int resets = 0;
  int paperLowTrigger = -1;  // last n of the paper-low command, -1: never sent
  int answers = 0;           // answers sent
  int unanswered = 0;        // answers held back by a fault or a reset
};

// The settings shared by the transports and the control interface.
class StateStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StateStore(Settings initial = {}) : settings_(initial) {}

  Settings Snapshot() const;
  // Applies every assignment or none; false with the first error.
  bool Apply(const std::vector<std::string>& assignments, std::string* error);

  // True when the next answer is to be sent: consumes one of `drop`, and
  // holds answers back while unplugged, silent or resetting.
  bool TakeAnswer();
  void BeginReset();
  bool Resetting() const;

  template <typename F>
  void Count(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(counters_);
  }
  Counters CountersSnapshot() const;

 private:
  mutable std::mutex mutex_;
  Settings settings_;
  Counters counters_;
  Clock::time_point resetUntil_{};
};

}  // namespace sim
