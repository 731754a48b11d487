// The process clock: real, scaled or stepped virtual time, and the time calls
// that read it.
#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>

#include "errhandlingapi.h"
#include "kclock.h"
#include "kobject.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace kolv {
namespace {

enum class Mode { Real, Scaled, Stepped };

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in 100 ns since 1601
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

std::atomic<int> g_timedWaiters{0};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t HostWallFileTime() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return kUnixEpochAsFileTime + ns / 100;
}

struct Clock {
  std::mutex lock;
  Mode mode = Mode::Real;
  double factor = 1.0;
  // Virtual time is anchorVirtual plus the real time since anchorReal (scaled).
  int64_t anchorReal = SteadyNs();
  int64_t anchorVirtual = anchorReal;  // starts as the host's uptime, like a tick count
  bool hostWall = true;
  int64_t wallAnchor = 0;         // FILETIME value at wallAnchorVirtual
  int64_t wallAnchorVirtual = 0;

  int64_t NowLocked() const {
    switch (mode) {
      case Mode::Real:
        return anchorVirtual + (SteadyNs() - anchorReal);
      case Mode::Scaled:
        return anchorVirtual + static_cast<int64_t>(static_cast<double>(SteadyNs() - anchorReal) * factor);
      case Mode::Stepped:
        break;
    }
    return anchorVirtual;
  }

  // Starts a new stretch of virtual time at the current value.
  void Reanchor() {
    anchorVirtual = NowLocked();
    anchorReal = SteadyNs();
  }

  // Freezes the host wall clock into a virtual one that runs with virtual time.
  void DetachWall() {
    if (hostWall) {
      wallAnchor = HostWallFileTime();
      wallAnchorVirtual = NowLocked();
      hostWall = false;
    }
  }
};

Clock& TheClock() {
  static Clock* clock = new Clock;  // lives until exit, after every user
  return *clock;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

void SystemTimeFromFileTime(int64_t ft, SYSTEMTIME* st) {
  int64_t unix100 = ft - kUnixEpochAsFileTime;
  int64_t days = unix100 / 864000000000;
  int64_t rest = unix100 % 864000000000;
  if (rest < 0) {
    rest += 864000000000;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int64_t ms = rest / 10000;
  st->wHour = static_cast<WORD>(ms / 3600000);
  st->wMinute = static_cast<WORD>(ms / 60000 % 60);
  st->wSecond = static_cast<WORD>(ms / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

bool FileTimeFromSystemTime(const SYSTEMTIME& st, int64_t* ft) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    return false;
  }
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  int64_t ms = ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
  *ft = kUnixEpochAsFileTime + days * 864000000000 + ms * 10000;
  return true;
}

// The host time zone's offset from UTC at a wall time, in 100-ns units.
int64_t LocalOffset(int64_t ft) {
  time_t seconds = static_cast<time_t>((ft - kUnixEpochAsFileTime) / 10000000);
  struct tm local;
  if (!localtime_r(&seconds, &local)) {
    return 0;
  }
  return static_cast<int64_t>(local.tm_gmtoff) * 10000000;
}

FILETIME ToFileTime(int64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

void ClockSetReal() {
  auto& c = TheClock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.Reanchor();
    c.mode = Mode::Real;
    c.factor = 1.0;
    c.hostWall = true;
  }
  NotifyWaiters();
}

void ClockSetScaled(double factor) {
  auto& c = TheClock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.DetachWall();
    c.Reanchor();
    c.mode = Mode::Scaled;
    c.factor = factor > 0 ? factor : 1.0;
  }
  NotifyWaiters();
}

void ClockSetStepped() {
  auto& c = TheClock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.DetachWall();
    c.Reanchor();
    c.mode = Mode::Stepped;
  }
  NotifyWaiters();
}

void ClockStep(uint64_t milliseconds) {
  auto& c = TheClock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.mode != Mode::Stepped) {
      return;
    }
    c.anchorVirtual += static_cast<int64_t>(milliseconds) * 1000000;
  }
  NotifyWaiters();
}

