// The stamp drawn into a 576 x 2000 band at 1 and 24 bits per pixel (a
// centred stamp and a tiled one), and a QR Code image turned for a rotated
// slot, against a memcpy of the band in the same process; the stamp also
// against other programs doing the same with the same picture: at 1 bit,
// pamditherbw's ordered dither of the picture as placed (a process of its
// own, started for each call); at 24 bits, cairo reading the file and
// painting the picture scaled and placed into a band of the same size.
// Alternating, median of the rounds.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "barcode.h"
#include "bench_pair.h"
#include "barcode_symbol.h"
#include "kroot.h"
#include "pdev.h"
#include "stamp.h"

#ifdef KOLV_BENCH_CAIRO
#include <cairo.h>
#endif

extern char** environ;

namespace {

constexpr LONG kWidth = 576, kHeight = 2000;

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 24-bit 320 x 160 picture of random colours, bottom-up.
std::vector<uint8_t> Picture() {
  const int w = 320, h = 160, stride = w * 3;
  std::vector<uint8_t> f(54 + static_cast<size_t>(stride) * h);
  f[0] = 'B', f[1] = 'M';
  Put(f, 2, static_cast<uint32_t>(f.size()), 4);
  Put(f, 10, 54, 4);
  Put(f, 14, 40, 4);
  Put(f, 18, w, 4);
  Put(f, 22, h, 4);
  Put(f, 26, 1, 2);
  Put(f, 28, 24, 2);
  Put(f, 34, static_cast<uint32_t>(stride) * h, 4);
  std::mt19937 rng(1);
  for (size_t i = 54; i < f.size(); ++i) f[i] = static_cast<uint8_t>(rng());
  return f;
}

constexpr int kPicW = 320, kPicH = 160;

// The picture's pixel (top-down x, y) as blue, green, red.
const uint8_t* PicturePixel(const std::vector<uint8_t>& bmp, int x, int y) {
  return bmp.data() + 54 + static_cast<size_t>(kPicH - 1 - y) * kPicW * 3 + static_cast<size_t>(x) * 3;
}

// A grey PGM of the picture as the stamp places it: lightened by the density,
// scaled to w x h by nearest neighbour and, when tiled, repeated over a
// width x height page (else just the one w x h picture).
std::string PlacedPgm(const std::vector<uint8_t>& bmp, int density, int w, int h, bool tiled, int width, int height) {
  const int pw = tiled ? width : w, ph = tiled ? height : h;
  std::string pgm = "P5\n" + std::to_string(pw) + " " + std::to_string(ph) + "\n255\n";
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      const uint8_t* p = PicturePixel(bmp, (x % w) * kPicW / w, (y % h) * kPicH / h);
      int c[3];
      for (int k = 0; k < 3; ++k) c[k] = p[k] == 0xFF ? 0xFF : static_cast<int>((100 - density) / 100.0 * (255 - p[k]) + p[k]);
      pgm += static_cast<char>((c[2] * 30 + c[1] * 59 + c[0] * 11) / 100);
    }
  }
  return pgm;
}

