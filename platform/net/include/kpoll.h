// Waits on host descriptors that follow the process clock (platform-internal;
// the package never includes this). Only for files that include POSIX headers.
#pragma once
#include <poll.h>

#include <cstdint>

namespace kolv {

// poll() until one of the descriptors is ready or the virtual-clock deadline
// (ClockDeadline: INT64_MAX for none) has passed. Polls in short real slices
// so that a scaled or stepped clock ends the wait on its own time.
// Returns poll's count (> 0), 0 at the deadline, -1 on an error (errno).
int PollUntil(pollfd* fds, nfds_t count, int64_t deadlineNs);
// One descriptor: its revents, 0 at the deadline, -1 on an error.
int WaitFd(int fd, short events, int64_t deadlineNs);

}  // namespace kolv
