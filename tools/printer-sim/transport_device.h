// The printer as its transports see it: every byte a host sends on a stream
// channel (pty, TCP 9100, USB bulk-out, a file) goes to the stream printer,
// real-time requests in it are answered on the same channel, and message
// requests (USB vendor requests, UDP datagrams) are answered from the state.
// The faults of the state (no answer, late, short, paced, split) apply here, so
// every transport shows them alike.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "sim_printer.h"
#include "state_printer.h"
#include "status_bytes.h"
#include "status_scanner.h"

namespace sim {

// Where answers to one host go.
class ReplyPath {
 public:
  virtual ~ReplyPath() = default;
  // Sends the bytes as one piece; false when the host is gone.
  virtual bool Send(std::span<const uint8_t> bytes) = 0;
};

// One host connection that carries the byte stream.
struct StreamChannel {
  std::string name;          // for the log: "pty", "tcp#2", "usb#1" ...
  ReplyPath* reply = nullptr;  // nullptr: no back channel (a file)
  RealtimeScanner scanner;
};

class Device {
 public:
  using FeedFn = std::function<void(std::span<const uint8_t>)>;

  // logPath empty: no log.
  Device(int modelCode, StateStore& store, const std::string& logPath);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The stream printer behind the device; it calls OnCommand while it is fed.
  void SetStream(FeedFn feed) { feed_ = std::move(feed); }
  void OnCommand(const CommandEvent& event);

  // Bytes from a stream channel: answers real-time requests, then feeds them.
  // A printer that cannot print (cover open, paper out, offline) keeps them
  // in its receive buffer instead, as a real one does, until it can.
  void Receive(StreamChannel& channel, std::span<const uint8_t> bytes);
  // Whether the transports should read more job data: not while stalled or
  // while the receive buffer of a printer that cannot print is full (the
  // host's writes then make no progress).
  bool TakesData();
  // Prints what the receive buffer holds once the printer can print again;
  // the transports call it on every turn of their loop.
  void Resume();
  // A channel closes: what it left in the receive buffer still prints, but
  // answers to it go nowhere.
  void Forget(const StreamChannel& channel);

  // Applies the answer faults to a reply that goes out as one message (USB
  // vendor reply, UDP datagram): false when it is not to be sent; otherwise
  // it has waited `late-ms` and the reply (when given) is cut to `short`.
  bool ReleaseAnswer(Bytes* reply);
  // The same for a stream answer, which is then sent (paced or split when asked).
  void AnswerStream(StreamChannel& channel, Bytes reply, const char* what);

  int ModelCode() const { return model_; }
  StateStore& Store() { return store_; }
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  int model_;
  StateStore& store_;
  FeedFn feed_;
  StreamChannel* current_ = nullptr;  // the channel being fed, for OnCommand
  Bytes held_;                        // the receive buffer while the printer cannot print
  StreamChannel* heldFrom_ = nullptr;  // whose bytes it holds (nullptr: closed)
  int heldIdAnswers_ = 0;              // model ID requests in it answered already
  int idAnswered_ = 0;                 // of those, not yet met again while printing it
  std::mutex feedMutex_;
  std::mutex logMutex_;
  FILE* log_ = nullptr;
};

// "10 04 10" for the log.
std::string HexBytes(std::span<const uint8_t> bytes, size_t limit = 32);

}  // namespace sim
