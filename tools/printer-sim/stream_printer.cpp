// The simulated printer's stream side: every byte received is read as a
// command and carried out on the paper of the selected station.

#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "render_code128.h"
#include "render_page.h"
#include "render_png.h"
#include "render_symbol.h"
#include "sim_printer.h"
#include "stream_codes.h"
#include "stream_reader.h"

namespace sim {

namespace {

constexpr int kReceiptLineSpacing = 30;  // 1/6 inch as the receipt head counts it
constexpr int kSlipLineSpacing = 12;     // 1/6 inch at the slip's 72 dpi

// Real-time requests the status side answers: recognised wherever they
// appear, even inside another command's data, as the firmware does.
bool IsRealtimeEot(uint8_t n) { return n == 1 || n == 2 || n == 3 || n == 4 || n == 7 || n == 0x10; }
bool IsRealtimeDle19(uint8_t n) {
  static constexpr uint8_t kCodes[] = {0x11, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x27, 0x83, 0x87,
                                       0x93, 0x97, 0xA3, 0xA7, 0xAB, 0xAF, 0xB3};
  return std::find(std::begin(kCodes), std::end(kCodes), n) != std::end(kCodes);
}

std::string Hex(uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// Stored data of one 2D symbology (GS ( k), kept until replaced.
struct Stored2D {
  bool has = false;
  std::vector<uint8_t> data;
};

}  // namespace

int StreamPrinter::ReceiptWidth(int modelCode) { return modelCode == 5 ? 512 : 576; }
int StreamPrinter::SlipWidth(int modelCode) { return modelCode == 8 ? 448 : 0; }

struct StreamPrinter::Impl {
  explicit Impl(StreamPrinter* owner, SimOptions o)
      : self(owner),
        opt(std::move(o)),
        receipt("receipt", opt.paperWidth > 0 ? opt.paperWidth : ReceiptWidth(opt.modelCode), kReceiptLineSpacing,
                opt.fontSize == 2 ? kReceiptLargeCells : kReceiptCells),
        slip("slip", std::max(SlipWidth(opt.modelCode), 8), kSlipLineSpacing, kSlipCells) {
    if (!opt.outDir.empty()) log.reset(std::fopen((opt.outDir + "/events.log").c_str(), "w"));
  }

  struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
  };

  StreamPrinter* self;
  SimOptions opt;
  std::unique_ptr<FILE, FileCloser> log;
  std::vector<StreamError> errors;
  std::vector<std::string> images;

  // Bytes of the command being received, and where it starts.
  std::vector<uint8_t> pending;
  size_t pendingStart = 0;
  size_t received = 0;      // bytes seen so far
  size_t discard = 0;       // bytes of a faulty framed command still to drop
  uint8_t prev[2] = {0, 0};  // the last two bytes, for real-time requests
  size_t seen = 0;

  // Printer state.
  Station receipt;
  Station slip;
  bool onSlip = false;
  TextStyle style;
  int align = 0;
  // Barcode settings (GS w, h, H, f).
  int barWidth = 3;
  int barHeight = 162;
  int hriPosition = 0;
  int hriFont = 0;
  // Graphics in the print buffer (GS 8 L, ESC +), printed by GS ( L fn 50;
  // on two-colour paper each colour is stored by a command of its own.
  std::optional<DotBlock> graphic;
  uint8_t graphicInks = 0;
  int selectedImage = -1;  // US 0 n
  // 2D codes: settings and stored data per symbology.
  int qrModel = 50, qrSize = 3, qrLevel = 48;
  Stored2D qr;
  int pdfColumns = 0, pdfRows = 0;
  Stored2D pdf;
  int barModule = 2;
  int dataBarType = 0;
  Stored2D dataBar;
  int dmShape = 0, dmColumns = 0, dmRows = 0, dmSize = 3;
  Stored2D dm;

  Station& station() { return onSlip ? slip : receipt; }

  void Error(size_t offset, std::string message) {
    errors.push_back({offset, std::move(message)});
    if (log) std::fprintf(log.get(), "%zu ERROR %s\n", offset, errors.back().message.c_str());
  }

  void Emit(size_t offset, std::string name, std::vector<int64_t> params = {},
            std::span<const uint8_t> payload = {}) {
    CommandEvent ev;
    ev.offset = offset;
    ev.name = std::move(name);
    ev.params = std::move(params);
    ev.payload.assign(payload.begin(), payload.end());
    if (log) {
      std::fprintf(log.get(), "%zu %s", offset, ev.name.c_str());
      for (int64_t p : ev.params) std::fprintf(log.get(), " %lld", static_cast<long long>(p));
      if (!ev.payload.empty()) std::fprintf(log.get(), " [%zu bytes]", ev.payload.size());
      std::fputc('\n', log.get());
    }
    if (self->onCommand) self->onCommand(ev);
  }

  // --- receiving ---------------------------------------------------------

  void Feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) ScanRealtime(b);
    size_t i = 0;
    if (discard) {
      size_t n = std::min(discard, bytes.size());
      discard -= n;
      i = n;
      received += n;
      pendingStart = received;
    }
    if (i < bytes.size()) {
      if (pending.empty()) pendingStart = received;
      pending.insert(pending.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
      received += bytes.size() - i;
    }
    Run();
  }

