// A PNG read back by libpng as rows of RGB bytes, for tests that look at
// what the renderer wrote.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Picture {
  png_uint_32 w = 0, h = 0;
  std::vector<std::vector<png_byte>> rows;
  uint32_t At(png_uint_32 x, png_uint_32 y) const {
    const png_byte* p = &rows[y][x * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  bool Is(png_uint_32 x, png_uint_32 y, uint32_t rgb) const { return At(x, y) == rgb; }
};

inline Picture ReadPng(const std::string& path) {
  Picture pic;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return pic;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_EXPAND, nullptr);
  png_bytepp rows = png_get_rows(png, info);
  pic.w = png_get_image_width(png, info);
  pic.h = png_get_image_height(png, info);
  for (png_uint_32 y = 0; y < pic.h; ++y) pic.rows.emplace_back(rows[y], rows[y] + pic.w * 3);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return pic;
}
