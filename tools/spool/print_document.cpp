// spool print-document: a document drawn through GDI on a DC of the printer,
// as an application prints, from a small text description of its calls.
//
// DOCUMENT is text, one call a line ('#' starts a comment line); the whole
// format is described in kPrintDocumentFormat below:
//   units mm | units dots DPI   the document's units, said once, first
//   page                        start a new page (drawing before the first starts one)
//   font FACE [HEIGHT] [bold]   select a font by face name (quoted when it holds blanks)
//   align H [V]                 where text stands from its X Y: left|center|right,
//                               top|baseline|bottom (SetTextAlign)
//   text X Y TEXT               TEXT to the line's end, or quoted
//   line X1 Y1 X2 Y2 W          a black line W dots wide
//   image X Y W H FILE.bmp      a BMP file (relative to the document's folder) stretched to W x H
//   slot barcode|2d N TYPE A B C D
//                               the DEVMODE's barcode or 2D-code slot N (1-8): its type and
//                               parameters (barcode: module width, height, text position, text
//                               font; 2D: its four parameters)
#include "print_document.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <fstream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "errhandlingapi.h"
#include "fields.h"
#include "kutf.h"
#include "model_desc.h"
#include "private_devmode.h"
#include "settings_block.h"
#include "windows.h"
#include "winerror.h"
#include "wingdi.h"
#include "winddiui.h"
#include "winspool.h"
#include "winuser.h"

namespace {

using spoolcli::Fail;
using spoolcli::U;
using spoolcli::W;

struct Call {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
};

// Splits a line into words; "..." holds blanks (\" and \\ inside). A text
// call keeps the rest of its line as one word. The line holds no control
// byte but tabs (the reader has refused them).
bool SplitLine(const std::string& line, std::vector<std::string>* words, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (words->size() == 3 && (*words)[0] == "text" && line[i] != '"') {
      std::string rest = line.substr(i);
      while (!rest.empty() && rest.back() == ' ') rest.pop_back();
      words->push_back(rest);
      return true;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) c = line[i++];
        w.push_back(c);
      }
      if (!closed) return (*error = "unclosed quote (expected a closing \")", false);
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.push_back(line[i++]);
    }
    words->push_back(w);
  }
  return true;
}

constexpr size_t kMaxLine = 65536;  // bytes of one call, far more than a receipt's line
constexpr int kMaxPages = 10000;    // pages of one document: a long roll's worth of receipts
constexpr const char* kCalls = "units, page, font, align, text, line, image or slot";

// Where the line is not text of a call: a control byte, or bytes that are
// not UTF-8. Empty when the line is sound.
std::string BadBytes(const std::string& line) {
  auto hex = [](unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", c);
    return std::string(b);
  };
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 && c != '\t') return "byte " + hex(c) + " at column " + std::to_string(i + 1) + " (expected text of a call)";
    if (c == 0x7F) return "byte 0x7F at column " + std::to_string(i + 1) + " (expected text of a call)";
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = n != 0 && i + n <= line.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
    if (!ok) return "byte " + hex(c) + " at column " + std::to_string(i + 1) + " is not UTF-8 text";
    i += n;
  }
  return {};
}

