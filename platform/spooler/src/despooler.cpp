// The despooler: plays each printer's queued jobs to its port, through the
// printer's language monitor when the driver names one, else straight to the
// port monitor.
//
// One worker thread per printer and process watches the job list; each job
// is played on a thread of its own. Only the process that holds the printer's
// play lock (a file lock under the store) opens the port and plays, so a job
// is played once however many processes have the printer open; the lock is
// taken when there is work and kept while the port is open. No lock of the
// spooler is held while a monitor runs: monitors call back into the spooler.
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>

#include "errhandlingapi.h"
#include "kclock.h"
#include "handleapi.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "kutf.h"
#include "libloaderapi.h"
#include "portmon.h"
#include "processthreadsapi.h"
#include "service.h"
#include "spooler.h"
#include "synchapi.h"
#include "sysinfoapi.h"
#include "winerror.h"
#include "winreg.h"
#include "wstr.h"

// The ports library may be absent from a build; then only a test's port
// monitor serves.
#pragma weak KolvPortMonitorFor
#pragma weak KolvPortXcvData
#pragma weak KolvPortErrorText

namespace kolv {
namespace {
std::atomic<PortMonitorLookup> g_lookup{nullptr};
std::atomic<PortXcvHandler> g_xcv{nullptr};
std::atomic<bool> g_playsHere{true};
}  // namespace

void SpoolerPlaysJobsHere(bool plays) { g_playsHere.store(plays); }

void SetPortMonitorLookup(PortMonitorLookup lookup) { g_lookup.store(lookup); }
void SetPortXcvHandler(PortXcvHandler handler) { g_xcv.store(handler); }

namespace spool {
namespace {

constexpr DWORD kChunk = 65536;         // bytes per WritePort call
// A port that cannot be opened or written is tried again after a delay that
// doubles up to a few seconds; the job stays queued meanwhile.
constexpr DWORD kFirstRetryMs = 250;
constexpr DWORD kLongestRetryMs = 4000;
constexpr DWORD kRetrySliceMs = 50;     // how soon a cancel or restart is seen while waiting
constexpr auto kPoll = std::chrono::milliseconds(25);  // for jobs of other processes
// In the service, clients say when there is work; the poll only bounds how
// long a change made without a note goes unseen.
constexpr auto kServicePoll = std::chrono::milliseconds(1000);

constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
constexpr char16_t kMonitorsKey[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\";

// A language monitor, loaded and initialised once per process.
struct MonitorModule {
  std::once_flag once;
  HMODULE module = nullptr;
  LPMONITOREX table = nullptr;
  std::string error;
};

struct Session {
  std::u16string printer;
  std::mutex m;
  std::condition_variable cv;      // work for the worker: wake, stop
  std::condition_variable portCv;  // the port's state and its users (the worker sleeps through these)
  bool wake = false;
  bool stop = false;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  enum class Port { Closed, Opening, Open } port = Port::Closed;
  DWORD openingThread = 0;  // the thread in the monitor's OpenPortEx
  HANDLE hPort = nullptr;
  MONITOR calls{};
  std::u16string portName;
  bool languageMonitor = false;  // hPort is a language monitor's
  int users = 0;  // calls on hPort in flight
  // Of those, printer-data calls: a language monitor is closed while they
  // run, so that a command waiting on a silent printer ends with its port.
  int dataCalls = 0;
  PlayLock play;
  // Raised when the job being played is cancelled or restarted or the
  // despooler stops: the play thread's port waits end then (ClockSetWaitCut).
  std::atomic<bool> cutWaits{false};
};

std::mutex g_lock;  // the two maps below, never held across a monitor call
std::map<std::u16string, std::shared_ptr<Session>>& Sessions() {
  static auto* sessions = new std::map<std::u16string, std::shared_ptr<Session>>;  // used until exit
  return *sessions;
}
std::map<std::u16string, std::shared_ptr<MonitorModule>>& Monitors() {
  static auto* monitors = new std::map<std::u16string, std::shared_ptr<MonitorModule>>;
  return *monitors;
}

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Loads the monitor DLL from the driver directory and initialises it.
LPMONITOREX LoadMonitor(const std::u16string& name, std::string* error) {
  std::shared_ptr<MonitorModule> mod;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& slot = Monitors()[FoldName(name)];
    if (!slot) slot = std::make_shared<MonitorModule>();
    mod = slot;
  }
  std::call_once(mod->once, [&] {
    const std::string what = "language monitor \"" + U8(name) + "\"";
    mod->module = LoadLibraryW((std::u16string(kDriverDir) + name).c_str());
    if (mod->module == nullptr) {
      mod->error = what + " cannot be loaded: " + Win32ErrorText(GetLastError());
      return;
    }
    auto init = reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(mod->module, "InitializePrintMonitor"));
    if (init == nullptr) {
      mod->error = what + " has no InitializePrintMonitor";
      return;
    }
    std::u16string root = std::u16string(kMonitorsKey) + name;
    mod->table = init(root.data());
    Record("InitializePrintMonitor", u"", U8(name), mod->table != nullptr, GetLastError());
    if (mod->table == nullptr) {
      mod->error = what + ": InitializePrintMonitor failed: " + Win32ErrorText(GetLastError());
    } else if (mod->table->Monitor.pfnOpenPortEx == nullptr || mod->table->Monitor.pfnStartDocPort == nullptr ||
               mod->table->Monitor.pfnWritePort == nullptr || mod->table->Monitor.pfnEndDocPort == nullptr) {
      mod->error = what + " lacks the job entries";
      mod->table = nullptr;
    }
  });
  *error = mod->error;
  return mod->table;
}

// Opens the printer's port for this process when it is not open yet and
// counts one user of it; false with *error (ERROR_BUSY: another process plays
// this printer).
// A caller that must not wait for an opening under way (printer data asked
// from inside the monitor's own OpenPortEx) gets ERROR_FILE_NOT_FOUND.
bool AcquirePort(Session& s, DWORD* error, std::string* message, bool waitForOpening = true) {
  {
    std::unique_lock<std::mutex> lock(s.m);
    // Printer data asked from inside the opening (the monitor's own log
    // settings) cannot wait for it; everyone else waits for the port.
    if (!waitForOpening && s.port == Session::Port::Opening && s.openingThread == GetCurrentThreadId()) {
      *error = ERROR_FILE_NOT_FOUND;
      *message = "the port is being opened";
      return false;
    }
    s.portCv.wait(lock, [&] { return s.port != Session::Port::Opening; });
    if (s.port == Session::Port::Open) {
      ++s.users;
      return true;
    }
    if (s.stop) {
      *error = ERROR_PRINTER_DELETED;
      return false;
    }
    s.port = Session::Port::Opening;
    s.openingThread = GetCurrentThreadId();
  }
  PrinterRecPtr shared;
  static const PrinterRec kNone;
  HANDLE hPort = nullptr;
  MONITOR calls{};
  DWORD e = ERROR_SUCCESS;
  // The port is opened as the spooler, whoever's call needs it open.
  HANDLE token = RevertToPrinterSelf();
  if (!s.play.TryAcquire(s.printer)) {
    e = ERROR_BUSY;
  } else if ((e = LoadPrinterShared(s.printer, &shared)) == ERROR_SUCCESS) {
    const PrinterRec& rec = *shared;
    LPMONITOREX portMonitor = PortMonitorFor(rec.port.c_str());
    if (portMonitor == nullptr) {
      e = ERROR_UNKNOWN_PORT;
      *message = "no port monitor serves port \"" + U8(rec.port) + "\"";
    } else if (!rec.driver.monitor.empty()) {
      LPMONITOREX lm = LoadMonitor(rec.driver.monitor, message);
      if (lm == nullptr) {
        e = ERROR_INVALID_PRINT_MONITOR;
      } else {
        // The monitor gets buffers of its own, as the kept record is shared.
        std::u16string port = rec.port, name = rec.name;
        const BOOL ok = lm->Monitor.pfnOpenPortEx(port.data(), name.data(), &hPort, &portMonitor->Monitor);
        e = ok ? ERROR_SUCCESS : (GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
        Record("OpenPortEx", rec.name, U8(rec.port), ok, e);
        calls = lm->Monitor;
      }
    } else if (portMonitor->Monitor.pfnOpenPort == nullptr) {
      e = ERROR_INVALID_PRINT_MONITOR;
    } else {
      std::u16string port = rec.port;
      const BOOL ok = portMonitor->Monitor.pfnOpenPort(port.data(), &hPort);
      e = ok ? ERROR_SUCCESS : (GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
      Record("OpenPort", rec.name, U8(rec.port), ok, e);
      calls = portMonitor->Monitor;
    }
    if (e != ERROR_SUCCESS && message->empty()) {
      *message = "port \"" + U8(rec.port) + "\" cannot be opened: " + Win32ErrorText(e);
    }
  }
  if (token != nullptr) ImpersonatePrinterClient(token);
  const PrinterRec& opened = e == ERROR_SUCCESS ? *shared : kNone;
  std::lock_guard<std::mutex> lock(s.m);
  if (e == ERROR_SUCCESS) {
    s.port = Session::Port::Open;
    s.hPort = hPort;
    s.calls = calls;
    s.portName = opened.port;
    s.languageMonitor = !opened.driver.monitor.empty();
    ++s.users;
  } else {
    s.port = Session::Port::Closed;
    s.play.Release();
    *error = e;
  }
  s.portCv.notify_all();
  return e == ERROR_SUCCESS;
}

void ReleasePort(Session& s) {
  std::lock_guard<std::mutex> lock(s.m);
  --s.users;
  s.portCv.notify_all();
}

void ClosePortOf(Session& s) {
  HANDLE hPort;
  MONITOR calls;
  {
    std::unique_lock<std::mutex> lock(s.m);
    s.portCv.wait(lock, [&] {
      return s.users == (s.languageMonitor ? s.dataCalls : 0) && s.port != Session::Port::Opening;
    });
    if (s.port != Session::Port::Open) return;
    s.port = Session::Port::Closed;
    hPort = s.hPort;
    calls = s.calls;
  }
  if (calls.pfnClosePort != nullptr) {
    const BOOL ok = calls.pfnClosePort(hPort);
    Record("ClosePort", s.printer, U8(s.portName), ok, GetLastError());
  }
  s.play.Release();
}

bool JobFlag(const std::u16string& printer, DWORD id, DWORD bits) {
  std::vector<JobRec> jobs;
  if (LoadJobs(printer, &jobs) != ERROR_SUCCESS) return false;
  for (const auto& j : jobs) {
    if (j.id == id) return (j.status & bits) != 0;
  }
  return bits & JOB_STATUS_DELETING;  // a job that is gone counts as deleted
}

enum class Outcome { Printed, Cancelled, Restart, Failed, Lost, Stopped };

void FinishJob(const Session& s, DWORD id, Outcome outcome, const std::string& message) {
  PrinterRec rec;
  const bool keep = LoadPrinter(s.printer, &rec) == ERROR_SUCCESS && (rec.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  // Known before the job leaves the list, so a watcher never finds it gone
  // without knowing why.
  if (outcome == Outcome::Printed) NoteJobOutcome(id, "printed");
  else if (outcome == Outcome::Cancelled) NoteJobOutcome(id, "cancelled");
  UpdateJobs(s.printer, [&](std::vector<JobRec>& jobs) {
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (it->id != id) continue;
      it->status &= ~(JOB_STATUS_PRINTING | JOB_STATUS_RESTART);
      // The port side marks a job sent or ejected when it ends the document,
      // also one it did not print whole: only a printed job keeps the marks.
      if (outcome != Outcome::Printed) it->status &= ~(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
      if (outcome == Outcome::Restart || outcome == Outcome::Stopped) {
        it->state = JobState::Queued;
        it->status &= ~JOB_STATUS_ERROR;
        it->statusText.clear();
      } else if (outcome == Outcome::Failed) {
        it->state = JobState::Failed;
        it->status |= JOB_STATUS_ERROR;
        it->statusText = Utf8ToUtf16(message);
      } else if (outcome == Outcome::Printed && keep) {
        it->state = JobState::Done;
        it->status = (it->status & ~JOB_STATUS_ERROR) | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
        it->statusText.clear();
        it->pagesPrinted = it->pages;
      } else {
        jobs.erase(it);
        unlink(SpoolFile(id).c_str());
      }
      break;
    }
    return DWORD{ERROR_SUCCESS};
  });
  NoteJobChange();
}

// Shows why a job waits (empty: it no longer does); written only when it
// changes.
void SetJobText(const Session& s, DWORD id, const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  bool changed = false;
  UpdateJobs(s.printer, [&](std::vector<JobRec>& jobs) {
    for (auto& j : jobs) {
      if (j.id != id || j.statusText == wide) continue;
      j.statusText = wide;
      j.status = text.empty() ? j.status & ~JOB_STATUS_ERROR : j.status | JOB_STATUS_ERROR;
      changed = true;
      return DWORD{ERROR_SUCCESS};
    }
    return DWORD{ERROR_CANCELLED};  // nothing to write
  });
  if (changed) {
    Record("JobStatus", s.printer, "job=" + std::to_string(id) + " " + text, true, 0);
    NoteJobChange();
  }
}

// A round that did not print the job takes back the marks its EndDocPort
// set: the job is played again from its start.
void ClearDoneMarks(const Session& s, DWORD id) {
  UpdateJobs(s.printer, [&](std::vector<JobRec>& jobs) {
    for (auto& j : jobs) {
      if (j.id != id || !(j.status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))) continue;
      j.status &= ~(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
      return DWORD{ERROR_SUCCESS};
    }
    return DWORD{ERROR_CANCELLED};  // nothing to write
  });
}

// Every byte of the job has gone to the port: it is sent to the printer
// (not yet printed; its end of document decides that), and can no longer be
// stopped.
void MarkSent(const Session& s, DWORD id) {
  UpdateJobs(s.printer, [&](std::vector<JobRec>& jobs) {
    for (auto& j : jobs) {
      if (j.id != id) continue;
      j.status |= JOB_STATUS_COMPLETE;
      return DWORD{ERROR_SUCCESS};
    }
    return DWORD{ERROR_CANCELLED};  // nothing to write
  });
  NoteJobChange();
}

// What blocks a printer, from the status its language monitor last reported
// ("cover open, paper end"), or "" when it reported nothing that blocks.
std::string BlockingState(const std::u16string& printer) {
  PrinterRec rec;
  if (LoadPrinter(printer, &rec) != ERROR_SUCCESS) return "";
  static constexpr struct {
    DWORD bit;
    const char* words;
  } kStates[] = {
      {PRINTER_STATUS_OFFLINE, "offline"},
      {PRINTER_STATUS_DOOR_OPEN, "cover open"},
      {PRINTER_STATUS_PAPER_OUT, "paper end"},
      {PRINTER_STATUS_PAPER_JAM, "paper jam"},
      // The monitor reports a cutter error, a stop and an overheated head alike.
      {PRINTER_STATUS_USER_INTERVENTION, "cutter error, printing stopped or head too hot"},
  };
  std::string state;
  for (const auto& k : kStates) {
    if (rec.status & k.bit) state += (state.empty() ? "" : ", ") + std::string(k.words);
  }
  return state;
}

// Why the last port call failed, in words. A language monitor answers busy
// when the printer's status blocks printing or the printer does not answer:
// the status it last reported names which.
std::string PortCause(const char* what, DWORD error, const std::u16string& port, bool languageMonitor = false,
                      const std::u16string& printer = u"") {
  // A language monitor's busy refusal is about the printer's status; a port
  // text left by its status query on this thread is not the cause.
  const bool statusRefusal = error == ERROR_BUSY && languageMonitor;
  if (!statusRefusal && &KolvPortErrorText != nullptr && *KolvPortErrorText() != '\0') return KolvPortErrorText();
  std::string state;
  if (statusRefusal && !printer.empty()) state = BlockingState(printer);
  const std::string busy = state.empty() ? "the printer is not ready: its status blocks printing or it does not answer"
                                         : "the printer is not ready: " + state;
  const char* text = error == ERROR_TIMEOUT             ? "printer stopped taking data"
                     : error == ERROR_ACCESS_DENIED       ? "access to the port is denied"
                     : error == ERROR_BUSY && languageMonitor ? busy.c_str()
                                                              : nullptr;
  return std::string(what) + " port \"" + U8(port) + "\" failed: " + (text ? text : Win32ErrorText(error));
}

// What stops a job from going on: a cancel or restart asked for, or the
// despooler stopping.
Outcome Interrupted(Session& s, DWORD id) {
  if (JobFlag(s.printer, id, JOB_STATUS_DELETING)) return Outcome::Cancelled;
  if (JobFlag(s.printer, id, JOB_STATUS_RESTART)) return Outcome::Restart;
  std::lock_guard<std::mutex> lock(s.m);
  return s.stop ? Outcome::Stopped : Outcome::Printed;
}

// The job will be played again from its start (JOB_STATUS_RESTART, as a
// restart asked for by a user shows it).
void MarkForReplay(Session& s, DWORD id) {
  UpdateJobs(s.printer, [&](std::vector<JobRec>& jobs) {
    for (auto& j : jobs) {
      if (j.id != id || j.state != JobState::Printing) continue;
      j.status |= JOB_STATUS_RESTART;
      return DWORD{ERROR_SUCCESS};
    }
    return DWORD{ERROR_CANCELLED};  // nothing changed
  });
}

// Waits before the next try (process clock, in short slices so a cancel,
// restart or stop is seen at once); answers what interrupted the wait
// (Printed: nothing) and doubles the next delay.
Outcome WaitToRetry(Session& s, DWORD id, DWORD* delay) {
  for (DWORD waited = 0;; waited += kRetrySliceMs) {
    const Outcome i = Interrupted(s, id);
    if (i != Outcome::Printed || waited >= *delay) {
      *delay = std::min(*delay * 2, kLongestRetryMs);
      return i;
    }
    Sleep(std::min(kRetrySliceMs, *delay - waited));
  }
}

struct PlayArgs {
  Session* session;
  JobRec job;
};

// Writes the spool file through the port in chunks. A write that stalls
// (times out, or takes nothing) is offered the bytes not yet taken again
// after a delay; a port that fails otherwise has lost its printer (Lost), and
// the job must be played again from its start on a new connection.
Outcome WriteJob(Session& s, const JobRec& job, std::string* message) {
  const int fd = open(SpoolFile(job.id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *message = "the spool file of job " + std::to_string(job.id) + " is missing";
    return Outcome::Failed;
  }
  std::vector<BYTE> buf(kChunk);
  Outcome outcome = Outcome::Printed;
  bool waiting = false;  // a status text says the printer takes nothing
  DWORD delay = kFirstRetryMs;
  while (outcome == Outcome::Printed) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      *message = "the spool file cannot be read";
      outcome = Outcome::Failed;
      break;
    }
    if (n == 0) break;
    if ((outcome = Interrupted(s, job.id)) != Outcome::Printed) break;
    DWORD done = 0;
    while (done < static_cast<DWORD>(n) && outcome == Outcome::Printed) {
      DWORD written = 0;
      const DWORD want = static_cast<DWORD>(n) - done;
      SetLastError(ERROR_SUCCESS);
      const BOOL ok = s.calls.pfnWritePort(s.hPort, buf.data() + done, want, &written);
      const DWORD err = GetLastError();
      Record("WritePort", s.printer, "job=" + std::to_string(job.id) + " bytes=" + std::to_string(want) +
                                         " written=" + std::to_string(written), ok, err);
      // A failed write may still have sent part of the chunk (a language
      // monitor answers FALSE with the count): those bytes are not offered
      // again.
      const DWORD took = std::min(written, want);
      done += took;
      if (ClockWaitCut()) {
        outcome = Interrupted(s, job.id);  // the write was cut short by it
      } else if (ok && took > 0) {
        delay = kFirstRetryMs;
        if (waiting) SetJobText(s, job.id, "");
        waiting = false;
      } else if (ok || err == ERROR_TIMEOUT) {
        SetJobText(s, job.id, PortCause("writing to", ERROR_TIMEOUT, s.portName));
        waiting = true;
        outcome = WaitToRetry(s, job.id, &delay);
      } else {
        *message = PortCause("writing to", err, s.portName);
        outcome = Outcome::Lost;
      }
    }
  }
  close(fd);
  return outcome;
}

unsigned __stdcall PlayJob(void* param) {
  std::unique_ptr<PlayArgs> args(static_cast<PlayArgs*>(param));
  ActAsSpooler();
  Session& s = *args->session;
  ClockSetWaitCut(&s.cutWaits);
  struct Uncut {
    ~Uncut() { ClockSetWaitCut(nullptr); }
  } uncut;
  const JobRec& job = args->job;
  std::u16string document = job.document, datatype = u"RAW";
  DOC_INFO_1W doc{document.data(), nullptr, datatype.data()};
  std::u16string printer = s.printer;
  const std::string tag = "job=" + std::to_string(job.id);
  DWORD delay = kFirstRetryMs;
  // Each round plays the job from its start: the first one, and again after
  // the port lost its printer (a new connection starts a new document).
  for (;;) {
    // A program talking to the printer outside jobs finishes its exchange
    // first, and starts none while the document plays.
    PortHold hold;
    hold.Acquire(printer);
    SetLastError(ERROR_SUCCESS);
    const BOOL started = s.calls.pfnStartDocPort(s.hPort, printer.data(), job.id, 1, reinterpret_cast<LPBYTE>(&doc));
    const DWORD err = GetLastError();
    Record("StartDocPort", printer, tag, started, err);
    std::string message;
    Outcome outcome;
    if (!started) {
      hold.Release();
      // The job stays queued and says why; it is offered again later.
      SetJobText(s, job.id, PortCause("opening", err, s.portName, s.languageMonitor, printer));
      outcome = WaitToRetry(s, job.id, &delay);
      if (outcome == Outcome::Printed) continue;
    } else {
      SetJobText(s, job.id, "");
      outcome = WriteJob(s, job, &message);
      if (outcome == Outcome::Printed) MarkSent(s, job.id);
      const BOOL ended = s.calls.pfnEndDocPort(s.hPort);
      const DWORD endError = GetLastError();
      Record("EndDocPort", printer, tag, ended, endError);
      hold.Release();
      // Every byte written, but the printer went before it took the last.
      if (outcome == Outcome::Printed && !ended) {
        message = PortCause("ending the job on", endError, s.portName);
        outcome = Outcome::Lost;
      }
      if (outcome == Outcome::Lost) {
        ClearDoneMarks(s, job.id);
        SetJobText(s, job.id, message);
        outcome = WaitToRetry(s, job.id, &delay);
        if (outcome == Outcome::Printed) continue;
      }
    }
    FinishJob(s, job.id, outcome, message);
    return 0;
  }
}

// The next job to play: queued, not paused, first in the queue. Jobs left
// printing by a process that went away (we hold the play lock now) are
// queued again, unless the port side had ended their document: every byte
// of such a job reached the printer, so it is done, never played twice.
bool NextJob(Session& s, JobRec* next) {
  bool found = false;
  bool keep = false;
  if (s.play.Held()) {
    PrinterRec rec;
    keep = LoadPrinter(s.printer, &rec) == ERROR_SUCCESS && (rec.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  }
  bool ended = false;
  bool dropped = false;
  UpdateJobs(s.printer, [&](std::vector<JobRec>& jobs) {
    dropped = DropAbandonedJobs(s.printer, jobs);
    std::stable_sort(jobs.begin(), jobs.end(), [](const JobRec& a, const JobRec& b) { return a.order < b.order; });
    for (auto it = jobs.begin(); it != jobs.end();) {
      if (it->state != JobState::Printing || !s.play.Held()) {
        ++it;
        continue;
      }
      if (!(it->status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))) {
        it->state = JobState::Queued;
        ++it;
        continue;
      }
      ended = true;
      if (keep) {
        it->state = JobState::Done;
        it->status = (it->status & ~(JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_RESTART)) |
                     JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
        it->statusText.clear();
        it->pagesPrinted = it->pages;
        ++it;
      } else {
        unlink(SpoolFile(it->id).c_str());
        it = jobs.erase(it);
      }
    }
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (it->state != JobState::Queued) continue;
      if (it->status & JOB_STATUS_DELETING) {
        unlink(SpoolFile(it->id).c_str());
        jobs.erase(it);
        return DWORD{ERROR_SUCCESS};  // written; the next round looks again
      }
      if (it->status & (JOB_STATUS_PAUSED | JOB_STATUS_BLOCKED_DEVQ)) continue;
      if (!s.play.Held()) {
        found = true;  // there is work: the caller takes the play lock first
        *next = *it;
        return dropped ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_CANCELLED};  // else nothing changed
      }
      it->state = JobState::Printing;
      it->status = (it->status | JOB_STATUS_PRINTING) &
                   ~(JOB_STATUS_ERROR | JOB_STATUS_RESTART | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
      it->startTick = GetTickCount();
      *next = *it;
      found = true;
      return DWORD{ERROR_SUCCESS};
    }
    return ended || dropped ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_CANCELLED};
  });
  if (((found || ended) && s.play.Held()) || dropped) NoteJobChange();
  return found;
}

bool WaitForWork(Session& s) {
  std::unique_lock<std::mutex> lock(s.m);
  s.cv.wait_for(lock, IsService() ? kServicePoll : kPoll, [&] { return s.wake || s.stop; });
  s.wake = false;
  return !s.stop;
}

unsigned __stdcall Worker(void* param) {
  std::shared_ptr<Session> self(std::move(*static_cast<std::shared_ptr<Session>*>(param)));
  delete static_cast<std::shared_ptr<Session>*>(param);
  ActAsSpooler();
  Session& s = *self;
  if (IsService()) {
    // The service holds the port (and the monitor on it) while the printer
    // exists, not only while there are jobs.
    DWORD error = 0;
    std::string message;
    if (AcquirePort(s, &error, &message)) ReleasePort(s);
    else Record("Despool", s.printer, message, false, error);
  }
  bool deleted = false;
  do {
    // A process that leaves playing to the service only opens the port for
    // the calls that need it.
    if (!IsService() && !g_playsHere.load()) continue;
    PrinterRec rec;
    const DWORD e = LoadPrinter(s.printer, &rec);
    if (e == ERROR_INVALID_PRINTER_NAME) {
      deleted = true;  // deleted by another process
      break;
    }
    if (e != ERROR_SUCCESS || (rec.status & PRINTER_STATUS_PAUSED)) continue;
    JobRec job;
    if (!NextJob(s, &job)) continue;
    if (!s.play.Held()) {
      DWORD error = 0;
      std::string message;
      if (!AcquirePort(s, &error, &message)) {
        if (error != ERROR_BUSY && error != ERROR_PRINTER_DELETED) {
          Record("Despool", s.printer, message, false, error);
          FinishJob(s, job.id, Outcome::Failed, message);
        }
        continue;
      }
      ReleasePort(s);
      if (!NextJob(s, &job)) continue;
    }
    DWORD error = 0;
    std::string message;
    if (!AcquirePort(s, &error, &message)) {
      FinishJob(s, job.id, error == ERROR_PRINTER_DELETED ? Outcome::Restart : Outcome::Failed, message);
      continue;
    }
    auto* args = new PlayArgs{&s, job};
    unsigned id = 0;
    s.cutWaits = false;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PlayJob, args, 0, &id));
    if (thread == nullptr) {
      PlayJob(args);  // no thread to spare: play it here
    } else {
      // A write to a printer that takes nothing may block until its
      // time-out: a cancel, restart or stop seen meanwhile (told by a note,
      // else looked for now and then) cuts the play's waits short.
      for (int slice = 1; WaitForSingleObject(thread, kRetrySliceMs) == WAIT_TIMEOUT; ++slice) {
        bool look;
        {
          std::lock_guard<std::mutex> lock(s.m);
          look = s.wake || s.stop || slice % 20 == 0;
          s.wake = false;
        }
        if (look && !s.cutWaits) {
          const Outcome i = Interrupted(s, job.id);
          // A stop plays the job again later: its status says so, which is
          // how the port side (a language monitor's waits) learns of it.
          if (i == Outcome::Stopped) MarkForReplay(s, job.id);
          if (i != Outcome::Printed) s.cutWaits = true;
        }
      }
      CloseHandle(thread);
    }
    ReleasePort(s);
    std::lock_guard<std::mutex> lock(s.m);
    s.wake = true;  // look for the next job at once
  } while (WaitForWork(s));
  ClosePortOf(s);
  if (deleted) {
    // A printer of that name added later gets a despooler of its own.
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Sessions().find(FoldName(s.printer));
    if (it != Sessions().end() && it->second == self) {
      CloseHandle(s.thread);
      s.thread = nullptr;
      Sessions().erase(it);
    }
  }
  return 0;
}

