// Malformed streams are reported with the offset of the fault and parsing
// goes on after it; real-time requests are seen wherever they stand.
#include <random>

#include "stream_fixture.h"

namespace simtest {
namespace {

struct Bad {
  const char* name;
  Bytes stream;
  size_t offset;      // of the first error
  const char* words;  // part of its message
};

TEST(StreamErrors, FaultsAreReportedAtTheirOffsets) {
  const Bad cases[] = {
      {"unknown byte", {0x1B, 0x40, 0x07, 0x0A}, 2, "unknown control byte"},
      {"unknown ESC", {0x0A, 0x1B, 0x7E}, 2, "ESC 7E"},
      {"GS 8 L length", {0x1D, 0x38, 0x4C, 0x0C, 0, 0, 0, 0x30, 0x70, 0x30, 1, 1, 0x31, 8, 0, 1, 0, 0xFF, 0xFF},
       3, "does not match"},
      {"print with nothing stored", {0x1B, 0x40, 0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02}, 2, "no graphics stored"},
      {"bytes left in a framed command", {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x43, 0x03, 0x00}, 3, "not 3"},
      {"QR print with nothing stored", {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}, 0, "no data stored"},
      {"truncated at the end", {0x0A, 0x1D, 0x6B, 0x43, 0x0D, '1', '2'}, 1, "stream ends inside"},
      {"truncated frame", {0x1D, 0x38, 0x4C, 0x20, 0, 0, 0, 0x31}, 0, "stream ends inside"},
      {"UPC-A too short", {0x1D, 0x6B, 0x41, 0x03, '1', '2', '3'}, 4, "UPC-A"},
      {"EAN-8 check digit", {0x1D, 0x6B, 0x44, 0x08, '9', '6', '3', '8', '5', '0', '7', '5'}, 4, "check digit"},
      {"Code 128 without code set", {0x1D, 0x6B, 0x49, 0x03, 'a', 'b', 'c'}, 4, "{A, {B or {C"},
      {"Code 128 set A lower case", {0x1D, 0x6B, 0x49, 0x05, '{', 'A', 'a', 'b', 'c'}, 4, "set A"},
      {"Code 128 shift in set C", {0x1D, 0x6B, 0x49, 0x04, '{', 'C', '{', 'S'}, 4, "set C"},
      {"Code 128 shift before a code set", {0x1D, 0x6B, 0x49, 0x06, '{', 'B', '{', 'S', '{', 'C'}, 4, "shift"},
      {"Code 128 pair cut by the end", {0x1D, 0x6B, 0x49, 0x04, '{', 'B', 'x', '{'}, 4, "ends inside"},
      {"GS 8 L colour 3", {0x1D, 0x38, 0x4C, 0x0B, 0, 0, 0, 0x30, 0x70, 0x30, 1, 1, 0x33, 8, 0, 1, 0, 0xFF}, 12,
       "colour"},
      {"FF on the receipt", {0x41, 0x0A, 0x0C}, 2, "FF outside"},
      {"station select on one station", {0x1B, 0x63, 0x30, 0x04}, 3, "one station"},
      {"NV graphic not stored", {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x20, 0x41, 0x01, 0x01}, 0, "no NV graphic"},
      {"Data Matrix size that does not exist",
       {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x36, 0x42, 0x01, 0x08, 0x12, 0x1D, 0x28, 0x6B, 0x04, 0x00, 0x36, 0x50, 0x30,
        'A', 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x36, 0x51, 0x30},
       19, "Data Matrix"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {size_t{0}, size_t{1}}) {
      Outcome run = Print(c.stream, sim::SimOptions{}, chunk);
      ASSERT_FALSE(run.errors.empty());
      EXPECT_EQ(run.errors[0].offset, c.offset) << Describe(run.errors);
      EXPECT_NE(run.errors[0].message.find(c.words), std::string::npos) << run.errors[0].message;
    }
  }
}

TEST(StreamErrors, Code128SymbolValuesOutOfPlace) {
  // Model codes 9 and 10 take symbol values: a start value first, none later.
  for (const Bytes& values : {Bytes{33, 34}, Bytes{104, 33, 105}, Bytes{104, 98, 99, 12}, Bytes{104}}) {
    Bytes s = {0x1D, 0x6B, 0x49, static_cast<uint8_t>(values.size())};
    Add(s, values);
    sim::SimOptions opt;
    opt.modelCode = 9;
    Outcome run = Print(s, opt);
    ASSERT_EQ(run.errors.size(), 1u) << Describe(run.errors);
    EXPECT_EQ(run.errors[0].offset, 4u);
    EXPECT_NE(run.errors[0].message.find("Code 128"), std::string::npos) << run.errors[0].message;
  }
}

TEST(StreamErrors, ParsingGoesOnAfterAFrameFault) {
  // A QR store whose declared length runs past a wrong byte: the whole
  // frame is dropped and the line after it still prints.
  Bytes s = {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x31, 'x', 'y', 'A', 0x0A};
  sim::SimOptions opt;
  opt.outDir = FreshDir("after-fault");
  Outcome run = Print(s, opt, 1);
  ASSERT_EQ(run.errors.size(), 1u) << Describe(run.errors);
  EXPECT_EQ(run.errors[0].offset, 7u);
  ASSERT_EQ(run.images.size(), 1u);
  Picture pic = Load(run.images[0]);
  int black = 0;
  for (uint8_t g : pic.gray) black += g < 128;
  EXPECT_GT(black, 20);
}

TEST(StreamErrors, RealtimeRequestsAreSeenInsideData) {
  // DLE EOT 4 inside raster data, DLE 19 27 at top level, DLE EOT 1 split
  // across feeds: each is reported once with its offset, and the raster
  // still carries its bytes.
  Bytes s = {0x1D, 0x38, 0x4C, 0x0D, 0, 0, 0, 0x30, 0x70, 0x30, 1, 1, 0x31, 0x18, 0, 1, 0, 0x10, 0x04, 0x04,
             0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02, 0x10, 0x19, 0x27, 0x10, 0x04, 0x01};
  sim::SimOptions opt;
  opt.outDir = FreshDir("realtime");
  Outcome run = Print(s, opt, 1);
  ASSERT_TRUE(run.errors.empty()) << Describe(run.errors);
  std::vector<std::pair<size_t, std::string>> realtime;
  for (const auto& e : run.events)
    if (e.name.rfind("DLE", 0) == 0) realtime.push_back({e.offset, e.name + " " + std::to_string(e.params[0])});
  std::vector<std::pair<size_t, std::string>> expect = {{17, "DLE EOT 4"}, {27, "DLE 19 39"}, {30, "DLE EOT 1"}};
  EXPECT_EQ(realtime, expect);
  Picture pic = Load(run.images.at(0));
  EXPECT_TRUE(pic.Black(3, 0));    // 0x10: bit 4 of the first byte
  EXPECT_TRUE(pic.Black(13, 0));   // 0x04 of the second byte
  EXPECT_FALSE(pic.Black(0, 0));
}

TEST(StreamErrors, EventLogHasOneLinePerCommand) {
  sim::SimOptions opt;
  opt.outDir = FreshDir("events");
  Print({0x1B, 0x40, 0x1B, 0x4A, 0x64, 0x1B, 0x70, 0x00, 0x0A, 0x64, 0x1D, 0x56, 0x00}, opt);
  FILE* f = std::fopen((opt.outDir + "/events.log").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4096];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "0 ESC @\n2 ESC J 100\n5 ESC p 0 10 100\n10 GS V 0\n");
}

TEST(StreamErrors, GarbageNeverCrashes) {
  // Random bytes and random damage to a valid stream, fed in random pieces:
  // the printer reports and goes on (run under the sanitizers as well).
  Bytes good = {0x1B, 0x40, 0x1B, 0x24, 0x10, 0x00, 0x1D, 0x38, 0x4C, 0x0E, 0, 0, 0, 0x30, 0x70, 0x30, 1, 1, 0x31,
                0x20, 0, 1, 0, 0xF0, 0x0F, 0xAA, 0x55, 0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x02, 0x1D, 0x28, 0x6B,
                0x06, 0x00, 0x31, 0x50, 0x30, 'a', 'b', 'c', 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30,
                0x1D, 0x21, 0x11, 'H', 'i', 0x0A, 0x1D, 0x56, 0x00};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Bytes s;
    if (round % 2) {
      s = good;
      for (int k = 0; k < 3; ++k) s[rng() % s.size()] = static_cast<uint8_t>(rng());
    } else {
      s.resize(rng() % 300);
      for (auto& b : s) b = static_cast<uint8_t>(rng() % 4 ? rng() % 0x20 + (rng() % 2) * 0x10 : rng());
    }
    sim::SimOptions opt;
    opt.modelCode = (round % 3) ? 4 : 8;
    sim::StreamPrinter p(opt);
    for (size_t i = 0; i < s.size();) {
      size_t n = std::min<size_t>(1 + rng() % 40, s.size() - i);
      p.Feed(std::span<const uint8_t>(s).subspan(i, n));
      i += n;
    }
    p.Finish();
    for (const auto& e : p.Errors()) EXPECT_LE(e.offset, s.size());
  }
}

}  // namespace
}  // namespace simtest
