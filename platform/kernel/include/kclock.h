// The process clock behind GetTickCount, GetSystemTime, Sleep and every wait
// time-out (platform-internal; the package never includes this).
//
// Real by default. Tests may scale it (virtual time runs `factor` times as
// fast as real time, so a 60 s wait passes in 60 ms at 1000) or step it
// (virtual time stands still until ClockStep moves it; a step wakes every
// waiter whose time-out has passed). Switching modes never moves the tick
// count backwards.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "windef.h"

namespace kolv {

void ClockSetReal();
void ClockSetScaled(double factor);
void ClockSetStepped();
// Moves a stepped clock forward (no effect in the other modes).
void ClockStep(uint64_t milliseconds);
// Sets the wall clock (UTC); from there it runs with the virtual clock. The
// tick count is not changed. ClockSetReal returns to the host's wall clock.
// FALSE for a time that SystemTimeToFileTime refuses.
bool ClockSetSystemTime(const SYSTEMTIME& utc);

// Virtual time since an arbitrary start, in nanoseconds; never decreases.
int64_t ClockNowNs();
// Virtual wall time: 100-ns intervals since 1601-01-01 UTC.
int64_t ClockWallFileTime();

// How many threads are blocked in a wait with a time-out (Sleep included),
// so that a test steps the clock only once its waiters are in place.
int ClockTimedWaiters();

// A flag that cuts this thread's descriptor waits short: once it is raised,
// PollUntil answers as at its deadline and the ports give up what they wait
// for. The despooler sets one on the thread that plays a job and raises it
// when the job is cancelled or restarted or the spooler stops, so that a
// write to a printer that takes nothing ends then, not at its time-out.
// nullptr: none.
void ClockSetWaitCut(const std::atomic<bool>* flag);
bool ClockWaitCut();       // the flag is raised
bool ClockWaitCutArmed();  // this thread has one

// The deadline of a time-out in milliseconds from now (INFINITE: none).
int64_t ClockDeadline(DWORD timeoutMs);
// Waits on WaitCondition() with `lock` holding WaitLock() until a
// notification or the deadline; false once the virtual clock has reached the
// deadline (checked before waiting). Callers loop on their own condition.
bool ClockWaitStep(std::unique_lock<std::mutex>& lock, int64_t deadline);

// Waits as above until ready() holds (true) or the time-out passes (false).
template <class Ready>
bool ClockWaitUntil(std::unique_lock<std::mutex>& lock, DWORD timeoutMs, Ready ready) {
  const int64_t deadline = ClockDeadline(timeoutMs);
  while (!ready()) {
    if (!ClockWaitStep(lock, deadline)) {
      return ready();
    }
  }
  return true;
}

}  // namespace kolv
