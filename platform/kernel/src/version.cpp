// GetVersionExW over a settable version, so that code written for older
// Windows versions can be tried on each.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errhandlingapi.h"
#include "kversion.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace {

std::atomic<DWORD> g_major{0}, g_minor{0};

}  // namespace

namespace kolv {

void SetWindowsVersion(DWORD major, DWORD minor) {
  g_minor = minor;
  g_major = major;
}

}  // namespace kolv

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD major = g_major, minor = g_minor;
  if (major == 0) {
    major = 10;
    minor = 0;
    unsigned a = 0, b = 0;
    if (const char* text = std::getenv("KOLV_WINVER"); text != nullptr && std::sscanf(text, "%u.%u", &a, &b) == 2 && a > 0) {
      major = a;
      minor = b;
    }
  }
  std::memset(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOW) - sizeof(DWORD));
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = major == 10 ? 19045 : 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}
