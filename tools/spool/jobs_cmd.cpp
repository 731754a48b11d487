// The job commands: print, jobs, cancel, restart, pause, resume.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "errhandlingapi.h"
#include "kspooler.h"
#include "winerror.h"
#include "winspool.h"

namespace spoolcli {

// A job's status bits in words ("printing,error"); "queued" when none is set.
std::string JobStatusWords(DWORD status) {
  static constexpr struct {
    DWORD bit;
    const char* word;
  } kWords[] = {
      {JOB_STATUS_PAUSED, "paused"},     {JOB_STATUS_ERROR, "error"},         {JOB_STATUS_DELETING, "deleting"},
      {JOB_STATUS_SPOOLING, "spooling"}, {JOB_STATUS_PRINTING, "printing"},   {JOB_STATUS_OFFLINE, "offline"},
      {JOB_STATUS_PAPEROUT, "paper-out"}, {JOB_STATUS_PRINTED, "printed"},    {JOB_STATUS_DELETED, "deleted"},
      {JOB_STATUS_BLOCKED_DEVQ, "blocked"}, {JOB_STATUS_USER_INTERVENTION, "user-intervention"},
      {JOB_STATUS_RESTART, "restart"},   {JOB_STATUS_COMPLETE, "complete"},
  };
  std::string words;
  for (const auto& w : kWords) {
    // Only the first word that matches goes in without a comma. The words follow this table's
    // order, not the bit values: PAUSED|PRINTING gives "paused,printing".
    if (status & w.bit) words += (words.empty() ? "" : ",") + std::string(w.word);
  }
  // A status of 0 matches no entry and reads "queued".
  return words.empty() ? "queued" : words;
}

// Returns the command's exit code. Result 0 from kolv::WatchSpoolJob means the job printed; 1 to 3
// name the ways the wait ended. In each failure but 1 the job is left in the queue.
int WaitForJob(const std::string& name, DWORD id, int timeoutMs) {
  const std::string job = "job " + std::to_string(id);
  std::string lastState;
  // The callback runs on each change of the job's state. It prints the change to stderr at once
  // and keeps it in lastState, so case 1 can say which state the job ended in.
  const int result = kolv::WatchSpoolJob(W(name), id, timeoutMs, [&](const std::string& state, const std::string& text) {
    lastState = state + (text.empty() ? "" : ": " + Escaped(text, kJobTextLimit));
    std::fprintf(stderr, "spool: %s: %s%s\n", job.c_str(), state.c_str(), text.empty() ? "" : (": " + Escaped(text, kJobTextLimit)).c_str());
  });
  switch (result) {
    case 0: return 0;
    case 1: return Fail(job + " did not print (" + lastState + ")");
    // Print only takes whole seconds, so this division is exact: --timeout 90 gives 90000 ms and
    // "90 s".
    case 2: return Fail(job + " is still queued after " + std::to_string(timeoutMs / 1000) + " s; it stays queued");
    case 3: return Fail("the spool service stopped answering while " + job + " waited; it stays queued");
    default: return Fail("lost the spool service while waiting for " + job + "; it stays queued");
  }
}

namespace {

// A job is read whole before it is queued, so an endless source (/dev/zero,
// a pipe whose writer never ends) is cut off: at this size, or when it sends
// nothing for this long.
constexpr long long kMaxJobBytes = 64LL << 20;
// The size limit above is 64 << 20 = 67108864 bytes. This idle limit is measured per wait, not
// over the whole read.
constexpr int kIdleReadMs = 60000;

// Accepts decimal ids from 1 to 4294967295. strtoull would turn "-1" into a huge value, so a
// leading '-' is refused by hand. Empty text, trailing text ("12x"), 0 and anything past 32 bits
// are refused too.
bool ParseJobId(const std::string& text, DWORD* id) {
  char* end = nullptr;
  // errno is cleared so that an ERANGE seen below comes from this strtoull call alone.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != 0 || errno != 0 || v == 0 || v > 0xFFFFFFFFull) return false;
  *id = static_cast<DWORD>(v);
  return true;
}

// The order is: parse the options, check the file, open it, open the printer, make sure the
// service runs, start the job, copy the bytes, end the job, then print the id. Any failure after
// the job starts aborts it, so no partial job stays queued.
int Print(const Context& context, const Args& args) {
  std::vector<std::string> positional;
  bool wait = false;
  int timeoutMs = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wait") {
      wait = true;
    } else if (args[i] == "--timeout") {
      if (i + 1 >= args.size()) return UsageError("print", "--timeout needs SECONDS");
      char* end = nullptr;
      const long seconds = std::strtol(args[i + 1].c_str(), &end, 10);
      if (args[i + 1].empty() || *end != 0 || seconds < 1 || seconds > 86400)
        return UsageError("print", "bad --timeout \"" + Escaped(args[i + 1]) + "\" (1 to 86400 seconds)");
      // The range check allows at most 86400 s, so 86,400,000 ms still fits in an int. A timeout
      // also turns waiting on.
      timeoutMs = static_cast<int>(seconds * 1000);
      wait = true;
      // Skips the SECONDS word that was just used. Options may appear anywhere among NAME and
      // FILE.
      ++i;
    } else if (args[i].rfind("--", 0) == 0) {
      return UsageError("print", "unknown option \"" + Escaped(args[i]) + "\"");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return CountError("print", positional, 2, "NAME and FILE");
  const std::string& name = positional[0];
  const std::string& file = positional[1];
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Fail("cannot read " + Escaped(file, 0) + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(Escaped(file, 0) + " is a folder, not a file to print");
  // The message is built once and used twice. It refuses a regular file here, before anything is
  // queued. It also stops a pipe, or a file that grows, while it is being read.
  const std::string tooLong = Escaped(file, 0) + " holds more than a job may (" + std::to_string(kMaxJobBytes >> 20) + " MB)";
  // Only a regular file has a size known in advance. Any other kind of file is measured as it is
  // read.
  if (S_ISREG(st.st_mode) && st.st_size > kMaxJobBytes) return Fail(tooLong);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read " + Escaped(file, 0) + ": " + std::strerror(errno));
  // Read without blocking once open, so that a pipe that sends nothing is
  // waited for with a limit.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Closes the descriptor on every return from here on, including the failure paths.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Printer p;
  // The printer is opened before the service is started, so a wrong name fails without starting
  // anything.
  if (!OpenPrinterOrSay(name, PRINTER_ACCESS_USE, &p)) return 1;
  if (!EnsureService(context)) return 1;
  // The job's document name is the last path part. When there is no '/', rfind gives npos and npos
  // + 1 wraps to 0, so the whole name is kept. "RAW" passes the bytes on unchanged.
  std::u16string doc = W(file.substr(file.rfind('/') + 1)), raw = u"RAW";
  DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
  // StartDocPrinterW returns the new job id, or 0 on failure.
  const DWORD id = StartDocPrinterW(p.h, 1, reinterpret_cast<LPBYTE>(&di));
  if (id == 0) return Fail("cannot start the job: " + ErrorText(GetLastError()));
  std::vector<char> buf(65536);
  long long total = 0;
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the non-blocking descriptor has no data yet. poll then waits up to kIdleReadMs
    // for it. The limit counts from each wait, so a slow but steady pipe is never cut off.
    if (n < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLIN, 0};
      const int ready = poll(&wait, 1, kIdleReadMs);
      if (ready == 0) {
        // AbortPrinter drops the job that was started, so the queue keeps nothing of a source that
        // went silent.
        AbortPrinter(p.h);
        return Fail(Escaped(file, 0) + " sent nothing for " + std::to_string(kIdleReadMs / 1000) + " s; the job is cancelled");
      }
      continue;
    }
    if (n < 0) {
      const int e = errno;
      AbortPrinter(p.h);
      return Fail("cannot read " + Escaped(file, 0) + ": " + std::strerror(e));
    }
    total += n;
    // The total is checked before the chunk is written, so the chunk that crosses the limit never
    // reaches the job. A file of 64 MB plus 1 byte is cancelled.
    if (total > kMaxJobBytes) {
      AbortPrinter(p.h);
      return Fail(tooLong + "; the job is cancelled");
    }
    DWORD written = 0;
    if (!WritePrinter(p.h, buf.data(), static_cast<DWORD>(n), &written)) {
      // The error is saved before AbortPrinter, which may change the last error.
      const DWORD err = GetLastError();
      AbortPrinter(p.h);
      return Fail("cannot write the job: " + ErrorText(err));
    }
  }
  // The id goes to stdout only once the job is fully spooled. A script reading it therefore never
  // gets the id of a job that was abandoned.
  if (!EndDocPrinter(p.h)) return Fail("cannot end the job: " + ErrorText(GetLastError()));
  std::printf("%u\n", id);
  // Flushed so a caller sees the id even while --wait keeps the process running.
  std::fflush(stdout);
  return wait ? WaitForJob(name, id, timeoutMs) : 0;
}

// Prints one tab-separated line per job: id, document, status words, size, user, and driver status
// text. The last field is empty when pStatus is null.
int Jobs(const Context&, const Args& args) {
  if (args.size() != 1) return CountError("jobs", args, 1, "NAME");
  Printer p;
  if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
  DWORD count = 0;
  std::vector<BYTE> buf;
  if (!EnumAllJobs(p.h, 2, &buf, &count))
    return Fail("cannot list the jobs: " + ErrorText(GetLastError()));
  auto* jobs = reinterpret_cast<JOB_INFO_2W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) {
    std::printf("%u\t%s\t%s\tbytes=%u\t%s\t%s\n", jobs[i].JobId, Escaped(U(jobs[i].pDocument)).c_str(),
                JobStatusWords(jobs[i].Status).c_str(), jobs[i].Size, Escaped(U(jobs[i].pUserName)).c_str(),
                jobs[i].pStatus ? Escaped(U(jobs[i].pStatus), kJobTextLimit).c_str() : "");
  }
  return 0;
}

