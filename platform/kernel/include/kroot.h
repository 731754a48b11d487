// The root folder that stands for the Windows file system. A drive letter is a
// folder under the root ("C:\Windows" -> <root>/C/Windows), separators are
// backslashes, and an existing name is found case-insensitively. No Windows path
// can reach outside the root.
#pragma once
#include <string>
#include <string_view>

#include "windef.h"

struct stat;

// Sets the root for this process (a host folder, created when missing). Until it
// is set, the environment variable KOLV_ROOT names it. FALSE when neither is set
// or the folder cannot be created.
WINBASEAPI BOOL WINAPI KolvSetRoot(const char* hostFolder);
// The host folder of the root, or an empty string when none is set.
WINBASEAPI const char* WINAPI KolvGetRoot(void);
// The folder GetWindowsDirectoryW answers (default C:\Windows).
WINBASEAPI BOOL WINAPI KolvSetWindowsDirectory(LPCWSTR windowsPath);

namespace kolv {
// Maps a Windows path (absolute "X:\...", or relative to the current directory
// C:\) onto a host path under the root. Components that exist are matched
// case-insensitively; the rest are kept as written. ".." never climbs above the
// drive folder. False (last error set) when no root is set or the path is not
// a valid Windows path.
bool MapPath(std::u16string_view windowsPath, std::string* hostPath);
// The same, with what the walk found at the end of the path (stat, links
// followed; st_mode 0 when nothing is there), so a caller need not look again.
bool MapPath(std::u16string_view windowsPath, std::string* hostPath, struct stat* entry);
// The Windows path of a host path under the root; false when it lies outside.
bool HostToWindowsPath(std::string_view hostPath, std::u16string* windowsPath);
}  // namespace kolv
