// The frame shared by the nine linear encoders: each lays its symbol out as
// runs of dots and hands it to RenderLinear, which sizes and draws the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "barcode.h"

// ModuleWidthTable: module width n gives narrow elements of n dots and wide
// ones of 2n (2:1 at every width).
inline int32_t NarrowDots(int32_t n) { return n; }
inline int32_t WideDots(int32_t n) { return 2 * n; }

// The position of every byte in a symbology's character list, -1 for a byte
// the symbology cannot encode.
struct CharIndex {
  int8_t of[256];
  constexpr explicit CharIndex(const char* chars) : of{} {
    for (int b = 0; b < 256; ++b) of[b] = -1;
    for (int i = 0; chars[i]; ++i) of[static_cast<uint8_t>(chars[i])] = static_cast<int8_t>(i);
  }
};

struct LinearSymbol {
  std::vector<int32_t> runs;  // dots, alternating bar and space, bar first
  int32_t width = 0;          // the symbol's width without quiet zones
  int32_t quiet = 0;          // dots each side when the request asks for quiet zones
  std::string text;           // the human-readable text
  bool failsWhileDrawing = false;  // a bad character that only drawing meets (EAN-8)

  void Bar(int32_t dots);
  void Space(int32_t dots);
  // DrawBarRuns: a '0'/'1' module pattern, modules of n dots.
  void Modules(const char* pattern, int32_t n);
  // `count` elements, bar first; bit (count - 1 - i) of `wide` marks element i wide.
  void Elements(uint32_t wide, int count, int32_t narrow, int32_t wideDots);
};

// The common frame: width with quiet zones and text, height, the size answer,
// then the text strip above, the bar rows and the text strip below.
int32_t RenderLinear(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image,
                     const LinearSymbol& symbol);
