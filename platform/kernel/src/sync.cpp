// Events, waits, Sleep and critical sections. Every wait runs under the one
// process-wide WaitLock() and takes its time-out from the process clock.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "errhandlingapi.h"
#include "kclock.h"
#include "kobject.h"
#include "kthread.h"
#include "synchapi.h"
#include "winerror.h"

namespace {

struct EventObject : kolv::KernelObject {
  explicit EventObject(bool manual, bool signaled)
      : KernelObject(kolv::ObjectKind::Event), manual(manual), signaled(signaled) {}
  bool Waitable() const override { return true; }
  bool Signaled() const override { return signaled; }
  void Consume() override {
    if (!manual) {
      signaled = false;
    }
  }
  const bool manual;
  bool signaled;  // under WaitLock()
};

BOOL SetEventState(HANDLE hEvent, bool signaled) {
  auto event = kolv::LookupHandleAs<EventObject>(hEvent, kolv::ObjectKind::Event);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(kolv::WaitLock());
    event->signaled = signaled;
  }
  if (signaled) {
    kolv::WaitCondition().notify_all();
  }
  return TRUE;
}

constexpr DWORD kSectionMagic = 0x43534B4Cu;
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::LockStorage));
static_assert(alignof(std::recursive_mutex) <= 8);

std::recursive_mutex* SectionLock(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(section->LockStorage));
}

[[noreturn]] void SectionMisuse(const char* what, LPCRITICAL_SECTION section) {
  std::fprintf(stderr, "kernel: %s critical section %p\n", what, static_cast<void*>(section));
  std::abort();
}

void CheckSection(LPCRITICAL_SECTION section) {
  if (!section || section->Magic != kSectionMagic) {
    SectionMisuse("uninitialised", section);
  }
}

// The owner field is written by the owner and read by any thread that leaves.
std::atomic_ref<DWORD> Owner(LPCRITICAL_SECTION section) { return std::atomic_ref<DWORD>(section->OwningThread); }

}  // namespace

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName) {
  (void)lpEventAttributes;
  if (lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return kolv::NewHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<kolv::KernelObject>> objects;
  objects.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = kolv::LookupHandle(lpHandles[i]);
    if (!object || !object->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (bWaitAll) {
      for (const auto& seen : objects) {
        if (seen == object) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects.push_back(std::move(object));
  }
  const int64_t deadline = kolv::ClockDeadline(dwMilliseconds);
  std::unique_lock<std::mutex> lock(kolv::WaitLock());
  for (;;) {
    if (bWaitAll) {
      bool all = true;
      for (const auto& object : objects) {
        all = all && object->Signaled();
      }
      if (all) {
        for (const auto& object : objects) {
          object->Consume();
        }
        return WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < nCount; ++i) {
        if (objects[i]->Signaled()) {
          objects[i]->Consume();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    if (!kolv::ClockWaitStep(lock, deadline)) {
      return WAIT_TIMEOUT;
    }
  }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  const int64_t deadline = kolv::ClockDeadline(dwMilliseconds);
  std::unique_lock<std::mutex> lock(kolv::WaitLock());
  while (kolv::ClockWaitStep(lock, deadline)) {
  }
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) {
    SectionMisuse("NULL", lpCriticalSection);
  }
  new (lpCriticalSection->LockStorage) std::recursive_mutex;
  lpCriticalSection->OwningThread = 0;
  lpCriticalSection->RecursionCount = 0;
  lpCriticalSection->Reserved = 0;
  lpCriticalSection->Magic = kSectionMagic;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CheckSection(lpCriticalSection);
  SectionLock(lpCriticalSection)->lock();
  Owner(lpCriticalSection).store(kolv::CurrentThreadId(), std::memory_order_relaxed);
  ++lpCriticalSection->RecursionCount;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CheckSection(lpCriticalSection);
  if (!SectionLock(lpCriticalSection)->try_lock()) {
    return FALSE;
  }
  Owner(lpCriticalSection).store(kolv::CurrentThreadId(), std::memory_order_relaxed);
  ++lpCriticalSection->RecursionCount;
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CheckSection(lpCriticalSection);
  if (Owner(lpCriticalSection).load(std::memory_order_relaxed) != kolv::CurrentThreadId() ||
      lpCriticalSection->RecursionCount <= 0) {
    SectionMisuse("leaving a not owned", lpCriticalSection);
  }
  if (--lpCriticalSection->RecursionCount == 0) {
    Owner(lpCriticalSection).store(0, std::memory_order_relaxed);
  }
  SectionLock(lpCriticalSection)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection || lpCriticalSection->Magic != kSectionMagic) {
    return;
  }
  SectionLock(lpCriticalSection)->~recursive_mutex();
  lpCriticalSection->Magic = 0;
}
