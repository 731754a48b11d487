// Shared by threads.cpp and sync.cpp.
#pragma once
#include "windef.h"

namespace kolv {
// The calling thread's id, handed out on first use for threads that the
// platform did not start.
DWORD CurrentThreadId();
}  // namespace kolv
