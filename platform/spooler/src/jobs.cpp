// Jobs: documents written into spool files, the job list per printer and its
// controls. The despooler plays queued jobs to the port.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "driver_calls.h"
#include "service.h"
#include "errhandlingapi.h"
#include "kfault.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "kutf.h"
#include "spooler.h"
#include "sysinfoapi.h"
#include "winerror.h"
#include "wstr.h"

#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3004L
#endif
#ifndef ERROR_PRINT_CANCELLED
#define ERROR_PRINT_CANCELLED 63L
#endif

namespace kolv::spool {
namespace {

// Status bits only the spooler sets; SetJobW keeps them as they are.
constexpr DWORD kSpoolerBits = JOB_STATUS_PAUSED | JOB_STATUS_DELETING | JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING |
                               JOB_STATUS_PRINTED | JOB_STATUS_DELETED | JOB_STATUS_RESTART | JOB_STATUS_COMPLETE |
                               JOB_STATUS_RETAINED | JOB_STATUS_BLOCKED_DEVQ;

void SortByOrder(std::vector<JobRec>& jobs) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const JobRec& a, const JobRec& b) { return a.order < b.order; });
}

JobRec* FindJob(std::vector<JobRec>& jobs, DWORD id) {
  for (auto& j : jobs) {
    if (j.id == id) return &j;
  }
  return nullptr;
}

void RemoveJob(std::vector<JobRec>& jobs, DWORD id) {
  jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [&](const JobRec& j) { return j.id == id; }), jobs.end());
  unlink(SpoolFile(id).c_str());
}

