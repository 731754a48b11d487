// cmndjob: prints one job through a built command generator as the graphics
// driver would: the printer's DEVMODE and settings from its data file, pages
// from images cut into bands, device items from a file, and the job through
// the printer's own port.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_interface.h"
#include "errhandlingapi.h"
#include "fields.h"
#include "kroot.h"
#include "kspooler.h"
#include "kutf.h"
#include "model_desc.h"
#include "private_devmode.h"
#include "settings_block.h"
#include "winspool.h"

namespace {

// The usage text is printed directly before FieldNames(), which finishes the --set line with the
// list of known fields.
constexpr char kUsage[] =
    "usage: cmndjob --root DIR --printer NAME [--set FIELD=VALUE]... [IMAGE...] [--bands N] [--items FILE]\n"
    "  Prints one job through the printer's command generator (<model>CMND.DLL beside its\n"
    "  graphics driver) to the printer's port and waits until the job is played.\n"
    "  IMAGE       one page each: PBM (P4, 1 bit), PGM (P5, 8 bits) or PPM (P6, 24 bits);\n"
    "              without images, one blank page 200 dots high as wide as the paper\n"
    "  --bands N   bands per page (default 1)\n"
    "  --items F   device items, one a line: PAGE TYPE X Y CX CY STYLE CODEPAGE DATA\n"
    "              (page from 1, page dots; DATA to the line's end, \\xNN a byte, \\\\ a backslash)\n"
    "  --set       DEVMODE fields, and settings.* fields of the settings block:\n";

// Height of a page made when no image is given; items lower on the page make it taller.
constexpr LONG kBlankPageHeight = 200;

// Prefixes "cmndjob: " on stderr and returns 1, so a caller can return its result as the exit
// status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "cmndjob: %s\n", message.c_str());
  return 1;
}

std::u16string W(const std::string& s) { return kolv::Utf8ToUtf16(s); }

// stride is a row's byte length rounded up to a multiple of four: 100 pixels at 1 bit take 13
// bytes and get a stride of 16.
struct PageImage {
  LONG width = 0, height = 0;
  USHORT bitsPerPixel = 1;
  LONG stride = 0;
  std::vector<BYTE> bits;  // the band surface's layout: 1 bit white-set, 8 gray, 24 R G B
};

// Reads one whitespace-separated netpbm header token, skipping '#' comments to the end of the
// line. The whitespace byte that ends a token is consumed; after the last header token that byte
// is the separator, so the stream then stands at the first data byte.
bool ReadToken(std::istream& in, std::string* token) {
  token->clear();
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
      continue;
    }
    if (std::isspace(c)) {
      if (!token->empty()) return true;
      continue;
    }
    *token += static_cast<char>(c);
  }
  return !token->empty();
}

bool LoadImage(const std::string& path, PageImage* image, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return (*error = "cannot read " + path, false);
  std::string magic, w, h, max = "1";
  if (!ReadToken(in, &magic) || !ReadToken(in, &w) || !ReadToken(in, &h)) return (*error = path + ": not a netpbm image", false);
  if (magic != "P4" && magic != "P5" && magic != "P6") return (*error = path + ": only P4, P5 and P6 images are read", false);
  // P4 has no maximum-value token, while P5 and P6 must give 255.
  if (magic != "P4" && (!ReadToken(in, &max) || max != "255")) return (*error = path + ": only 8-bit samples are read", false);
  image->width = std::atol(w.c_str());
  image->height = std::atol(h.c_str());
  if (image->width <= 0 || image->height <= 0 || image->width > 10000 || image->height > 100000) {
    return (*error = path + ": bad image size", false);
  }
  image->bitsPerPixel = magic == "P4" ? 1 : magic == "P5" ? 8 : 24;
  // Bytes a row takes in the file: P4 packs 8 pixels to a byte with a partial last byte, P5 uses
  // one byte per pixel and P6 three. A width of 10 gives 2, 10 and 30 bytes.
  const LONG rowBytes = magic == "P4" ? (image->width + 7) / 8 : image->width * (image->bitsPerPixel / 8);
  // The header's size is believed only as far as the file holds its data:
  // a short file must not cost the surface's whole size first.
  const std::streamoff dataStart = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff dataBytes = in.tellg() - dataStart;
  in.seekg(dataStart);
  if (!in || dataBytes < std::streamoff(rowBytes) * image->height) return (*error = path + ": image data cut short", false);
  // Surface rows are padded to four bytes: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32
  // bytes for 30 of data. The padding keeps the fill value 0xFF.
  image->stride = (image->width * image->bitsPerPixel + 31) / 32 * 4;
  image->bits.assign(static_cast<size_t>(image->stride) * image->height, magic == "P4" ? 0xFF : 0xFF);
  for (LONG y = 0; y < image->height; ++y) {
    BYTE* row = image->bits.data() + static_cast<size_t>(y) * image->stride;
    if (!in.read(reinterpret_cast<char*>(row), rowBytes)) return (*error = path + ": image data cut short", false);
    if (magic == "P4")  // black is a set bit in the file, a clear one on the surface
      for (LONG i = 0; i < rowBytes; ++i) row[i] = static_cast<BYTE>(~row[i]);
  }
  return true;
}