// While SpoolerShutdown stops the despoolers no new one starts: a port that
// is closing may still ask its printer's data (a language monitor logging
// through a printer DC), which must not open the port again behind the
// shutdown.
std::atomic<int> g_stopping{0};

std::shared_ptr<Session> SessionFor(std::u16string_view printer, bool create) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto& sessions = Sessions();
  const std::u16string key = FoldName(printer);
  auto it = sessions.find(key);
  if (it != sessions.end()) return it->second;
  if (!create || g_stopping.load() > 0) return nullptr;
  auto s = std::make_shared<Session>();
  s->printer = std::u16string(printer);
  auto* arg = new std::shared_ptr<Session>(s);
  unsigned id = 0;
  s->thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Worker, arg, 0, &id));
  if (s->thread == nullptr) {
    delete arg;
    return nullptr;
  }
  s->threadId = id;
  sessions[key] = s;
  return s;
}

void AskToStop(Session& s) {
  std::lock_guard<std::mutex> lock(s.m);
  s.stop = true;
  s.cv.notify_all();
  s.portCv.notify_all();
}

void AwaitStop(const std::shared_ptr<Session>& s) {
  if (s->threadId != GetCurrentThreadId()) {
    WaitForSingleObject(s->thread, INFINITE);
    CloseHandle(s->thread);
  }
}