// Whether the process writing a spooling job still has its document open:
// it holds a lock on the job's spool file from StartDocPrinter until the job
// is queued, and the lock goes with the process however it ends. Asked only
// under the job list's lock, which StartDocPrinter also holds while it
// creates and locks the file.
bool WriterAlive(DWORD id) {
  const int fd = open(SpoolFile(id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;  // no file: nothing can still write it
  int r;
  while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool alive = r != 0 && errno == EWOULDBLOCK;
  const bool unknown = r != 0 && errno != EWOULDBLOCK;
  close(fd);
  return alive || unknown;  // a lock that cannot be asked keeps its job
}

bool AnyAbandoned(const std::vector<JobRec>& jobs) {
  for (const auto& j : jobs) {
    if (j.state == JobState::Spooling && !WriterAlive(j.id)) return true;
  }
  return false;
}

void PackJob(Packer& p, const JobRec& j, std::u16string_view printer, const PrinterRec& rec, DWORD position,
             DWORD level, LPBYTE out) {
  if (level == 1) {
    JOB_INFO_1W info{};
    info.JobId = j.id;
    info.pPrinterName = p.Text(printer);
    info.pMachineName = p.Text(j.machine);
    info.pUserName = p.Text(j.user);
    info.pDocument = p.Text(j.document);
    info.pDatatype = p.Text(j.datatype);
    info.pStatus = p.Text(j.statusText, true);
    info.Status = j.status;
    info.Priority = j.priority;
    info.Position = position;
    info.TotalPages = j.pages;
    info.PagesPrinted = j.pagesPrinted;
    info.Submitted = j.submitted;
    if (p.Fits()) std::memcpy(out, &info, sizeof info);
    return;
  }
  JOB_INFO_2W info{};
  info.JobId = j.id;
  info.pPrinterName = p.Text(printer);
  info.pMachineName = p.Text(j.machine);
  info.pUserName = p.Text(j.user);
  info.pDocument = p.Text(j.document);
  info.pNotifyName = p.Text(j.user);
  info.pDatatype = p.Text(j.datatype);
  info.pPrintProcessor = p.Text(rec.printProcessor);
  info.pParameters = p.Text(u"");
  info.pDriverName = p.Text(rec.driver.name);
  info.pDevMode = reinterpret_cast<LPDEVMODEW>(p.Bytes(j.devmode));
  info.pStatus = p.Text(j.statusText, true);
  info.Status = j.status;
  info.Priority = j.priority;
  info.Position = position;
  info.TotalPages = j.pages;
  info.Size = j.size;
  info.Submitted = j.submitted;
  info.Time = j.startTick != 0 ? GetTickCount() - j.startTick : 0;
  info.PagesPrinted = j.pagesPrinted;
  if (p.Fits()) std::memcpy(out, &info, sizeof info);
}

size_t JobSize(DWORD level) { return level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W); }

// The spooler's own identity (its port threads, a monitor reverted to it)
// controls every job, whatever the handle was opened with.
bool MayControl(const PrinterHandle& h, const JobRec& j) {
  return HasAdminRight(h) || EffectiveUser() == kolv::UserKind::Spooler ||
         WStrEqualNoCase(j.user, UserName(EffectiveUser()));
}

// Applies a JOB_CONTROL_ command; a job that is not being played and is
// cancelled goes at once.
DWORD Control(std::vector<JobRec>& jobs, JobRec& j, DWORD command) {
  switch (command) {
    case JOB_CONTROL_PAUSE:
      j.status |= JOB_STATUS_PAUSED;
      return ERROR_SUCCESS;
    case JOB_CONTROL_RESUME:
      j.status &= ~JOB_STATUS_PAUSED;
      return ERROR_SUCCESS;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      if (j.state == JobState::Printing || j.state == JobState::Spooling) {
        j.status |= JOB_STATUS_DELETING;
      } else {
        RemoveJob(jobs, j.id);
      }
      return ERROR_SUCCESS;
    case JOB_CONTROL_RESTART:
      if (j.state == JobState::Printing) {
        j.status |= JOB_STATUS_RESTART;
      } else if (j.state != JobState::Spooling) {
        j.state = JobState::Queued;
        j.status &= ~(JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
        j.statusText.clear();
        j.pagesPrinted = 0;
      }
      return ERROR_SUCCESS;
    case JOB_CONTROL_SENT_TO_PRINTER:
      j.status |= JOB_STATUS_COMPLETE;
      return ERROR_SUCCESS;
    case JOB_CONTROL_LAST_PAGE_EJECTED:
      j.status |= JOB_STATUS_PRINTED;
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

bool DropAbandonedJobs(std::u16string_view printer, std::vector<JobRec>& jobs) {
  bool dropped = false;
  for (auto it = jobs.begin(); it != jobs.end();) {
    if (it->state != JobState::Spooling || WriterAlive(it->id)) {
      ++it;
      continue;
    }
    const DWORD id = it->id;
    const std::string detail = "job=" + std::to_string(id) + " doc=" + kolv::Utf16ToUtf8(it->document) +
                               ": the process spooling it ended before its document did; its bytes are partial";
    unlink(SpoolFile(id).c_str());
    it = jobs.erase(it);
    dropped = true;
    Record("JobAbandoned", printer, detail, true, 0);
    if (IsService()) {
      std::fprintf(stderr, "spool service: removed job %u of %s (%s)\n", static_cast<unsigned>(id),
                   kolv::Utf16ToUtf8(printer).c_str(), detail.c_str() + detail.find(':') + 2);
      std::fflush(stderr);
    }
  }
  return dropped;
}

DWORD LoadLiveJobs(std::u16string_view printer, std::vector<JobRec>* jobs) {
  DWORD e = LoadJobs(printer, jobs);
  if (e != ERROR_SUCCESS || !AnyAbandoned(*jobs)) return e;
  bool dropped = false;
  UpdateJobs(printer, [&](std::vector<JobRec>& all) {
    dropped = DropAbandonedJobs(printer, all);
    return dropped ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_CANCELLED};
  });
  if (dropped) NoteJobChange();
  return LoadJobs(printer, jobs);
}

}  // namespace kolv::spool

using namespace kolv::spool;

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("StartDocPrinterW", u"", "", ERROR_INVALID_HANDLE), 0;
  if ((Level != 1 && Level != 2) || pDocInfo == nullptr) return Finish("StartDocPrinterW", h->name, "", ERROR_INVALID_LEVEL), 0;
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  const std::u16string document = doc->pDocName ? doc->pDocName : u"";
  std::string detail = "doc=" + kolv::Utf16ToUtf8(document);
  std::u16string datatype = doc->pDatatype ? doc->pDatatype : (h->datatype.empty() ? u"RAW" : h->datatype);
  if (!kolv::WStrEqualNoCase(datatype, u"RAW")) return Finish("StartDocPrinterW", h->name, detail, ERROR_INVALID_DATATYPE), 0;
  // Printing to a file in place of the port is not offered.
  if (doc->pOutputFile != nullptr && *doc->pOutputFile != 0)
    return Finish("StartDocPrinterW", h->name, detail, ERROR_NOT_SUPPORTED), 0;
  std::lock_guard<std::mutex> guard(h->lock);
  if (h->jobId != 0) return Finish("StartDocPrinterW", h->name, detail, ERROR_BUSY), 0;
  PrinterRec rec;
  DWORD e = LoadPrinter(h->name, &rec);
  if (e != ERROR_SUCCESS) return Finish("StartDocPrinterW", h->name, detail, e), 0;
  DWORD id = 0;
  int fd = -1;
  JobRec job;
  job.document = document;
  job.user = kolv::UserName(kolv::EffectiveUser());
  job.machine = MachineName();
  job.datatype = u"RAW";
  job.status = JOB_STATUS_SPOOLING;
  job.priority = rec.priority;
  GetSystemTime(&job.submitted);
  job.devmode = h->devmode.empty() ? rec.devmode : h->devmode;
  // The id is taken under the queue's lock, so that ids follow the queue's
  // order however many processes start jobs at once; one whose spool file is
  // still there (the counter wrapped, or was lost) is passed over.
  e = UpdateJobs(h->name, [&](std::vector<JobRec>& jobs) {
    for (int tries = 0; fd < 0; ++tries) {
      const DWORD got = NextJobId(&id);
      if (got != ERROR_SUCCESS) return got;
      fd = open(SpoolFile(id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && (errno != EEXIST || tries == 1000)) return DWORD{ERROR_CANTWRITE};
    }
    // Held until the job is queued: while it is, the job has a writer.
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) return DWORD{ERROR_CANTWRITE};
    DWORD last = 0;
    for (const auto& j : jobs) last = std::max(last, j.order);
    job.id = id;
    job.order = last + 1;
    jobs.push_back(job);
    return DWORD{ERROR_SUCCESS};
  });
  if (e != ERROR_SUCCESS) {
    if (fd >= 0) {
      close(fd);
      unlink(SpoolFile(id).c_str());
    }
    return Finish("StartDocPrinterW", h->name, detail, e), 0;
  }
  h->jobId = id;
  h->spoolFd = fd;
  h->written = 0;
  h->pageOpen = false;
  Finish("StartDocPrinterW", h->name, detail + " job=" + std::to_string(id), ERROR_SUCCESS);
  return id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("StartPagePrinter", u"", "", ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> guard(h->lock);
  if (h->jobId == 0) return Finish("StartPagePrinter", h->name, "", ERROR_SPL_NO_STARTDOC);
  h->pageOpen = true;
  return Finish("StartPagePrinter", h->name, "", ERROR_SUCCESS);
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("EndPagePrinter", u"", "", ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> guard(h->lock);
  if (h->jobId == 0) return Finish("EndPagePrinter", h->name, "", ERROR_SPL_NO_STARTDOC);
  if (h->pageOpen) {
    h->pageOpen = false;
    UpdateJobs(h->name, [&](std::vector<JobRec>& jobs) {
      if (JobRec* j = FindJob(jobs, h->jobId)) ++j->pages;
      return DWORD{ERROR_SUCCESS};
    });
  }
  return Finish("EndPagePrinter", h->name, "", ERROR_SUCCESS);
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("WritePrinter", u"", "", ERROR_INVALID_HANDLE);
  const std::string detail = "bytes=" + std::to_string(cbBuf);
  if (pcWritten == nullptr || (pBuf == nullptr && cbBuf != 0)) return Finish("WritePrinter", h->name, detail, ERROR_INVALID_PARAMETER);
  *pcWritten = 0;
  std::lock_guard<std::mutex> guard(h->lock);
  if (h->jobId == 0) return Finish("WritePrinter", h->name, detail, ERROR_SPL_NO_STARTDOC);
  if (kolv::FaultCheck(kolv::kFaultWritePrinter)) return Finish("WritePrinter", h->name, detail, ERROR_WRITE_FAULT);
  std::vector<JobRec> jobs;
  if (LoadJobs(h->name, &jobs) == ERROR_SUCCESS) {
    const JobRec* j = FindJob(jobs, h->jobId);
    if (j == nullptr || (j->status & JOB_STATUS_DELETING)) return Finish("WritePrinter", h->name, detail, ERROR_PRINT_CANCELLED);
  }
  const BYTE* p = static_cast<const BYTE*>(pBuf);
  DWORD done = 0;
  while (done < cbBuf) {
    const ssize_t n = write(h->spoolFd, p + done, cbBuf - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *pcWritten = done;
      return Finish("WritePrinter", h->name, detail, ERROR_DISK_FULL);
    }
    done += static_cast<DWORD>(n);
  }
  h->written += done;
  *pcWritten = done;
  return Finish("WritePrinter", h->name, detail, ERROR_SUCCESS);
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("EndDocPrinter", u"", "", ERROR_INVALID_HANDLE);
  DWORD id;
  int spoolFd;
  {
    std::lock_guard<std::mutex> guard(h->lock);
    if (h->jobId == 0) return Finish("EndDocPrinter", h->name, "", ERROR_SPL_NO_STARTDOC);
    id = h->jobId;
    spoolFd = h->spoolFd;
    h->spoolFd = -1;
    h->jobId = 0;
  }
  const DWORD size = h->written;
  // A printer that holds mismatched jobs lets its driver check each one
  // before it is queued; a refused job stays, held, with the driver's text.
  bool held = false;
  std::u16string refusal;
  PrinterRec rec;
  std::vector<JobRec> spooled;
  if (LoadPrinter(h->name, &rec) == ERROR_SUCCESS && (rec.attributes & PRINTER_ATTRIBUTE_ENABLE_DEVQ) &&
      LoadJobs(h->name, &spooled) == ERROR_SUCCESS) {
    if (JobRec* j = FindJob(spooled, id)) held = !JobPassesCheck(hPrinter, h->name, &j->devmode, &refusal);
  }
  const DWORD e = UpdateJobs(h->name, [&](std::vector<JobRec>& jobs) {
    JobRec* j = FindJob(jobs, id);
    if (j == nullptr) return DWORD{ERROR_SUCCESS};
    if (j->status & JOB_STATUS_DELETING) {
      RemoveJob(jobs, id);
      return DWORD{ERROR_SUCCESS};
    }
    j->size = size;
    j->status &= ~JOB_STATUS_SPOOLING;
    if (held) {
      j->status |= JOB_STATUS_BLOCKED_DEVQ;
      j->statusText = refusal;
    }
    j->state = JobState::Queued;
    return DWORD{ERROR_SUCCESS};
  });
  // Only now is the job no longer spooling: until then its lock says it has
  // a writer.
  close(spoolFd);
  WakeDespooler(h->name);
  return Finish("EndDocPrinter", h->name, "job=" + std::to_string(id) + " bytes=" + std::to_string(size), e);
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("AbortPrinter", u"", "", ERROR_INVALID_HANDLE);
  DWORD id;
  {
    std::lock_guard<std::mutex> guard(h->lock);
    if (h->jobId == 0) return Finish("AbortPrinter", h->name, "", ERROR_SPL_NO_STARTDOC);
    id = h->jobId;
    close(h->spoolFd);
    h->spoolFd = -1;
    h->jobId = 0;
  }
  const DWORD e = UpdateJobs(h->name, [&](std::vector<JobRec>& jobs) {
    RemoveJob(jobs, id);
    return DWORD{ERROR_SUCCESS};
  });
  return Finish("AbortPrinter", h->name, "job=" + std::to_string(id), e);
}

BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("EnumJobsW", u"", "", ERROR_INVALID_HANDLE);
  if (pcbNeeded == nullptr || pcReturned == nullptr) return Finish("EnumJobsW", h->name, "", ERROR_INVALID_PARAMETER);
  *pcReturned = 0;
  if (Level != 1 && Level != 2) return Finish("EnumJobsW", h->name, "", ERROR_INVALID_LEVEL);
  PrinterRec rec;
  DWORD e = LoadPrinter(h->name, &rec);
  std::vector<JobRec> jobs;
  if (e == ERROR_SUCCESS) e = LoadLiveJobs(h->name, &jobs);
  if (e != ERROR_SUCCESS) return Finish("EnumJobsW", h->name, "", e);
  SortByOrder(jobs);
  const size_t first = std::min<size_t>(FirstJob, jobs.size());
  const size_t count = std::min<size_t>(NoJobs, jobs.size() - first);
  Packer p(pJob, cbBuf, count * JobSize(Level));
  for (size_t i = 0; i < count; ++i) {
    PackJob(p, jobs[first + i], rec.name, rec, static_cast<DWORD>(first + i + 1), Level,
            pJob ? pJob + i * JobSize(Level) : nullptr);
  }
  *pcbNeeded = p.Needed();
  if (!p.Fits() && p.Needed() > 0) return Finish("EnumJobsW", h->name, "", ERROR_INSUFFICIENT_BUFFER);
  *pcReturned = static_cast<DWORD>(count);
  return Finish("EnumJobsW", h->name, "count=" + std::to_string(count), ERROR_SUCCESS);
}

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("GetJobW", u"", "", ERROR_INVALID_HANDLE);
  const std::string detail = "job=" + std::to_string(JobId) + " level=" + std::to_string(Level);
  if (pcbNeeded == nullptr) return Finish("GetJobW", h->name, detail, ERROR_INVALID_PARAMETER);
  if (Level != 1 && Level != 2) return Finish("GetJobW", h->name, detail, ERROR_INVALID_LEVEL);
  PrinterRec rec;
  DWORD e = LoadPrinter(h->name, &rec);
  std::vector<JobRec> jobs;
  if (e == ERROR_SUCCESS) e = LoadLiveJobs(h->name, &jobs);
  if (e != ERROR_SUCCESS) return Finish("GetJobW", h->name, detail, e);
  SortByOrder(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].id != JobId) continue;
    Packer p(pJob, cbBuf, JobSize(Level));
    PackJob(p, jobs[i], rec.name, rec, static_cast<DWORD>(i + 1), Level, pJob);
    *pcbNeeded = p.Needed();
    if (!p.Fits()) return Finish("GetJobW", h->name, detail, ERROR_INSUFFICIENT_BUFFER);
    return Finish("GetJobW", h->name, detail, ERROR_SUCCESS);
  }
  return Finish("GetJobW", h->name, detail, ERROR_INVALID_PARAMETER);
}

BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("SetJobW", u"", "", ERROR_INVALID_HANDLE);
  std::string detail = "job=" + std::to_string(JobId) + " level=" + std::to_string(Level) +
                       " command=" + std::to_string(Command);
  if (Level > 2 || (Level == 0 && Command == 0) || (Level != 0 && pJob == nullptr))
    return Finish("SetJobW", h->name, detail, ERROR_INVALID_PARAMETER);
  // Levels 1 and 2 carry the same settable fields at different offsets.
  LPCWSTR document = nullptr, statusText = nullptr;
  DWORD status = 0, priority = 0, position = 0;
  if (Level == 1) {
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(pJob);
    document = info->pDocument, statusText = info->pStatus;
    status = info->Status, priority = info->Priority, position = info->Position;
  } else if (Level == 2) {
    const auto* info = reinterpret_cast<const JOB_INFO_2W*>(pJob);
    document = info->pDocument, statusText = info->pStatus;
    status = info->Status, priority = info->Priority, position = info->Position;
  }
  if (Level != 0) {
    detail += " status=" + Hex32(status) + " text=\"" + kolv::Utf16ToUtf8(statusText ? statusText : u"") + "\"";
  }
  if (Level != 0 && priority != 0 && priority > MAX_PRIORITY) return Finish("SetJobW", h->name, detail, ERROR_INVALID_PRIORITY);
  const DWORD e = UpdateJobs(h->name, [&](std::vector<JobRec>& jobs) {
    SortByOrder(jobs);
    JobRec* j = FindJob(jobs, JobId);
    if (j == nullptr) return DWORD{ERROR_INVALID_PARAMETER};
    if (!MayControl(*h, *j)) return DWORD{ERROR_ACCESS_DENIED};
    if (Level != 0) {
      if (document != nullptr) j->document = document;
      j->statusText = statusText ? statusText : u"";
      j->status = (j->status & kSpoolerBits) | (status & ~kSpoolerBits);
      if (priority != 0) j->priority = priority;
      if (position != JOB_POSITION_UNSPECIFIED) {
        // Move the job to that place in the queue (1 is first).
        JobRec moved = *j;
        jobs.erase(jobs.begin() + (j - jobs.data()));
        const size_t at = std::min<size_t>(position - 1, jobs.size());
        jobs.insert(jobs.begin() + static_cast<std::ptrdiff_t>(at), moved);
        for (size_t i = 0; i < jobs.size(); ++i) jobs[i].order = static_cast<DWORD>(i + 1);
        j = FindJob(jobs, JobId);
      }
    }
    return Command != 0 ? Control(jobs, *j, Command) : DWORD{ERROR_SUCCESS};
  });
  if (e == ERROR_SUCCESS && Command != 0) WakeDespooler(h->name);
  return Finish("SetJobW", h->name, detail, e);
}