// Item data: \xNN is a byte, \\ a backslash; nothing else may follow a backslash.
bool Unescape(const std::string& data, std::string* out, std::string* why) {
  out->clear();
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\\') {
      out->push_back(data[i]);
      continue;
    }
    if (i + 1 < data.size() && data[i + 1] == '\\') {
      out->push_back('\\');
      ++i;
      continue;
    }
    if (i + 3 < data.size() && data[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(data[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(data[i + 3]))) {
      out->push_back(static_cast<char>(std::stoi(data.substr(i + 2, 2), nullptr, 16)));
      i += 3;
      continue;
    }
    *why = "bad escape \"" + data.substr(i, 4) + "\" in DATA (\\xNN or \\\\)";
    return false;
  }
  return true;
}

// One number of an item line, within its limits.
bool ItemNumber(std::istream& in, long low, long high, long* out) {
  std::string word;
  if (!(in >> word)) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 0);
  if (errno || *end || v < low || v > high) return false;
  *out = v;
  return true;
}

struct PageItem {
  long page;  // from 1
  int line;   // in the items file
  BandItem item;
};

// Device items, one a line: PAGE TYPE X Y CX CY STYLE CODEPAGE DATA (page
// dots; DATA runs to the line's end, with \xNN escapes). '#' starts a comment.
bool LoadItems(const std::string& path, std::vector<PageItem>* items, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return (*error = "cannot read " + path, false);
  std::string line;
  // Line numbers count every line, blank and comment lines too, so messages point at the file's
  // real line. A trailing '\r' is dropped so CRLF files read the same.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::string at = path + ":" + std::to_string(number) + ": ";
    std::istringstream fields(line);
    static const char* const kNames[] = {"PAGE", "TYPE", "X", "Y", "CX", "CY", "STYLE", "CODEPAGE"};
    // Bounds in kNames order: PAGE and TYPE from 1, positions within ±100000, sizes from 0, and
    // STYLE and CODEPAGE from 0; TYPE, STYLE and CODEPAGE fit a USHORT.
    static const long kLow[] = {1, 1, -100000, -100000, 0, 0, 0, 0};
    static const long kHigh[] = {100000, 0xFFFF, 100000, 100000, 100000, 100000, 0xFFFF, 0xFFFF};
    long v[8];
    for (int k = 0; k < 8; ++k) {
      if (!ItemNumber(fields, kLow[k], kHigh[k], &v[k])) {
        return (*error = at + "bad or missing " + kNames[k] + " (" + std::to_string(kLow[k]) + "-" +
                         std::to_string(kHigh[k]) + "); expected PAGE TYPE X Y CX CY STYLE CODEPAGE DATA",
                false);
      }
    }
    std::string data, why;
    // Only one blank is taken, so "1 1 0 0 10 10 0 0  hi" keeps " hi", leading blank included, as
    // data; a line that ends after CODEPAGE gives empty data.
    if (fields.peek() == ' ' || fields.peek() == '\t') fields.get();  // the blank before DATA
    std::getline(fields, data);
    std::string bytes;
    if (!Unescape(data, &bytes, &why)) return (*error = at + why, false);
    if (bytes.size() > 0xFFFF) return (*error = at + "data over 65535 bytes", false);
    PageItem p{v[0], number, {}};
    p.item.type = static_cast<USHORT>(v[1]);
    p.item.x = v[2], p.item.y = v[3], p.item.cx = v[4], p.item.cy = v[5];
    p.item.style = static_cast<USHORT>(v[6]);
    p.item.codePage = static_cast<USHORT>(v[7]);
    // All items' data share one buffer: each item records where its bytes start and how many there
    // are, and the whole buffer goes with every band. Data "ab" and then "cde" get offsets 0 and
    // 2.
    p.item.dataOffset = static_cast<ULONG>(text->size());
    p.item.length = static_cast<USHORT>(bytes.size());
    *text += bytes;
    items->push_back(p);
  }
  return true;
}

