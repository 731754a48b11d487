// Settings keys, their parsing and the shared store.
#include "state_printer.h"

#include <charconv>
#include <cstdio>

namespace sim {
namespace {

struct BoolKey {
  const char* name;
  bool Settings::*field;
  const char* help;
};

struct IntKey {
  const char* name;
  int Settings::*field;
  int minimum;
  bool offAllowed;  // "off" reads as -1
  const char* help;
};

constexpr BoolKey kBoolKeys[] = {
    {"offline", &Settings::offline, "printer offline (S0 bit 3)"},
    {"drawer", &Settings::drawer, "drawer sensor high (S0 bit 2)"},
    {"cover-open", &Settings::coverOpen, "cover open (S1 bit 2)"},
    {"printing-stopped", &Settings::printingStopped, "printing stopped at paper end (S1 bit 5)"},
    {"cutter-error", &Settings::cutterError, "cutter error (S2 bit 3)"},
    {"paper-jam", &Settings::paperJam, "paper jam, unrecoverable error (S2 bit 5)"},
    {"near-end", &Settings::nearEnd, "paper near end (S3 bits 2, 3)"},
    {"paper-end", &Settings::paperEnd, "paper end (S3 bits 5, 6)"},
    {"paper-end-jam", &Settings::paperEndJam, "paper end caused by paper in the path (S8 bit 0)"},
    {"head-temp", &Settings::headTemp, "print head temperature error (S5 bit 2; model 8: S9 bit 2)"},
    {"impact-temp", &Settings::impactTemp, "model 8: impact head temperature error (S9 bit 3)"},
    {"slip-insert", &Settings::slipInsert, "model 8: slip station waits for a slip (S4 bit 2 clear)"},
    {"slip-eject", &Settings::slipEject, "model 8: slip station state (S4 bit 3 set)"},
    {"slip-tof", &Settings::slipTof, "model 8: slip at the top sensor (S4 bit 5 clear)"},
    {"slip-bof", &Settings::slipBof, "model 8: slip at the bottom sensor (S4 bit 6 clear)"},
    {"slip-printing", &Settings::slipPrinting, "model 8: slip being printed (S13 bit 0)"},
    {"slip-jam", &Settings::slipJam, "model 8: slip paper jam (S2 bit 2, S10 bit 0)"},
    {"carriage-jam", &Settings::carriageJam, "model 8: carriage motor jam (S2 bit 2, S14 bit 5)"},
    {"shutter-jam", &Settings::shutterJam, "model 8: shutter motor jam (S2 bit 2, S12 bit 0)"},
    {"slip-cover-open", &Settings::slipCoverOpen, "model 8: slip cover open (S2 bit 2, S15 bit 5)"},
    {"no-answer", &Settings::noAnswer, "fault: no status request is answered"},
    {"unplug", &Settings::unplug, "fault: USB/TCP connections closed and refused, nothing answered"},
    {"stall", &Settings::stall, "fault: job data no longer read (writes make no progress)"},
    {"udp-newer", &Settings::udpNewer, "fault: UDP answers carry the next request's header"},
};

constexpr IntKey kIntKeys[] = {
    {"drop", &Settings::drop, 0, false, "fault: the next N answers are not sent"},
    {"late-ms", &Settings::lateMs, 0, false, "fault: every answer is sent this many ms late"},
    {"short", &Settings::shortLen, 0, true, "fault: answers cut to N bytes (off: whole)"},
    {"pace-ms", &Settings::paceMs, 0, false, "fault: stream answers sent a byte at a time, N ms apart"},
    {"split", &Settings::splitAt, 0, true, "fault: stream answers sent as their first N bytes, then the rest (off: whole)"},
    {"split-ms", &Settings::splitMs, 0, false, "the pause between the two pieces of a split answer (default 100)"},
    {"udp-stale", &Settings::udpStale, 0, false, "fault: N datagrams with older headers before each UDP answer"},
    {"reset-ms", &Settings::resetMs, 0, false, "a reset leaves the printer silent this many ms (default 1000)"},
};

bool ParseInt(std::string_view text, int* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseBool(std::string_view text, bool* out) {
  if (text == "1" || text == "on" || text == "true" || text == "yes") {
    *out = true;
    return true;
  }
  if (text == "0" || text == "off" || text == "false" || text == "no") {
    *out = false;
    return true;
  }
  return false;
}

// "s0".."s15": a raw status byte.
int RawIndex(std::string_view key) {
  if (key.size() < 2 || key[0] != 's') return -1;
  int n = 0;
  if (!ParseInt(key.substr(1), &n) || (key[1] == '0' && key.size() > 2)) return -1;
  return n >= 0 && n < 16 ? n : -1;
}

}  // namespace

bool ApplySetting(Settings& s, std::string_view assignment, std::string* error) {
  size_t eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    *error = "expected key=value: \"" + std::string(assignment) + "\"";
    return false;
  }
  std::string_view key = assignment.substr(0, eq);
  std::string_view value = assignment.substr(eq + 1);
  auto bad = [&](const char* what) {
    *error = "bad value for " + std::string(key) + " (" + what + "): \"" + std::string(value) + "\"";
    return false;
  };
  for (const BoolKey& k : kBoolKeys) {
    if (key == k.name) {
      if (!ParseBool(value, &(s.*k.field))) return bad("0 or 1");
      return true;
    }
  }
  for (const IntKey& k : kIntKeys) {
    if (key == k.name) {
      int v = 0;
      if (k.offAllowed && value == "off") {
        v = -1;
      } else if (!ParseInt(value, &v) || v < k.minimum) {
        return bad(k.offAllowed ? "a number from 0, or off" : "a number from 0");
      }
      s.*k.field = v;
      return true;
    }
  }
  if (int n = RawIndex(key); n >= 0) {
    int v = 0;
    if (value == "auto") {
      s.raw[n] = -1;
    } else if (ParseInt(value, &v) && v >= 0 && v <= 255) {
      s.raw[n] = v;
    } else {
      return bad("0 to 255 or auto");
    }
    return true;
  }
  *error = "unknown setting \"" + std::string(key) + "\"";
  return false;
}

std::vector<std::string> DescribeSettings(const Settings& s) {
  std::vector<std::string> lines;
  for (const BoolKey& k : kBoolKeys) lines.push_back(std::string(k.name) + "=" + (s.*k.field ? "1" : "0"));
  for (const IntKey& k : kIntKeys) {
    int v = s.*k.field;
    lines.push_back(std::string(k.name) + "=" + (k.offAllowed && v < 0 ? "off" : std::to_string(v)));
  }
  for (int n = 0; n < 16; ++n) {
    if (s.raw[n] >= 0) {
      char text[24];
      std::snprintf(text, sizeof text, "s%d=0x%02X", n, s.raw[n]);
      lines.push_back(text);
    }
  }
  return lines;
}

std::string SettingsHelp() {
  std::string out;
  auto line = [&](const std::string& key, const char* help) {
    out += "  " + key;
    out.append(key.size() < 18 ? 18 - key.size() : 1, ' ');
    out += help;
    out += "\n";
  };
  for (const BoolKey& k : kBoolKeys) line(std::string(k.name) + "=0|1", k.help);
  for (const IntKey& k : kIntKeys) line(std::string(k.name) + "=N", k.help);
  line("sN=V|auto", "status byte N (0-15) answered as V instead of the computed one");
  return out;
}

Settings StateStore::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

bool StateStore::Apply(const std::vector<std::string>& assignments, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Settings next = settings_;
  for (const std::string& a : assignments) {
    if (!ApplySetting(next, a, error)) return false;
  }
  settings_ = next;
  return true;
}

bool StateStore::TakeAnswer() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool send = true;
  if (settings_.noAnswer || settings_.unplug || Clock::now() < resetUntil_) {
    send = false;
  } else if (settings_.drop > 0) {
    --settings_.drop;
    send = false;
  }
  ++(send ? counters_.answers : counters_.unanswered);
  return send;
}

void StateStore::BeginReset() {
  std::lock_guard<std::mutex> lock(mutex_);
  resetUntil_ = Clock::now() + std::chrono::milliseconds(settings_.resetMs);
  ++counters_.resets;
}

bool StateStore::Resetting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Clock::now() < resetUntil_;
}

Counters StateStore::CountersSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

}  // namespace sim
