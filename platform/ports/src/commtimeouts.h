// Serial-style time-outs as Windows computes them from COMMTIMEOUTS, for every
// port kind, with waits on the process clock.
#pragma once
#include <cstdint>
#include <limits>

#include "commapi.h"

namespace kolv::ports {

constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

// The deadline of a write of `size` bytes: multiplier * size + constant from
// now; none when both are 0.
int64_t WriteDeadline(const COMMTIMEOUTS& t, DWORD size);

// How a read of `size` bytes ends.
struct ReadPlan {
  bool immediate = false;      // return at once with what is there
  bool firstByteEnds = false;  // return as soon as anything has arrived
  int64_t totalDeadline = kNoDeadline;
  int64_t intervalNs = -1;     // the longest pause between two bytes; -1: none
};
ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD size);

// A source of incoming bytes for ReadWithPlan.
struct ReadSource {
  virtual ~ReadSource() = default;
  // What is there now, without waiting: bytes taken, 0 for none, -1 on an
  // error (last error set). *ended: no more bytes will come.
  virtual int64_t TryRead(BYTE* buffer, DWORD size, bool* ended) = 0;
  // Waits until bytes may be there (1), the deadline passed (0) or an error (-1).
  virtual int Wait(int64_t deadlineNs) = 0;
};

// ReadFile's loop under a plan: TRUE with the bytes that came (possibly none)
// when a time-out ends it; FALSE on an error (with what came before it).
BOOL ReadWithPlan(ReadSource& source, const ReadPlan& plan, BYTE* buffer, DWORD size, DWORD* read);

// Writes to and reads from a non-blocking host descriptor under the port's
// time-outs. A socket is written with MSG_NOSIGNAL; other descriptors with
// SIGPIPE held off for the call. `broken` is the last error for a vanished peer.
BOOL FdWrite(int fd, bool isSocket, const BYTE* data, DWORD size, const COMMTIMEOUTS& t, DWORD brokenError,
             DWORD* written);
BOOL FdRead(int fd, BYTE* buffer, DWORD size, const COMMTIMEOUTS& t, DWORD* read);

// The last error for an errno of a failed transfer.
DWORD ErrorOfErrno(int error, DWORD brokenError, DWORD otherError);

}  // namespace kolv::ports