  void ScanRealtime(uint8_t b) {
    size_t at = seen++;
    if (at >= 2 && prev[0] == 0x10) {
      if (prev[1] == 0x04 && IsRealtimeEot(b)) Emit(at - 2, "DLE EOT", {b});
      if (prev[1] == 0x19 && IsRealtimeDle19(b)) Emit(at - 2, "DLE 19", {b});
    }
    prev[0] = prev[1];
    prev[1] = b;
  }

  void Run() {
    size_t used = 0;
    while (used < pending.size()) {
      std::span<const uint8_t> rest(pending.data() + used, pending.size() - used);
      size_t start = pendingStart + used;
      Reader r(rest, start);
      try {
        Command(r, start);
        used += r.pos();
      } catch (const NeedMore&) {
        break;
      } catch (const StreamFault& f) {
        Error(f.at, f.message);
        size_t skip = std::max<size_t>(f.skip, 1);
        if (skip > rest.size()) {
          discard = skip - rest.size();
          used = pending.size();
        } else {
          used += skip;
        }
      }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    pendingStart += used;
  }

  void Finish() {
    if (discard) {
      Error(received, "stream ends " + std::to_string(discard) + " bytes short of a framed command");
      discard = 0;
    }
    if (!pending.empty()) {
      Error(pendingStart, "stream ends inside a command");
      pending.clear();
    }
    for (Station* s : {&receipt, &slip}) {
      if (!s->LineEmpty()) {
        Error(received, "text left in the " + s->prefix + " line buffer: printed without a line end");
        s->PrintLine(align, 0, 0);
      }
    }
    if (graphic) Error(received, "graphics stored but never printed");
    for (Station* s : {&receipt, &slip})
      if (!s->paper.empty()) WritePicture(*s, received);
  }

  void WritePicture(Station& s, size_t offset) {
    if (s.paper.empty()) return;
    ++s.pictures;
    if (!opt.outDir.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "/%s-%03d.png", s.prefix.c_str(), s.pictures);
      std::string path = opt.outDir + name;
      std::string err;
      if (WriteInkPng(path, s.paper.width(), s.paper.length(), s.paper.Inks(), &err))
        images.push_back(path);
      else
        Error(offset, err);
    }
    s.paper.Reset();
  }

  // --- commands ----------------------------------------------------------

  void Command(Reader& r, size_t at) {
    uint8_t b = r.u8();
    switch (b) {
      case 0x09:
        station().Tab();
        Emit(at, "HT");
        return;
      case 0x0A:
        Emit(at, "LF");
        station().PrintLine(align, station().lineSpacing, 0);
        return;
      case 0x0D:
        // Line end without feed: the following LF prints the line.
        Emit(at, "CR");
        return;
      case 0x0C:
        if (!onSlip) r.Fail("FF outside the slip station");
        Emit(at, "FF");
        if (!slip.LineEmpty()) slip.PrintLine(align, 0, 0);
        WritePicture(slip, at);
        return;
      case 0x10: {
        uint8_t c = r.u8();
        uint8_t n = r.u8();
        // Already reported when the bytes arrived.
        if ((c == 0x04 && IsRealtimeEot(n)) || (c == 0x19 && IsRealtimeDle19(n))) return;
        r.Fail("unknown real-time command DLE " + Hex(c) + " " + Hex(n));
      }
      case 0x18: {
        if (r.u8() != 0x02) r.Fail("unknown command CAN");
        uint8_t n = r.u8();
        Emit(at, "reset", {n});
        return;
      }
      case 0x1B:
        Esc(r, at);
        return;
      case 0x1D:
        Gs(r, at);
        return;
      case 0x1F:
        Us(r, at);
        return;
      default:
        break;
    }
    if (b < 0x20) r.Fail("unknown control byte " + Hex(b));
    if (!station().AddChar(b, style)) {
      // The firmware wraps; a line the package lays out should never need it.
      Error(at, "text runs beyond the paper width: wrapped");
    }
  }

  static bool In(int v, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
  }

  // The ESC/POS habit of accepting both n and '0' + n.
  static int Digit(int v) { return v >= 0x30 ? v - 0x30 : v; }

