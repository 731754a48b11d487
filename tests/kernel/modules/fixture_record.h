// Reports an entry-point call to the test program that loaded the fixture.
#pragma once
#include "libloaderapi.h"

inline void RecordEntry(HINSTANCE module, DWORD reason) {
  typedef void (*RecordProc)(const WCHAR* path, DWORD reason);
  // Through void (*)(): the cast that any function type may take.
  auto record = reinterpret_cast<RecordProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(nullptr), "LoaderTestRecord")));
  WCHAR path[MAX_PATH];
  if (record && GetModuleFileNameW(module, path, MAX_PATH) != 0) {
    record(path, reason);
  }
}
