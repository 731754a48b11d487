// The spool command line's commands. Each file defines its commands and adds
// them to the table from a static initializer, named after its file (the
// files compile together, a few at a time):
//   static const bool kJobsAdded = spoolcli::AddCommand({"name", "usage lines", Run});
// main() finds the command, checks the root and runs it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "windef.h"

namespace spoolcli {

using Args = std::vector<std::string>;

struct Context {
  std::string root;  // host path of the root, resolved
};

struct Command {
  const char* name;
  // Lines for the usage text, each starting with the command and its
  // arguments; continuation lines start with spaces.
  const char* usage;
  int (*run)(const Context& context, const Args& args);
  // Commands that work on a root without an installed package (install).
  bool anyRoot = false;
};

bool AddCommand(const Command& command);

// "spool: MESSAGE" on stderr; answers 1.
int Fail(const std::string& message);
// A usage error: the bad argument named on one line, then the command's
// usage; answers 1, as every refusal does.
int UsageError(const std::string& command, const std::string& message);
// A usage error for a command that takes `count` arguments (`what`): too
// few names what is needed, too many names the first one too many.
int CountError(const std::string& command, const std::vector<std::string>& args, size_t count, const std::string& what);
// The text of a Win32 error code the spooler answers ("access denied" ...).
std::string ErrorText(DWORD error);
// A name or text from the store made safe to print on one line: control
// characters as \n, \t, \xNN, cut to `limit` characters with "..." (0: not
// cut, for the paths a person gives).
std::string Escaped(std::string_view text, size_t limit = 80);
// A word of a suggested command line as a shell takes it: quoted ('...')
// when it holds blanks or other characters a shell would split or expand.
std::string ShellWord(std::string_view word);
// A job's status text is the reason it waits (a port's failure names the
// port and the cause): shown whole up to this length.
constexpr size_t kJobTextLimit = 240;

// Why a file given to read, or to write once the command is done, cannot
// serve ("" when it can): looked at before anything changes.
std::string InputFileProblem(const std::string& path);
std::string OutputFileProblem(const std::string& path);
// A job's status bits in words ("printing,error"); "queued" when none is set.
std::string JobStatusWords(DWORD status);
// A printer's status bits in words ("offline", "door-open,paper-out"),
// without the queue's pause; "ready" when none is set.
std::string PrinterStatusWords(DWORD status);

std::u16string W(const std::string& s);
std::string U(std::u16string_view s);

// An open printer handle, closed on destruction.
struct Printer {
  HANDLE h = nullptr;
  ~Printer();
};
DWORD OpenPrinterNamed(const std::string& name, ACCESS_MASK access, Printer* p);
// The same, saying on failure "cannot open printer "NAME"PURPOSE: why"
// (PURPOSE e.g. " for changes"); false then.
bool OpenPrinterOrSay(const std::string& name, ACCESS_MASK access, Printer* p, const char* purpose = "");

// Every job of an open printer at LEVEL into *buf (JOB_INFO_1W or _2W
// records), their number in *count. The list can grow between asking its
// size and reading it (a job added, a status text set), so a too-small
// buffer is asked again. False with the error in GetLastError.
bool EnumAllJobs(HANDLE h, DWORD level, std::vector<BYTE>* buf, DWORD* count);

// Waits, through the service, until the job has printed (0), each change of
// its state on stderr; 1 when it will not print (cancelled, failed, held)
// or at the time-out (timeoutMs, -1: none), the job kept then.
int WaitForJob(const std::string& printer, DWORD id, int timeoutMs);

// Starts the root's spool service in the background when none answers and
// says so in one line; false (message given) when it cannot be started.
bool EnsureService(const Context& context);

}  // namespace spoolcli
