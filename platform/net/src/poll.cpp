// Descriptor waits on the process clock.
#include <cerrno>
#include <limits>

#include "kclock.h"
#include "kpoll.h"

namespace kolv {
namespace {
// Real milliseconds per slice: short enough that a scaled clock does not
// overshoot a time-out much, long enough not to spin.
constexpr int64_t kSliceMs = 10;
}  // namespace

int PollUntil(pollfd* fds, nfds_t count, int64_t deadlineNs) {
  while (true) {
    if (ClockWaitCut()) return 0;
    int sliceMs = -1;
    if (deadlineNs == std::numeric_limits<int64_t>::max()) {
      if (ClockWaitCutArmed()) sliceMs = static_cast<int>(kSliceMs);  // so that a cut is seen
    } else {
      const int64_t remainingNs = deadlineNs - ClockNowNs();
      if (remainingNs <= 0) {
        sliceMs = 0;  // one last look without waiting
      } else {
        sliceMs = static_cast<int>(std::min<int64_t>(kSliceMs, (remainingNs + 999999) / 1000000));
      }
    }
    int ready = ::poll(fds, count, sliceMs);
    if (ready > 0) {
      return ready;
    }
    if (ready < 0 && errno != EINTR) {
      return -1;
    }
    if (ready == 0 && sliceMs == 0) {
      return 0;
    }
  }
}

int WaitFd(int fd, short events, int64_t deadlineNs) {
  pollfd p{fd, events, 0};
  int ready = PollUntil(&p, 1, deadlineNs);
  return ready > 0 ? p.revents : ready;
}

}  // namespace kolv