// pamditherbw -dither8 from the file to /dev/null, the process's start
// included; false when it failed.
bool RunPamditherbw(const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char prog[] = "pamditherbw", opt[] = "-dither8";
  char* argv[] = {prog, opt, nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, prog, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

#ifdef KOLV_BENCH_CAIRO
// Reads the BMP file, turns its rows into cairo's pixels and paints them
// scaled by nearest neighbour at (x, y), or tiled from the top left, into the
// band (already white, as the driver's band is when the stamp is drawn).
void CairoStamp(const std::string& file, cairo_surface_t* band, int x, int y, int w, int h, bool tiled) {
  std::vector<uint8_t> bmp(54 + static_cast<size_t>(kPicW) * 3 * kPicH);
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    if (std::fread(bmp.data(), 1, bmp.size(), f) != bmp.size()) bmp.assign(bmp.size(), 0);
    std::fclose(f);
  }
  cairo_surface_t* pic = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPicW, kPicH);
  cairo_surface_flush(pic);
  uint8_t* bits = cairo_image_surface_get_data(pic);
  const int stride = cairo_image_surface_get_stride(pic);
  for (int py = 0; py < kPicH; ++py) {
    uint32_t* row = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(py) * stride);
    for (int px = 0; px < kPicW; ++px) {
      const uint8_t* p = PicturePixel(bmp, px, py);
      row[px] = 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
  }
  cairo_surface_mark_dirty(pic);
  cairo_t* cr = cairo_create(band);
  cairo_translate(cr, tiled ? 0 : x, tiled ? 0 : y);
  cairo_scale(cr, static_cast<double>(w) / kPicW, static_cast<double>(h) / kPicH);
  cairo_set_source_surface(cr, pic, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  if (tiled) {
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint(cr);
  } else {
    cairo_rectangle(cr, 0, 0, kPicW, kPicH);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(pic);
  cairo_surface_flush(band);
}
#endif

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-stamp-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/C");
  const std::vector<uint8_t> bmp = Picture();
  if (FILE* f = std::fopen((root + "/C/stamp.bmp").c_str(), "wb")) {
    std::fwrite(bmp.data(), 1, bmp.size(), f);
    std::fclose(f);
  }
  KolvSetRoot(root.c_str());
  auto pdev = std::make_unique<GraphicsPdev>();
  int token = 0;
  pdev->hdev = reinterpret_cast<HDEV>(&token);
  pdev->pageSize = {kWidth, kHeight};
  pdev->bandRect = {0, 0, kWidth, kHeight};
  PrivateDevmode& dm = pdev->devmode;
  dm.dm.dmYResolution = 180;
  dm.flagsB = DMB_STAMP;
  dm.stampScale = 50;
  dm.stampDensity = 60;
  const char16_t path[] = u"C:\\stamp.bmp";
  std::memcpy(dm.stampPath, path, sizeof path);

  int status = 0;
  for (ULONG format : {BMF_1BPP, BMF_24BPP}) {
    const LONG bpp = format == BMF_1BPP ? 1 : 24, stride = ((kWidth * bpp + 31) / 32) * 4;
    HSURF band = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{kWidth, kHeight}, stride, format, BMF_TOPDOWN, nullptr));
    SURFOBJ* so = EngLockSurface(band);
    std::vector<uint8_t> copy(so->cjBits);
    auto memcpyBand = [&] {
      std::memcpy(copy.data(), so->pvBits, copy.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    };
    for (WORD position : {5, 10}) {
      dm.stampPosition = position;
      if (!DrawStamp(pdev.get(), so)) status = 1;
      const PairTiming t = Alternate(7, position == 10 ? 2 : 5, [&] { DrawStamp(pdev.get(), so); }, memcpyBand);
      char what[96];
      std::snprintf(what, sizeof what, "stamp %s into %ld x %ld at %ld bpp", position == 10 ? "tiled" : "centred",
                    long(kWidth), long(kHeight), long(bpp));
      PrintPair(what, t, "memcpy of the band", 0);
      // The stamp's size and place on this page (scale 50 of the width, portrait).
      const int w = static_cast<int>(kWidth) * dm.stampScale / 100, h = kPicH * w / kPicW;
      const int x = (static_cast<int>(kWidth) - w) / 2, y = (static_cast<int>(kHeight) - h) / 2;
      const bool tiled = position == 10;
      if (format == BMF_1BPP) {
        const std::string pgmFile = root + "/placed.pgm";
        const std::string pgm = PlacedPgm(bmp, dm.stampDensity, w, h, tiled, kWidth, kHeight);
        if (FILE* f = std::fopen(pgmFile.c_str(), "wb")) {
          std::fwrite(pgm.data(), 1, pgm.size(), f);
          std::fclose(f);
        }
        if (!RunPamditherbw(pgmFile)) {
          std::printf("  pamditherbw did not run; no comparison\n");
          continue;
        }
        const PairTiming p = Alternate(7, tiled ? 2 : 5, [&] { DrawStamp(pdev.get(), so); },
                                       [&] { RunPamditherbw(pgmFile); });
        PrintPair(tiled ? "  against the same tiles dithered" : "  against the same picture dithered", p,
                  "pamditherbw", 0);
      } else {
#ifdef KOLV_BENCH_CAIRO
        cairo_surface_t* cband = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
        const std::string file = root + "/C/stamp.bmp";
        const PairTiming p = Alternate(7, tiled ? 2 : 5, [&] { DrawStamp(pdev.get(), so); },
                                       [&] { CairoStamp(file, cband, x, y, w, h, tiled); });
        cairo_surface_destroy(cband);
        PrintPair("  against the same picture painted (32 bpp)", p, "cairo", 0);
#endif
      }
    }
    EngUnlockSurface(so);
    EngDeleteSurface(band);
  }
  // A QR Code of 300 characters at 6 dots a module, turned as a 90-degree slot turns it.
  auto request = std::make_unique<BarcodeRequest>();
  request->symbology = kSymQrCode;
  request->qrModel = 0x32;
  request->qrModuleSize = 6;
  request->qrErrorLevel = '1';
  request->dataLength = 300;
  for (int i = 0; i < 300; ++i) request->data[i] = static_cast<uint8_t>('A' + i % 26);
  BarcodeImageInfo info{};
  if (BarcodeBlock(request.get(), &info, nullptr) != kBcOk) return 1;
  std::vector<uint8_t> qr(static_cast<size_t>(info.byteSize));
  if (BarcodeBlock(request.get(), nullptr, qr.data()) != kBcOk) return 1;
  std::vector<uint8_t> band(static_cast<size_t>(kWidth / 8) * kHeight), copy(band.size());
  for (LONG angle : {90, 180}) {
    SIZEL size;
    RECTL valid;
    const PairTiming t = Alternate(
        9, 100,
        [&] {
          BYTE* out =
              RotateMonoBitmap(qr.data(), SIZEL{info.width, info.height}, (info.width + 7) / 8, angle, &size, &valid);
          if (!out) status = 1;
          GlobalFree(out);
        },
        [&] {
          std::memcpy(copy.data(), band.data(), band.size());
          asm volatile("" : : "r"(copy.data()) : "memory");
        });
    char what[96];
    std::snprintf(what, sizeof what, "QR Code %d x %d turned by %ld", info.width, info.height, long(angle));
    PrintPair(what, t, "memcpy of a 1-bit band", 0);
  }
  std::filesystem::remove_all(root);
  return status;
}