void Stop(const std::shared_ptr<Session>& s) {
  AskToStop(*s);
  AwaitStop(s);
}

}  // namespace

LPMONITOREX PortMonitorFor(LPCWSTR port) {
  if (PortMonitorLookup lookup = g_lookup.load()) {
    LPMONITOREX m = lookup(port);
    if (m == nullptr) SetLastError(ERROR_UNKNOWN_PORT);
    return m;
  }
  if (&KolvPortMonitorFor != nullptr) return KolvPortMonitorFor(port);
  SetLastError(ERROR_UNKNOWN_PORT);
  return nullptr;
}

BOOL PortXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed,
                 PDWORD status) {
  BOOL result = FALSE;
  if (ServiceXcvData(object, dataName, in, cbIn, out, cbOut, needed, status, &result)) return result;
  if (PortXcvHandler handler = g_xcv.load()) return handler(object, dataName, in, cbIn, out, cbOut, needed, status);
  if (&KolvPortXcvData != nullptr) return KolvPortXcvData(object, dataName, in, cbIn, out, cbOut, needed, status);
  *status = ERROR_NOT_SUPPORTED;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// Where a service runs for the root, it plays every printer's jobs; other
// processes only tell it what changed.
void EnsureDespooler(std::u16string_view printer) {
  if (TellService("changed", printer)) return;
  SessionFor(printer, true);
}

void WakeDespooler(std::u16string_view printer) {
  if (TellService("changed", printer)) return;
  if (auto s = SessionFor(printer, true)) {
    std::lock_guard<std::mutex> lock(s->m);
    s->wake = true;
    s->cv.notify_all();
  }
}

void StopDespooler(std::u16string_view printer) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Sessions().find(FoldName(printer));
    if (it == Sessions().end()) return;
    s = it->second;
    Sessions().erase(it);
  }
  Stop(s);
}

