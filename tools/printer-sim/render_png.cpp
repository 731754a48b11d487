#include "render_png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "render_paper.h"

namespace sim {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

enum class Encoded { Ok, NoMemory, Failed };

// The libpng part, apart from every C++ object: a longjmp out of libpng must
// skip no destructor and clobber no local that is read afterwards.
Encoded EncodeRows(FILE* f, int width, int height, int channels, const uint8_t* pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Encoded::NoMemory;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Encoded::Failed;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * width * channels);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return Encoded::Ok;
}

// Rows of `channels` bytes per dot (1 gray, 3 RGB).
bool WriteRows(const std::string& path, int width, int height, int channels,
               const std::vector<uint8_t>& pixels, std::string* error) {
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<size_t>(width) * height * channels) {
    if (error) *error = "no picture to write";
    return false;
  }
  // Written beside its name and renamed when whole, so that whoever watches
  // the folder never reads half a receipt.
  const std::string part = path + ".part";
  File f(std::fopen(part.c_str(), "wb"));
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  switch (EncodeRows(f.get(), width, height, channels, pixels.data())) {
    case Encoded::Ok:
      if (std::fclose(f.release()) == 0 && std::rename(part.c_str(), path.c_str()) == 0) return true;
      break;
    case Encoded::NoMemory:
      std::remove(part.c_str());
      if (error) *error = "out of memory";
      return false;
    case Encoded::Failed: break;
  }
  f.reset();
  std::remove(part.c_str());
  if (error) *error = "cannot write " + path;
  return false;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height,
              const std::vector<uint8_t>& gray, std::string* error) {
  return WriteRows(path, width, height, 1, gray, error);
}

bool WriteInkPng(const std::string& path, int width, int height,
                 const std::vector<uint8_t>& inks, std::string* error) {
  size_t n = std::min(inks.size(), static_cast<size_t>(std::max(width, 0)) * std::max(height, 0));
  bool red = std::any_of(inks.begin(), inks.begin() + static_cast<std::ptrdiff_t>(n),
                         [](uint8_t d) { return (d & kInkRed) != 0; });
  if (!red) {
    std::vector<uint8_t> gray(n, 255);
    for (size_t i = 0; i < n; ++i)
      if (inks[i]) gray[i] = 0;
    return WriteRows(path, width, height, 1, gray, error);
  }
  std::vector<uint8_t> rgb(3 * n, 255);
  for (size_t i = 0; i < n; ++i) {
    uint8_t d = inks[i] & (kInkBlack | kInkRed);
    if (!d) continue;
    rgb[3 * i] = d == kInkRed ? 255 : d == kInkBlack ? 0 : 128;
    rgb[3 * i + 1] = rgb[3 * i + 2] = 0;
  }
  return WriteRows(path, width, height, 3, rgb, error);
}

bool ReadPngInks(const std::string& path, int* width, int* height,
                 std::vector<uint8_t>* inks, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    if (error) *error = "cannot read " + path + ": " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    if (error) *error = "cannot decode " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  inks->assign(rgb.size() / 3, 0);
  for (size_t i = 0; i < inks->size(); ++i) {
    uint8_t r = rgb[3 * i], g = rgb[3 * i + 1];
    if (g >= 128) continue;  // white
    (*inks)[i] = r < 64 ? kInkBlack : r >= 192 ? kInkRed : kInkBlack | kInkRed;
  }
  return true;
}

bool ReadPng(const std::string& path, int* width, int* height,
             std::vector<uint8_t>* gray, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    if (error) *error = "cannot read " + path + ": " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_GRAY;
  gray->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, gray->data(), 0, nullptr)) {
    if (error) *error = "cannot decode " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

}  // namespace sim
