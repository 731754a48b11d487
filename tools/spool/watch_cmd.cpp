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

// Pause between polls. Each poll reads the status, the jobs and the whole event log again.
constexpr auto kPollPeriod = std::chrono::milliseconds(100);
// Upper bound for SECONDS: 86400 s is 24 hours.
constexpr long kMaxSeconds = 86400;
// Only event-log records whose source equals this name count as the monitor's; MonitorEvents
// filters on it.
constexpr char16_t kEventSource[] = u"WindowsPrinterDriver";

// Turns an event record's type into a word. An unlisted type shows its number, e.g. 16 becomes
// "type-16".
std::string EventType(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "type-" + std::to_string(type);
  }
}

// The language monitor registers no message texts for its event ids: these are
// the names and texts spool gives them, from the status change each stands for.
struct EventText {
  DWORD id;
  const char* name;
  const char* text;
};
// EventLine looks rows up by exact id. Several ids may share a name, as the slip-state rows do,
// and their texts tell them apart.
constexpr EventText kEventTexts[] = {
    {0x80040002u, "offline", "the printer does not answer"},
    {0x00040001u, "online", "the printer answers again"},
    {0x80040003u, "cover-open", "the cover is open"},
    {0x40040004u, "cover-closed", "the cover is closed again"},
    {0x80040005u, "paper-near-end", "the paper roll is nearly used up"},
    {0x80040006u, "paper-end", "the paper has run out"},
    {0x40040007u, "paper-loaded", "paper is there again"},
    {0xC0040008u, "cutter-error", "the cutter failed"},
    {0xC0040009u, "paper-jam", "the paper is jammed (an unrecoverable error)"},
    {0xC004000Au, "head-temperature", "the print head is too hot"},
    {0xC004000Bu, "impact-head-temperature", "the impact head is too hot"},
    {0x4004000Fu, "slip-insert", "the slip station waits for a slip"},
    {0x40040010u, "slip-state", "the slip station's state changed (S4 bit 3)"},
    {0x40040011u, "slip-state", "the slip station's state changed (S4 bit 5)"},
    {0x40040012u, "slip-state", "the slip station's state changed (S4 bit 6)"},
    {0xC004000Cu, "slip-jam", "the slip paper is jammed"},
    {0x8000u, "carriage-jam", "the carriage motor is jammed"},
    {0x10000u, "shutter-jam", "the shutter motor is jammed"},
};

// "event TYPE ID NAME TEXT": the entry's own strings, when it has any, follow.
std::string EventLine(const kolv::EventRecord& r) {
  char id[16];
  // "0x" plus eight hex digits plus the terminator take 11 chars, which fits in the 16 of id.
  std::snprintf(id, sizeof id, "0x%08X", r.eventId);
  std::string line = "event\t" + EventType(r.type) + "\t" + id;
  const EventText* known = nullptr;
  // The scan does not stop at a match, so if an id appeared twice, the later row would win.
  for (const EventText& e : kEventTexts) {
    if (e.id == r.eventId) known = &e;
  }
  line += known ? std::string("\t") + known->name + "\t" + known->text : std::string("\tunknown\tan event of no known meaning");
  // Each of the record's own strings is converted to narrow text and escaped, and each becomes its
  // own tab-separated field.
  for (const auto& s : r.strings) line += "\t" + Escaped(U(s));
  return line;
}

void Line(const std::string& text) {
  // Flushing after every line makes each change appear at once when stdout is a pipe or a file.
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The printer's status line, or "" when the printer cannot be read.
std::string StatusLine(HANDLE h) {
  DWORD need = 0;
  // The first call only asks for the size. need stays 0 when the printer cannot be read, and the
  // check below turns that into "".
  GetPrinterW(h, 2, nullptr, 0, &need);
  // One byte more, so the buffer is never empty.
  std::vector<BYTE> buf(need + 1);
  if (need == 0 || !GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) return "";
  const DWORD status = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status;
  // A paused printer gets an extra "paused" field after its status words.
  return "status\t" + PrinterStatusWords(status) + ((status & PRINTER_STATUS_PAUSED) ? "\tpaused" : "");
}

// Each job's line ("job ID STATE TEXT") by id.
std::map<DWORD, std::string> JobLines(HANDLE h) {
  std::map<DWORD, std::string> lines;
  DWORD count = 0;
  std::vector<BYTE> buf;
  // When enumeration fails, the map comes back empty.
  if (!EnumAllJobs(h, 1, &buf, &count)) return lines;
  const auto* jobs = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) {
    // The map is keyed by job id, so Watch walks jobs and prints their lines in ascending id
    // order.
    lines[jobs[i].JobId] = "job\t" + std::to_string(jobs[i].JobId) + "\t" + JobStatusWords(jobs[i].Status) + "\t" +
                           (jobs[i].pStatus ? Escaped(U(jobs[i].pStatus), kJobTextLimit) : "");
  }
  return lines;
}

