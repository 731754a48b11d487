// Heaps and global memory over the C heap. Every block is recorded by its
// owner, so that a heap can free what it holds when destroyed and a pointer
// that is not a live block is refused instead of followed.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "errhandlingapi.h"
#include "heapapi.h"
#include "kfault.h"
#include "kobject.h"
#include "winerror.h"

namespace {

// Far above any real request, below what the C heap (or a sanitizer's) would
// treat as a programming error instead of an ordinary failure.
constexpr SIZE_T kMaxBlock = SIZE_T{1} << 39;

void* RawAlloc(SIZE_T bytes, bool zero) {
  if (bytes > kMaxBlock || kolv::FaultCheck(kolv::kFaultAlloc)) {
    return nullptr;
  }
  // A zero-byte request still gets a block of its own.
  return zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
}

// Grows or shrinks a block; the old block stays valid when this fails.
void* RawRealloc(void* old, SIZE_T oldBytes, SIZE_T bytes, bool zero) {
  if (bytes > kMaxBlock || (bytes > oldBytes && kolv::FaultCheck(kolv::kFaultAlloc))) {
    return nullptr;
  }
  void* p = std::realloc(old, bytes ? bytes : 1);
  if (p && zero && bytes > oldBytes) {
    std::memset(static_cast<char*>(p) + oldBytes, 0, bytes - oldBytes);
  }
  return p;
}

struct HeapObject : kolv::KernelObject {
  HeapObject(SIZE_T limit, bool process) : KernelObject(kolv::ObjectKind::Heap), limit(limit), process(process) {}
  ~HeapObject() override {
    for (auto& [block, size] : blocks) {
      std::free(block);
    }
  }
  std::mutex lock;
  std::unordered_map<void*, SIZE_T> blocks;
  SIZE_T used = 0;
  SIZE_T limit;  // 0: growable
  bool process;

  bool Fits(SIZE_T more) const { return limit == 0 || (more <= limit && used <= limit - more); }
};

std::shared_ptr<HeapObject> FindHeap(HANDLE heap) {
  return kolv::LookupHandleAs<HeapObject>(heap, kolv::ObjectKind::Heap);
}

HANDLE ProcessHeapHandle() {
  static HANDLE handle = kolv::NewHandle(std::make_shared<HeapObject>(0, true));
  return handle;
}

// Global memory: fixed blocks by address, moveable blocks by handle.
struct GlobalBlock {
  void* data = nullptr;
  SIZE_T size = 0;
  UINT flags = 0;
  DWORD locks = 0;
};

struct GlobalTable {
  std::mutex lock;
  std::unordered_map<void*, GlobalBlock> fixed;
  std::unordered_map<uintptr_t, GlobalBlock> moveable;
  // Moveable handles are never 16-byte aligned, so they cannot be taken for
  // the address of a fixed block; they are not reused.
  uintptr_t nextHandle = 0x400000000008;
};

GlobalTable& Globals() {
  static GlobalTable* table = new GlobalTable;  // lives until exit, after every user
  return *table;
}

GlobalBlock* FindGlobal(GlobalTable& t, HGLOBAL h, bool* moveable) {
  auto m = t.moveable.find(reinterpret_cast<uintptr_t>(h));
  if (m != t.moveable.end()) {
    *moveable = true;
    return &m->second;
  }
  auto f = t.fixed.find(h);
  if (f != t.fixed.end()) {
    *moveable = false;
    return &f->second;
  }
  return nullptr;
}

}  // namespace

HANDLE WINAPI GetProcessHeap(void) { return ProcessHeapHandle(); }

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
  (void)flOptions;
  if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (kolv::FaultCheck(kolv::kFaultAlloc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return kolv::NewHandle(std::make_shared<HeapObject>(dwMaximumSize, false));
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return FALSE;
  }
  if (heap->process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The blocks go with the object, once any call still inside it returns.
  return kolv::ReleaseHandle(hHeap) ? TRUE : FALSE;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(heap->lock);
  void* p = heap->Fits(dwBytes) ? RawAlloc(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0) : nullptr;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->blocks.emplace(p, dwBytes);
  heap->used += dwBytes;
  return p;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T old = it->second;
  if (dwBytes > old && !heap->Fits(dwBytes - old)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    if (dwBytes > old) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The block keeps its storage; only its size shrinks.
    it->second = dwBytes;
    heap->used -= old - dwBytes;
    return lpMem;
  }
  void* p = RawRealloc(lpMem, old, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->blocks.erase(it);
  heap->blocks.emplace(p, dwBytes);
  heap->used = heap->used - old + dwBytes;
  return p;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  (void)dwFlags;
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return FALSE;
  }
  if (!lpMem) {
    return TRUE;
  }
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->used -= it->second;
  heap->blocks.erase(it);
  std::free(lpMem);
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  (void)dwFlags;
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return static_cast<SIZE_T>(-1);
  }
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(const_cast<void*>(lpMem));
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return it->second;
}

BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  (void)dwFlags;
  auto heap = FindHeap(hHeap);
  if (!heap) {
    return FALSE;
  }
  if (!lpMem) {
    return TRUE;
  }
  std::lock_guard<std::mutex> guard(heap->lock);
  return heap->blocks.count(const_cast<void*>(lpMem)) ? TRUE : FALSE;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  auto& t = Globals();
  if (uFlags & GMEM_MOVEABLE) {
    GlobalBlock block;
    block.flags = uFlags;
    block.size = dwBytes;
    // A zero-byte moveable block is allocated but holds no memory yet.
    if (dwBytes != 0 && !(block.data = RawAlloc(dwBytes, zero))) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (dwBytes == 0 && kolv::FaultCheck(kolv::kFaultAlloc)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t handle = t.nextHandle;
    t.nextHandle += 16;
    t.moveable.emplace(handle, block);
    return reinterpret_cast<HGLOBAL>(handle);
  }
  void* p = RawAlloc(dwBytes, zero);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(t.lock);
  t.fixed.emplace(p, GlobalBlock{p, dwBytes, uFlags, 0});
  return p;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  if (!hMem) {
    return nullptr;
  }
  auto& t = Globals();
  void* data = nullptr;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    bool moveable;
    GlobalBlock* block = FindGlobal(t, hMem, &moveable);
    if (!block) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    data = block->data;
    if (moveable) {
      t.moveable.erase(reinterpret_cast<uintptr_t>(hMem));
    } else {
      t.fixed.erase(hMem);
    }
  }
  std::free(data);
  return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  auto& t = Globals();
  std::lock_guard<std::mutex> guard(t.lock);
  bool moveable;
  GlobalBlock* block = FindGlobal(t, hMem, &moveable);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!moveable) {
    return block->data;
  }
  if (!block->data) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  ++block->locks;
  return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  auto& t = Globals();
  std::lock_guard<std::mutex> guard(t.lock);
  bool moveable;
  GlobalBlock* block = FindGlobal(t, hMem, &moveable);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!moveable) {
    return TRUE;
  }
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  auto& t = Globals();
  std::lock_guard<std::mutex> guard(t.lock);
  bool moveable;
  GlobalBlock* block = FindGlobal(t, hMem, &moveable);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->data ? block->size : 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
  auto& t = Globals();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.fixed.count(const_cast<void*>(pMem))) {
    return const_cast<void*>(pMem);
  }
  for (auto& [handle, block] : t.moveable) {
    if (block.data && block.data == pMem) {
      return reinterpret_cast<HGLOBAL>(handle);
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  auto& t = Globals();
  std::lock_guard<std::mutex> guard(t.lock);
  bool moveable;
  GlobalBlock* block = FindGlobal(t, hMem, &moveable);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (uFlags & GMEM_MODIFY) {
    // Only the attributes change; the block stays where it is.
    return hMem;
  }
  bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  bool mayMove = (uFlags & GMEM_MOVEABLE) != 0 || (moveable && block->locks == 0);
  if (dwBytes <= block->size && block->data) {
    block->size = dwBytes;
    return hMem;
  }
  if (!mayMove) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = block->data ? RawRealloc(block->data, block->size, dwBytes, zero) : RawAlloc(dwBytes, zero);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (moveable) {
    block->data = p;
    block->size = dwBytes;
    return hMem;
  }
  GlobalBlock moved = *block;
  moved.data = p;
  moved.size = dwBytes;
  t.fixed.erase(hMem);
  t.fixed.emplace(p, moved);
  return p;
}