// The command generator's exports, by name.
struct Generator {
  HMODULE module = nullptr;
  PFN_CmndEnableExtPDEV enable = nullptr;
  PFN_CmndDisableExtPDEV disable = nullptr;
  PFN_CmndStartDoc startDoc = nullptr;
  PFN_CmndEndDoc endDoc = nullptr;
  PFN_CmndStartPage startPage = nullptr;
  PFN_CmndEndPage endPage = nullptr;
  PFN_CmndSendBand sendBand = nullptr;
  PFN_CmndExtEscape escape = nullptr;
};

// Every export is looked up even after one is missing; only the first missing name is kept for the
// message.
template <class F>
bool Resolve(HMODULE module, const char* name, F* out, std::string* missing) {
  *out = reinterpret_cast<F>(GetProcAddress(module, name));
  if (!*out && missing->empty()) *missing = name;
  return *out != nullptr;
}

// Waits until the job has been played out, for about 60 s on either path.
bool WaitPlayed(HANDLE printer, const std::u16string& name, DWORD id, std::string* error) {
  std::vector<BYTE> buffer(4096);
  std::fprintf(stderr, "cmndjob: waiting for job %u to be played\n", id);
  // A root's service plays the job and knows how it ended; else this process does.
  if (kolv::SpoolServiceRunning()) {
    std::string last;
    const int result = kolv::WatchSpoolJob(name, id, 60000, [&](const std::string& state, const std::string& text) {
      last = state + (text.empty() ? "" : ": " + text);
    });
    // WatchSpoolJob's answer: 0 played, 2 timed out, 3 the service stopped answering; any other
    // value is reported with the last state and text the callback saw.
    if (result == 0) return true;
    *error = result == 2   ? "job " + std::to_string(id) + " was not played within 60 s"
             : result == 3 ? "the spool service stopped answering while job " + std::to_string(id) + " waited"
                           : "job " + std::to_string(id) + " did not print (" + (last.empty() ? "service lost" : last) + ")";
    return false;
  }
  // Polls 6000 times at 10 ms. A buffer that is too small is grown to the size GetJobW asks for
  // and the job is queried again; that retry uses up one of the polls.
  for (int i = 0; i < 6000; ++i) {
    DWORD need = 0;
    if (!GetJobW(printer, id, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &need)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(need);
        continue;
      }
      // Gone from the list: printed here, or cancelled.
      if (kolv::SpoolJobOutcome(id) == "printed") return true;
      return (*error = "job " + std::to_string(id) + " left the queue unprinted (cancelled)", false);
    }
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    // An error status counts as final only once the job is no longer printing.
    if ((info->Status & JOB_STATUS_ERROR) && !(info->Status & JOB_STATUS_PRINTING)) {
      return (*error = "job " + std::to_string(id) + " failed at the port" +
                       (info->pStatus ? ": " + kolv::Utf16ToUtf8(info->pStatus) : std::string()),
              false);
    }
    // The port side marks the job printed when it ends the document; the job
    // is done once the despooler has finished it too (taken it off the list,
    // or kept it as printed). Leaving earlier would leave it "printing" for
    // the next player to play again.
    if ((info->Status & JOB_STATUS_PRINTED) && !(info->Status & JOB_STATUS_PRINTING)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return (*error = "job " + std::to_string(id) + " was not played within 60 s", false);
}

struct Options {
  std::string root, printer, items;
  std::vector<std::string> sets, images;
  int bands = 1;
};

// Options come in any order. Each argument not starting with "--" is an image path, printed as one
// page each in the order given. value() takes the following argument and moves i past it.
bool ParseArgs(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) return (*error = arg + " needs a value", false);
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--root") {
      if (!value(&o->root)) return false;
    } else if (arg == "--printer") {
      if (!value(&o->printer)) return false;
    } else if (arg == "--set") {
      if (!value(&v)) return false;
      o->sets.push_back(v);
    } else if (arg == "--items") {
      if (!value(&o->items)) return false;
    } else if (arg == "--bands") {
      if (!value(&v)) return false;
      // atoi gives 0 for text that is not a number, so "--bands x" is refused by the range check.
      o->bands = std::atoi(v.c_str());
      if (o->bands < 1 || o->bands > 1000) return (*error = "bad band count \"" + v + "\" (1-1000)", false);
    } else if (arg == "--help" || arg == "-h") {
      // false with an empty error means help: main prints the usage to stdout and exits 0.
      return (*error = "", false);
    } else if (arg.starts_with("--")) {
      return (*error = "unknown option " + arg, false);
    } else {
      o->images.push_back(arg);
    }
  }
  if (o->root.empty() || o->printer.empty()) return (*error = "--root DIR and --printer NAME are required", false);
  return true;
}

