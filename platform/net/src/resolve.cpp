// Dotted addresses and the local names gethostbyname knows.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "fileapi.h"
#include "kresolve.h"
#include "kroot.h"
#include "wstr.h"

namespace kolv {
namespace {

std::optional<uint64_t> ParsePart(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  unsigned base = 10;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    if (part.empty()) {
      return std::nullopt;
    }
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) {
      return std::nullopt;
    }
  }
  return value;
}

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<uint32_t> LookUpHostsFile(std::string_view name) {
  WCHAR windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return std::nullopt;
  }
  std::u16string path(windows, n);
  path += u"\\System32\\drivers\\etc\\hosts";
  std::string host;
  if (!MapPath(path, &host)) {
    return std::nullopt;
  }
  std::ifstream in(host);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string address, alias;
    if (!(words >> address)) {
      continue;
    }
    // Only dotted quads, as in a hosts file; other entries are not local.
    auto parsed = std::count(address.begin(), address.end(), '.') == 3 ? ParseInetAddress(address) : std::nullopt;
    if (!parsed || !IsLoopback(*parsed)) {
      continue;
    }
    while (words >> alias) {
      if (EqualNoCaseAscii(alias, name)) {
        return parsed;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> ParseInetAddress(std::string_view text) {
  uint64_t parts[4];
  size_t count = 0;
  while (true) {
    size_t dot = text.find('.');
    if (count == 4) {
      return std::nullopt;
    }
    auto part = ParsePart(text.substr(0, dot));
    if (!part) {
      return std::nullopt;
    }
    parts[count++] = *part;
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  uint32_t address = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) {
      return std::nullopt;
    }
    address |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
  }
  const unsigned restBits = 32 - 8 * static_cast<unsigned>(count - 1);
  if (restBits < 32 && parts[count - 1] >> restBits) {
    return std::nullopt;
  }
  return address | static_cast<uint32_t>(parts[count - 1]);
}

std::optional<uint32_t> ResolveLocalName(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (EqualNoCaseAscii(name, "localhost")) {
    return 0x7F000001u;
  }
  if (auto address = ParseInetAddress(name)) {
    return IsLoopback(*address) ? address : std::nullopt;
  }
  return LookUpHostsFile(name);
}

}  // namespace kolv
