// Read-only file mappings over mmap. The mapping object keeps its own
// descriptor, so the file handle may be closed before the view is made.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "kfault.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "kfile.h"
#include "memoryapi.h"
#include "winerror.h"

namespace kolv {
namespace {

constexpr uint64_t kAllocationGranularity = 65536;

struct MappingObject : KernelObject {
  MappingObject() : KernelObject(ObjectKind::Mapping) {}
  ~MappingObject() override {
    if (fd >= 0) {
      close(fd);
    }
  }
  int fd = -1;
  uint64_t size = 0;
};

// Views by base address, so UnmapViewOfFile knows their lengths.
struct ViewTable {
  std::mutex lock;
  std::map<uintptr_t, size_t> views;
};

ViewTable& Views() {
  static ViewTable* table = new ViewTable;  // used until exit
  return *table;
}

}  // namespace
}  // namespace kolv

HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES /*lpFileMappingAttributes*/, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR /*lpName*/) {
  if (hFile == INVALID_HANDLE_VALUE || (flProtect & 0xFFu) != PAGE_READONLY || (flProtect & ~(0xFFu | SEC_COMMIT))) {
    SetLastError(hFile == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto file = kolv::LookupHandleAs<kolv::FileObject>(hFile, kolv::ObjectKind::File);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return nullptr;
  }
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0) {
    if (fileSize == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = fileSize;
  } else if (size > fileSize) {
    SetLastError(ERROR_ACCESS_DENIED);  // a read-only mapping cannot grow the file
    return nullptr;
  }
  auto mapping = std::make_shared<kolv::MappingObject>();
  mapping->fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (mapping->fd < 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return nullptr;
  }
  mapping->size = size;
  SetLastError(ERROR_SUCCESS);
  return kolv::NewHandle(mapping);
}

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR /*lpName*/) {
  return CreateFileMappingW(hFile, lpFileMappingAttributes, flProtect, dwMaximumSizeHigh, dwMaximumSizeLow, nullptr);
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  auto mapping = kolv::LookupHandleAs<kolv::MappingObject>(hFileMappingObject, kolv::ObjectKind::Mapping);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (kolv::FaultCheck(kolv::kFaultMapView)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dwDesiredAccess & FILE_MAP_WRITE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kolv::kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= mapping->size || dwNumberOfBytesToMap > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = dwNumberOfBytesToMap != 0 ? dwNumberOfBytesToMap : static_cast<size_t>(mapping->size - offset);
  bool copy = (dwDesiredAccess & FILE_MAP_COPY) != 0;
  void* view = mmap(nullptr, length, copy ? PROT_READ | PROT_WRITE : PROT_READ, copy ? MAP_PRIVATE : MAP_SHARED,
                    mapping->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : kolv::ErrorFromErrno(errno));
    return nullptr;
  }
  auto& table = kolv::Views();
  std::lock_guard<std::mutex> guard(table.lock);
  table.views[reinterpret_cast<uintptr_t>(view)] = length;
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  size_t length;
  {
    auto& table = kolv::Views();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    table.views.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), length);
  return TRUE;
}
