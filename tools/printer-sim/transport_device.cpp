// Stream intake, command side effects and the answer faults.
#include "transport_device.h"

#include <chrono>
#include <thread>

namespace sim {
namespace {

// A receive buffer of a few kilobytes, as the printers have.
constexpr size_t kReceiveBuffer = 4096;

bool CanPrint(const Settings& s) { return !s.coverOpen && !s.paperEnd && !s.offline; }

}  // namespace

std::string HexBytes(std::span<const uint8_t> bytes, size_t limit) {
  std::string text;
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
    text += hex;
  }
  if (bytes.size() > limit) text += " ...";
  return text;
}

Device::Device(int modelCode, StateStore& store, const std::string& logPath) : model_(modelCode), store_(store) {
  if (!logPath.empty()) log_ = std::fopen(logPath.c_str(), "a");
}

Device::~Device() {
  if (log_) std::fclose(log_);
}

void Device::Log(const char* format, ...) {
  if (!log_) return;
  static const auto start = std::chrono::steady_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::lock_guard<std::mutex> lock(logMutex_);
  std::fprintf(log_, "%8lld ms  ", static_cast<long long>(ms));
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
  std::fflush(log_);
}

void Device::Receive(StreamChannel& channel, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  Settings s = store_.Snapshot();
  for (const RealtimeRequest& r : channel.scanner.Scan(bytes)) {
    uint8_t request[3] = {0x10, r.group, r.n};
    std::optional<Bytes> reply = AnswerRealtime(s, model_, r.group, r.n);
    if (!reply) {
      Log("%s: %s not answered by model %d", channel.name.c_str(), HexBytes(request).c_str(), model_);
      continue;
    }
    AnswerStream(channel, std::move(*reply), HexBytes(request).c_str());
  }
  std::lock_guard<std::mutex> lock(feedMutex_);
  if (!feed_) return;
  if (!held_.empty() || !CanPrint(s)) {
    if (held_.empty()) Log("%s: cannot print now, keeping the data", channel.name.c_str());
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    heldFrom_ = &channel;
    // The model ID is still told (hosts ask it before the status); the
    // printer does not answer it again when it prints the buffer.
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
      if (bytes[i] != 0x1D || bytes[i + 1] != 'I') continue;
      if (std::optional<Bytes> id = AnswerModelId(model_, bytes[i + 2])) {
        AnswerStream(channel, std::move(*id), "GS I");
        ++heldIdAnswers_;
      }
    }
    return;
  }
  current_ = &channel;
  feed_(bytes);
  current_ = nullptr;
}

bool Device::TakesData() {
  if (store_.Snapshot().stall) return false;
  std::lock_guard<std::mutex> lock(feedMutex_);
  return held_.size() < kReceiveBuffer;
}

void Device::Resume() {
  std::lock_guard<std::mutex> lock(feedMutex_);
  if (held_.empty() || !feed_ || !CanPrint(store_.Snapshot())) return;
  Log("printing %zu kept bytes", held_.size());
  Bytes bytes;
  bytes.swap(held_);
  current_ = heldFrom_;
  idAnswered_ = heldIdAnswers_;
  heldIdAnswers_ = 0;
  feed_(bytes);
  current_ = nullptr;
  heldFrom_ = nullptr;
  idAnswered_ = 0;
}

void Device::Forget(const StreamChannel& channel) {
  std::lock_guard<std::mutex> lock(feedMutex_);
  if (heldFrom_ == &channel) heldFrom_ = nullptr;
}

// Real-time requests are answered by Receive's own scan, so the parser's
// reports of them ("DLE EOT", "DLE 19") need nothing here.
void Device::OnCommand(const CommandEvent& e) {
  auto param = [&](size_t i) { return i < e.params.size() ? e.params[i] : -1; };
  if (e.name == "GS I") {
    if (idAnswered_ > 0) {
      --idAnswered_;  // told while the printer could not print
      return;
    }
    if (std::optional<Bytes> id = AnswerModelId(model_, static_cast<int>(param(0)))) {
      if (current_) AnswerStream(*current_, std::move(*id), "GS I");
    }
  } else if (e.name == "GS d") {
    store_.Count([](Counters& c) { ++c.selfTests; });
    Log("self-test %lld", static_cast<long long>(param(0)));
    // Test 6 reports its end with three bytes; the printer echoes the command.
    if (param(0) == 6 && current_) AnswerStream(*current_, Bytes{0x1D, 0x64, 0x06}, "GS d 6");
  } else if (e.name == "ESC p") {
    store_.Count([](Counters& c) { ++c.drawerKicks; });
    Log("drawer %lld kicked", static_cast<long long>(param(0)));
  } else if (e.name == "US 36" && param(0) == 0x31) {
    int n = static_cast<int>(param(1));
    store_.Count([n](Counters& c) { c.paperLowTrigger = n; });
    Log("paper-low trigger %d", n);
  }
}

bool Device::ReleaseAnswer(Bytes* reply) {
  if (!store_.TakeAnswer()) return false;
  Settings s = store_.Snapshot();
  if (s.lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.lateMs));
  if (reply && s.shortLen >= 0 && reply->size() > static_cast<size_t>(s.shortLen)) reply->resize(s.shortLen);
  return true;
}

void Device::AnswerStream(StreamChannel& channel, Bytes reply, const char* what) {
  if (!channel.reply) {
    Log("%s: %s: no back channel", channel.name.c_str(), what);
    return;
  }
  if (!ReleaseAnswer(&reply)) {
    Log("%s: %s: answer held back", channel.name.c_str(), what);
    return;
  }
  Log("%s: %s -> %s", channel.name.c_str(), what, HexBytes(reply).c_str());
  const Settings s = store_.Snapshot();
  const int pace = s.paceMs;
  if (s.splitAt >= 0 && static_cast<size_t>(s.splitAt) < reply.size() && pace <= 0) {
    // As a slow line delivers it: a host that reads now finds only the
    // first piece.
    const std::span<const uint8_t> all(reply);
    if (!channel.reply->Send(all.first(static_cast<size_t>(s.splitAt)))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.splitMs));
    channel.reply->Send(all.subspan(static_cast<size_t>(s.splitAt)));
    return;
  }
  if (pace <= 0) {
    channel.reply->Send(reply);
    return;
  }
  for (size_t i = 0; i < reply.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
    if (!channel.reply->Send(std::span<const uint8_t>(&reply[i], 1))) return;
  }
}

}  // namespace sim