bool ClockSetSystemTime(const SYSTEMTIME& utc) {
  int64_t ft;
  if (!FileTimeFromSystemTime(utc, &ft)) {
    return false;
  }
  auto& c = TheClock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.wallAnchor = ft;
    c.wallAnchorVirtual = c.NowLocked();
    c.hostWall = false;
  }
  NotifyWaiters();
  return true;
}

int64_t ClockNowNs() {
  auto& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.NowLocked();
}

int64_t ClockWallFileTime() {
  auto& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.hostWall) {
    return HostWallFileTime();
  }
  return c.wallAnchor + (c.NowLocked() - c.wallAnchorVirtual) / 100;
}

int ClockTimedWaiters() { return g_timedWaiters.load(); }

namespace {
thread_local const std::atomic<bool>* t_waitCut = nullptr;
}  // namespace

void ClockSetWaitCut(const std::atomic<bool>* flag) { t_waitCut = flag; }
bool ClockWaitCut() { return t_waitCut != nullptr && t_waitCut->load(); }
bool ClockWaitCutArmed() { return t_waitCut != nullptr; }

int64_t ClockDeadline(DWORD timeoutMs) {
  if (timeoutMs == INFINITE) {
    return kNoDeadline;
  }
  return ClockNowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
}

bool ClockWaitStep(std::unique_lock<std::mutex>& lock, int64_t deadline) {
  auto& condition = WaitCondition();
  if (deadline == kNoDeadline) {
    condition.wait(lock);
    return true;
  }
  int64_t realWait;
  {
    auto& c = TheClock();
    std::lock_guard<std::mutex> guard(c.lock);
    int64_t remaining = deadline - c.NowLocked();
    if (remaining <= 0) {
      return false;
    }
    switch (c.mode) {
      case Mode::Real:
        realWait = remaining;
        break;
      case Mode::Scaled:
        realWait = static_cast<int64_t>(static_cast<double>(remaining) / c.factor) + 1;
        break;
      case Mode::Stepped:
      default:
        realWait = -1;  // only a step (which notifies) can bring the deadline
        break;
    }
  }
  g_timedWaiters.fetch_add(1);
  if (realWait < 0) {
    condition.wait(lock);
  } else {
    condition.wait_for(lock, std::chrono::nanoseconds(realWait));
  }
  g_timedWaiters.fetch_sub(1);
  return true;
}

}  // namespace kolv

DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG WINAPI GetTickCount64(void) { return static_cast<ULONGLONG>(kolv::ClockNowNs() / 1000000); }

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) {
    kolv::SystemTimeFromFileTime(kolv::ClockWallFileTime(), lpSystemTime);
  }
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) {
    int64_t wall = kolv::ClockWallFileTime();
    kolv::SystemTimeFromFileTime(wall + kolv::LocalOffset(wall), lpSystemTime);
  }
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) {
    *lpSystemTimeAsFileTime = kolv::ToFileTime(kolv::ClockWallFileTime());
  }
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || kolv::FromFileTime(*lpFileTime) > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kolv::SystemTimeFromFileTime(static_cast<int64_t>(kolv::FromFileTime(*lpFileTime)), lpSystemTime);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  int64_t ft;
  if (!lpSystemTime || !lpFileTime || !kolv::FileTimeFromSystemTime(*lpSystemTime, &ft)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = kolv::ToFileTime(ft);
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t value = kolv::FromFileTime(*lpFileTime);
  int64_t offset = kolv::LocalOffset(kolv::ClockWallFileTime());
  *lpLocalFileTime = kolv::ToFileTime(static_cast<int64_t>(value + static_cast<uint64_t>(offset)));
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpPerformanceCount->QuadPart = kolv::ClockNowNs() / 100;
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = 10000000;
  return TRUE;
}
