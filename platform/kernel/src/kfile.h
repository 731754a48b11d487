// Helpers shared by the kernel's file, find, profile and registry code.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kobject.h"
#include "windef.h"

namespace kolv {

// The object behind a file handle.
struct FileObject : KernelObject {
  FileObject() : KernelObject(ObjectKind::File) {}
  ~FileObject() override;
  int fd = -1;
  int lockFd = -1;  // carries the share-mode locks when fd cannot
  bool canRead = false;
  bool canWrite = false;
  std::string deleteOnClose;  // host path removed when the handle closes
};

// Simple case folding as Windows compares file, section and key names.
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// The names in a host folder (UTF-16 and as on disk), from the last listing
// while the folder is unchanged; false with errno when it cannot be listed.
using FolderNameList = std::vector<std::pair<std::u16string, std::string>>;
bool FolderNames(const std::string& folder, std::shared_ptr<const FolderNameList>* names);
// The same, with the folder's stat already in hand (a path walk just made it).
bool FolderNames(const std::string& folder, std::shared_ptr<const FolderNameList>* names, const struct stat& known);

// The Windows directory as set (default C:\Windows), without a trailing backslash.
std::u16string WindowsDirectory();

// errno of a failed host call -> Windows error code.
DWORD ErrorFromErrno(int error);

// Opens a host path as CreateFileW does (dispositions, share modes); sets
// *existed to whether the file was there before.
std::shared_ptr<FileObject> OpenHostFile(const std::string& host, DWORD desired, DWORD share, DWORD disposition,
                                         DWORD flags, bool* existed);

// The last error for a host path that does not exist: ERROR_FILE_NOT_FOUND
// when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD MissingPathError(const std::string& hostPath);

// MapPath for a path argument of the API, refusing NULL with ERROR_PATH_NOT_FOUND.
bool MapArgument(LPCWSTR path, std::string* host);

// FILE_ATTRIBUTE_* of a host file.
DWORD AttributesOf(const struct stat& st);

// A NUL-terminated ANSI (code page 1252) string as UTF-16.
bool AnsiToWide(LPCSTR text, std::u16string* wide);

// Host times <-> 100-ns intervals since 1601-01-01 UTC.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void UnixFromFileTime(const FILETIME& time, int64_t* seconds, int64_t* nanoseconds);

}  // namespace kolv
