// What a printer received, less the status requests the monitor writes into
// its data stream.
#pragma once
#include <string>

namespace montest {

// A capture less the status requests the monitor writes into the stream
// (serial DLE commands, GS I 1 and DLE EOT 1-4 of model codes 9 and 10):
// the job bytes, for jobs that hold no such three bytes themselves.
inline std::string JobData(const std::string& capture) {
  auto request = [](unsigned char a, unsigned char b, unsigned char c) {
    if (a == 0x1D) return b == 0x49 && c == 0x01;
    if (a != 0x10) return false;
    if (b == 0x04) return (c >= 0x01 && c <= 0x04) || c == 0x07 || c == 0x10;
    return b == 0x19 && (c == 0x11 || c == 0x17 || c == 0x1D || c == 0x1E || c == 0x1F || c == 0x21 || c == 0x22 ||
                         c == 0x27);
  };
  std::string out;
  for (size_t i = 0; i < capture.size();) {
    if (i + 3 <= capture.size() && request(static_cast<unsigned char>(capture[i]),
                                           static_cast<unsigned char>(capture[i + 1]),
                                           static_cast<unsigned char>(capture[i + 2]))) {
      i += 3;
    } else {
      out += capture[i++];
    }
  }
  return out;
}

// A job that holds no status request: line-spacing commands with values
// from a generator seeded by the job (a lost, doubled or reordered piece
// shows), line feeds for the rest.
inline std::string JobBytes(size_t size, unsigned seed) {
  std::string s;
  for (unsigned v = seed; s.size() + 3 <= size; v = v * 1103515245u + 12345u) {
    s += {'\x1b', '3', static_cast<char>(v >> 16)};
  }
  s.resize(size, '\n');
  return s;
}

}  // namespace montest
