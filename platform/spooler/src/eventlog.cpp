// The event log: one record per line in a file under the store, appended
// under a file lock so entries of separate processes never mix.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "errhandlingapi.h"
#include "evntlog.h"
#include "kspooler.h"
#include "kutf.h"
#include "spooler.h"
#include "winerror.h"

namespace kolv {
namespace {

struct EventSource : KernelObject {
  EventSource() : KernelObject(ObjectKind::Other) {}
  std::u16string source;
};

std::string LogFile() {
  const std::string dir = spool::StoreDir();
  return dir.empty() ? dir : dir + "/eventlog";
}

std::string HexText(const BYTE* p, size_t n) {
  std::string out = "x";
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

std::vector<BYTE> Unhex(const std::string& t) {
  std::vector<BYTE> out;
  for (size_t i = 1; i + 1 < t.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoul(t.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

std::vector<EventRecord> EventLogRecords() {
  std::vector<EventRecord> out;
  std::ifstream in(LogFile());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string source, field;
    unsigned type = 0, category = 0;
    unsigned long id = 0;
    size_t count = 0;
    if (!(ls >> source >> type >> category >> id >> count)) continue;
    EventRecord r;
    auto bytes = Unhex(source);
    r.source = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
    r.type = static_cast<WORD>(type);
    r.category = static_cast<WORD>(category);
    r.eventId = static_cast<DWORD>(id);
    for (size_t i = 0; i < count && ls >> field; ++i) {
      bytes = Unhex(field);
      r.strings.push_back(Utf8ToUtf16(std::string(bytes.begin(), bytes.end())));
    }
    if (ls >> field) r.data = Unhex(field);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kolv

using namespace kolv;

HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  const std::u16string source = lpSourceName ? lpSourceName : u"";
  if (source.empty() || (lpUNCServerName != nullptr && *lpUNCServerName != 0)) {
    spool::Finish("RegisterEventSourceW", u"", Utf16ToUtf8(source), ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<EventSource>();
  object->source = source;
  spool::Finish("RegisterEventSourceW", u"", Utf16ToUtf8(source), ERROR_SUCCESS);
  return NewHandle(object);
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog) {
  auto object = std::dynamic_pointer_cast<EventSource>(LookupHandle(hEventLog));
  if (!object) return spool::Finish("DeregisterEventSource", u"", "", ERROR_INVALID_HANDLE);
  ReleaseHandle(hEventLog);
  return spool::Finish("DeregisterEventSource", u"", Utf16ToUtf8(object->source), ERROR_SUCCESS);
}

BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID /*lpUserSid*/,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  auto object = std::dynamic_pointer_cast<EventSource>(LookupHandle(hEventLog));
  if (!object) return spool::Finish("ReportEventW", u"", "", ERROR_INVALID_HANDLE);
  char head[96];
  std::snprintf(head, sizeof head, "type=%u category=%u id=0x%08X", wType, wCategory, dwEventID);
  const std::string detail = Utf16ToUtf8(object->source) + " " + head;
  if ((wNumStrings != 0 && lpStrings == nullptr) || (dwDataSize != 0 && lpRawData == nullptr))
    return spool::Finish("ReportEventW", u"", detail, ERROR_INVALID_PARAMETER);
  const std::string source = Utf16ToUtf8(object->source);
  std::string line = HexText(reinterpret_cast<const BYTE*>(source.data()), source.size()) + " " +
                     std::to_string(wType) + " " + std::to_string(wCategory) + " " + std::to_string(dwEventID) +
                     " " + std::to_string(wNumStrings);
  for (WORD i = 0; i < wNumStrings; ++i) {
    const std::string s = Utf16ToUtf8(lpStrings[i] ? lpStrings[i] : u"");
    line += ' ';
    line += HexText(reinterpret_cast<const BYTE*>(s.data()), s.size());
  }
  line += ' ';
  line += HexText(static_cast<const BYTE*>(lpRawData), dwDataSize);
  line += '\n';
  const std::string file = LogFile();
  const int fd = file.empty() ? -1 : open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return spool::Finish("ReportEventW", u"", detail, ERROR_CANTWRITE);
  flock(fd, LOCK_EX);
  const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return spool::Finish("ReportEventW", u"", detail, ok ? ERROR_SUCCESS : ERROR_DISK_FULL);
}