bool ParseInt(const std::string& s, long low, long high, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

// A length in the document's units as logical units: `scale` of them a
// unit (10 for mm, whose tenths are kept), whole numbers when it is 1.
bool ParseLength(const std::string& s, long scale, long low, long high, long* out) {
  if (scale == 1) return ParseInt(s, low, high, out);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (errno || *end || !(d * scale >= low && d * scale <= high)) return false;
  *out = std::lround(d * scale);
  return true;
}

// The numbers of a call from word `from` on, each within the limits (in
// logical units, `scale` of them a document unit).
bool Numbers(const Call& c, size_t from, size_t count, long low, long high, std::vector<long>* out,
             std::string* error, long scale = 1) {
  out->clear();
  for (size_t i = from; i < from + count; ++i) {
    long v = 0;
    if (!ParseLength(c.args[i], scale, low, high, &v)) {
      *error = "not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": \"" + c.args[i] + "\"";
      return false;
    }
    out->push_back(v);
  }
  return true;
}

// An align call's words as SetTextAlign flags; false for a word it does not know.
bool TextAlignment(const std::vector<std::string>& words, UINT* flags) {
  UINT h = TA_LEFT, v = TA_TOP;
  if (words[0] == "right") h = TA_RIGHT;
  else if (words[0] == "center") h = TA_CENTER;
  else if (words[0] != "left") return false;
  if (words.size() > 1) {
    if (words[1] == "bottom") v = TA_BOTTOM;
    else if (words[1] == "baseline") v = TA_BASELINE;
    else if (words[1] != "top") return false;
  }
  if (flags) *flags = h | v;
  return true;
}

bool ReadDocument(const std::string& path, std::vector<Call>* calls, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return (*error = "cannot read " + path, false);
  std::string line;
  int pages = 0;
  bool unitsSeen = false;
  for (int n = 1;; ++n) {
    const std::string at = path + ":" + std::to_string(n) + ": ";
    // One line at a time, never more than a call can hold.
    line.clear();
    bool ended = false;
    for (int ch; (ch = in.get()) != EOF;) {
      if (ch == '\n') {
        ended = true;
        break;
      }
      if (line.size() >= kMaxLine) return (*error = at + "line longer than " + std::to_string(kMaxLine) + " bytes", false);
      line.push_back(static_cast<char>(ch));
    }
    if (!ended && line.empty()) break;
    // A file saved with CR LF line ends reads as one with LF; the byte-order
    // mark some editors put before the first line is no part of it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (const std::string bad = BadBytes(line); !bad.empty()) return (*error = at + bad, false);
    std::vector<std::string> words;
    std::string why;
    if (!SplitLine(line, &words, &why)) return (*error = at + why, false);
    if (words.empty() || words[0][0] == '#') {
      if (!ended) break;
      continue;
    }
    Call c{n, words[0], std::vector<std::string>(words.begin() + 1, words.end())};
    const size_t k = c.args.size();
    if (c.verb == "units") {
      long dpi = 0;
      const bool ok = (k == 1 && c.args[0] == "mm") ||
                      (k == 2 && c.args[0] == "dots" && ParseInt(c.args[1], 1, 100000, &dpi));
      if (!ok) return (*error = at + "units takes \"mm\" or \"dots DPI\"", false);
      if (!calls->empty() || unitsSeen)
        return (*error = at + "units is said once, before the first call", false);
      unitsSeen = true;
    }
    bool shape = c.verb == "units" || (c.verb == "page" && k == 0) || (c.verb == "font" && k >= 1 && k <= 3) ||
                 (c.verb == "align" && k >= 1 && k <= 2) ||
                 (c.verb == "text" && k == 3) || (c.verb == "line" && k == 5) || (c.verb == "image" && k == 5) ||
                 (c.verb == "slot" && k == 7);
    if (!shape) {
      const std::string shown = line.size() > 80 ? line.substr(0, 80) + "..." : line;
      *error = at + "not a call: \"" + shown + "\" (expected " + kCalls + ", with their arguments)";
      return false;
    }
    if (c.verb == "align" && !TextAlignment(c.args, nullptr))
      return (*error = at + "align takes left, center or right, then top, baseline or bottom", false);
    if (c.verb == "page" && ++pages > kMaxPages) {
      *error = at + "more than " + std::to_string(kMaxPages) + " pages (a document holds at most " +
               std::to_string(kMaxPages) + ")";
      return false;
    }
    calls->push_back(std::move(c));
    if (!ended) break;
  }
  if (in.bad()) return (*error = "cannot read " + path, false);
  return true;
}

// The slot calls and --set values go into the job's DEVMODE, by the field
// names cmndjob knows.
// Slot types by name, as the format description lists them.
constexpr const char* kSlotTypeNames[] = {"UPC-A", "UPC-E",  "EAN-13",      "EAN-8",      "Code 39",
                                          "ITF",   "Codabar", "Code 93",    "Code 128",   "QR Code",
                                          "PDF417", "GS1 DataBar", "Data Matrix"};

std::string SlotTypeNumber(const std::string& type) {
  for (size_t i = 0; i < std::size(kSlotTypeNames); ++i)
    if (strcasecmp(type.c_str(), kSlotTypeNames[i]) == 0) return std::to_string(i);
  return type;
}

bool ApplySlot(PrivateDevmode* pd, const Call& c, std::string* error) {
  long n = 0;
  if (c.args[0] != "barcode" && c.args[0] != "2d") return (*error = "slot kind must be barcode or 2d", false);
  if (!ParseInt(c.args[1], 1, SYMBOL_SLOT_COUNT, &n)) return (*error = "slot number must be 1-8", false);
  std::string setting = c.args[0] + std::to_string(n) + "=" + SlotTypeNumber(c.args[2]) + ",";
  for (size_t i = 3; i < 7; ++i) setting += c.args[i] + (i < 6 ? "," : "");
  return SetField(setting, pd, nullptr, error);
}

bool ApplySet(PrivateDevmode* pd, const std::string& setting, std::string* error) {
  if (setting.find('=') == std::string::npos) return (*error = "--set needs FIELD=VALUE: \"" + setting + "\"", false);
  if (SetField(setting, pd, nullptr, error)) return true;
  if (error->starts_with("unknown field")) {
    std::string known;
    for (char c : FieldNames()) {
      if (c == '\n' || c == ' ') {
        if (!known.empty() && known.back() != ' ') known += ' ';
      } else {
        known += c;
      }
    }
    while (!known.empty() && known.back() == ' ') known.pop_back();
    *error += " (known: " + known + ")";
  }
  return false;
}

struct PrinterHandle {
  HANDLE h = nullptr;
  ~PrinterHandle() {
    if (h) ClosePrinter(h);
  }
};

// The printer's default DEVMODE, built from its data file and settings as
// its driver builds it.
bool DefaultPrinterDevmode(const std::string& name, HANDLE printer, PrivateDevmode* pd, std::string* error) {
  DWORD need = 0;
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &need);
  std::vector<BYTE> buf(need ? need : 1);
  if (!GetPrinterDriverW(printer, nullptr, 3, buf.data(), static_cast<DWORD>(buf.size()), &need))
    return (*error = "cannot read the printer's driver: " + spoolcli::ErrorText(GetLastError()), false);
  const auto* drv = reinterpret_cast<const DRIVER_INFO_3W*>(buf.data());
  ModelDesc* desc = drv->pDataFile ? LoadOrBuildXpb(drv->pDataFile) : nullptr;
  if (!desc) return (*error = "cannot read the data file " + (drv->pDataFile ? U(drv->pDataFile) : ""), false);
  SettingsBlock* settings = ReadSettingsBlock(printer, desc);
  std::u16string n = W(name);
  const bool ok = settings && DefaultDevmode(&pd->dm, n.c_str(), settings, desc, printer);
  if (settings) GlobalFree(settings);
  GlobalFree(desc);
  if (!ok) *error = "cannot build the printer's default DEVMODE";
  return ok;
}