std::vector<kolv::EventRecord> MonitorEvents() {
  std::vector<kolv::EventRecord> out;
  for (auto& r : kolv::EventLogRecords()) {
    // Records are moved, not copied, and keep the log's order. Watch relies on that order when it
    // counts already-seen entries by index.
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
  // Reading the "AddEvent" value is what runs the command; its reply lands in answer.
  e = GetPrinterDataW(p.h, command.data(), &type, answer, sizeof answer, &need);
  if (e != ERROR_SUCCESS) return Fail("cannot turn the event log on: " + ErrorText(e));
  // A reply of any length other than exactly one byte counts as a refusal.
  if (need != 1) {
    // A failed command leaves its code in "ReturnValue".
    DWORD value = 0;
    // The result of this read is not checked; value stays 0 if the read fails.
    GetPrinterDataW(p.h, code.data(), &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &need);
    return Fail("the printer's monitor refused \"AddEvent\" (code " + std::to_string(value) + ")");
  }
  return 0;
}

int Watch(const Context& context, const Args& args) {
  std::vector<std::string> positional;
  bool addEvent = false;
  // Options may stand anywhere among the arguments; the remaining arguments are positional, in
  // order.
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
  // Base 10 only. errno catches values outside long's range, and end catches trailing text, so
  // "10s" fails.
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || errno != 0 || seconds < 1 || seconds > kMaxSeconds)
    return Fail("bad SECONDS \"" + Escaped(text) + "\" (1 to " + std::to_string(kMaxSeconds) + ")");
  Printer p;
  if (!OpenPrinterOrSay(name, PRINTER_ACCESS_USE, &p)) return 1;
  // The status is learned by the monitor in the service, which holds the port.
  if (!EnsureService(context)) return 1;
  // The count is taken before AddEvent, so entries written while the log is being turned on are
  // printed as new.
  const size_t eventsBefore = MonitorEvents().size();
  if (addEvent && AddEvent(name) != 0) return 1;
  std::fprintf(stderr, "spool: watching printer \"%s\" for %ld s (status, jobs, events)\n", Escaped(name).c_str(),
               seconds);
  // status starts empty, so the first poll always prints the status line.
  std::string status;
  // jobs likewise starts empty, so the first poll prints every current job.
  std::map<DWORD, std::string> jobs;
  size_t events = eventsBefore;
  // A steady clock keeps the deadline unaffected by changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string now = StatusLine(p.h);
    if (now.empty()) return Fail("printer \"" + Escaped(name) + "\" can no longer be read: " + ErrorText(GetLastError()));
    if (now != status) Line(now);
    status = now;
    const auto lines = JobLines(p.h);
    for (const auto& [id, line] : lines) {
      auto it = jobs.find(id);
      // A job is printed when it is new, or when its state or its text changed.
      if (it == jobs.end() || it->second != line) Line(line);
    }
    for (const auto& [id, line] : jobs) {
      // A job seen in the previous poll but missing from this one gets a "gone" line.
      if (!lines.count(id)) Line("job\t" + std::to_string(id) + "\tgone");
    }
    jobs = lines;
    const auto records = MonitorEvents();
    // events is the index of the first unprinted record. Example: with 5 before and 7 now, only
    // records 5 and 6 are printed.
    for (; events < records.size(); ++events) Line(EventLine(records[events]));
    // The deadline is checked after a full poll, so the last poll always completes before the loop
    // stops.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return 0;
}

// The call registers the command during static initialisation; the flag only exists to make that
// call run.
const bool kWatchAdded =
    AddCommand({"watch",
                "watch NAME SECONDS [--add-event]\n"
                "                              for SECONDS, print each change of the printer's status, of its\n"
                "                              jobs' states and texts and each new event-log entry of the\n"
                "                              language monitors (\"event TYPE ID NAME TEXT\"), as the spool\n"
                "                              service learns them;\n"
                "                              --add-event first turns the monitor's event log on (\"AddEvent\")\n",
                Watch});

}  // namespace
}  // namespace spoolcli
