// COMMTIMEOUTS arithmetic and the read and write loops on host descriptors.
#include "commtimeouts.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <optional>
#include <ctime>

#include "errhandlingapi.h"
#include "kclock.h"
#include "kpoll.h"
#include "port.h"
#include "winerror.h"

namespace kolv::ports {
namespace {

constexpr DWORD kMax = 0xFFFFFFFFu;

int64_t AfterMs(uint64_t ms) {
  // Beyond about 290 years a deadline is as good as none.
  if (ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2000000)) {
    return kNoDeadline;
  }
  return ClockNowNs() + static_cast<int64_t>(ms) * 1000000;
}

// Holds SIGPIPE off while a FIFO is written, and swallows the one a vanished
// reader raises, so the write fails with EPIPE instead of ending the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigpending(&pending_);
    wasPending_ = sigismember(&pending_, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, pending_, old_;
  bool wasPending_;
};

class FdSource : public ReadSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  int64_t TryRead(BYTE* buffer, DWORD size, bool* ended) override {
    while (true) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) {
        return n;
      }
      if (n == 0) {
        *ended = true;
        return 0;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
      }
      SetLastError(ErrorOfErrno(errno, ERROR_NOT_READY, ERROR_READ_FAULT));
      return -1;
    }
  }
  int Wait(int64_t deadlineNs) override {
    int r = WaitFd(fd_, POLLIN, deadlineNs);
    if (r < 0) {
      SetLastError(ERROR_READ_FAULT);
    }
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }

 private:
  int fd_;
};

}  // namespace

int64_t WriteDeadline(const COMMTIMEOUTS& t, DWORD size) {
  if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) {
    return kNoDeadline;
  }
  return AfterMs(static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * size + t.WriteTotalTimeoutConstant);
}

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD size) {
  ReadPlan plan;
  if (t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    plan.immediate = true;
    return plan;
  }
  if (t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == kMax && t.ReadTotalTimeoutConstant > 0 &&
      t.ReadTotalTimeoutConstant < kMax) {
    plan.firstByteEnds = true;
    plan.totalDeadline = AfterMs(t.ReadTotalTimeoutConstant);
    return plan;
  }
  if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
    plan.totalDeadline = AfterMs(static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant);
  }
  if (t.ReadIntervalTimeout != 0) {
    plan.intervalNs = static_cast<int64_t>(t.ReadIntervalTimeout) * 1000000;
  }
  return plan;
}

BOOL ReadWithPlan(ReadSource& source, const ReadPlan& plan, BYTE* buffer, DWORD size, DWORD* read) {
  DWORD total = 0;
  int64_t lastByte = 0;
  bool ended = false;
  while (total < size) {
    int64_t n = source.TryRead(buffer + total, size - total, &ended);
    if (n < 0) {
      *read = total;
      return FALSE;
    }
    if (n > 0) {
      total += static_cast<DWORD>(n);
      lastByte = ClockNowNs();
      continue;
    }
    if (ended || plan.immediate || (plan.firstByteEnds && total > 0)) {
      break;
    }
    int64_t deadline = plan.totalDeadline;
    if (plan.intervalNs >= 0 && total > 0) {
      deadline = std::min(deadline, lastByte + plan.intervalNs);
    }
    int r = source.Wait(deadline);
    if (r < 0) {
      *read = total;
      return FALSE;
    }
    if (r == 0) {
      // One last look: bytes may have come with the deadline.
      n = source.TryRead(buffer + total, size - total, &ended);
      if (n > 0) {
        total += static_cast<DWORD>(n);
      }
      break;
    }
  }
  *read = total;
  return TRUE;
}

DWORD ErrorOfErrno(int error, DWORD brokenError, DWORD otherError) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ECONNREFUSED:
    case ENXIO:
    case EIO:
      return brokenError;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return otherError;
  }
}

BOOL FdWrite(int fd, bool isSocket, const BYTE* data, DWORD size, const COMMTIMEOUTS& t, DWORD brokenError,
             DWORD* written) {
  const int64_t deadline = WriteDeadline(t, size);
  DWORD done = 0;
  std::optional<SigpipeGuard> guard;
  if (!isSocket) {
    guard.emplace();
  }
  while (done < size) {
    ssize_t n = isSocket ? ::send(fd, data + done, size - done, MSG_NOSIGNAL) : ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetPortErrorText(std::string("the printer connection broke: ") + LowerFirst(std::strerror(errno)));
      *written = done;
      SetLastError(ErrorOfErrno(errno, brokenError, ERROR_WRITE_FAULT));
      return FALSE;
    }
    int r = WaitFd(fd, POLLOUT, deadline);
    if (r == 0) {
      break;
    }
    if (r < 0) {
      *written = done;
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
  }
  *written = done;
  if (done == 0 && size > 0) {
    SetPortErrorText("printer stopped taking data");
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

BOOL FdRead(int fd, BYTE* buffer, DWORD size, const COMMTIMEOUTS& t, DWORD* read) {
  FdSource source(fd);
  return ReadWithPlan(source, PlanRead(t, size), buffer, size, read);
}

}  // namespace kolv::ports
