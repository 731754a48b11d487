// The band stage on a 576 x 2000 band: conversion by each dither type at 24
// bits a pixel and the 1-bit band turned by 90 degrees against a memcpy of
// the band, then the converted band sent as raster commands against a memcpy
// of the plane bytes sent; alternating, median of the rounds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "band_convert.h"
#include "cmnd_pdev.h"
#include "dither.h"
#include "raster_forms.h"
#include "bench_pair.h"

namespace {

constexpr LONG kWidth = 576, kHeight = 2000;

size_t sentBytes = 0;
BOOL Discard(CmndExtPdev*, const void*, DWORD length) {
  sentBytes += length;
  return TRUE;
}

}  // namespace

int main() {
  std::mt19937 rng(1);
  const LONG stride24 = kWidth * 3, stride1 = kWidth / 8;
  std::vector<BYTE> rgb(static_cast<size_t>(stride24) * kHeight), mono(static_cast<size_t>(stride1) * kHeight);
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < stride24; ++x) rgb[static_cast<size_t>(y * stride24 + x)] = static_cast<BYTE>((x + y + rng() % 32) & 0xFF);
  for (auto& b : mono) b = static_cast<BYTE>(rng());
  std::vector<BYTE> copy(rgb.size());

  auto* ext = static_cast<CmndExtPdev*>(GlobalAlloc(GPTR, sizeof(CmndExtPdev)));
  std::vector<BYTE> out(CMND_OUTPUT_BUFFER_SIZE);
  ext->outputBase = ext->outputPtr = out.data();
  ext->outputCapacity = CMND_OUTPUT_BUFFER_SIZE;
  ext->outputFlags = OUT_PRINTER;
  ext->write = Discard;
  ext->settings.printerType = 4;
  ext->devmode.dm.dmYResolution = 203;

  std::printf("576 x 2000 band\n");
  struct Case {
    const char* name;
    const std::vector<BYTE>* bits;
    LONG stride, bpp, angle, type;
    double goal;
  } cases[] = {{"24 bpp threshold", &rgb, stride24, 24, 0, DITHER_THRESHOLD, 3},
               {"24 bpp ordered 4x4", &rgb, stride24, 24, 0, DITHER_ORDERED_4X4, 3},
               {"24 bpp ordered 8x8", &rgb, stride24, 24, 0, DITHER_ORDERED_8X8, 3},
               {"24 bpp diffusion", &rgb, stride24, 24, 0, DITHER_DIFFUSION, 20},
               {"1 bpp turned 90", &mono, stride1, 1, 270, 0, 20}};
  for (const Case& c : cases) {
    const size_t bytes = static_cast<size_t>(c.stride) * kHeight;
    const BandBits band{c.bits->data(), c.stride, c.angle ? kHeight : kWidth, c.angle ? kWidth : kHeight, c.bpp};
    BandPlanes planes{};
    DitherState dither{};
    const PairTiming convert = Alternate(
        7, 3,
        [&] {
          FreeBandPlanes(&planes);
          ConvertBandBits(&band, c.angle, c.type, FALSE, &dither, &planes);
        },
        [&] {
          std::memcpy(copy.data(), c.bits->data(), bytes);
          asm volatile("" : : "r"(copy.data()) : "memory");
        });
    char what[96];
    std::snprintf(what, sizeof what, "convert %s", c.name);
    PrintPair(what, convert, "memcpy of the band", c.goal);
    const size_t planeBytes = static_cast<size_t>(planes.stride) * static_cast<size_t>(planes.height);
    sentBytes = 0;
    const PairTiming send = Alternate(
        7, 3,
        [&] {
          PrintRasterRows(ext, planes.planes[0], nullptr, planes.height, planes.width, planes.stride, 0);
          FlushOutput(ext);
        },
        [&] {
          std::memcpy(copy.data(), planes.planes[0], planeBytes);
          asm volatile("" : : "r"(copy.data()) : "memory");
        });
    std::snprintf(what, sizeof what, "send %s (%zu plane bytes)", c.name, planeBytes);
    PrintPair(what, send, "memcpy of the plane", 0);
    FreeBandPlanes(&planes);
  }
  GlobalFree(ext);
  return 0;
}