  void Esc(Reader& r, size_t at) {
    uint8_t c = r.u8();
    switch (c) {
      case '@': {
        Emit(at, "ESC @");
        if (!station().LineEmpty()) {
          Error(at, "ESC @ discards text that was never printed");
          station().PrintLine(align, 0, 0);
        }
        if (graphic) Error(at, "ESC @ discards graphics that were never printed");
        graphic.reset();
        graphicInks = 0;
        style = TextStyle{};
        align = 0;
        receipt.lineSpacing = receipt.defaultLineSpacing;
        slip.lineSpacing = slip.defaultLineSpacing;
        barWidth = 3, barHeight = 162, hriPosition = 0, hriFont = 0;
        return;
      }
      case '2':
        Emit(at, "ESC 2");
        station().lineSpacing = station().defaultLineSpacing;
        return;
      case '3': {
        uint8_t n = r.u8();
        Emit(at, "ESC 3", {n});
        station().lineSpacing = n;
        return;
      }
      case 'J': {
        uint8_t n = r.u8();
        Emit(at, "ESC J", {n});
        Station& s = station();
        if (s.LineEmpty()) {
          if (!s.Feed(n)) Error(at, "paper longer than the simulator keeps");
        } else {
          s.PrintLine(align, 0, n);
        }
        return;
      }
      case 'p': {
        uint8_t m = r.u8();
        uint8_t t1 = r.u8();
        uint8_t t2 = r.u8();
        if (!In(m, {0, 1, 0x30, 0x31})) r.Fail(at + 2, "ESC p: no drawer " + std::to_string(m), 5);
        Emit(at, "ESC p", {Digit(m), t1, t2});
        return;
      }
      case 'S':
        Emit(at, "ESC S");
        return;
      case 'a': {
        uint8_t n = r.u8();
        if (!In(n, {0, 1, 2, 0x30, 0x31, 0x32})) r.Fail("ESC a: no alignment " + std::to_string(n));
        Emit(at, "ESC a", {Digit(n)});
        align = Digit(n);
        return;
      }
      case 'c': {
        uint8_t fn = r.u8();
        uint8_t n = r.u8();
        if (fn == '0') {
          if (SlipWidth(opt.modelCode) == 0) r.Fail("ESC c 0: this model has one station");
          if (n != 1 && n != 4) r.Fail("ESC c 0: no station " + std::to_string(n));
          Emit(at, "ESC c 0", {n});
          if (!station().LineEmpty()) {
            Error(at, "station changed with text not printed");
            station().PrintLine(align, 0, 0);
          }
          onSlip = n == 4;
          return;
        }
        if (fn == '4') {
          Emit(at, "ESC c 4", {n});
          return;
        }
        r.Fail("unknown command ESC c " + Hex(fn));
      }
      case '$': {
        uint16_t x = r.u16();
        Emit(at, "ESC $", {x});
        if (x >= station().paper.width()) r.Fail(at, "ESC $ beyond the paper width", 4);
        station().Position(x);
        return;
      }
      case 't': {
        uint8_t n = r.u8();
        if (n != 0 && n != 2) r.Fail("ESC t: no code table " + std::to_string(n));
        Emit(at, "ESC t", {n});
        style.table = n == 2 ? 1 : 0;
        return;
      }
      case 'M':
      case 0x16: {
        uint8_t n = r.u8();
        if (c == 0x16 && (opt.modelCode < 7 || opt.modelCode > 10))
          r.Fail("ESC 16: not a command of this model");
        if (!In(n, {0, 1, 0x30, 0x31})) r.Fail("font selection: no font " + std::to_string(n));
        Emit(at, c == 'M' ? "ESC M" : "ESC 16", {Digit(n)});
        style.face = Digit(n);
        return;
      }
      case 'E': {
        uint8_t n = r.u8();
        Emit(at, "ESC E", {n});
        style.bold = (n & 1) != 0;
        return;
      }
      case 'o':
      case 'h': {
        uint8_t n = r.u8();
        Emit(at, std::string("ESC ") + static_cast<char>(c), {n});
        return;
      }
      case '+':
        CompressedRaster(r, at);
        return;
      case '*':
        BitImage(r, at);
        return;
      default:
        r.Fail("unknown command ESC " + Hex(c));
    }
  }

