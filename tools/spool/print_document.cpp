// spool print-document: a document drawn through GDI on a DC of the printer,
// as an application prints, from a small text description of its calls.
//
// DOCUMENT is text, one call a line ('#' starts a comment line):
//   page                        start a new page (drawing before the first starts one)
//   font FACE [HEIGHT] [bold]   select a font by face name (quoted when it holds blanks)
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "winspool.h"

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
constexpr const char* kCalls = "page, font, text, line, image or slot";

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

// The numbers of a call from word `from` on, each within the limits.
bool Numbers(const Call& c, size_t from, size_t count, long low, long high, std::vector<long>* out,
             std::string* error) {
  out->clear();
  for (size_t i = from; i < from + count; ++i) {
    long v = 0;
    if (!ParseInt(c.args[i], low, high, &v)) {
      *error = "not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": \"" + c.args[i] + "\"";
      return false;
    }
    out->push_back(v);
  }
  return true;
}

bool ReadDocument(const std::string& path, std::vector<Call>* calls, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return (*error = "cannot read " + path, false);
  std::string line;
  int pages = 0;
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
    // A file saved with CR LF line ends reads as one with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
    bool shape = (c.verb == "page" && k == 0) || (c.verb == "font" && k >= 1 && k <= 3) ||
                 (c.verb == "text" && k == 3) || (c.verb == "line" && k == 5) || (c.verb == "image" && k == 5) ||
                 (c.verb == "slot" && k == 7);
    if (!shape) {
      const std::string shown = line.size() > 80 ? line.substr(0, 80) + "..." : line;
      *error = at + "not a call: \"" + shown + "\" (expected " + kCalls + ", with their arguments)";
      return false;
    }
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
bool ApplySlot(PrivateDevmode* pd, const Call& c, std::string* error) {
  long n = 0;
  if (c.args[0] != "barcode" && c.args[0] != "2d") return (*error = "slot kind must be barcode or 2d", false);
  if (!ParseInt(c.args[1], 1, SYMBOL_SLOT_COUNT, &n)) return (*error = "slot number must be 1-8", false);
  std::string setting = c.args[0] + std::to_string(n) + "=";
  for (size_t i = 2; i < 7; ++i) setting += c.args[i] + (i < 6 ? "," : "");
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

class Drawing {
 public:
  Drawing(HDC dc, std::string folder) : dc_(dc), folder_(std::move(folder)) {}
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
    if (c.verb == "slot") return true;  // in the DEVMODE already
    if (c.verb == "page") return Page(error);
    if (!inPage_ && !Page(error)) return false;
    std::vector<long> v;
    if (c.verb == "font") {
      long height = 0;
      bool bold = false;
      for (size_t i = 1; i < c.args.size(); ++i) {
        if (c.args[i] == "bold") bold = true;
        else if (!ParseInt(c.args[i], 1, 10000, &height)) return (*error = "font: bad height or style \"" + c.args[i] + "\"", false);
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
    if (c.verb == "text") {
      if (!Numbers(c, 0, 2, -100000, 100000, &v, error)) return false;
      std::u16string t = W(c.args[2]);
      if (!TextOutW(dc_, static_cast<int>(v[0]), static_cast<int>(v[1]), t.c_str(), static_cast<int>(t.size())))
        return (*error = "TextOut failed: " + spoolcli::ErrorText(GetLastError()), false);
      return true;
    }
    if (c.verb == "line") {
      if (!Numbers(c, 0, 5, -100000, 100000, &v, error)) return false;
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
    if (!Numbers(c, 0, 4, -100000, 100000, &v, error)) return false;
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
  HFONT font_ = nullptr;
  bool inPage_ = false;
};

}  // namespace

int PrintDocument(const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail("print-document needs NAME DOCUMENT [--set FIELD=VALUE]... [--timeout SECONDS]");
  const std::string& name = args[0];
  const std::string& path = args[1];
  std::vector<std::string> sets;
  int timeoutMs = -1;
  for (size_t i = 2; i < args.size(); i += 2) {
    long seconds = 0;
    if (args[i] == "--timeout" && i + 1 < args.size() && ParseInt(args[i + 1], 1, 86400, &seconds)) {
      timeoutMs = static_cast<int>(seconds * 1000);
      continue;
    }
    if (args[i] == "--timeout") return Fail("print-document: --timeout needs SECONDS (1 to 86400)");
    if (args[i] != "--set" || i + 1 >= args.size())
      return Fail("print-document: expected --set FIELD=VALUE or --timeout SECONDS at \"" + args[i] + "\"");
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
  Drawing drawing(dc, slash == std::string::npos ? "" : path.substr(0, slash + 1));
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
