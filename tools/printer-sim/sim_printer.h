// The simulated printer's stream side: a strict parser of the printer byte
// stream that renders onto paper images, and the seam to the status side
// (printer state, status answers, transports), which lives in its own files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim {

// One command the parser recognised, for the event log and for the status
// side (real-time requests, drawer pulses, reset, self-test, paper-low ...).
struct CommandEvent {
  size_t offset = 0;              // byte offset of the command's first byte in the stream
  std::string name;               // e.g. "ESC @", "GS V", "DLE EOT"
  std::vector<int64_t> params;    // numeric parameters in the order they were sent
  std::vector<uint8_t> payload;   // data bytes of framed commands (barcode data, images ...)
};

struct StreamError {
  size_t offset = 0;  // byte offset where the fault was found
  std::string message;
};

// A picture in one of the printer's image stores: one byte per dot, nonzero
// is black, rows top to bottom.
struct SimImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> dots;
};

struct SimOptions {
  int modelCode = 4;          // 4, 5, 7, 8, 9, 10 (others: a wrong model, for tests)
  std::string outDir;         // receipt-001.png ..., slip-001.png ..., events.log;
                              // empty: nothing is written
  // What the printer holds before the job: NV graphics by key codes
  // (k1 << 8 | k2, printed by GS ( L fn 69) and downloaded images 0-9
  // (selected by US 0 n, printed by GS /).
  std::map<uint16_t, SimImage> nvImages;
  std::map<int, SimImage> storedImages;
  // Receipt paper width in dots; 0: the model's own (ReceiptWidth).
  int paperWidth = 0;
  // The receipt head's resident font size setting: 1 the normal cells, 2 the larger ones.
  int fontSize = 1;
};

// Parses the stream as it arrives (Feed may split a command anywhere) and
// renders it. Every command is logged and passed to onCommand; a fault is
// recorded with its offset and parsing goes on after it where it can.
class StreamPrinter {
 public:
  explicit StreamPrinter(SimOptions options);
  ~StreamPrinter();
  StreamPrinter(const StreamPrinter&) = delete;
  StreamPrinter& operator=(const StreamPrinter&) = delete;

  void Feed(std::span<const uint8_t> bytes);
  // End of the stream: a command left unfinished is an error; a page with
  // content is written out.
  void Finish();

  const std::vector<StreamError>& Errors() const;
  // Paths of the images written so far.
  const std::vector<std::string>& Images() const;
  // Paper width in dots of each station of a model (0: no such station).
  static int ReceiptWidth(int modelCode);
  static int SlipWidth(int modelCode);

  // Called for every recognised command, on the thread that calls Feed.
  std::function<void(const CommandEvent&)> onCommand;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace sim