void StopOrReopenDespooler(std::u16string_view printer) {
  StopDespooler(printer);
  TellService("reopen", printer);
}

DWORD PortGetPrinterData(std::u16string_view printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                         LPDWORD needed) {
  DWORD answered = ERROR_SUCCESS;
  if (ServiceGetPrinterData(printer, valueName, type, data, size, needed, &answered)) return answered;
  auto s = SessionFor(printer, true);
  if (!s) return g_stopping.load() > 0 ? ERROR_FILE_NOT_FOUND : ERROR_NOT_ENOUGH_MEMORY;
  DWORD error = 0;
  std::string message;
  if (!AcquirePort(*s, &error, &message, false)) {
    Record("GetPrinterDataFromPort", printer, message, false, error);
    // Only a language monitor keeps values on the port side: for a printer
    // without one, a port held elsewhere hides nothing.
    if (error != ERROR_BUSY) return ERROR_FILE_NOT_FOUND;
    PrinterRecPtr rec;
    const bool monitor = LoadPrinterShared(printer, &rec) != ERROR_SUCCESS || !rec->driver.monitor.empty();
    return monitor ? ERROR_BUSY : ERROR_FILE_NOT_FOUND;
  }
  DWORD e = ERROR_FILE_NOT_FOUND;
  {
    std::lock_guard<std::mutex> lock(s->m);
    ++s->dataCalls;
    s->portCv.notify_all();
  }
  if (s->calls.pfnGetPrinterDataFromPort != nullptr) {
    DWORD returned = 0;
    // The port side runs as the spooler, whoever asked.
    HANDLE token = RevertToPrinterSelf();
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = s->calls.pfnGetPrinterDataFromPort(s->hPort, 0, valueName, nullptr, 0,
                                                        reinterpret_cast<LPWSTR>(data), size, &returned);
    const DWORD err = GetLastError();
    if (token != nullptr) ImpersonatePrinterClient(token);
    Record("GetPrinterDataFromPort", printer, U8(valueName) + " returned=" + std::to_string(returned), ok, err);
    if (ok) {
      *needed = returned;
      if (type != nullptr) *type = REG_BINARY;
      e = ERROR_SUCCESS;
    } else if (err != ERROR_SUCCESS && err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED) {
      e = err;
    }
  }
  {
    std::lock_guard<std::mutex> lock(s->m);
    --s->dataCalls;
  }
  ReleasePort(*s);
  return e;
}

}  // namespace spool

void SpoolerHoldStarts(bool hold) {
  if (hold) {
    ++spool::g_stopping;
  } else {
    --spool::g_stopping;
  }
}

void SpoolerShutdown() {
  std::vector<std::shared_ptr<spool::Session>> all;
  {
    std::lock_guard<std::mutex> guard(spool::g_lock);
    ++spool::g_stopping;
    for (auto& [key, s] : spool::Sessions()) all.push_back(s);
    spool::Sessions().clear();
  }
  // All are told first: a play blocked in a write that takes its time-out
  // then costs one time-out, not one per printer.
  for (auto& s : all) spool::AskToStop(*s);
  for (auto& s : all) spool::AwaitStop(s);
  --spool::g_stopping;
}

void ReopenPrinterPort(std::u16string_view printer) { spool::StopOrReopenDespooler(printer); }

}  // namespace kolv