// cancel, restart: SetJobW with a control code. A job to be played again
// needs the service (`service` given): it is started once the job is known.
int JobControl(const char* command, DWORD control, const Args& args, const Context* service = nullptr) {
  DWORD id = 0;
  if (args.size() != 2) return CountError(command, args, 2, "NAME and JOB");
  if (!ParseJobId(args[1], &id)) return UsageError(command, "not a job id: \"" + Escaped(args[1]) + "\"");
  Printer p;
  if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
  DWORD e = ERROR_SUCCESS;
  DWORD need = 0;
  // The zero-size GetJobW call tests whether the job exists. A known job fails for lack of buffer,
  // which goes on; only ERROR_INVALID_PARAMETER means no such job. This runs before EnsureService,
  // so an unknown id never starts the service.
  if (!GetJobW(p.h, id, 1, nullptr, 0, &need) && GetLastError() == ERROR_INVALID_PARAMETER)
    return Fail("printer \"" + Escaped(args[0]) + "\" has no job " + args[1]);
  // Only restart passes a Context, so only a job that will be played again starts the service.
  if (service != nullptr && !EnsureService(*service)) return 1;
  if (!SetJobW(p.h, id, 0, nullptr, control)) {
    e = GetLastError();
    // The job can vanish between the check above and this call, so that case gets the same
    // message.
    if (e == ERROR_INVALID_PARAMETER) return Fail("printer \"" + Escaped(args[0]) + "\" has no job " + args[1]);
    return Fail(std::string("cannot ") + command + " job " + args[1] + ": " + ErrorText(e));
  }
  return 0;
}

