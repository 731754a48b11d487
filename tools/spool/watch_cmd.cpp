// The watch command: follows a printer for a while and prints each change of
// its status, of its jobs' states and texts, and each new event-log entry of
// the language monitor, as the spool service's monitor reports them.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "errhandlingapi.h"
#include "evntlog.h"
#include "kspooler.h"
#include "winerror.h"
#include "winreg.h"
#include "winspool.h"

namespace spoolcli {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(100);
constexpr long kMaxSeconds = 86400;
constexpr char16_t kEventSource[] = u"WindowsPrinterDriver";

std::string EventType(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "type-" + std::to_string(type);
  }
}

void Line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The printer's status line, or "" when the printer cannot be read.
std::string StatusLine(HANDLE h) {
  DWORD need = 0;
  GetPrinterW(h, 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need + 1);
  if (need == 0 || !GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) return "";
  const DWORD status = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status;
  return "status\t" + PrinterStatusWords(status) + ((status & PRINTER_STATUS_PAUSED) ? "\tpaused" : "");
}

// Each job's line ("job ID STATE TEXT") by id.
std::map<DWORD, std::string> JobLines(HANDLE h) {
  std::map<DWORD, std::string> lines;
  DWORD count = 0;
  std::vector<BYTE> buf;
  if (!EnumAllJobs(h, 1, &buf, &count)) return lines;
  const auto* jobs = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) {
    lines[jobs[i].JobId] = "job\t" + std::to_string(jobs[i].JobId) + "\t" + JobStatusWords(jobs[i].Status) + "\t" +
                           (jobs[i].pStatus ? Escaped(U(jobs[i].pStatus), kJobTextLimit) : "");
  }
  return lines;
}

std::vector<kolv::EventRecord> MonitorEvents() {
  std::vector<kolv::EventRecord> out;
  for (auto& r : kolv::EventLogRecords()) {
    if (r.source == kEventSource) out.push_back(std::move(r));
  }
  return out;
}

// Turns the monitor's event-log entries on for the printer's port ("AddEvent"
// with "SetEventLog" 1), through the service that holds the port.
int AddEvent(const std::string& name) {
  Printer p;
  if (!OpenPrinterOrSay(name, PRINTER_ALL_ACCESS, &p, " for changes")) return 1;
  std::u16string setting = u"SetEventLog", command = u"AddEvent", code = u"ReturnValue";
  BYTE on = 1;
  DWORD e = SetPrinterDataW(p.h, setting.data(), REG_BINARY, &on, 1);
  if (e != ERROR_SUCCESS) return Fail("cannot write \"SetEventLog\": " + ErrorText(e));
  BYTE answer[4] = {};
  DWORD type = 0, need = 0;
  e = GetPrinterDataW(p.h, command.data(), &type, answer, sizeof answer, &need);
  if (e != ERROR_SUCCESS) return Fail("cannot turn the event log on: " + ErrorText(e));
  if (need != 1) {
    // A failed command leaves its code in "ReturnValue".
    DWORD value = 0;
    GetPrinterDataW(p.h, code.data(), &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &need);
    return Fail("the printer's monitor refused \"AddEvent\" (code " + std::to_string(value) + ")");
  }
  return 0;
}

int Watch(const Context& context, const Args& args) {
  std::vector<std::string> positional;
  bool addEvent = false;
  for (const std::string& a : args) {
    if (a == "--add-event") {
      addEvent = true;
    } else if (a.rfind("--", 0) == 0) {
      return UsageError("watch", "unknown option \"" + Escaped(a) + "\"");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return CountError("watch", positional, 2, "NAME and SECONDS");
  const std::string& name = positional[0];
  const std::string& text = positional[1];
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || errno != 0 || seconds < 1 || seconds > kMaxSeconds)
    return Fail("bad SECONDS \"" + Escaped(text) + "\" (1 to " + std::to_string(kMaxSeconds) + ")");
  Printer p;
  if (!OpenPrinterOrSay(name, PRINTER_ACCESS_USE, &p)) return 1;
  // The status is learned by the monitor in the service, which holds the port.
  if (!EnsureService(context)) return 1;
  const size_t eventsBefore = MonitorEvents().size();
  if (addEvent && AddEvent(name) != 0) return 1;
  std::fprintf(stderr, "spool: watching printer \"%s\" for %ld s (status, jobs, events)\n", Escaped(name).c_str(),
               seconds);
  std::string status;
  std::map<DWORD, std::string> jobs;
  size_t events = eventsBefore;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string now = StatusLine(p.h);
    if (now.empty()) return Fail("printer \"" + Escaped(name) + "\" can no longer be read: " + ErrorText(GetLastError()));
    if (now != status) Line(now);
    status = now;
    const auto lines = JobLines(p.h);
    for (const auto& [id, line] : lines) {
      auto it = jobs.find(id);
      if (it == jobs.end() || it->second != line) Line(line);
    }
    for (const auto& [id, line] : jobs) {
      if (!lines.count(id)) Line("job\t" + std::to_string(id) + "\tgone");
    }
    jobs = lines;
    const auto records = MonitorEvents();
    for (; events < records.size(); ++events) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%08X", records[events].eventId);
      Line("event\t" + EventType(records[events].type) + "\t" + id);
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return 0;
}

const bool kAdded =
    AddCommand({"watch",
                "watch NAME SECONDS [--add-event]\n"
                "                              for SECONDS, print each change of the printer's status, of its\n"
                "                              jobs' states and texts and each new event-log entry of the\n"
                "                              language monitors, as the spool service learns them;\n"
                "                              --add-event first turns the monitor's event log on (\"AddEvent\")\n",
                Watch});

}  // namespace
}  // namespace spoolcli