// A DEVMODE file (as `properties --document --devmode-out` writes one),
// validated and merged by the driver as an application's DEVMODE is.
bool MergeDevmodeFile(const std::string& name, HANDLE printer, const std::string& path, PrivateDevmode* pd,
                      std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return (*error = "cannot read " + path + ": " + std::strerror(errno), false);
  std::vector<BYTE> input;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    BYTE chunk[4096];
    for (ssize_t got; input.size() <= 65536 && (got = read(fd, chunk, sizeof chunk)) > 0;)
      input.insert(input.end(), chunk, chunk + got);
  }
  close(fd);
  if (!regular) return (*error = path + " is not a DEVMODE file", false);
  const auto* in = reinterpret_cast<const DEVMODEW*>(input.data());
  if (input.size() < 72 || input.size() > 65536 || in->dmSize < 64 ||
      input.size() < size_t{in->dmSize} + in->dmDriverExtra)
    return (*error = path + " is not a whole DEVMODE (" + std::to_string(input.size()) + " bytes)", false);
  std::u16string n = W(name);
  const LONG size = DocumentPropertiesW(nullptr, printer, n.data(), nullptr, nullptr, 0);
  if (size != static_cast<LONG>(sizeof(PrivateDevmode)))
    return (*error = "the driver of " + name + " gives no DEVMODE size", false);
  std::vector<BYTE> merged(sizeof(PrivateDevmode) + 64, 0);
  // The default as the driver builds it, with the file's fields merged in.
  std::memcpy(merged.data(), pd, sizeof(PrivateDevmode));
  if (DocumentPropertiesW(nullptr, printer, n.data(), reinterpret_cast<PDEVMODEW>(merged.data()),
                          reinterpret_cast<PDEVMODEW>(input.data()), DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
    return (*error = "the driver of " + name + " refuses the DEVMODE in " + path, false);
  std::memcpy(pd, merged.data(), sizeof(PrivateDevmode));
  return true;
}

// A BMP file: the packed DIB (header and colour table) and the bits.
struct Bmp {
  std::vector<BYTE> info;
  std::vector<BYTE> bits;
  int width = 0, height = 0;
};

// Reads a BMP file no further than its header says it reaches: a folder,
// FIFO or device is no image, and an endless file is not read to its end.
bool ReadBmp(const std::string& path, Bmp* bmp, std::string* error) {
  const std::string notBmp = path + " is not a BMP file";
  // Not blocking on a FIFO without a writer; only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return (*error = "cannot read " + path + ": " + std::strerror(errno), false);
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return (*error = notBmp, false);
  auto readSome = [&](std::vector<BYTE>* into, size_t want) {
    while (into->size() < want) {
      BYTE chunk[65536];
      const size_t n = std::min(sizeof chunk, want - into->size());
      const ssize_t got = read(fd, chunk, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0;
      into->insert(into->end(), chunk, chunk + got);
    }
    return true;
  };
  std::vector<BYTE> f;
  if (!readSome(&f, 14 + sizeof(BITMAPINFOHEADER))) return (*error = "cannot read " + path, false);
  if (f.size() < 14 + sizeof(BITMAPINFOHEADER) || f[0] != 'B' || f[1] != 'M') return (*error = notBmp, false);
  uint32_t offBits = 0;
  std::memcpy(&offBits, &f[10], 4);
  BITMAPINFOHEADER h;
  std::memcpy(&h, &f[14], sizeof h);
  if (h.biSize < sizeof h || h.biSize > 4096 || offBits < 14 + h.biSize || offBits > 14 + h.biSize + 4096 ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biBitCount == 0 || h.biBitCount > 32)
    return (*error = path + ": damaged BMP header", false);
  // The bits the header claims: its image size when compressed, else the
  // rows it describes.
  const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
  const uint64_t stride = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  const uint64_t claimed = h.biCompression == BI_RGB ? stride * rows : h.biSizeImage;
  if (claimed == 0 || claimed > (uint64_t{1} << 31)) return (*error = path + ": damaged BMP header", false);
  if (!readSome(&f, offBits + static_cast<size_t>(claimed))) return (*error = "cannot read " + path, false);
  if (f.size() < offBits) return (*error = path + ": damaged BMP header", false);
  bmp->info.assign(f.begin() + 14, f.begin() + offBits);
  bmp->bits.assign(f.begin() + offBits, f.end());
  bmp->width = h.biWidth;
  bmp->height = static_cast<int>(rows);
  // GDI checks the bits against the header; a short file is refused there.
  return true;
}

// The document's units onto the page GDI announces: mm (in tenths), dots
// of a stated resolution, or by default dots at the printer's own. A page
// laid out for the paper then fills whatever GDI's page is (an N-up cell, a
// scaled page). The logical units a document unit is answered.
long MapDocumentUnits(HDC dc, const std::vector<Call>& calls, const PrivateDevmode& pd) {
  long perInchX = pd.dm.u.s.dmPrintQuality > 0 ? pd.dm.u.s.dmPrintQuality : GetDeviceCaps(dc, LOGPIXELSX);
  long perInchY = pd.dm.dmYResolution > 0 ? pd.dm.dmYResolution : perInchX;
  long scale = 1;
  for (const Call& c : calls) {
    if (c.verb != "units") continue;
    if (c.args[0] == "mm") {
      perInchX = perInchY = 254;  // tenths of a millimetre
      scale = 10;
    } else {
      long dpi = 0;
      if (ParseInt(c.args[1], 1, 100000, &dpi)) perInchX = perInchY = dpi;
    }
  }
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, static_cast<int>(perInchX), static_cast<int>(perInchY), nullptr);
  SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), nullptr);
  return scale;
}

