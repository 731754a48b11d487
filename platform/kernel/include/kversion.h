// The Windows version GetVersionExW answers (platform-internal; the package
// never includes this).
#pragma once
#include "windef.h"

namespace kolv {

// Sets the version for the process (major 0: back to the default, 10.0, or
// what KOLV_WINVER says).
void SetWindowsVersion(DWORD major, DWORD minor);

}  // namespace kolv
