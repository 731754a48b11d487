// The netpbm tools as outside oracles: a scratch folder, a command runner and
// readers and writers of PBM/PPM files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfxtest {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a /bin/sh command line; true when it exits with 0.
bool Run(const std::string& command);

// A netpbm image: bits 1 (PBM, 1 = black, rows packed MSB first), or 8 per
// channel (PGM 1 channel, PPM 3 channels).
struct Pnm {
  int width = 0, height = 0, channels = 1;
  bool bitmap = false;
  std::vector<uint8_t> data;  // packed rows for PBM, else width * channels per row
  int RowBytes() const { return bitmap ? (width + 7) / 8 : width * channels; }
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
bool WritePbm(const std::string& path, int width, int height, const uint8_t* rows, int stride);
bool ReadPnm(const std::string& path, Pnm& out);

}  // namespace gfxtest