class Drawing {
 public:
  Drawing(HDC dc, std::string folder, long scale) : dc_(dc), folder_(std::move(folder)), scale_(scale) {}
  ~Drawing() {
    if (font_) DeleteObject(font_);
  }

  bool Run(const std::vector<Call>& calls, std::string* error) {
    for (const Call& c : calls) {
      std::string why;
      if (!One(c, &why)) {
        *error = "line " + std::to_string(c.line) + ": " + why;
        return false;
      }
    }
    if (inPage_ && ::EndPage(dc_) <= 0) return (*error = "EndPage failed: " + spoolcli::ErrorText(GetLastError()), false);
    inPage_ = false;
    return true;
  }
  bool InPage() const { return inPage_; }

 private:
  bool Page(std::string* error) {
    if (inPage_ && ::EndPage(dc_) <= 0) return (*error = "EndPage failed: " + spoolcli::ErrorText(GetLastError()), false);
    inPage_ = ::StartPage(dc_) > 0;
    if (!inPage_) *error = "StartPage failed: " + spoolcli::ErrorText(GetLastError());
    return inPage_;
  }

  bool One(const Call& c, std::string* error) {
    if (c.verb == "slot" || c.verb == "units") return true;  // in the DEVMODE and the DC already
    if (c.verb == "page") return Page(error);
    if (!inPage_ && !Page(error)) return false;
    std::vector<long> v;
    if (c.verb == "font") {
      long height = 0;
      bool bold = false;
      for (size_t i = 1; i < c.args.size(); ++i) {
        if (c.args[i] == "bold") bold = true;
        else if (!ParseLength(c.args[i], scale_, 1, 100000, &height))
          return (*error = "font: bad height or style \"" + c.args[i] + "\"", false);
      }
      std::u16string face = W(c.args[0]);
      if (face.size() >= LF_FACESIZE) return (*error = "font: face name too long", false);
      HFONT f = CreateFontW(static_cast<int>(height), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, 0, 0, 0, face.c_str());
      if (!f) return (*error = "font: cannot create \"" + c.args[0] + "\"", false);
      SelectObject(dc_, f);
      if (font_) DeleteObject(font_);
      font_ = f;
      return true;
    }
    if (c.verb == "align") {
      UINT flags = 0;
      TextAlignment(c.args, &flags);
      if (SetTextAlign(dc_, flags) == GDI_ERROR) return (*error = "SetTextAlign failed", false);
      return true;
    }
    if (c.verb == "text") {
      if (!Numbers(c, 0, 2, -1000000, 1000000, &v, error, scale_)) return false;
      std::u16string t = W(c.args[2]);
      if (!TextOutW(dc_, static_cast<int>(v[0]), static_cast<int>(v[1]), t.c_str(), static_cast<int>(t.size())))
        return (*error = "TextOut failed: " + spoolcli::ErrorText(GetLastError()), false);
      return true;
    }
    if (c.verb == "line") {
      if (!Numbers(c, 0, 5, -1000000, 1000000, &v, error, scale_)) return false;
      if (v[4] < 1) return (*error = "line: width must be at least 1", false);
      HPEN pen = CreatePen(PS_SOLID, static_cast<int>(v[4]), RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(dc_, pen);
      const bool ok = MoveToEx(dc_, static_cast<int>(v[0]), static_cast<int>(v[1]), nullptr) &&
                      LineTo(dc_, static_cast<int>(v[2]), static_cast<int>(v[3]));
      SelectObject(dc_, old);
      DeleteObject(pen);
      if (!ok) *error = "line failed: " + spoolcli::ErrorText(GetLastError());
      return ok;
    }
    // image X Y W H FILE
    if (!Numbers(c, 0, 4, -1000000, 1000000, &v, error, scale_)) return false;
    const std::string file = c.args[4].starts_with("/") ? c.args[4] : folder_ + c.args[4];
    Bmp bmp;
    if (!ReadBmp(file, &bmp, error)) return false;
    const int n = StretchDIBits(dc_, static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                static_cast<int>(v[3]), 0, 0, bmp.width, bmp.height, bmp.bits.data(),
                                reinterpret_cast<const BITMAPINFO*>(bmp.info.data()), DIB_RGB_COLORS, SRCCOPY);
    if (n <= 0) return (*error = "image " + file + " was not drawn: " + spoolcli::ErrorText(GetLastError()), false);
    return true;
  }

  HDC dc_;
  std::string folder_;
  long scale_;  // logical units a document unit
  HFONT font_ = nullptr;
  bool inPage_ = false;
};

}  // namespace

