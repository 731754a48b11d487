// zxing-wasm, an outside decoder that knows QR Code Model 1, run under node
// over PGM images by zxing_wasm_read.mjs, from the local install that
// scripts/setup.sh makes under build-tools/npm.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zxingwasm {

// What the reader said of one image: its format, symbology identifier,
// version, error correction level and content bytes in hex.
struct Reading {
  std::string format, symbology, version, ecLevel, bytes;
};

// The node program on PATH, or "".
inline std::string FindNode() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/node";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

inline std::string Prefix() { return KOLV_SOURCE_DIR "/build-tools/npm"; }

// Why the reader cannot run here ("" when it can); *node is the program.
inline std::string Missing(std::string* node) {
  *node = FindNode();
  if (node->empty()) return "node not found on PATH";
  if (!std::filesystem::exists(Prefix() + "/node_modules/zxing-wasm/package.json"))
    return "zxing-wasm not installed under " + Prefix() + " (scripts/setup.sh installs it)";
  return {};
}

// Reads the images in one run: an entry per image that was read. *output is
// everything the script wrote; *exitedOk whether it ended with status 0.
inline std::map<std::string, Reading> ReadImages(const std::string& node, const std::vector<std::string>& images,
                                                 std::string* output, bool* exitedOk) {
  std::string cmd = node + " " KOLV_SOURCE_DIR "/tests/barcode/zxing_wasm_read.mjs '" + Prefix() + "'";
  for (const std::string& image : images) cmd += " '" + image + "'";
  std::map<std::string, Reading> results;
  output->clear();
  *exitedOk = false;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return results;
  std::array<char, 8192> chunk;
  while (size_t got = std::fread(chunk.data(), 1, chunk.size(), p)) output->append(chunk.data(), got);
  *exitedOk = pclose(p) == 0;
  std::stringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() == 6) results[f[0]] = {f[1], f[2], f[3], f[4], f[5]};
  }
  return results;
}

// Bytes as the reader writes them: two lower-case hex digits each.
inline std::string Hex(const std::string& s) {
  std::string out;
  char buf[3];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

}  // namespace zxingwasm
