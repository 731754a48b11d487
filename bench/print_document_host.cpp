// What print-document takes from the spool command line's other files, for
// the benches that print through it.
#include <errno.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "kspooler.h"
#include "kutf.h"

namespace spoolcli {
int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
  return 1;
}
std::u16string W(const std::string& s) { return kolv::Utf8ToUtf16(s); }
std::string U(std::u16string_view s) { return kolv::Utf16ToUtf8(s); }
// The job is printed by the service; the caller's wait ends when it has.
int WaitForJob(const std::string& printer, DWORD id, int timeoutMs) {
  const int result = kolv::WatchSpoolJob(W(printer), id, timeoutMs, [](const std::string&, const std::string&) {});
  return result == 0 ? 0 : Fail("job " + std::to_string(id) + " did not print");
}
}  // namespace spoolcli
