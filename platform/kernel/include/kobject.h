// Kernel objects behind HANDLEs, for the platform layer's own areas (files,
// threads, events, mappings, ports). The package never includes this header.
//
// A handle is an index into one process-wide table, so that a closed or made-up
// handle is refused with ERROR_INVALID_HANDLE instead of being followed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "windef.h"

namespace kolv {

enum class ObjectKind { File, FindFile, Mapping, Thread, Event, Mutex, Semaphore, Heap, Other };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind Kind() const { return kind_; }

  // Waitable objects answer these under WaitLock().
  virtual bool Waitable() const { return false; }
  virtual bool Signaled() const { return false; }
  // Called under WaitLock() when a wait on this object is satisfied (auto-reset
  // events clear themselves, mutexes are taken).
  virtual void Consume() {}

 private:
  ObjectKind kind_;
};

// Registers an object and returns its handle (never NULL, never INVALID_HANDLE_VALUE).
HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or nullptr (last error ERROR_INVALID_HANDLE) when
// the handle is not open or is of another kind.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectKind kind);
// Removes a handle from the table; the object goes when its last user lets go.
bool ReleaseHandle(HANDLE handle);

// One lock and one condition for every wait in the process: a signal wakes all
// waiters, who then look at their own objects again.
std::mutex& WaitLock();
std::condition_variable& WaitCondition();
// Call after changing a waitable object's state, without holding WaitLock();
// code that holds it calls WaitCondition().notify_all() itself.
void NotifyWaiters();

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectKind kind) {
  auto object = LookupHandle(handle);
  if (!object || object->Kind() != kind) {
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

}  // namespace kolv
