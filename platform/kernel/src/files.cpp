// Files under Windows paths: CreateFile with its dispositions and share modes,
// reads and writes, positions, sizes, times, and the folder-level calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "kfault.h"
#include "kfile.h"
#include "ksddl.h"
#include "kroot.h"
#include "kutf.h"
#include "winerror.h"
#include "winnls.h"

namespace kolv {

FileObject::~FileObject() {
  if (!deleteOnClose.empty()) {
    unlink(deleteOnClose.c_str());
  }
  if (lockFd >= 0 && lockFd != fd) {
    close(lockFd);
  }
  if (fd >= 0) {
    close(fd);
  }
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EXDEV:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
      return ERROR_BUSY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD MissingPathError(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool MapArgument(LPCWSTR path, std::string* host) {
  if (path == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return MapPath(path, host);
}

DWORD AttributesOf(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_DEVICE;  // a FIFO, socket or device node
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return attributes;
}

bool AnsiToWide(LPCSTR text, std::u16string* wide) {
  if (text == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  wide->assign(static_cast<size_t>(needed), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide->data(), needed) != needed) {
    return false;
  }
  wide->pop_back();  // the converted terminator
  return true;
}

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

}  // namespace

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  int64_t ticks = seconds * 10000000LL + nanoseconds / 100 + kEpochDifference;
  if (ticks < 0) {
    ticks = 0;
  }
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

void UnixFromFileTime(const FILETIME& time, int64_t* seconds, int64_t* nanoseconds) {
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  ticks -= kEpochDifference;
  int64_t s = ticks / 10000000LL;
  int64_t rest = ticks % 10000000LL;
  if (rest < 0) {
    rest += 10000000LL;
    --s;
  }
  *seconds = s;
  *nanoseconds = rest * 100;
}

namespace {

// Share modes between all handles of all processes are open-file-description
// locks on bytes far beyond any file's data: a handle holds a shared lock on
// "has read/write/delete access" for what it may do and on "denies ..." for
// what it does not share. A new open tests the opposite bytes.
// The bytes are laid out so that what a reader holds (has read, denies write
// and perhaps delete) is one run, taken with one call.
constexpr off_t kShareLockBase = 0x7FFFFFFF00000000LL;
enum ShareByte { kHasWrite, kHasDelete, kDenyRead, kHasRead, kDenyWrite, kDenyDelete, kShareBytes };
constexpr int kHasByte[3] = {kHasRead, kHasWrite, kHasDelete};
constexpr int kDenyByte[3] = {kDenyRead, kDenyWrite, kDenyDelete};

bool LockHeldByOther(int fd, int byte, int count = 1) {
  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareLockBase + byte;
  probe.l_len = count;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool TakeShareLock(int fd, int byte, int count) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareLockBase + byte;
  lock.l_len = count;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

struct Access {
  bool read, write, del;
  bool Any() const { return read || write || del; }
};

Access AccessOf(DWORD desired) {
  bool all = (desired & GENERIC_ALL) != 0;
  return Access{all || (desired & (GENERIC_READ | FILE_READ_DATA)) != 0,
                all || (desired & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0,
                all || (desired & DELETE) != 0};
}

// Checks the new open against the handles already open on the file and, when
// it is admitted, registers it. flock keeps the test and the registration one
// step against other processes doing the same.
bool AdmitShare(int lockFd, Access access, DWORD share) {
  if (!access.Any()) {
    return true;  // an attributes-only handle neither conflicts nor denies
  }
  flock(lockFd, LOCK_EX);
  bool wants[3] = {access.read, access.write, access.del};
  bool denies[3] = {(share & FILE_SHARE_READ) == 0, (share & FILE_SHARE_WRITE) == 0, (share & FILE_SHARE_DELETE) == 0};
  bool admitted = true;
  // With no other handle on the file (no share byte held by anyone else)
  // nothing can conflict, and the bytes need not be asked one by one.
  const bool alone = !LockHeldByOther(lockFd, 0, kShareBytes);
  for (int i = 0; i < 3 && admitted && !alone; ++i) {
    if ((wants[i] && LockHeldByOther(lockFd, kDenyByte[i])) || (denies[i] && LockHeldByOther(lockFd, kHasByte[i]))) {
      admitted = false;
    }
  }
  if (admitted) {
    bool held[kShareBytes] = {};
    for (int i = 0; i < 3; ++i) {
      held[kHasByte[i]] = wants[i];
      held[kDenyByte[i]] = denies[i];
    }
    for (int b = 0; b < kShareBytes;) {
      int end = b;
      while (end < kShareBytes && held[end]) ++end;
      if (end > b) TakeShareLock(lockFd, b, end - b);
      b = end + 1;
    }
  }
  flock(lockFd, LOCK_UN);
  if (!admitted) {
    SetLastError(ERROR_SHARING_VIOLATION);
  }
  return admitted;
}

// Whether some open handle refuses to share delete access (deleting and
// renaming need it).
bool DeleteDenied(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  flock(fd, LOCK_EX);
  bool denied = LockHeldByOther(fd, kDenyDelete);
  flock(fd, LOCK_UN);
  close(fd);
  return denied;
}

std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  auto object = LookupHandle(handle);
  if (!object || object->Kind() != ObjectKind::File) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<FileObject>(object);
}

int OpenFlags(Access access, bool directory) {
  if (directory) {
    return O_RDONLY | O_DIRECTORY;
  }
  if (access.read && access.write) {
    return O_RDWR;
  }
  return access.write ? O_WRONLY : O_RDONLY;
}

}  // namespace

// Opens a host path as CreateFileW does; shared with CopyFileW.
std::shared_ptr<FileObject> OpenHostFile(const std::string& host, DWORD desired, DWORD share, DWORD disposition,
                                         DWORD flags, bool* existed) {
  Access access = AccessOf(desired);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !access.write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat st;
  int fd = -1;
  if (disposition == OPEN_EXISTING && !access.write) {
    // A reader of an existing file, the common case: the open itself says
    // whether it is there, and the descriptor what it is.
    fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const int error = errno;
    if (fd >= 0 && fstat(fd, &st) != 0) {
      close(fd);
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    if (fd < 0 && (error == ENOENT || error == ENOTDIR)) {
      SetLastError(error == ENOENT ? MissingPathError(host) : ErrorFromErrno(error));
      return nullptr;
    }
  }
  // Any other open looks first (a failed reader's open is asked again below).
  *existed = fd >= 0 || stat(host.c_str(), &st) == 0;
  const bool looked = *existed;  // st is what was found
  bool directory = *existed && S_ISDIR(st.st_mode);
  auto refuse = [&fd](DWORD error) {
    if (fd >= 0) close(fd);
    SetLastError(error);
    return nullptr;
  };
  if (directory && (disposition == CREATE_NEW)) {
    return refuse(ERROR_FILE_EXISTS);
  }
  if (directory && ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || access.write)) {
    return refuse(ERROR_ACCESS_DENIED);
  }
  if (*existed && !directory && access.write && (st.st_mode & S_IWUSR) == 0) {
    return refuse(ERROR_ACCESS_DENIED);  // read-only file, even for a privileged user
  }
  int base = OpenFlags(access, directory) | O_CLOEXEC;
  if (access.write && !(desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) {
    base |= O_APPEND;  // FILE_APPEND_DATA alone
  }
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // A reader's open never waits for a FIFO's writer; reads block as usual.
  if (!access.write && !directory) base |= O_NONBLOCK;
  bool create = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (disposition != CREATE_NEW) {
      fd = open(host.c_str(), base);
      if (fd >= 0) {
        *existed = true;
        break;
      }
      if (errno != ENOENT || !create) {
        break;
      }
    }
    fd = open(host.c_str(), base | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      *existed = false;
    } else if (errno != EEXIST || disposition == CREATE_NEW) {
      break;
    }
  }
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) {
      SetLastError(MissingPathError(host));
    } else if (error == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      SetLastError(ErrorFromErrno(error));
    }
    return nullptr;
  }
  // The status flags are the ones asked for above (of those F_SETFL sets,
  // only O_APPEND), so they need not be read back. O_NONBLOCK means nothing
  // to a regular file or a folder, so there it may stay.
  const bool plainFile = looked && *existed && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  if ((base & O_NONBLOCK) && !plainFile) fcntl(fd, F_SETFL, base & O_APPEND);
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->canRead = access.read;
  file->canWrite = access.write;
  file->lockFd = (base & O_ACCMODE) == O_WRONLY ? open(host.c_str(), O_RDONLY | O_CLOEXEC) : fd;
  if (file->lockFd >= 0 && !AdmitShare(file->lockFd, access, share)) {
    return nullptr;
  }
  if (*existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    // Truncated only after the share check, so a refused open loses no data.
    if (ftruncate(fd, 0) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
  }
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) {
    file->deleteOnClose = host;
  }
  return file;
}

}  // namespace kolv

using kolv::FileOf;

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes: handles are never inherited*/,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
  std::string host;
  if (!kolv::MapArgument(lpFileName, &host)) {
    return INVALID_HANDLE_VALUE;
  }
  if ((dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS) &&
      kolv::FaultCheck(kolv::kFaultCreateFile)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool existed = false;
  auto file = kolv::OpenHostFile(host, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes,
                                 &existed);
  if (!file) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = kolv::NewHandle(file);
  bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
  auto file = FileOf(hFile);
  struct stat st;
  if (!file || fstat(file->fd, &st) != 0) {
    if (file) SetLastError(kolv::ErrorFromErrno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  std::u16string wide;
  if (!kolv::AnsiToWide(lpFileName, &wide)) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

namespace {

// ReadFile and WriteFile: the whole transfer, retried after signals; a read
// stops early only at the end of the file.
template <bool kWrite>
BOOL Transfer(HANDLE hFile, void* buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (done != nullptr) {
    *done = 0;
  }
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (!(kWrite ? file->canWrite : file->canRead)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  off_t offset = -1;
  if (overlapped != nullptr) {
    offset = static_cast<off_t>((static_cast<uint64_t>(overlapped->u.s.OffsetHigh) << 32) | overlapped->u.s.Offset);
  }
  auto* bytes = static_cast<char*>(buffer);
  DWORD moved = 0;
  BOOL result = TRUE;
  while (moved < count) {
    ssize_t n;
    if (kWrite) {
      n = offset < 0 ? write(file->fd, bytes + moved, count - moved)
                     : pwrite(file->fd, bytes + moved, count - moved, offset + moved);
    } else {
      n = offset < 0 ? read(file->fd, bytes + moved, count - moved)
                     : pread(file->fd, bytes + moved, count - moved, offset + moved);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      SetLastError(!kWrite && errno == EISDIR ? ERROR_INVALID_FUNCTION : kolv::ErrorFromErrno(errno));
      result = FALSE;
      break;
    }
    if (n == 0) {
      break;  // end of file: success with fewer bytes
    }
    moved += static_cast<DWORD>(n);
  }
  if (done != nullptr) {
    *done = moved;
  }
  if (overlapped != nullptr && result) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = moved;
  }
  return result;
}

}  // namespace

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  return Transfer<false>(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  if (kolv::FaultCheck(kolv::kFaultWriteFile)) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  // The buffer is only read from on this path.
  return Transfer<true>(hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                        lpOverlapped);
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) {
    return INVALID_SET_FILE_POINTER;
  }
  int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh != nullptr) {
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                    static_cast<uint32_t>(lDistanceToMove));
  }
  int64_t base;
  if (dwMoveMethod == FILE_BEGIN) {
    base = 0;
  } else if (dwMoveMethod == FILE_CURRENT) {
    base = lseek(file->fd, 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    struct stat st;
    base = fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh == nullptr && target >= static_cast<int64_t>(INVALID_SET_FILE_POINTER)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the position would not fit the 32-bit answer
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->fd, target, SEEK_SET) < 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh != nullptr) {
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  }
  SetLastError(ERROR_SUCCESS);  // lets a caller tell a low part of 0xFFFFFFFF from failure
  return static_cast<DWORD>(static_cast<uint64_t>(target));
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (!file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (fsync(file->fd) != 0 && errno != EINVAL) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = FileOf(hFile);
  if (!file) {
    return INVALID_FILE_SIZE;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh != nullptr) {
    *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  }
  SetLastError(ERROR_SUCCESS);  // a size whose low part is INVALID_FILE_SIZE is no failure
  return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  struct statx sx;
  if (statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  // Without a birth time the last write stands in for the creation.
  const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (lpCreationTime != nullptr) {
    *lpCreationTime = kolv::FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  }
  if (lpLastAccessTime != nullptr) {
    *lpLastAccessTime = kolv::FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  }
  if (lpLastWriteTime != nullptr) {
    *lpLastWriteTime = kolv::FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  }
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* /*lpCreationTime: the host keeps it itself*/,
                        const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
  auto file = FileOf(hFile);
  if (!file) {
    return FALSE;
  }
  if (!file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A missing time, 0 and all-ones (Windows' "stop updating") leave it as it is.
  auto toTimespec = [](const FILETIME* time) {
    struct timespec ts;
    if (time == nullptr || (time->dwLowDateTime == 0 && time->dwHighDateTime == 0) ||
        (time->dwLowDateTime == 0xFFFFFFFFu && time->dwHighDateTime == 0xFFFFFFFFu)) {
      ts.tv_sec = 0;
      ts.tv_nsec = UTIME_OMIT;
    } else {
      int64_t s, ns;
      kolv::UnixFromFileTime(*time, &s, &ns);
      ts.tv_sec = static_cast<time_t>(s);
      ts.tv_nsec = static_cast<long>(ns);
    }
    return ts;
  };
  struct timespec times[2] = {toTimespec(lpLastAccessTime), toTimespec(lpLastWriteTime)};
  if (futimens(file->fd, times) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  auto value = [](const FILETIME* t) { return (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime; };
  uint64_t a = value(lpFileTime1), b = value(lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  std::string host;
  if (!kolv::MapArgument(lpFileName, &host)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? kolv::MissingPathError(host) : kolv::ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return kolv::AttributesOf(st);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  std::u16string wide;
  return kolv::AnsiToWide(lpFileName, &wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string host;
  if (!kolv::MapArgument(lpFileName, &host)) {
    return FALSE;
  }
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? kolv::MissingPathError(host) : kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);  // folders and read-only files are not deleted
    return FALSE;
  }
  if (S_ISREG(st.st_mode) && kolv::DeleteDenied(host)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(host.c_str()) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  std::u16string wide;
  return kolv::AnsiToWide(lpFileName, &wide) ? DeleteFileW(wide.c_str()) : FALSE;
}

namespace {

// The last component of a Windows path as written, without the trailing dots
// and spaces Windows drops.
std::u16string LastComponent(std::u16string_view path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == u'\\' || path[end - 1] == u'/')) {
    --end;
  }
  size_t start = end;
  while (start > 0 && path[start - 1] != u'\\' && path[start - 1] != u'/' && path[start - 1] != u':') {
    --start;
  }
  std::u16string name(path.substr(start, end - start));
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
    name.pop_back();
  }
  return name;
}

// Both names of a move mapped, and the file to move there and free to go:
// false with the last error set otherwise.
bool MapMove(LPCWSTR existing, LPCWSTR newName, std::string* from, std::string* to, struct stat* st) {
  if (!kolv::MapArgument(existing, from) || !kolv::MapArgument(newName, to)) {
    return false;
  }
  if (lstat(from->c_str(), st) != 0) {
    SetLastError(errno == ENOENT ? kolv::MissingPathError(*from) : kolv::ErrorFromErrno(errno));
    return false;
  }
  if (S_ISREG(st->st_mode) && kolv::DeleteDenied(*from)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  return true;
}

}  // namespace

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  std::string from, to;
  struct stat st;
  if (!MapMove(lpExistingFileName, lpNewFileName, &from, &to, &st)) {
    return FALSE;
  }
  if (from == to) {
    // The new name finds the file itself: a change of case only.
    std::string literal = to.substr(0, to.rfind('/') + 1) + kolv::Utf16ToUtf8(LastComponent(lpNewFileName));
    if (literal == from) {
      return TRUE;
    }
    if (rename(from.c_str(), literal.c_str()) != 0) {
      SetLastError(kolv::ErrorFromErrno(errno));
      return FALSE;
    }
    return TRUE;
  }
  int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE.
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
    } else {
      result = rename(from.c_str(), to.c_str());
    }
  }
  if (result != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if ((dwFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) {
    if (!MoveFileW(lpExistingFileName, lpNewFileName)) {
      return FALSE;
    }
  } else {
    std::string from, to;
    struct stat st;
    if (!MapMove(lpExistingFileName, lpNewFileName, &from, &to, &st)) {
      return FALSE;
    }
    struct stat target;
    if (lstat(to.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && (target.st_mode & S_IWUSR) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      if (S_ISREG(target.st_mode) && kolv::DeleteDenied(to)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
      }
    }
    // rename() replaces the old name in one step: no reader finds it missing.
    if (rename(from.c_str(), to.c_str()) != 0) {
      SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : kolv::ErrorFromErrno(errno));
      return FALSE;
    }
  }
  if ((dwFlags & MOVEFILE_WRITE_THROUGH) != 0) {
    std::string to;
    if (kolv::MapArgument(lpNewFileName, &to)) {
      std::string folder = to.substr(0, to.rfind('/') + 1);
      int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        fsync(fd);
        close(fd);
      }
    }
  }
  return TRUE;
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  std::string from, to;
  if (!kolv::MapArgument(lpExistingFileName, &from) || !kolv::MapArgument(lpNewFileName, &to)) {
    return FALSE;
  }
  bool existed;
  // The source may be open for writing elsewhere (a log being written).
  auto source = kolv::OpenHostFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, &existed);
  if (!source) {
    return FALSE;
  }
  struct stat st;
  if (fstat(source->fd, &st) != 0) {
    SetLastError(kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  auto target = kolv::OpenHostFile(to, GENERIC_WRITE, 0, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, &existed);
  if (!target) {
    return FALSE;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = read(source->fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      break;
    }
    ssize_t written = 0;
    while (n > 0 && written < n) {
      ssize_t w = write(target->fd, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w < 0) {
        n = -1;
        break;
      }
      written += w;
    }
    if (n < 0) {
      SetLastError(kolv::ErrorFromErrno(errno));
      target->deleteOnClose = to;  // no half copy stays behind
      return FALSE;
    }
  }
  // The copy keeps the source's last-write time and read-only state.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(target->fd, times);
  fchmod(target->fd, st.st_mode & 07777);
  return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::string host;
  if (!kolv::MapArgument(lpPathName, &host)) {
    return FALSE;
  }
  const kolv::HostSecurity* security = kolv::HostSecurityOf(lpSecurityAttributes);
  const bool ownerOnly = security != nullptr && security->ownerOnly;
  if (mkdir(host.c_str(), ownerOnly ? 0700 : 0777) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                 : errno == EEXIST ? ERROR_ALREADY_EXISTS
                                   : kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::u16string wide;
  return kolv::AnsiToWide(lpPathName, &wide) ? CreateDirectoryW(wide.c_str(), lpSecurityAttributes) : FALSE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string host;
  if (!kolv::MapArgument(lpPathName, &host)) {
    return FALSE;
  }
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    SetLastError(kolv::MissingPathError(host));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (rmdir(host.c_str()) != 0) {
    SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : kolv::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  std::u16string wide;
  return kolv::AnsiToWide(lpPathName, &wide) ? RemoveDirectoryW(wide.c_str()) : FALSE;
}

namespace {

// Copies a Windows answer out with the usual contract: the length without the
// NUL when it fits, else the size needed with the NUL.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size < text.size() + 1) {
    return static_cast<DWORD>(text.size() + 1);
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

std::u16string TempPath() {
  std::u16string path = kolv::WindowsDirectory();
  if (path.empty() || path.back() != u'\\') {
    path += u'\\';
  }
  path += u"Temp\\";
  // Windows always has its temporary folder; make sure ours is there too.
  DWORD saved = GetLastError();
  for (size_t i = 3; i < path.size(); ++i) {
    if (path[i] == u'\\') {
      CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
  }
  SetLastError(saved);
  return path;
}

}  // namespace

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) { return CopyOut(TempPath(), lpBuffer, nBufferLength); }

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::u16string wide = TempPath();
  int needed = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return 0;
  }
  if (lpBuffer == nullptr || nBufferLength < static_cast<DWORD>(needed)) {
    return static_cast<DWORD>(needed);
  }
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, lpBuffer, needed, nullptr, nullptr);
  return static_cast<DWORD>(needed - 1);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return CopyOut(kolv::WindowsDirectory(), lpBuffer, uSize);
}

UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return GetWindowsDirectoryW(lpBuffer, uSize); }
