// spool caps NAME: what the printer's configuration module answers to every
// capability query, as an application sees it through DeviceCapabilitiesW.
// spool devmode NAME [--in FILE] [--out FILE]: the DEVMODE the module makes
// without a user interface, optionally merged from a file, written to a file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "data_file_fault.h"
#include "fields.h"
#include "errhandlingapi.h"
#include "winerror.h"
#include "winddiui.h"
#include "winspool.h"
#include "wingdi.h"
#include "winuser.h"

namespace spoolcli {
namespace {

// The code a driver leaves is often none at all: what of the driver is
// missing or broken says more.
std::string WhyNoDevmode(HANDLE printer) {
  // The error code is taken before DriverProblem runs, since that call may overwrite it.
  const DWORD e = GetLastError();
  if (std::string problem = DriverProblem(printer); !problem.empty()) return problem;
  return e != 0 ? ErrorText(e) : "the driver gave no reason (code 0) and its files look whole";
}

// One capability query: its DeviceCapabilitiesW index, the label it is printed under, and how to
// read the array it fills.
struct Query {
  WORD index;
  const char* name;
  int entryBytes;  // 0: the answer alone
  char kind;       // w words, p points, l longs, n names
};
// entryBytes is the size of one array entry: 2 for a WORD paper or bin number, 8 for a pair of
// LONGs, 48 or 128 for a fixed-width name of 24 or 64 UTF-16 characters.
constexpr Query kQueries[] = {
    {DC_FIELDS, "fields", 0, 0},          {DC_PAPERS, "papers", 2, 'w'},          {DC_PAPERSIZE, "papersize", 8, 'p'},
    {DC_MINEXTENT, "minextent", 8, 'p'},  {DC_MAXEXTENT, "maxextent", 8, 'p'},    {DC_BINS, "bins", 2, 'w'},
    {DC_DUPLEX, "duplex", 0, 0},          {DC_SIZE, "size", 0, 0},                {DC_EXTRA, "extra", 0, 0},
    {DC_VERSION, "version", 0, 0},        {DC_DRIVER, "driver", 0, 0},            {DC_BINNAMES, "binnames", 48, 'n'},
    {DC_ENUMRESOLUTIONS, "resolutions", 8, 'l'}, {DC_FILEDEPENDENCIES, "filedependencies", 0, 0},
    {DC_TRUETYPE, "truetype", 0, 0},      {DC_PAPERNAMES, "papernames", 128, 'n'}, {DC_ORIENTATION, "orientation", 0, 0},
    {DC_COPIES, "copies", 0, 0},          {DC_EMF_COMPLIANT, "emf", 0, 0},        {DC_COLLATE, "collate", 0, 0},
    {DC_MEDIAREADY, "mediaready", 128, 'n'}, {DC_STAPLE, "staple", 0, 0},         {DC_COLORDEVICE, "colordevice", 0, 0},
};

int Caps(const Context&, const Args& args) {
  if (args.size() != 1) return CountError("caps", args, 1, "a printer name");
  const std::u16string name = W(args[0]);
  Printer p;
  if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
  // Every driver knows its DEVMODE's size: no answer means no driver to ask.
  SetLastError(0);
  if (DeviceCapabilitiesW(name.c_str(), nullptr, DC_SIZE, nullptr, nullptr) == -1)
    return Fail("the driver of \"" + Escaped(args[0]) + "\" answers no capability query: " + ErrorText(GetLastError()));
  for (const Query& q : kQueries) {
    // With no output buffer the call answers either the value itself or how many entries the array
    // holds.
    const int n = DeviceCapabilitiesW(name.c_str(), nullptr, q.index, nullptr, nullptr);
    if (n == -1) {
      std::printf("%s: no answer\n", q.name);
      continue;
    }
    // A query without an array prints its answer as it came back, for example a DEVMODE size.
    if (q.entryBytes == 0) {
      std::printf("%s: %u\n", q.name, unsigned(n));
      continue;
    }
    // For the two extent queries n is a value, not a count, so one entry is read; for the rest n
    // entries are read, for example 5 papers of 2 bytes each.
    const size_t entries = q.index == DC_MINEXTENT || q.index == DC_MAXEXTENT ? 1 : size_t(n);
    // The buffer is zeroed and has two spare bytes past the last entry.
    std::vector<BYTE> out(entries * size_t(q.entryBytes) + 2, 0);
    DeviceCapabilitiesW(name.c_str(), nullptr, q.index, reinterpret_cast<LPWSTR>(out.data()), nullptr);
    std::string line;
    for (size_t i = 0; i < entries; ++i) {
      const BYTE* e = out.data() + i * size_t(q.entryBytes);
      // Names are separated by a comma, numbers by a blank.
      if (!line.empty()) line += q.kind == 'n' ? ", " : " ";
      if (q.kind == 'w') line += std::to_string(*reinterpret_cast<const WORD*>(e));
      if (q.kind == 'p' || q.kind == 'l')
        line += std::to_string(reinterpret_cast<const LONG*>(e)[0]) + "x" + std::to_string(reinterpret_cast<const LONG*>(e)[1]);
      if (q.kind == 'n') {
        // A name fills its fixed-width slot and is cut at the first NUL: a 64-character slot
        // holding "A4" prints as "A4".
        std::u16string s(reinterpret_cast<const char16_t*>(e), size_t(q.entryBytes / 2));
        line += "\"" + Escaped(U(s.substr(0, s.find(u'\0')))) + "\"";
      }
    }
    // Extents print without the count, which here is not one.
    if (q.index == DC_MINEXTENT || q.index == DC_MAXEXTENT) std::printf("%s: %s\n", q.name, line.c_str());
    else std::printf("%s: %d: %s\n", q.name, n, line.c_str());
  }
  return 0;
}

int Devmode(const Context&, const Args& args) {
  if (args.empty()) return UsageError("devmode", "devmode needs a printer name");
  std::string in, out;
  // After the printer name only --in FILE and --out FILE may follow, each at most once, and FILE
  // must not be empty.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--in" && args[i] != "--out")
      return UsageError("devmode", "unexpected argument \"" + Escaped(args[i]) + "\"");
    std::string& file = args[i] == "--in" ? in : out;
    if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError("devmode", args[i] + " needs FILE");
    if (!file.empty()) return UsageError("devmode", args[i] + " is given twice");
    file = args[++i];
  }
  // Both files are checked before the printer is opened, so a bad path fails before the driver is
  // asked anything.
  if (!in.empty()) {
    if (std::string problem = InputFileProblem(in); !problem.empty()) return Fail(problem);
  }
  if (!out.empty()) {
    if (std::string problem = OutputFileProblem(out); !problem.empty()) return Fail(problem);
  }
  std::vector<BYTE> input;
  if (!in.empty()) {
    std::ifstream f(in, std::ios::binary);
    if (!f) return Fail("cannot read " + Escaped(in, 0));
    input.assign(std::istreambuf_iterator<char>(f), {});
    const auto* dm = reinterpret_cast<const DEVMODEW*>(input.data());
    // The size test runs first and short-circuits, so dmSize and dmDriverExtra are read only from
    // a file long enough to hold them; the file must then cover the size its header declares.
    if (input.size() < 72 || input.size() < size_t(dm->dmSize) + dm->dmDriverExtra || dm->dmSize < 64)
      return Fail(Escaped(in, 0) + " is not a whole DEVMODE (" + std::to_string(input.size()) + " bytes)");
  }
  Printer p;
  if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
  std::u16string name = W(args[0]);
  SetLastError(0);
  // A call with mode 0 and no buffers answers the size of the full DEVMODE, private part included.
  const LONG size = DocumentPropertiesW(nullptr, p.h, name.data(), nullptr, nullptr, 0);
  // A negative answer is an error; any other answer below the public DEVMODE size is treated the
  // same.
  if (size < LONG(sizeof(DEVMODEW)))
    return Fail("the driver of \"" + Escaped(args[0]) + "\" gives no DEVMODE size: " + WhyNoDevmode(p.h));
  std::vector<BYTE> output(size_t(size), 0);
  // With DM_IN_BUFFER the driver merges the file's fields into the DEVMODE it makes.
  DWORD mode = input.empty() ? DM_OUT_BUFFER : DM_OUT_BUFFER | DM_IN_BUFFER;
  SetLastError(0);
  if (DocumentPropertiesW(nullptr, p.h, name.data(), reinterpret_cast<PDEVMODEW>(output.data()),
                          input.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(input.data()), mode) != IDOK)
    return Fail("the driver of \"" + Escaped(args[0]) + "\" made no DEVMODE: " + WhyNoDevmode(p.h));
  const auto* dm = reinterpret_cast<const DEVMODEW*>(output.data());
  // The public part plus the driver's private bytes; this count, not the buffer size asked for, is
  // what gets printed and written.
  const size_t bytes = size_t(dm->dmSize) + dm->dmDriverExtra;
  std::printf("devmode of %s: %zu bytes, paper %d, copies %d, orientation %d\n", Escaped(args[0]).c_str(), bytes,
              dm->u.s.dmPaperSize, dm->u.s.dmCopies, dm->u.s.dmOrientation);
  // Every field print-document --set takes, with its value, so that a
  // setting can be read before it is changed.
  if (bytes >= sizeof(PrivateDevmode)) {
    for (const std::string& line : FieldLines(*reinterpret_cast<const PrivateDevmode*>(output.data()), nullptr))
      std::printf("  %s\n", Escaped(line, 0).c_str());
  }
  if (!out.empty()) {
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(output.data()), std::streamsize(bytes));
    if (!f) return Fail("cannot write " + Escaped(out, 0));
  }
  return 0;
}