const char kPrintDocumentFormat[] =
    "\n"
    "DOCUMENT is UTF-8 text, one call a line (LF or CR LF line ends; '#' starts a comment\n"
    "line; words with blanks in \"...\", with \\\" and \\\\ inside). Coordinates, sizes, line widths\n"
    "and font heights are in the document's units, mapped onto the page GDI announces\n"
    "(SetMapMode MM_ANISOTROPIC), so that the page prints whole on an N-up cell or scaled;\n"
    "resident fonts and codes keep their own size, their place follows the page.\n"
    "  units mm | units dots DPI      said once, before the first call: millimetres (tenths\n"
    "                                 allowed) or dots of DPI an inch; without it, dots at the\n"
    "                                 printer's own resolution\n"
    "  page                           start a new page (drawing before the first starts one;\n"
    "                                 at most 10000 pages)\n"
    "  font FACE [HEIGHT] [bold]      select a font by face name: a TrueType face (\"DejaVu Sans\"),\n"
    "                                 a resident font (\"Receipt Font A 1x1\" ... as `spool fonts`\n"
    "                                 lists them), \"Barcode1\"..\"Barcode8\" (the barcode slot),\n"
    "                                 \"2D-Code1\"..\"2D-Code8\" (the 2D-code slot), \"Control\" or\n"
    "                                 \"Control A\"; HEIGHT in the document's units\n"
    "  align H [V]                    where later text stands from its X Y (SetTextAlign): H left,\n"
    "                                 center or right, V top, baseline or bottom (default left\n"
    "                                 top); the extent is the font's as the driver reports it\n"
    "  text X Y TEXT                  TEXT (to the line's end, or quoted) at X Y in the font\n"
    "  line X1 Y1 X2 Y2 W             a black line W dots wide\n"
    "  image X Y W H FILE             a BMP file (relative to the document's folder) stretched\n"
    "                                 to W x H\n"
    "  slot barcode N TYPE WIDTH HEIGHT HRI FONT\n"
    "                                 barcode slot N (1-8): module width (dots), bar height\n"
    "                                 (dots), HRI position (0 none, 1 above, 2 below, 3 both),\n"
    "                                 HRI font (0 font A, 1 font B)\n"
    "  slot 2d N TYPE A B C D         2D-code slot N (1-8) and its four parameters:\n"
    "                                 QR Code: A model (49 Model 1, 50 Model 2), B module size\n"
    "                                 (1-16 dots), C error correction (48 L, 49 M, 50 Q, 51 H)\n"
    "                                 PDF417: A module width, B height (where the printer\n"
    "                                 prints it as a barcode)\n"
    "                                 GS1 DataBar: A DataBar type, B module width\n"
    "                                 Data Matrix: A shape, B module size, C columns, D rows\n"
    "Slot types (TYPE), by number or name: 0 UPC-A, 1 UPC-E, 2 EAN-13, 3 EAN-8, 4 Code 39,\n"
    "5 ITF, 6 Codabar, 7 Code 93, 8 Code 128, 9 QR Code, 10 PDF417, 11 GS1 DataBar,\n"
    "12 Data Matrix.\n"
    "Options: --devmode FILE takes a DEVMODE written by `properties --document --devmode-out`\n"
    "(validated and merged by the driver); the document's slots and --set FIELD=VALUE go on top\n"
    "of it.\n";

