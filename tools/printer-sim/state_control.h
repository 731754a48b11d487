// The control socket of a running simulator: a Unix-domain stream socket
// that takes one command per line and answers each with zero or more lines
// and then "ok" or "error: MESSAGE":
//   set KEY=VALUE ...   change the printer state or the faults (all or none)
//   get                 every setting as KEY=VALUE, "status=S0 .. S15" (hex),
//                       the counters, then "image=PATH" per receipt written
//   stop                end the simulator (it writes out what it holds)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state_printer.h"

namespace sim {

class ControlServer {
 public:
  struct Hooks {
    std::function<std::vector<std::string>()> images;  // receipt paths so far
    std::function<void()> stop;
  };

  // Binds the socket (replacing one left behind); nullptr with a message.
  static std::unique_ptr<ControlServer> Open(const std::string& path, StateStore& store, int modelCode, Hooks hooks,
                                             std::string* error);
  ~ControlServer();

  // Serves until stopFd becomes readable.
  void Run(int stopFd);
  // One command line's answer, without the transport.
  std::vector<std::string> Execute(const std::string& line);

 private:
  ControlServer(int fd, std::string path, StateStore& store, int modelCode, Hooks hooks);
  int fd_;
  std::string path_;
  StateStore& store_;
  int model_;
  Hooks hooks_;
};

// Sends one command and collects the answer up to its "ok" or "error" line.
bool ControlRequest(const std::string& path, const std::string& line, std::vector<std::string>* answer,
                    std::string* error);

}  // namespace sim