// The device fonts the driver offers on the printer's DC (its device-font
// list), one face a line with its cell height and average width in dots.
int Fonts(const Context&, const Args& args) {
  if (args.size() != 1) return CountError("fonts", args, 1, "a printer name");
  Printer p;
  if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
  const std::u16string name = W(args[0]);
  SetLastError(0);
  // An information DC answers queries such as fonts but does not print; when it cannot be made,
  // the same reasons as for a DEVMODE are given.
  HDC dc = CreateICW(nullptr, name.c_str(), nullptr, nullptr);
  if (dc == nullptr) return Fail("cannot make an information DC for \"" + Escaped(args[0]) + "\": " + WhyNoDevmode(p.h));
  struct Face {
    std::string name;
    LONG height, width;
  };
  std::vector<Face> faces;
  LOGFONTW lf{};
  // The face name is left empty and the character set is DEFAULT_CHARSET, so every face is
  // enumerated, once for each character set it has.
  lf.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(
      dc, &lf,
      [](const LOGFONTW* f, const TEXTMETRICW*, DWORD type, LPARAM data) -> int {
        // Only device fonts are kept; returning 1 lets the enumeration go on.
        if (type & DEVICE_FONTTYPE)
          reinterpret_cast<std::vector<Face>*>(data)->push_back({U(f->lfFaceName), f->lfHeight, f->lfWidth});
        return 1;
      },
      reinterpret_cast<LPARAM>(&faces), 0);
  // The DC is deleted before any result is printed, including on the no-fonts failure.
  DeleteDC(dc);
  if (faces.empty()) return Fail("the driver of \"" + Escaped(args[0]) + "\" offers no device fonts");
  for (const Face& f : faces) std::printf("%s\theight=%ld\twidth=%ld\n", Escaped(f.name).c_str(), long(f.height), long(f.width));
  return 0;
}

// Runs at static initialization; because of &&, a command is added only if every command before it
// in the chain was added.
const bool kCapsAdded =
    AddCommand({"fonts",
                "fonts NAME                  the device fonts of the printer's driver (its device-font list),\n"
                "                              one face a line with its height and average width in dots\n",
                Fonts}) &&
    AddCommand({"caps", "caps NAME                   every capability the printer's driver answers\n", Caps}) &&
    AddCommand({"devmode",
                "devmode NAME [--in FILE] [--out FILE]\n"
                "                              the printer's DEVMODE as an application gets it (merged with\n"
                "                              the one in FILE), written to FILE; then every field\n"
                "                              print-document --set takes as FIELD=VALUE, the symbol slots as\n"
                "                              barcodeN=TYPE,A,B,C,D and 2dN=TYPE,A,B,C,D with their names\n",
                Devmode});

}  // namespace
}  // namespace spoolcli
