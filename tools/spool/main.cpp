// spool: the command line over the spooler stand-in. Every command works on
// one root (--root DIR); every refusal exits 1: errors are one line on
// stderr, usage errors name the bad argument before the usage. The commands
// live in their own files and add themselves to the table (commands.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "errhandlingapi.h"
#include "print_document.h"
#include "properties.h"
#include "kroot.h"
#include "kspooler.h"
#include "kutf.h"
#include "winerror.h"
#include "winspool.h"

namespace spoolcli {

namespace {

// A function-local static is built on first use. Registrations from other files' static
// initializers therefore work whatever order the files are initialized in.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

// Matches the exact name and returns nullptr for an unknown one. Callers use that null both to
// report the error and to make PrintUsage list every command.
const Command* Find(const std::string& name) {
  for (const Command& c : Table()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// With only == nullptr, every command is listed after a header that mentions "spool help COMMAND".
// Otherwise just that one command is listed.
void PrintUsage(FILE* out, const Command* only) {
  std::fputs(only == nullptr ? "usage: spool --root DIR COMMAND ...   (spool help COMMAND: one command's usage)\n"
                             : "usage: spool --root DIR COMMAND ...\n",
             out);
  std::vector<const Command*> commands;
  for (const Command& c : Table()) {
    if (only == nullptr || &c == only) commands.push_back(&c);
  }
  // Sorting by name makes the listing independent of the order in which commands were registered.
  std::sort(commands.begin(), commands.end(),
            [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  // Each usage string holds its own newline and indented continuation lines, so only the first
  // line gets the two-space indent.
  for (const Command* c : commands) std::fprintf(out, "  %s", c->usage);
}

}  // namespace

// Returns true so that each file can register through a const bool initializer.
bool AddCommand(const Command& command) {
  Table().push_back(command);
  return true;
}

// Returns 1 so that callers can write "return Fail(...)" as their exit code.
int Fail(const std::string& message) {
  std::fprintf(stderr, "spool: %s\n", message.c_str());
  return 1;
}

// When the command is unknown, Find gives nullptr and the full usage is printed.
int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "spool: %s\n", message.c_str());
  PrintUsage(stderr, Find(command));
  return 1;
}

// Meant for args.size() != count. With too few arguments it says what is needed. With too many it
// names the first extra, args[count]: "delete-printer a b" reports "unexpected argument "b"".
int CountError(const std::string& command, const std::vector<std::string>& args, size_t count, const std::string& what) {
  if (args.size() < count) return UsageError(command, command + " needs " + what);
  return UsageError(command, "unexpected argument \"" + Escaped(args[count]) + "\"");
}

std::u16string W(const std::string& s) { return kolv::Utf8ToUtf16(s); }
std::string U(std::u16string_view s) { return kolv::Utf16ToUtf8(s); }

// Returns "" when the path can be read. Otherwise it gives one line naming the failing step: stat,
// a folder, or no read permission.
std::string InputFileProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "cannot read " + Escaped(path, 0) + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return Escaped(path, 0) + " is a folder, not a file";
  if (access(path.c_str(), R_OK) != 0) return "cannot read " + Escaped(path, 0) + ": " + std::strerror(errno);
  return "";
}

// Checks only that the target is not a folder and that its folder exists, not whether it can be
// written. "out.bin" checks ".", "/x" checks "/", and "a/b/c" checks "a/b".
std::string OutputFileProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Escaped(path, 0) + " is a folder, not a file";
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "cannot write " + Escaped(path, 0) + ": the folder " + Escaped(folder, 0) + " does not exist";
  return "";
}

// Printer owns the handle and closes it only if it was opened.
Printer::~Printer() {
  if (h) ClosePrinter(h);
}

// Returns the error code instead of printing it, so each caller picks its own wording.
DWORD OpenPrinterNamed(const std::string& name, ACCESS_MASK access, Printer* p) {
  std::u16string n = W(name);
  PRINTER_DEFAULTSW d{nullptr, nullptr, access};
  return OpenPrinterW(n.data(), &p->h, &d) ? ERROR_SUCCESS : GetLastError();
}

// purpose is inserted right after the quoted name in the message. The caller only has to return 1
// when this returns false.
bool OpenPrinterOrSay(const std::string& name, ACCESS_MASK access, Printer* p, const char* purpose) {
  const DWORD e = OpenPrinterNamed(name, access, p);
  if (e == ERROR_SUCCESS) return true;
  Fail("cannot open printer \"" + Escaped(name) + "\"" + purpose + ": " + ErrorText(e));
  return false;
}

// The first call only learns the needed size. Up to 8 more tries follow, since the queue can grow
// between calls. The extra byte keeps the buffer from being empty. The result is false on any
// error other than ERROR_INSUFFICIENT_BUFFER, or after 8 tries.
bool EnumAllJobs(HANDLE h, DWORD level, std::vector<BYTE>* buf, DWORD* count) {
  DWORD need = 0;
  *count = 0;
  EnumJobsW(h, 0, 0xFFFFFFFF, level, nullptr, 0, &need, count);
  for (int round = 0; round < 8; ++round) {
    buf->assign(need + 1, 0);
    if (EnumJobsW(h, 0, 0xFFFFFFFF, level, buf->data(), static_cast<DWORD>(buf->size()), &need, count)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

namespace {

// The document's job is played by the service, started once the printer and
// the document are known to be there.
int PrintDocumentCommand(const Context& context, const Args& args) {
  // With fewer than two arguments these checks are skipped, and PrintDocument reports the usage
  // error itself.
  if (args.size() >= 2) {
    Printer p;
    if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
    if (std::string problem = InputFileProblem(args[1]); !problem.empty()) return Fail(problem);
    if (!EnsureService(context)) return 1;
  }
  return PrintDocument(args);
}

const bool kPrintDocumentAdded = AddCommand({"print-document",
                                "print-document NAME DOCUMENT [--devmode FILE] [--set FIELD=VALUE]... [--timeout SECONDS]\n"
                                "                              draw the document (a call a line: page, font, text, line,\n"
                                "                              image, slot) through GDI with the printer's default DEVMODE\n"
                                "                              and its driver, and wait until the job is played (exit 1 at\n"
                                "                              the time-out, the job kept)\n",
                                PrintDocumentCommand});

// These two adapters ignore the Context; their handlers take only the arguments.
int PropertiesCommand(const Context&, const Args& args) { return SpoolProperties(args); }
int TemplatesCommand(const Context&, const Args& args) { return SpoolTemplates(args); }

const bool kPropertiesAdded =
    AddCommand({"properties",
                "properties NAME [--document [--save-default]] [--devmode-out FILE] [--script FILE|-]\n"
                "           [--shot DIR]\n"
                "                              open the printer's device (or document) property sheet as the\n"
                "                              current user, act on it with the script's lines and report what\n"
                "                              changed (\"devmode FIELD: OLD -> NEW\", \"printer data PrinterData\n"
                "                              FIELD: OLD -> NEW\"). Pages (page N): device sheet 1 Printer\n"
                "                              Settings, 2 Device Fonts, 3 Utilities, 4 Version; document sheet\n"
                "                              1 Options, 2 Paper, 3 Printer Options, 4 Dithering, 5 Barcodes,\n"
                "                              6 2D Codes, 7 Version. Script lines, one action each: page N,\n"
                "                              controls (prints each visible control: id, kind, text), click ID,\n"
                "                              type ID TEXT, choose ID ENTRY, key ID del|left|right|home|end,\n"
                "                              paste ID TEXT, spin ID up|down [N], expect ID TEXT, dialog N (the\n"
                "                              dialog with template N opens), answer ok|cancel|yes|no, folder\n"
                "                              PATH, shot NAME (a PNG into --shot DIR), ok, cancel. A file's\n"
                "                              script stops at the first line that cannot be done; --script -\n"
                "                              reads typed lines as the test program does: a dialog needs no\n"
                "                              dialog line, a refused line is named and the next one read.\n"
                "                              With --document, --devmode-out FILE keeps the DEVMODE of OK and\n"
                "                              --save-default stores it as the printer's default (as printing\n"
                "                              preferences are: later jobs start from it)\n",
                PropertiesCommand});
const bool kTemplatesAdded = AddCommand(
    {"templates", "templates --shot DIR        a PNG of every dialog template and bitmap of the resource libraries\n",
     TemplatesCommand});

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// "help [COMMAND]": every command's usage, or one command's.
int Help(const std::vector<std::string>& words) {
  if (words.empty()) {
    PrintUsage(stdout, nullptr);
    return 0;
  }
  // An unknown name, or any word after a known one, prints the full usage to stderr and exits 1.
  const Command* command = Find(words[0]);
  if (command == nullptr || words.size() > 1) {
    std::fprintf(stderr, "spool: %s\n",
                 command == nullptr ? ("unknown command \"" + Escaped(words[0]) + "\"").c_str()
                                    : ("unexpected argument \"" + Escaped(words[1]) + "\"").c_str());
    PrintUsage(stderr, nullptr);
    return 1;
  }
  PrintUsage(stdout, command);
  // Only print-document's help also prints the document format.
  if (std::strcmp(command->name, "print-document") == 0) std::fputs(kPrintDocumentFormat, stdout);
  return 0;
}

// Help forms are handled before --root is checked, so they work without a root. Then come the
// root, the command, creating the root for anyRoot commands, the package checks, and the run.
int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && IsHelp(args[0])) {
    PrintUsage(stdout, nullptr);
    return 0;
  }
  // Help needs no root: "spool help CMD", "spool CMD --help".
  if (!args.empty() && args[0] == "help") return Help(std::vector<std::string>(args.begin() + 1, args.end()));
  // Handles "spool CMD --help", for a known command only.
  if (args.size() == 2 && Find(args[0]) != nullptr && IsHelp(args[1])) return Help({args[0]});
  // Handles "spool --root DIR help [COMMAND]".
  if (args.size() >= 3 && args[0] == "--root" && args[2] == "help")
    return Help(std::vector<std::string>(args.begin() + 3, args.end()));
  if (args.empty() || args[0] != "--root") {
    std::fprintf(stderr, "spool: %s\n", args.empty() ? "no arguments" : ("expected --root DIR, not \"" + Escaped(args[0]) + "\"").c_str());
    PrintUsage(stderr, nullptr);
    return 1;
  }
  if (args.size() < 2) {
    std::fputs("spool: --root needs a folder\n", stderr);
    PrintUsage(stderr, nullptr);
    return 1;
  }
  if (args.size() < 3) {
    std::fputs("spool: a command is required\n", stderr);
    PrintUsage(stderr, nullptr);
    return 1;
  }
  // --help counts only as the last argument: "--root DIR --help" shows all commands, and "--root
  // DIR CMD --help" shows one. Anywhere else, or with more arguments, it is passed to the command.
  const bool help = args.back() == "--help" || args.back() == "-h";
  if (args.size() == 3 && help) {
    PrintUsage(stdout, nullptr);
    return 0;
  }
  const Command* command = Find(args[2]);
  if (command != nullptr && args.size() == 4 && help) return Help({args[2]});
  if (command == nullptr) {
    std::fprintf(stderr, "spool: unknown command \"%s\"\n", Escaped(args[2]).c_str());
    PrintUsage(stderr, nullptr);
    return 1;
  }
  Context context;
  std::string root = args[1];
  // For "out/root" this makes "out", then "out/root". The search starts at 1, so an absolute path
  // never tries to make "". mkdir errors are ignored; the realpath and folder check below catch a
  // root that could not be made.
  if (command->anyRoot) {
    // Its folders too (out/root on a fresh clone).
    for (size_t at = root.find('/', 1); at != std::string::npos; at = root.find('/', at + 1))
      mkdir(root.substr(0, at).c_str(), 0777);
    mkdir(root.c_str(), 0777);
  }
  char real[4096];
  struct stat st;
  if (realpath(root.c_str(), real) == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("the root " + Escaped(root, 0) + " is not a folder");
  const std::string noPackage = "the root " + Escaped(root, 0) + " holds no installed package (spool --root " +
                                ShellWord(root) + " install)";
  // Looked at before the root is used, so that a mistyped root is left as it was.
  if (!command->anyRoot && (stat((std::string(real) + "/C").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return Fail(noPackage);
  if (!KolvSetRoot(real)) return Fail("cannot use the root " + Escaped(root, 0));
  context.root = real;
  if (!command->anyRoot) {
    // Every command but install works on an installed package.
    std::string driverDir;
    // Every command except the anyRoot ones needs the mapped driver folder to exist under the
    // root.
    if (!kolv::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3", &driverDir) ||
        stat(driverDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail(noPackage);
  }
  // The command receives only the words after its name.
  return command->run(context, std::vector<std::string>(args.begin() + 3, args.end()));
}

}  // namespace
}  // namespace spoolcli

// Enough for what a command asks of its own calls.
constexpr size_t kJournalEntries = 256;

int main(int argc, char** argv) {
  // Jobs are played by the root's service (`spool service`, started by the
  // commands that need it), never by a command that ends when it is done.
  kolv::SpoolerPlaysJobsHere(false);
  // The journal of calls is for tests; a command needs only its last few
  // entries, and the service runs for months.
  kolv::JournalSetLimit(kJournalEntries);
  const int rc = spoolcli::Run(argc, argv);
  // Run returns on each of its paths rather than exiting, so this shutdown follows any command
  // that returns.
  kolv::SpoolerShutdown();
  return rc;
}
