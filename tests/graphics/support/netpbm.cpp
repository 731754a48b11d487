#include "netpbm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace gfxtest {

TempDir::TempDir() {
  char tmpl[] = "/tmp/kolv-gfx-XXXXXX";
  const char* p = mkdtemp(tmpl);
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WritePbm(const std::string& path, int width, int height, const uint8_t* rows, int stride) {
  std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  const int rowBytes = (width + 7) / 8;
  for (int y = 0; y < height; ++y) bytes.insert(bytes.end(), rows + y * stride, rows + y * stride + rowBytes);
  return WriteFile(path, bytes);
}

namespace {

// Next header number, skipping white space and comments.
bool HeaderNumber(const std::vector<uint8_t>& b, std::size_t& pos, int& value) {
  for (;;) {
    while (pos < b.size() && std::isspace(b[pos])) ++pos;
    if (pos < b.size() && b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  if (pos >= b.size() || !std::isdigit(b[pos])) return false;
  value = 0;
  while (pos < b.size() && std::isdigit(b[pos])) value = value * 10 + (b[pos++] - '0');
  return true;
}

}  // namespace

bool ReadPnm(const std::string& path, Pnm& out) {
  const std::vector<uint8_t> b = ReadFile(path);
  if (b.size() < 2 || b[0] != 'P') return false;
  const char kind = static_cast<char>(b[1]);
  if (kind != '4' && kind != '5' && kind != '6') return false;
  std::size_t pos = 2;
  int maxval = 1;
  if (!HeaderNumber(b, pos, out.width) || !HeaderNumber(b, pos, out.height)) return false;
  if (kind != '4' && !HeaderNumber(b, pos, maxval)) return false;
  if (maxval != 1 && maxval != 255) return false;
  ++pos;  // the single white-space byte before the raster
  out.bitmap = kind == '4';
  out.channels = kind == '6' ? 3 : 1;
  const std::size_t n = static_cast<std::size_t>(out.RowBytes()) * out.height;
  if (b.size() < pos + n) return false;
  out.data.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return true;
}

}  // namespace gfxtest
