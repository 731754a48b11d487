// Mapping a file for reading: open (share read, existing only), map, view,
// close both handles; the view outlives them.
#include "map_file.h"

namespace {

LPVOID MapOpenFile(HANDLE file, DWORD* size) {
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  LPVOID view = nullptr;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low != INVALID_FILE_SIZE && high == 0) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);
    }
    if (view != nullptr && size != nullptr) {
      *size = low;
    }
  }
  CloseHandle(file);
  return view;
}

}  // namespace

BOOL MapFileReadOnly(LPCWSTR path, LPVOID* view, DWORD* size) {
  if (path == nullptr || view == nullptr) {
    return FALSE;
  }
  *view = MapOpenFile(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr), size);
  return *view != nullptr ? TRUE : FALSE;
}

LPVOID MapFileReadOnlyA(LPCSTR path, DWORD* size) {
  if (path == nullptr) {
    return nullptr;
  }
  return MapOpenFile(
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr), size);
}