  // ESC + 0 n: n compressed rows into the print buffer's graphics.
  void CompressedRaster(Reader& r, size_t at) {
    uint8_t m = r.u8();
    if (m != 0) r.Fail("ESC +: mode " + std::to_string(m));
    uint16_t n = r.u16();
    if (n == 0) r.Fail("ESC +: no rows");
    int widthBytes = station().paper.width() / 8;
    struct Row {
      int start;
      std::span<const uint8_t> pairs;
    };
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
      size_t rowAt = r.pos();
      uint8_t s = r.u8();
      uint8_t count = r.u8();
      if (count < 2) {
        rows.push_back({s, {}});
        continue;
      }
      if (count % 2) r.Fail(at + rowAt + 1, "ESC +: odd byte count " + std::to_string(count), r.pos());
      auto data = r.bytes(count);
      if (s + count > widthBytes)
        r.Fail(at + rowAt, "ESC +: row runs beyond the paper width", r.pos());
      rows.push_back({s, data});
    }
    Emit(at, "ESC +", {n});
    DotBlock g;
    g.Resize(widthBytes * 8, n);
    for (int y = 0; y < n; ++y) {
      const Row& row = rows[y];
      // Each pair comes second byte first.
      for (size_t k = 0; k + 1 < row.pairs.size(); k += 2) {
        uint8_t first = row.pairs[k + 1], second = row.pairs[k];
        for (int bit = 0; bit < 8; ++bit) {
          if (first & (0x80 >> bit)) g.Set((row.start + static_cast<int>(k)) * 8 + bit, y);
          if (second & (0x80 >> bit)) g.Set((row.start + static_cast<int>(k) + 1) * 8 + bit, y);
        }
      }
    }
    KeepGraphic(at, std::move(g), kInkBlack);
  }

  // Puts one colour's graphic into the print buffer beside what the other
  // colour stored.
  void KeepGraphic(size_t at, DotBlock g, uint8_t ink) {
    if (graphicInks & ink) {
      Error(at, "graphics replaced before they were printed");
      for (uint8_t& d : graphic->dots) d &= static_cast<uint8_t>(~ink);
    }
    graphicInks |= ink;
    if (!graphic) {
      graphic = std::move(g);
      return;
    }
    if (g.width != graphic->width || g.height != graphic->height) {
      Error(at, "the colours of a two-colour graphic differ in size");
      DotBlock both;
      both.Resize(std::max(g.width, graphic->width), std::max(g.height, graphic->height));
      for (const DotBlock* src : {&*graphic, &g})
        for (int y = 0; y < src->height; ++y)
          for (int x = 0; x < src->width; ++x)
            if (uint8_t d = src->Ink(x, y)) both.Set(x, y, d);
      graphic = std::move(both);
      return;
    }
    for (size_t i = 0; i < g.dots.size(); ++i) graphic->dots[i] |= g.dots[i];
  }

  // ESC * 1: a line of 8-dot columns; ESC * 31: one raster row printed at once.
  void BitImage(Reader& r, size_t at) {
    uint8_t m = r.u8();
    uint16_t n = r.u16();
    if (m != 0 && m != 1 && m != 0x31) r.Fail(at, "ESC *: unknown mode " + Hex(m), 3);
    if (n == 0) r.Fail("ESC *: no data");
    auto data = r.bytes(n);
    Station& s = station();
    if (m == 0x31) {
      Emit(at, "ESC * 31", {n}, data);
      if (!s.LineEmpty()) Error(at, "ESC * 31 with text in the line buffer");
      DotBlock row;
      row.Resize(n * 8, 1);
      for (int i = 0; i < n; ++i)
        for (int bit = 0; bit < 8; ++bit)
          if (data[i] & (0x80 >> bit)) row.Set(i * 8 + bit, 0);
      if (!s.PrintBlock(row, 0)) Error(at, "raster row wider than the paper");
      return;
    }
    Emit(at, "ESC *", {m, n}, data);
    // Single density doubles each column.
    int scale = m == 0 ? 2 : 1;
    DotBlock cols;
    cols.Resize(n * scale, 8);
    for (int i = 0; i < n; ++i)
      for (int bit = 0; bit < 8; ++bit)
        if (data[i] & (0x80 >> bit))
          for (int d = 0; d < scale; ++d) cols.Set(i * scale + d, bit);
    if (!s.AddBlock(std::move(cols))) Error(at, "bit image wider than the paper");
  }

  void Gs(Reader& r, size_t at) {
    uint8_t c = r.u8();
    switch (c) {
      case 'V': {
        uint8_t m = r.u8();
        int feed = 0;
        if (In(m, {65, 66, 67})) {
          feed = r.u8();
          Emit(at, "GS V", {m, feed});
          // 67 cuts where the paper stands; 65 and 66 feed first.
          if (m == 67) feed = 0;
        } else if (In(m, {0, 1, 0x30, 0x31})) {
          Emit(at, "GS V", {m});
        } else {
          r.Fail("GS V: unknown cut " + std::to_string(m));
        }
        Station& s = station();
        if (onSlip) r.Fail(at, "GS V on the slip station", 3);
        if (!s.LineEmpty()) {
          Error(at, "cut with text not printed");
          s.PrintLine(align, 0, 0);
        }
        s.Feed(feed);
        WritePicture(s, at);
        return;
      }
      case '8':
        if (r.u8() != 'L') r.Fail("unknown command GS 8");
        StoreRaster(r, at);
        return;
      case '(': {
        uint8_t k = r.u8();
        if (k == 'L') return GraphicsFunction(r, at);
        if (k == 'k') return SymbolFunction(r, at);
        r.Fail("unknown command GS ( " + Hex(k));
      }
      case '!': {
        uint8_t n = r.u8();
        if (n & 0x88) r.Fail("GS !: size " + Hex(n) + " out of range");
        Emit(at, "GS !", {n});
        style.widthMul = (n >> 4) + 1;
        style.heightMul = (n & 7) + 1;
        return;
      }
      case 'w': {
        uint8_t n = r.u8();
        if (n < 1 || n > 6) r.Fail("GS w: module width " + std::to_string(n) + " out of range 1-6");
        Emit(at, "GS w", {n});
        barWidth = n;
        return;
      }
      case 'h': {
        uint8_t n = r.u8();
        if (n == 0) r.Fail("GS h: height 0");
        Emit(at, "GS h", {n});
        barHeight = n;
        return;
      }
      case 'H': {
        uint8_t n = r.u8();
        if (!In(n, {0, 1, 2, 3, 0x30, 0x31, 0x32, 0x33})) r.Fail("GS H: position " + std::to_string(n));
        Emit(at, "GS H", {Digit(n)});
        hriPosition = Digit(n);
        return;
      }
      case 'f': {
        uint8_t n = r.u8();
        if (!In(n, {0, 1, 0x30, 0x31})) r.Fail("GS f: font " + std::to_string(n));
        Emit(at, "GS f", {Digit(n)});
        hriFont = Digit(n);
        return;
      }
      case 'k':
        Barcode(r, at);
        return;
      case '/': {
        uint8_t m = r.u8();
        if (!In(m, {0, 1, 2, 3, 0x30, 0x31, 0x32, 0x33})) r.Fail("GS /: mode " + std::to_string(m));
        Emit(at, "GS /", {Digit(m)});
        auto it = opt.storedImages.find(selectedImage);
        if (selectedImage < 0) r.Fail(at, "GS /: no image selected (US 0)", 3);
        if (it == opt.storedImages.end())
          r.Fail(at, "GS /: nothing stored as image " + std::to_string(selectedImage), 3);
        int mode = Digit(m);
        PrintImage(at, it->second, (mode & 1) ? 2 : 1, (mode & 2) ? 2 : 1);
        return;
      }
      case 'd': {
        uint8_t n = r.u8();
        Emit(at, "GS d", {n});
        return;
      }
      case 'I': {
        uint8_t n = r.u8();
        Emit(at, "GS I", {n});
        return;
      }
      case 0x05:
        Emit(at, "GS ENQ");
        return;
      default:
        r.Fail("unknown command GS " + Hex(c));
    }
  }

  // GS 8 L fn 112: a raster graphic into the print buffer.
  void StoreRaster(Reader& r, size_t at) {
    uint32_t p = r.u32();
    if (p < 10) r.Fail(at + 3, "GS 8 L: length " + std::to_string(p) + " too short", 7 + p);
    auto body = r.bytes(p);
    Reader b(body, at + 7);
    uint8_t m = b.u8(), fn = b.u8(), a = b.u8(), bx = b.u8(), by = b.u8(), colour = b.u8();
    uint16_t x = b.u16(), y = b.u16();
    size_t skip = 7 + p;
    if (m != 0x30 || fn != 112) r.Fail(at + 7, "GS 8 L: unknown function " + std::to_string(fn), skip);
    if (a != 0x30) r.Fail(at + 9, "GS 8 L: tone " + Hex(a), skip);
    if ((bx != 1 && bx != 2) || (by != 1 && by != 2)) r.Fail(at + 10, "GS 8 L: scale out of range", skip);
    if (colour != 0x31 && colour != 0x32) r.Fail(at + 12, "GS 8 L: colour " + Hex(colour), skip);
    if (x == 0 || y == 0) r.Fail(at + 13, "GS 8 L: empty graphic", skip);
    size_t rowBytes = (x + 7u) / 8u;
    if (p != 10 + rowBytes * y)
      r.Fail(at + 3, "GS 8 L: length " + std::to_string(p) + " does not match " + std::to_string(x) +
                         " x " + std::to_string(y) + " dots (" + std::to_string(10 + rowBytes * y) + ")",
             skip);
    auto data = body.subspan(10);
    Emit(at, "GS 8 L", {112, bx, by, x, y, colour - 0x30}, data);
    uint8_t ink = colour == 0x32 ? kInkRed : kInkBlack;
    DotBlock g;
    g.Resize(x * bx, y * by);
    for (int row = 0; row < y; ++row)
      for (int col = 0; col < x; ++col)
        if (data[row * rowBytes + col / 8] & (0x80 >> (col % 8)))
          for (int dy = 0; dy < by; ++dy)
            for (int dx = 0; dx < bx; ++dx) g.Set(col * bx + dx, row * by + dy, ink);
    KeepGraphic(at, std::move(g), ink);
  }

  void GraphicsFunction(Reader& r, size_t at) {
    uint16_t p = r.u16();
    if (p < 2) r.Fail(at + 3, "GS ( L: length " + std::to_string(p) + " too short", 5 + p);
    auto body = r.bytes(p);
    size_t skip = 5 + p;
    uint8_t m = body[0], fn = body[1];
    if (m != 0x30) r.Fail(at + 5, "GS ( L: m " + Hex(m), skip);
    if (fn == 2 || fn == 50) {
      if (p != 2) r.Fail(at + 3, "GS ( L fn 50: length " + std::to_string(p) + ", not 2", skip);
      Emit(at, "GS ( L", {fn});
      if (!graphic) r.Fail(at, "GS ( L fn 50: no graphics stored to print", skip);
      if (!station().LineEmpty()) {
        Error(at, "graphics printed with text not printed");
        station().PrintLine(align, 0, 0);
      }
      DotBlock g = std::move(*graphic);
      graphic.reset();
      graphicInks = 0;
      if (!station().PrintBlock(g, align)) Error(at, "graphics wider than the paper");
      return;
    }
    if (fn == 69) {
      if (p != 6) r.Fail(at + 3, "GS ( L fn 69: length " + std::to_string(p) + ", not 6", skip);
      uint8_t k1 = body[2], k2 = body[3], x = body[4], y = body[5];
      if (k1 < 32 || k1 > 126 || k2 < 32 || k2 > 126) r.Fail(at + 7, "GS ( L fn 69: key codes out of range", skip);
      if ((x != 1 && x != 2) || (y != 1 && y != 2)) r.Fail(at + 9, "GS ( L fn 69: scale out of range", skip);
      Emit(at, "GS ( L", {fn, k1, k2, x, y});
      auto it = opt.nvImages.find(static_cast<uint16_t>(k1 << 8 | k2));
      if (it == opt.nvImages.end())
        r.Fail(at, "GS ( L fn 69: no NV graphic with keys " + Hex(k1) + " " + Hex(k2), skip);
      PrintImage(at, it->second, x, y);
      return;
    }
    r.Fail(at + 6, "GS ( L: unknown function " + std::to_string(fn), skip);
  }

  void PrintImage(size_t at, const SimImage& img, int sx, int sy) {
    DotBlock b;
    b.Resize(img.width * sx, img.height * sy);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        if (img.dots[static_cast<size_t>(y) * img.width + x])
          for (int dy = 0; dy < sy; ++dy)
            for (int dx = 0; dx < sx; ++dx) b.Set(x * sx + dx, y * sy + dy);
    PrintSymbolBlock(at, b);
  }

  // Barcodes, 2D codes and stored images print at once from the line's start.
  void PrintSymbolBlock(size_t at, const DotBlock& b) {
    Station& s = station();
    if (!s.LineEmpty()) {
      Error(at, "printed with text in the line buffer: the text is printed first");
      s.PrintLine(align, 0, 0);
    }
    if (!s.PrintBlock(b, align)) Error(at, "wider than the paper");
  }

  void Barcode(Reader& r, size_t at) {
    uint8_t m = r.u8();
    if (m < 0x41 || m > 0x4B || m == 0x4A) r.Fail("GS k: unknown barcode system " + Hex(m));
    uint8_t n = r.u8();
    auto data = r.bytes(n);
    Emit(at, "GS k", {m, n}, data);
    if (n == 0) r.Fail(at + 3, "GS k: no data", 4);
    if (m == 0x4B && opt.modelCode != 9 && opt.modelCode != 10)
      r.Fail(at + 2, "GS k: PDF417 (4B) is not a barcode system of this model", 4 + n);
    ModuleMatrix mm;
    std::string err;
    if (m == 0x49) {
      // Code 128 in the model's form: symbol values (model codes 9 and 10)
      // or "{" code-set text.
      Code128Data c128;
      bool ok = (opt.modelCode == 9 || opt.modelCode == 10) ? Code128FromValues(data, &c128, &err)
                                                            : Code128FromBraces(data, &c128, &err);
      if (!ok) r.Fail(at + 4, "GS k: " + err, 4 + n);
      mm = Code128Modules(c128.values);
      mm.text = c128.text;
    } else {
      SymbolRequest req;
      if (!LinearRequest(m, data, &req, &err)) r.Fail(at + 4, "GS k: " + err, 4 + n);
      if (!EncodeSymbol(req, &mm, &err)) r.Fail(at + 4, "GS k: " + err, 4 + n);
    }
    if (m == 0x4B) {
      PrintSymbolBlock(at, MatrixBlock(mm, barWidth, barWidth * 3));
      return;
    }
    DotBlock bars;
    bars.Resize(mm.cols * barWidth, barHeight);
    for (int c = 0; c < mm.cols; ++c)
      if (mm.dark(0, c))
        for (int y = 0; y < barHeight; ++y)
          for (int d = 0; d < barWidth; ++d) bars.Set(c * barWidth + d, y);
    if (hriPosition == 0 || mm.text.empty()) {
      PrintSymbolBlock(at, bars);
      return;
    }
    TextStyle ts;
    ts.face = hriFont;
    DotBlock text = TextBlock(mm.text, ts);
    int gap = 4;
    bool above = hriPosition & 1, below = hriPosition & 2;
    DotBlock all;
    all.Resize(std::max(bars.width, text.width),
               bars.height + (above ? text.height + gap : 0) + (below ? text.height + gap : 0));
    int y = 0;
    auto paste = [&](const DotBlock& src, int yy) {
      int x0 = (all.width - src.width) / 2;
      for (int j = 0; j < src.height; ++j)
        for (int i = 0; i < src.width; ++i)
          if (src.Get(i, j)) all.Set(x0 + i, yy + j);
    };
    if (above) {
      paste(text, 0);
      y = text.height + gap;
    }
    paste(bars, y);
    if (below) paste(text, y + bars.height + gap);
    PrintSymbolBlock(at, all);
  }

  // A module matrix drawn with modules w dots wide and rows h dots high per
  // unit of row height.
  static DotBlock MatrixBlock(const ModuleMatrix& mm, int w, int h) {
    std::vector<int> heights(mm.rows);
    int total = 0;
    for (int r = 0; r < mm.rows; ++r) {
      heights[r] = std::max(1, static_cast<int>(mm.rowHeights[r] * h + 0.5f));
      total += heights[r];
    }
    DotBlock b;
    b.Resize(mm.cols * w, total);
    int y = 0;
    for (int r = 0; r < mm.rows; ++r) {
      for (int c = 0; c < mm.cols; ++c)
        if (mm.dark(r, c))
          for (int dy = 0; dy < heights[r]; ++dy)
            for (int dx = 0; dx < w; ++dx) b.Set(c * w + dx, y + dy);
      y += heights[r];
    }
    return b;
  }

  // GS ( k: settings, stored data and printing of the 2D codes.
  void SymbolFunction(Reader& r, size_t at) {
    uint16_t p = r.u16();
    size_t skip = 5 + p;
    if (p < 3) r.Fail(at + 3, "GS ( k: length " + std::to_string(p) + " too short", skip);
    auto body = r.bytes(p);
    uint8_t cn = body[0], fn = body[1];
    auto need = [&](size_t len, const char* what) {
      if (p != len)
        r.Fail(at + 3, std::string("GS ( k ") + what + ": length " + std::to_string(p) + ", not " +
                           std::to_string(len), skip);
    };
    auto fail = [&](size_t pos, const std::string& msg) { r.Fail(at + 5 + pos, "GS ( k " + msg, skip); };
    auto store = [&](Stored2D& s, size_t dataFrom, const char* what) {
      if (body[2] != 0x30) fail(2, std::string(what) + " store: m " + Hex(body[2]));
      if (p <= dataFrom) fail(2, std::string(what) + " store: no data");
      s.has = true;
      s.data.assign(body.begin() + static_cast<std::ptrdiff_t>(dataFrom), body.end());
      Emit(at, "GS ( k", {cn, fn}, std::span<const uint8_t>(s.data));
    };
    auto print = [&](Stored2D& s, const char* what) {
      need(3, what);
      if (body[2] != 0x30) fail(2, std::string(what) + " print: m " + Hex(body[2]));
      Emit(at, "GS ( k", {cn, fn});
      if (!s.has) r.Fail(at, std::string("GS ( k ") + what + " print: no data stored", skip);
    };
    switch (cn) {
      case 0x31:  // QR Code
        switch (fn) {
          case 0x41:
            need(4, "QR model");
            if (!In(body[2], {49, 50, 200})) fail(2, "QR model " + std::to_string(body[2]));
            if (body[3] != 0) fail(3, "QR model: n2 " + std::to_string(body[3]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            qrModel = body[2];
            return;
          case 0x43:
            need(3, "QR module size");
            if (body[2] < 1 || body[2] > 16) fail(2, "QR module size " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            qrSize = body[2];
            return;
          case 0x45:
            need(3, "QR error correction");
            if (body[2] < 48 || body[2] > 51) fail(2, "QR error correction " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            qrLevel = body[2];
            return;
          case 0x50:
            store(qr, 3, "QR");
            return;
          case 0x51: {
            print(qr, "QR");
            SymbolRequest req;
            req.data = qr.data;
            if (qrModel == 49) {
              ModuleMatrix mm;
              std::string err;
              if (!EncodeQrModel1(qr.data, qrLevel - 48, &mm, &err)) r.Fail(at, "GS ( k QR: " + err, skip);
              PrintSymbolBlock(at, MatrixBlock(mm, qrSize, qrSize));
              return;
            }
            if (qrModel == 200) {
              if (qrLevel == 51) r.Fail(at, "GS ( k Micro QR: no error correction level H", skip);
              req.symbology = BARCODE_MICROQR;
            } else {
              req.symbology = BARCODE_QRCODE;
            }
            req.option1 = qrLevel - 47;
            PrintMatrix(r, at, skip, req, qrSize, qrSize, "QR");
            return;
          }
        }
        break;
      case 0x30:  // PDF417
        switch (fn) {
          case 0x41:
            need(3, "PDF417 columns");
            if (body[2] > 30) fail(2, "PDF417 columns " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            pdfColumns = body[2];
            return;
          case 0x42:
            need(3, "PDF417 rows");
            if (body[2] != 0 && (body[2] < 3 || body[2] > 90)) fail(2, "PDF417 rows " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            pdfRows = body[2];
            return;
          case 0x50:
            store(pdf, 3, "PDF417");
            return;
          case 0x51: {
            print(pdf, "PDF417");
            SymbolRequest req;
            req.symbology = BARCODE_PDF417;
            req.option2 = pdfColumns;
            req.option3 = pdfRows;
            req.data = pdf.data;
            // Modules as wide as GS w sets them, rows 3 modules high.
            PrintMatrix(r, at, skip, req, barWidth, barWidth * 3, "PDF417");
            return;
          }
        }
        break;
      case 0x33:  // GS1 DataBar
        switch (fn) {
          case 0x43:
            need(3, "GS1 DataBar module width");
            if (body[2] < 1 || body[2] > 6) fail(2, "GS1 DataBar module width " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            barModule = body[2];
            return;
          case 0x50:
            if (p < 5) fail(2, "GS1 DataBar store: no data");
            if (!In(body[3], {72, 73, 76})) fail(3, "GS1 DataBar type " + std::to_string(body[3]));
            dataBarType = body[3];
            store(dataBar, 4, "GS1 DataBar");
            return;
          case 0x51: {
            print(dataBar, "GS1 DataBar");
            SymbolRequest req;
            req.symbology = dataBarType == 72 ? BARCODE_DBAR_STK
                            : dataBarType == 73 ? BARCODE_DBAR_OMNSTK
                                                : BARCODE_DBAR_EXPSTK;
            req.data = dataBar.data;
            if (dataBarType == 76) req.inputMode = (req.data[0] == '(') ? GS1_MODE | GS1PARENS_MODE : GS1_MODE;
            PrintMatrix(r, at, skip, req, barModule, barModule, "GS1 DataBar");
            return;
          }
        }
        break;
      case 0x36:  // Data Matrix
        switch (fn) {
          case 0x42:
            need(5, "Data Matrix shape");
            if (body[2] > 1) fail(2, "Data Matrix shape " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2], body[3], body[4]});
            dmShape = body[2], dmColumns = body[3], dmRows = body[4];
            return;
          case 0x43:
            need(3, "Data Matrix module size");
            if (body[2] < 1 || body[2] > 16) fail(2, "Data Matrix module size " + std::to_string(body[2]));
            Emit(at, "GS ( k", {cn, fn, body[2]});
            dmSize = body[2];
            return;
          case 0x50:
            store(dm, 3, "Data Matrix");
            return;
          case 0x51:
            print(dm, "Data Matrix");
            PrintDataMatrix(r, at, skip);
            return;
        }
        break;
      default:
        fail(0, "unknown symbol type " + Hex(cn));
    }
    fail(1, "unknown function " + Hex(fn) + " of symbol type " + Hex(cn));
  }

  void PrintMatrix(Reader& r, size_t at, size_t skip, const SymbolRequest& req, int w, int h,
                   const char* what) {
    ModuleMatrix mm;
    std::string err;
    if (!EncodeSymbol(req, &mm, &err)) r.Fail(at, std::string("GS ( k ") + what + ": " + err, skip);
    PrintSymbolBlock(at, MatrixBlock(mm, w, h));
  }

  // Data Matrix sizes (rows x columns) in the order zint numbers them.
  void PrintDataMatrix(Reader& r, size_t at, size_t skip) {
    static constexpr int kSizes[30][2] = {
        {10, 10}, {12, 12}, {14, 14}, {16, 16}, {18, 18}, {20, 20}, {22, 22}, {24, 24},
        {26, 26}, {32, 32}, {36, 36}, {40, 40}, {44, 44}, {48, 48}, {52, 52}, {64, 64},
        {72, 72}, {80, 80}, {88, 88}, {96, 96}, {104, 104}, {120, 120}, {132, 132}, {144, 144},
        {8, 18}, {8, 32}, {12, 26}, {12, 36}, {16, 36}, {16, 48}};
    std::string lastErr = "no symbol size fits the shape, rows and columns";
    for (int i = 0; i < 30; ++i) {
      int rows = kSizes[i][0], cols = kSizes[i][1];
      if ((rows == cols) != (dmShape == 0)) continue;
      if (dmRows && dmRows != rows) continue;
      if (dmColumns && dmColumns != cols) continue;
      SymbolRequest req;
      req.symbology = BARCODE_DATAMATRIX;
      req.option2 = i + 1;
      req.data = dm.data;
      ModuleMatrix mm;
      std::string err;
      if (EncodeSymbol(req, &mm, &err)) {
        PrintSymbolBlock(at, MatrixBlock(mm, dmSize, dmSize));
        return;
      }
      lastErr = err;
    }
    r.Fail(at, "GS ( k Data Matrix (" + std::to_string(dmRows) + " rows, " + std::to_string(dmColumns) +
                   " columns): " + lastErr, skip);
  }

  void Us(Reader& r, size_t at) {
    uint8_t c = r.u8();
    switch (c) {
      case 0x60: {
        uint8_t n = r.u8();
        if (n > 3) r.Fail("US 60: paper mode " + std::to_string(n));
        Emit(at, "US 60", {n});
        return;
      }
      case 0x61: {
        uint8_t n = r.u8();
        if (n > 1) r.Fail("US 61: side " + std::to_string(n));
        Emit(at, "US 61", {n});
        return;
      }
      case 0x62:
        Emit(at, "US 62");
        return;
      case 0x37: {
        uint8_t n = r.u8();
        if (n > 1) r.Fail("US 37: power state " + std::to_string(n));
        Emit(at, "US 37", {n});
        return;
      }
      case 0x36: {
        uint8_t fn = r.u8();
        uint8_t n = r.u8();
        if (r.u8() != 0xFF) r.Fail("US 36: no FF after the value");
        if (fn == 0x31) {
          if (r.u8() != 0x1D || r.u8() != 0xFF) r.Fail("US 36 31: not closed by 1D FF");
        } else if (fn != 0x37) {
          r.Fail(at + 2, "US 36: unknown function " + Hex(fn), 5);
        }
        Emit(at, "US 36", {fn, n});
        return;
      }
      case 0x30: {
        uint8_t n = r.u8();
        if (n > 9) r.Fail("US 0: image " + std::to_string(n) + " out of range 0-9");
        Emit(at, "US 0", {n});
        selectedImage = n;
        return;
      }
      default:
        r.Fail("unknown command US " + Hex(c));
    }
  }
};

StreamPrinter::StreamPrinter(SimOptions options) : impl_(new Impl(this, std::move(options))) {}
StreamPrinter::~StreamPrinter() { delete impl_; }
void StreamPrinter::Feed(std::span<const uint8_t> bytes) { impl_->Feed(bytes); }
void StreamPrinter::Finish() { impl_->Finish(); }
const std::vector<StreamError>& StreamPrinter::Errors() const { return impl_->errors; }
const std::vector<std::string>& StreamPrinter::Images() const { return impl_->images; }

}  // namespace sim