int Cancel(const Context&, const Args& args) {
  // A job whose every byte has gone to the printer is the printer's now.
  DWORD id = 0;
  // This check runs only for well-formed arguments. Otherwise JobControl reports the usage error.
  if (args.size() == 2 && ParseJobId(args[1], &id)) {
    Printer p;
    if (!OpenPrinterOrSay(args[0], PRINTER_ACCESS_USE, &p)) return 1;
    DWORD need = 0;
    // For an unknown job, need may stay below sizeof(JOB_INFO_1W). The check below is then skipped
    // and JobControl reports that there is no such job.
    GetJobW(p.h, id, 1, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    // Refuses only when COMPLETE is set and PRINTED is not. A status of COMPLETE|PRINTED, or
    // neither bit, goes on to deletion.
    if (need >= sizeof(JOB_INFO_1W) && GetJobW(p.h, id, 1, buf.data(), need, &need) &&
        (reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status & (JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED)) ==
            JOB_STATUS_COMPLETE)
      return Fail("job " + args[1] + " was sent to the printer whole; it can no longer be stopped");
  }
  return JobControl("cancel", JOB_CONTROL_DELETE, args);
}
int Restart(const Context& context, const Args& args) {
  return JobControl("restart", JOB_CONTROL_RESTART, args, &context);
}

// pause, resume: SetPrinterW with a control code.
int PrinterControl(const Context& context, const char* command, DWORD control, const Args& args) {
  if (args.size() != 1) return CountError(command, args, 1, "NAME");
  Printer p;
  // Pause and resume change the printer itself, so the printer is opened with full access rather
  // than the use access that the job commands take.
  if (!OpenPrinterOrSay(args[0], PRINTER_ALL_ACCESS, &p)) return 1;
  // A resumed queue is played by the service.
  if (control == PRINTER_CONTROL_RESUME && !EnsureService(context)) return 1;
  if (!SetPrinterW(p.h, 0, nullptr, control))
    return Fail(std::string("cannot ") + command + " printer \"" + Escaped(args[0]) + "\": " + ErrorText(GetLastError()));
  return 0;
}

int Pause(const Context& context, const Args& args) {
  return PrinterControl(context, "pause", PRINTER_CONTROL_PAUSE, args);
}
int Resume(const Context& context, const Args& args) {
  return PrinterControl(context, "resume", PRINTER_CONTROL_RESUME, args);
}

// These registrations run during static initialization, before main. Each AddCommand returns true,
// so the && chain registers all six commands in order.
const bool kJobsAdded =
    AddCommand({"print",
                "print NAME FILE [--wait] [--timeout SECONDS]\n"
                "                              send the file's bytes as one RAW job and print its id once it\n"
                "                              is spooled; --wait waits until it has printed, each change of\n"
                "                              its state on stderr (exit 1 at the time-out, the job kept);\n"
                "                              a file over 64 MB, or a pipe silent for 60 s, is refused\n",
                Print}) &&
    AddCommand({"jobs", "jobs NAME                   list the printer's jobs\n", Jobs}) &&
    AddCommand({"cancel", "cancel NAME JOB             remove a job (one being played stops)\n", Cancel}) &&
    AddCommand({"restart", "restart NAME JOB            play a job again from its start\n", Restart}) &&
    AddCommand({"pause", "pause NAME                  hold the printer's queue (jobs stay)\n", Pause}) &&
    AddCommand({"resume", "resume NAME                 play the printer's queue again\n", Resume});

}  // namespace
}  // namespace spoolcli
