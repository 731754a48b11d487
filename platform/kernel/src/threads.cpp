// Threads over POSIX threads. A thread object outlives its handles while the
// thread runs, and its handle is signalled (under WaitLock) when it ends.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "errhandlingapi.h"
#include "kfault.h"
#include "kobject.h"
#include "kthread.h"
#include "processthreadsapi.h"
#include "winerror.h"

namespace kolv {
namespace {

struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::Thread) {}
  bool Waitable() const override { return true; }
  bool Signaled() const override { return done; }

  DWORD id = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  unsigned(__stdcall* crtStart)(void*) = nullptr;
  void* arg = nullptr;
  // Under WaitLock().
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
};

std::atomic<DWORD> g_nextThreadId{4};
thread_local DWORD t_threadId = 0;
thread_local DWORD t_exitCode = 0;

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

// Marks the thread ended, also when it leaves through ExitThread (whose
// unwinding runs this destructor).
struct ThreadEnd {
  ThreadObject* thread;
  ~ThreadEnd() {
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      thread->exitCode = t_exitCode;
      thread->done = true;
    }
    WaitCondition().notify_all();
  }
};

void* ThreadMain(void* param) {
  std::shared_ptr<ThreadObject> self(std::move(*static_cast<std::shared_ptr<ThreadObject>*>(param)));
  delete static_cast<std::shared_ptr<ThreadObject>*>(param);
  t_threadId = self->id;
  t_exitCode = 0;
  ThreadEnd end{self.get()};
  t_exitCode = self->start ? self->start(self->arg) : self->crtStart(self->arg);
  return nullptr;
}

// Starts a thread; NULL with the last error set when it cannot be had.
HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, unsigned(__stdcall* crtStart)(void*), void* arg,
                   DWORD flags, DWORD* id) {
  if ((!start && !crtStart) || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (FaultCheck(kFaultThread)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->id = NewThreadId();
  thread->start = start;
  thread->crtStart = crtStart;
  thread->arg = arg;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Windows reserves at least the program's default stack whatever the
  // request; the host default plays that part.
  size_t hostDefault = 0;
  pthread_attr_getstacksize(&attr, &hostDefault);
  if (stackSize > hostDefault) {
    long page = sysconf(_SC_PAGESIZE);
    size_t rounded = (stackSize + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
    pthread_attr_setstacksize(&attr, rounded);
  }
  HANDLE handle = NewHandle(thread);
  auto* param = new std::shared_ptr<ThreadObject>(thread);
  pthread_t posixThread;
  int rc = pthread_create(&posixThread, &attr, ThreadMain, param);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete param;
    ReleaseHandle(handle);
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (id) {
    *id = thread->id;
  }
  return handle;
}

[[noreturn]] void EndThread(DWORD code) {
  t_exitCode = code;
  pthread_exit(nullptr);
}

}  // namespace

DWORD CurrentThreadId() {
  if (t_threadId == 0) {
    t_threadId = NewThreadId();
  }
  return t_threadId;
}

}  // namespace kolv

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId) {
  (void)lpThreadAttributes;
  return kolv::StartThread(dwStackSize, lpStartAddress, nullptr, lpParameter, dwCreationFlags, lpThreadId);
}

void WINAPI ExitThread(DWORD dwExitCode) { kolv::EndThread(dwExitCode); }

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = kolv::LookupHandleAs<kolv::ThreadObject>(hThread, kolv::ObjectKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(kolv::WaitLock());
  *lpExitCode = thread->exitCode;
  return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
  auto thread = kolv::LookupHandleAs<kolv::ThreadObject>(Thread, kolv::ObjectKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return thread->id;
}

DWORD WINAPI GetCurrentThreadId(void) { return kolv::CurrentThreadId(); }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                                 void* arglist, unsigned initflag, unsigned* thrdaddr) {
  (void)security;
  DWORD id = 0;
  HANDLE handle = kolv::StartThread(stack_size, nullptr, start_address, arglist, initflag, &id);
  if (!handle) {
    errno = GetLastError() == ERROR_INVALID_PARAMETER ? EINVAL : EAGAIN;
    return 0;
  }
  if (thrdaddr) {
    *thrdaddr = id;
  }
  return reinterpret_cast<uintptr_t>(handle);
}

void __cdecl _endthreadex(unsigned retval) { kolv::EndThread(retval); }
