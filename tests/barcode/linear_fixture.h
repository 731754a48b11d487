// Shared helpers of the linear barcode tests: request building and a
// size-query-then-render call that checks the buffer bounds with canaries.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "barcode.h"

namespace bctest {

inline BarcodeRequest MakeRequest(int32_t symbology, const std::string& data, int32_t module = 2,
                                  int32_t quiet = 1, int32_t position = 0, int32_t font = 1, int32_t barHeight = 30) {
  BarcodeRequest r;
  std::memset(&r, 0, sizeof r);
  r.symbology = symbology;
  r.moduleWidth = module;
  r.barHeight = barHeight;
  r.quietZone = quiet;
  r.hriFont = font;
  r.hriPosition = position;
  std::memcpy(r.data, data.data(), data.size());
  r.dataLength = static_cast<int32_t>(data.size());
  return r;
}

inline std::string Values(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += static_cast<char>(x);
  return s;
}

struct Rendered {
  int32_t queryStatus = 0;
  int32_t renderStatus = 0;
  BarcodeImageInfo info{};
  std::vector<uint8_t> image;  // exactly byteSize bytes
};

// Size query, then a render into byteSize bytes followed by canary bytes; the
// render runs twice over different fill bytes, so a byte it does not write shows.
inline Rendered QueryAndRender(const BarcodeRequest& request) {
  constexpr size_t kCanary = 64;
  Rendered r;
  r.queryStatus = BarcodeBlock(&request, &r.info, nullptr);
  if (r.queryStatus != kBcOk) return r;
  const size_t size = static_cast<size_t>(r.info.byteSize);
  EXPECT_EQ(r.info.byteSize, (r.info.width + 7) / 8 * r.info.height);
  std::vector<uint8_t> first;
  for (uint8_t fill : {0x00, 0xFF}) {
    std::vector<uint8_t> buffer(size + kCanary, fill);
    std::memset(buffer.data() + size, 0xA5, kCanary);
    r.renderStatus = BarcodeBlock(&request, nullptr, buffer.data());
    for (size_t i = size; i < buffer.size(); ++i) {
      if (buffer[i] != 0xA5) {
        ADD_FAILURE() << "render wrote past byteSize at +" << (i - size);
        break;
      }
    }
    buffer.resize(size);
    if (r.renderStatus != kBcOk) return r;
    if (fill == 0x00) first = buffer;
    else if (first != buffer) ADD_FAILURE() << "render left bytes of the image unwritten";
  }
  r.image = std::move(first);
  return r;
}

}  // namespace bctest