int PrintDocument(const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail("print-document needs NAME DOCUMENT [--set FIELD=VALUE]... [--timeout SECONDS]");
  const std::string& name = args[0];
  const std::string& path = args[1];
  std::vector<std::string> sets;
  std::string devmodeFile;
  int timeoutMs = -1;
  for (size_t i = 2; i < args.size(); i += 2) {
    long seconds = 0;
    if (args[i] == "--devmode") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Fail("print-document: --devmode needs FILE");
      devmodeFile = args[i + 1];
      continue;
    }
    if (args[i] == "--timeout" && i + 1 < args.size() && ParseInt(args[i + 1], 1, 86400, &seconds)) {
      timeoutMs = static_cast<int>(seconds * 1000);
      continue;
    }
    if (args[i] == "--timeout") return Fail("print-document: --timeout needs SECONDS (1 to 86400)");
    if (args[i] != "--set" || i + 1 >= args.size())
      return Fail("print-document: expected --set FIELD=VALUE, --devmode FILE or --timeout SECONDS at \"" + args[i] +
                  "\"");
    sets.push_back(args[i + 1]);
  }
  std::vector<Call> calls;
  std::string error;
  if (!ReadDocument(path, &calls, &error)) return Fail(error);

  PrinterHandle p;
  std::u16string n = W(name);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(n.data(), &p.h, &defaults)) return Fail("cannot open printer " + name);
  auto pd = std::make_unique<PrivateDevmode>();
  if (!DefaultPrinterDevmode(name, p.h, pd.get(), &error)) return Fail(error);
  if (!devmodeFile.empty() && !MergeDevmodeFile(name, p.h, devmodeFile, pd.get(), &error)) return Fail(error);
  for (const Call& c : calls)
    if (c.verb == "slot" && !ApplySlot(pd.get(), c, &error)) return Fail("line " + std::to_string(c.line) + ": " + error);
  for (const std::string& s : sets)
    if (!ApplySet(pd.get(), s, &error)) return Fail(error);

  HDC dc = CreateDCW(nullptr, n.c_str(), nullptr, &pd->dm);
  if (!dc) {
    // The driver's validators leave no error code for a DEVMODE they refuse.
    const DWORD e = GetLastError();
    return Fail("cannot create a DC for " + name + ": " +
                (!sets.empty() ? std::string("the driver refuses the DEVMODE the --set values made")
                               : e ? spoolcli::ErrorText(e) : std::string("the driver refuses it")));
  }
  std::u16string docName = W(path.substr(path.rfind('/') + 1));
  DOCINFOW di{sizeof di, docName.c_str(), nullptr, nullptr, 0};
  const int job = ::StartDocW(dc, &di);
  if (job <= 0) {
    const DWORD e = GetLastError();
    DeleteDC(dc);
    return Fail("cannot start the document: " + spoolcli::ErrorText(e));
  }
  const size_t slash = path.rfind('/');
  Drawing drawing(dc, slash == std::string::npos ? "" : path.substr(0, slash + 1), MapDocumentUnits(dc, calls, *pd));
  if (!drawing.Run(calls, &error)) {
    ::AbortDoc(dc);
    DeleteDC(dc);
    return Fail(path + ": " + error);
  }
  if (::EndDoc(dc) <= 0) {
    const DWORD e = GetLastError();
    DeleteDC(dc);
    return Fail("cannot end the document: " + spoolcli::ErrorText(e));
  }
  DeleteDC(dc);
  return spoolcli::WaitForJob(name, static_cast<DWORD>(job), timeoutMs);
}
