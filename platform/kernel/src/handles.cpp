#include <mutex>
#include <vector>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "kobject.h"
#include "winerror.h"

namespace kolv {
namespace {

// Handle values are (slot + 1) * 4, like the small multiples of four that
// Windows hands out; slots are reused only after they are closed.
struct HandleTable {
  std::mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<size_t> free;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit, after every user
  return *table;
}

bool SlotOf(HANDLE handle, size_t* slot) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & 3) != 0 || handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  *slot = value / 4 - 1;
  return true;
}

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  size_t slot;
  if (!table.free.empty()) {
    slot = table.free.back();
    table.free.pop_back();
    table.slots[slot] = std::move(object);
  } else {
    slot = table.slots.size();
    table.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& table = Table();
  size_t slot;
  std::lock_guard<std::mutex> guard(table.lock);
  if (!SlotOf(handle, &slot) || slot >= table.slots.size() || !table.slots[slot]) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return table.slots[slot];
}

bool ReleaseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // destroyed outside the table lock
  auto& table = Table();
  size_t slot;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    if (!SlotOf(handle, &slot) || slot >= table.slots.size() || !table.slots[slot]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    object = std::move(table.slots[slot]);
    table.free.push_back(slot);
  }
  return true;
}

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}

void NotifyWaiters() {
  { std::lock_guard<std::mutex> guard(WaitLock()); }
  WaitCondition().notify_all();
}

}  // namespace kolv

BOOL WINAPI CloseHandle(HANDLE handle) { return kolv::ReleaseHandle(handle) ? TRUE : FALSE; }
