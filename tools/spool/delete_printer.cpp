// The delete-printer command: the printer, its printer data and its driver's
// state for it go; a printer that still has jobs is kept, so none is lost.
#include <string>
#include <vector>

#include "commands.h"
#include "errhandlingapi.h"
#include "winerror.h"
#include "winspool.h"

namespace spoolcli {
namespace {

int DeletePrinterCommand(const Context&, const Args& args) {
  if (args.size() != 1) return CountError("delete-printer", args, 1, "NAME");
  const std::string& name = args[0];
  Printer p;
  const DWORD e = OpenPrinterNamed(name, PRINTER_ALL_ACCESS, &p);
  if (e != ERROR_SUCCESS) return Fail("cannot open printer \"" + Escaped(name) + "\" for deletion: " + ErrorText(e));
  DWORD count = 0;
  std::vector<BYTE> buf;
  if (!EnumAllJobs(p.h, 1, &buf, &count))
    return Fail("cannot list the jobs of \"" + Escaped(name) + "\": " + ErrorText(GetLastError()));
  if (count > 0) {
    const DWORD first = reinterpret_cast<JOB_INFO_1W*>(buf.data())->JobId;
    return Fail("printer \"" + Escaped(name) + "\" still has " + std::to_string(count) + (count == 1 ? " job" : " jobs") +
                "; cancel them first (spool cancel " + ShellWord(name) + " " + std::to_string(first) + " ...)");
  }
  if (!DeletePrinter(p.h)) return Fail("cannot delete printer \"" + Escaped(name) + "\": " + ErrorText(GetLastError()));
  return 0;
}

const bool kDeletePrinterAdded = AddCommand({"delete-printer",
                                "delete-printer NAME         remove a printer that has no jobs, with its printer data\n",
                                DeletePrinterCommand});

}  // namespace
}  // namespace spoolcli
