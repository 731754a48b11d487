// Shared by the stream tests: a printer writing into a fresh folder, stream
// building helpers, and the written pictures read back through libpng.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "kept_pictures.h"
#include "render_png.h"
#include "sim_printer.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline void Add(Bytes& s, std::initializer_list<int> bytes) {
  for (int b : bytes) s.push_back(static_cast<uint8_t>(b));
}
inline void Add(Bytes& s, const Bytes& more) { s.insert(s.end(), more.begin(), more.end()); }
inline void Add(Bytes& s, const std::string& text) { s.insert(s.end(), text.begin(), text.end()); }

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> gray;
  bool Black(int x, int y) const { return gray[static_cast<size_t>(y) * width + x] < 128; }
};

inline Picture Load(const std::string& path) {
  Picture p;
  std::string err;
  EXPECT_TRUE(sim::ReadPng(path, &p.width, &p.height, &p.gray, &err)) << err;
  return p;
}

// A folder under the build tree, emptied for each test.
inline std::string FreshDir(const std::string& name) { return testout::KeptFolder("printer_sim_out", name).string(); }

struct Outcome {
  std::vector<sim::StreamError> errors;
  std::vector<std::string> images;
  std::vector<sim::CommandEvent> events;
};

// Feeds the stream in pieces of `chunk` bytes (0: at once) and finishes.
inline Outcome Print(const Bytes& stream, sim::SimOptions opt, size_t chunk = 0) {
  Outcome run;
  sim::StreamPrinter p(std::move(opt));
  p.onCommand = [&](const sim::CommandEvent& e) { run.events.push_back(e); };
  if (chunk == 0) {
    p.Feed(stream);
  } else {
    for (size_t i = 0; i < stream.size(); i += chunk)
      p.Feed(std::span<const uint8_t>(stream).subspan(i, std::min(chunk, stream.size() - i)));
  }
  p.Finish();
  run.errors = p.Errors();
  run.images = p.Images();
  return run;
}

inline std::string Describe(const std::vector<sim::StreamError>& errors) {
  std::string s;
  for (const auto& e : errors) s += std::to_string(e.offset) + ": " + e.message + "\n";
  return s;
}

}  // namespace simtest
