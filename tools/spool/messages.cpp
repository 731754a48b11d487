// What the spool command line prints: the texts of the Win32 codes it
// reports, and names and texts from the store escaped onto one line.
#include <cstdint>
#include <cstdio>

#include "commands.h"
#include "kspooler.h"

namespace spoolcli {

std::string ErrorText(DWORD e) { return kolv::Win32ErrorText(e); }

std::string Escaped(std::string_view text, size_t limit) {
  const size_t kLimit = limit ? limit : SIZE_MAX - 1;
  std::string out;
  for (unsigned char c : text) {
    if (out.size() > kLimit) break;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > kLimit) {
    size_t cut = kLimit - 3;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    out.resize(cut);
    out += "...";
  }
  return out;
}

std::string ShellWord(std::string_view word) {
  const std::string text = Escaped(word, 0);
  const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789_-.,:/@%+=") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace spoolcli