// The job runs in this order. It opens the printer, builds the DEVMODE and settings, applies
// --set, loads the generator and reads pages and items. It then drives the generator through
// enable, the settings escape, start doc, and per page the page-info escape, start page, bands and
// end page. Last come end doc and disable, and then the spool job is ended and waited on.
int Run(const Options& o) {
  if (!KolvSetRoot(o.root.c_str())) return Fail("cannot use the root " + o.root);
  std::u16string name = W(o.printer);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(name.data(), &printer, &defaults)) return Fail("cannot open printer " + o.printer);
  // Closes the printer handle on every return from Run, the early failures included.
  struct Closer {
    HANDLE h;
    ~Closer() { ClosePrinter(h); }
  } closer{printer};

  DWORD need = 0;
  // The first call only asks for the size, and one extra byte is allocated; need = 0 means the
  // driver could not be queried.
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &need);
  std::vector<BYTE> driverInfo(need + 1);
  if (need == 0 || !GetPrinterDriverW(printer, nullptr, 3, driverInfo.data(), need, &need)) {
    return Fail("cannot read the printer's driver");
  }
  auto* di = reinterpret_cast<DRIVER_INFO_3W*>(driverInfo.data());
  ModelDesc* desc = LoadModelDesc(di->pDataFile);
  if (!desc) return Fail("cannot read the printer's data file " + kolv::Utf16ToUtf8(di->pDataFile));
  SettingsBlock* settings = ReadSettingsBlock(printer, desc);
  std::vector<BYTE> devmodeBytes(sizeof(PrivateDevmode));
  auto* dm = reinterpret_cast<PrivateDevmode*>(devmodeBytes.data());
  if (!settings || !DefaultDevmode(&dm->dm, name.c_str(), settings, desc, printer) ||
      !FixupDevmode(&dm->dm, settings, desc, nullptr)) {
    return Fail("cannot build the printer's DEVMODE");
  }
  std::string error;
  // Assignments apply after DefaultDevmode and FixupDevmode and in command-line order, so a later
  // --set of the same field wins; the first refused one ends the run.
  for (const std::string& s : o.sets)
    if (!SetField(s, dm, settings, &error)) return Fail(error);

  // <driver folder>\<model prefix>CMND.DLL
  std::u16string path = di->pDriverPath;
  const size_t slash = path.find_last_of(u"\\/");
  const size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
  // The generator lives in the driver's folder and is named after the first seven characters of
  // the driver file's name plus "CMND.DLL": C:\D\ABCDEFGX.DLL gives C:\D\ABCDEFGCMND.DLL, and a
  // shorter name is used whole.
  path = path.substr(0, nameAt) + path.substr(nameAt, 7) + u"CMND.DLL";
  Generator g;
  g.module = LoadLibraryW(path.c_str());
  if (!g.module) return Fail("cannot load " + kolv::Utf16ToUtf8(path));
  std::string missing;
  Resolve(g.module, "CmndEnableExtPDEV", &g.enable, &missing);
  Resolve(g.module, "CmndDisableExtPDEV", &g.disable, &missing);
  Resolve(g.module, "CmndStartDoc", &g.startDoc, &missing);
  Resolve(g.module, "CmndEndDoc", &g.endDoc, &missing);
  Resolve(g.module, "CmndStartPage", &g.startPage, &missing);
  Resolve(g.module, "CmndEndPage", &g.endPage, &missing);
  Resolve(g.module, "CmndSendBand", &g.sendBand, &missing);
  Resolve(g.module, "CmndExtEscape", &g.escape, &missing);
  if (!missing.empty()) return Fail(kolv::Utf16ToUtf8(path) + " does not export " + missing);

  std::vector<PageImage> pages;
  for (const std::string& file : o.images) {
    PageImage image;
    if (!LoadImage(file, &image, &error)) return Fail(error);
    pages.push_back(std::move(image));
  }
  std::vector<PageItem> items;
  std::string text;
  if (!o.items.empty() && !LoadItems(o.items, &items, &text, &error)) return Fail(error);
  if (pages.empty()) {
    // Blank pages as wide as the paper, as many and as long as the items need.
    long count = 1;
    // The count of blank pages is the highest PAGE among the items, and at least 1.
    for (const PageItem& p : items) count = std::max(count, p.page);
    for (long n = 1; n <= count; ++n) {
      PageImage blank;
      // The width falls back to 576 dots when the paper's printable width is not positive.
      blank.width = dm->currentPaper.printableWidthDots > 0 ? dm->currentPaper.printableWidthDots : 576;
      blank.height = kBlankPageHeight;
      for (const PageItem& p : items)
        if (p.page == n && p.item.y >= 0) blank.height = std::max<LONG>(blank.height, p.item.y + p.item.cy);
      // A blank page is 1 bit per pixel with every bit set, which is white on the surface.
      blank.stride = (blank.width + 31) / 32 * 4;
      blank.bits.assign(static_cast<size_t>(blank.stride) * blank.height, 0xFF);
      pages.push_back(std::move(blank));
    }
  }
  // Only with images given can an item name a page past the last, which ends the run; an item
  // reaching outside its page only warns, and the job still runs.
  for (const PageItem& p : items) {
    const std::string at = o.items + ":" + std::to_string(p.line) + ": ";
    if (p.page > static_cast<long>(pages.size()))
      return Fail(at + "an item on page " + std::to_string(p.page) + " of a job of " + std::to_string(pages.size()) +
                  " page(s)");
    const PageImage& page = pages[p.page - 1];
    const BandItem& i = p.item;
    if (i.x < 0 || i.y < 0 || i.x + i.cx > page.width || i.y + i.cy > page.height)
      std::fprintf(stderr, "cmndjob: %sthe item reaches outside its page (%ld x %ld dots): it will not print\n",
                   at.c_str(), static_cast<long>(page.width), static_cast<long>(page.height));
  }

  std::u16string doc = u"cmndjob", raw = u"RAW";
  DOC_INFO_1W docInfo{doc.data(), nullptr, raw.data()};
  // With the RAW datatype the spooler passes the job's bytes to the port as they are.
  const DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&docInfo));
  if (jobId == 0) return Fail("cannot start the job");

  // The output buffer handed to CmndEnableExtPDEV lives until Run returns, past
  // CmndDisableExtPDEV.
  std::vector<BYTE> buffer(CMND_OUTPUT_BUFFER_SIZE);
  // failed names the first export that failed; once it is set no further page or band is sent, but
  // end doc and disable still run if enable succeeded.
  const char* failed = nullptr;
  CmndExtPdev* ext = g.enable(&dm->dm, printer, buffer.data());
  if (!ext) failed = "CmndEnableExtPDEV";
  if (!failed && !g.escape(ext, ESCAPE_SETTINGS_BLOCK, sizeof(SettingsBlock), settings)) failed = "CmndExtEscape";
  if (!failed && !g.startDoc(ext, &dm->dm, "cmndjob", jobId)) failed = "CmndStartDoc";
  for (size_t pageIndex = 0; pageIndex < pages.size(); ++pageIndex) {
    const PageImage& page = pages[pageIndex];
    if (failed) break;
    PageInfoBlock info = {};
    // Both resolutions come from dmYResolution; the page is its own sheet, one page per sheet,
    // unrotated.
    info.dpiX = info.dpiY = dm->dm.dmYResolution;
    info.horzRes = info.cellWidth = info.sheetWidth = info.sheetPrintableWidth = page.width;
    info.vertRes = info.cellHeight = info.sheetHeight = info.sheetPrintableHeight = page.height;
    info.pagesPerSheet = 1;
    info.bitsPerPixel = page.bitsPerPixel;
    info.rotationCode = PAGE_ROTATE_NONE;
    info.flags = PAGE_INFO_COMPUTED;
    if (!g.escape(ext, ESCAPE_PAGE_INFO, sizeof info, &info)) {
      failed = "CmndExtEscape";
      break;
    }
    if (!g.startPage(ext, &dm->dm, SIZEL{page.width, page.height}, nullptr, 0)) {
      failed = "CmndStartPage";
      break;
    }
    // Band height rounds up: a 200-row page in 3 bands gives 67, so the bands cover rows 0-66,
    // 67-133 and 134-199, the last one shorter.
    const LONG bandHeight = (page.height + o.bands - 1) / o.bands;
    std::vector<BYTE> bits;
    for (LONG top = 0; top < page.height && !failed; top += bandHeight) {
      const LONG bottom = std::min(page.height, top + bandHeight);
      // A band's rows lie one after another in the page buffer, so one copy of (bottom - top)
      // strides takes them all.
      bits.assign(page.bits.begin() + static_cast<ptrdiff_t>(top) * page.stride,
                  page.bits.begin() + static_cast<ptrdiff_t>(bottom) * page.stride);
      // Items belong to the band their top edge lies in, at band coordinates.
      std::vector<BandItem> bandItems;
      for (const PageItem& p : items) {
        BandItem item = p.item;
        // An item goes to one band only: with those bands, y = 150 lands in the third with y 16.
        // Items with negative y, or starting below the page, are never sent.
        if (p.page != static_cast<long>(pageIndex) + 1 || item.y < top || item.y >= bottom) continue;
        item.y -= top;
        bandItems.push_back(item);
      }
      BandInfo band = {};
      // The band and dirty rectangles are in page coordinates, while size and the item positions
      // are relative to the band.
      band.lDelta = page.stride;
      band.size = {page.width, bottom - top};
      band.band = {0, top, page.width, bottom};
      band.dirty = {0, top, page.width, bottom};
      band.flags = page.bitsPerPixel == 1 ? BAND_INFO_BLACK_WHITE : 0;
      if (!g.sendBand(ext, bits.data(), &band, bandItems.data(), static_cast<DWORD>(bandItems.size()),
                      reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()))) {
        failed = "CmndSendBand";
      }
    }
    if (!failed && !g.endPage(ext)) failed = "CmndEndPage";
  }
  // Disable runs even after end doc fails, and a failure in either is reported only when nothing
  // failed earlier.
  if (ext) {
    if (!g.endDoc(ext) && !failed) failed = "CmndEndDoc";
    if (!g.disable(ext) && !failed) failed = "CmndDisableExtPDEV";
  }
  // The generator is unloaded only after disable, and the settings block and model description are
  // released with GlobalFree.
  FreeLibrary(g.module);
  GlobalFree(settings);
  GlobalFree(desc);
  // A failed job is aborted instead of ended, so it is not waited on.
  if (failed) {
    AbortPrinter(printer);
    return Fail(std::string(failed) + " failed");
  }
  if (!EndDocPrinter(printer)) return Fail("cannot end the job");
  if (!WaitPlayed(printer, name, jobId, &error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kolv::JournalSetLimit(0);  // the journal of calls is for tests
  Options options;
  std::string error;
  if (!ParseArgs(argc, argv, &options, &error)) {
    // A usage error names the bad argument first, then the usage; it exits 1
    // as every refusal does.
    if (!error.empty()) Fail(error);
    std::fprintf(error.empty() ? stdout : stderr, "%s%s", kUsage, FieldNames().c_str());
    return error.empty() ? 0 : 1;
  }
  const int rc = Run(options);
  // The despooler's threads end before the process does: a job still being
  // played is put back in the queue, not cut off in the middle of a write.
  kolv::SpoolerShutdown();
  return rc;
}
