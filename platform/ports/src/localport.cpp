// The local port monitor's ports: LPT (a file or FIFO; jobs are appended),
// FILE: (a file written afresh by every job) and COM (a pseudo-terminal in raw
// mode, opened at the first document and kept open until the port closes).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commtimeouts.h"
#include "errhandlingapi.h"
#include "kclock.h"
#include "kroot.h"
#include "kutf.h"
#include "port.h"
#include "synchapi.h"
#include "winerror.h"
#include "winsplp.h"

namespace kolv::ports {
namespace {

// The longest a closing terminal waits for its output to go.
constexpr DWORD kDrainLimitMs = 10000;

// "X:\..." is a Windows path under the root; anything else a host path.
// A FILE: port names a Windows path, so its output stays under the root
// (however it is written: absolute, relative to C:\, with ".."); device
// ports name the host device, or a Windows path when written as one.
bool HostPath(PortKind kind, const std::string& device, std::string* host) {
  if (kind == PortKind::File ||
      (device.size() >= 3 && std::isalpha(static_cast<unsigned char>(device[0])) && device[1] == ':' &&
       device[2] == '\\')) {
    return MapPath(Utf8ToUtf16(device), host);
  }
  *host = device;
  return true;
}

class LocalPort : public Port {
 public:
  using Port::Port;
  ~LocalPort() override { CloseDevice(); }

  BOOL StartDoc() override {
    std::scoped_lock guard(writeLock_, readLock_);
    if (inDoc_) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    if (Config().kind == PortKind::Lpt) {
      // The local monitor gives LPT writes the transmission-retry time-out.
      COMMTIMEOUTS t = Timeouts();
      t.WriteTotalTimeoutMultiplier = 0;
      t.WriteTotalTimeoutConstant = TransmissionRetryTimeout() * 1000;
      SetTimeouts(t);
    }
    if (fd_ < 0 && OpenDevice() == Opened::Failed) {
      return FALSE;
    }
    inDoc_ = true;
    return TRUE;
  }

  BOOL Write(const BYTE* data, DWORD size, DWORD* written) override {
    std::lock_guard<std::mutex> guard(writeLock_);
    *written = 0;
    if (!inDoc_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const COMMTIMEOUTS t = Timeouts();
    if (fd_ < 0 && !WaitForReader(t, size)) {
      return FALSE;
    }
    return FdWrite(fd_, false, data, size, t, ERROR_NOT_READY, written);
  }

  BOOL Read(BYTE* buffer, DWORD size, DWORD* read) override {
    std::lock_guard<std::mutex> guard(readLock_);
    *read = 0;
    if (!inDoc_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const COMMTIMEOUTS t = Timeouts();
    if (Config().kind == PortKind::Com) {
      return FdRead(fd_, buffer, size, t, read);
    }
    // A parallel port or a file has no back channel: nothing arrives, after the
    // read time-out (at once when the time-out is unlimited, rather than never).
    ReadPlan plan = PlanRead(t, size);
    if (!plan.immediate && plan.totalDeadline != kNoDeadline) {
      const int64_t ms = (plan.totalDeadline - ClockNowNs()) / 1000000;
      if (ms > 0) {
        Sleep(static_cast<DWORD>(std::min<int64_t>(ms, 0xFFFFFFFEll)));
      }
    }
    return TRUE;
  }

  BOOL EndDoc() override {
    std::scoped_lock guard(writeLock_, readLock_);
    if (!inDoc_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    inDoc_ = false;
    if (Config().kind == PortKind::Com) {
      DrainOutput();
    } else {
      CloseDevice();
    }
    return TRUE;
  }

  void Close() override {
    std::scoped_lock guard(writeLock_, readLock_);
    inDoc_ = false;
    if (Config().kind == PortKind::Com) {
      DrainOutput();
    }
    CloseDevice();
  }

  BOOL Control(DWORD controlId, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) override {
    if ((controlId != IOCTL_SERIAL_SET_TIMEOUTS && controlId != IOCTL_SERIAL_PURGE) || Config().kind != PortKind::Com) {
      return Port::Control(controlId, in, inSize, out, outSize, returned);
    }
    if (returned) {
      *returned = 0;
    }
    if (controlId == IOCTL_SERIAL_PURGE) {
      return Purge(in, inSize);
    }
    if (!in || inSize < sizeof(COMMTIMEOUTS)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    COMMTIMEOUTS t;
    std::memcpy(&t, in, sizeof t);
    SetTimeouts(t);
    return TRUE;
  }

 private:
  enum class Opened { Done, NoReader, Failed };

  // Opens the device; a FIFO without a reader is left for the first write.
  // What the line has received and nobody has read (RXCLEAR), or what is
  // still to be sent (TXCLEAR), is thrown away; the aborts have nothing to
  // cut, as every transfer here ends before its call returns.
  BOOL Purge(const BYTE* in, DWORD inSize) {
    if (!in || inSize < sizeof(ULONG)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ULONG mask = 0;
    std::memcpy(&mask, in, sizeof mask);
    std::scoped_lock guard(writeLock_, readLock_);
    if (fd_ >= 0 && (mask & SERIAL_PURGE_RXCLEAR)) {
      ::tcflush(fd_, TCIFLUSH);
    }
    if (fd_ >= 0 && (mask & SERIAL_PURGE_TXCLEAR)) {
      ::tcflush(fd_, TCOFLUSH);
    }
    return TRUE;
  }

  Opened OpenDevice() {
    std::string path;
    if (!HostPath(Config().kind, Config().device, &path)) {
      return Opened::Failed;
    }
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    struct stat st;
    const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    switch (Config().kind) {
      case PortKind::Com:
        flags |= O_RDWR;
        break;
      case PortKind::File:
        flags |= O_WRONLY | O_CREAT | (fifo ? 0 : O_TRUNC);
        break;
      default:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
      if (errno == ENXIO && fifo) {
        return Opened::NoReader;
      }
      SetLastError(ErrorOfErrno(errno, ERROR_NOT_READY, ERROR_OPEN_FAILED));
      return Opened::Failed;
    }
    if (Config().kind == PortKind::Com) {
      termios tio;
      if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Opened::Failed;
      }
      ::cfmakeraw(&tio);
      tio.c_cflag |= CLOCAL | CREAD;
      ::tcsetattr(fd, TCSANOW, &tio);
    }
    fd_ = fd;
    return Opened::Done;
  }

  // A FIFO opened before its reader: the write's time-out covers the wait.
  bool WaitForReader(const COMMTIMEOUTS& t, DWORD size) {
    const int64_t deadline = WriteDeadline(t, size);
    while (true) {
      switch (OpenDevice()) {
        case Opened::Done:
          return true;
        case Opened::Failed:
          return false;
        case Opened::NoReader:
          break;
      }
      if (ClockNowNs() >= deadline || ClockWaitCut()) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      Sleep(5);
    }
  }

  // What the port wrote reaches the other end before the terminal may close.
  void DrainOutput() {
    if (fd_ < 0) {
      return;
    }
    if (ClockWaitCut()) {
      ::tcflush(fd_, TCOFLUSH);  // a cancelled job's tail is dropped
      return;
    }
    const int64_t deadline = std::min(WriteDeadline(Timeouts(), 0), ClockDeadline(kDrainLimitMs));
    int pending = 0;
    while (::ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0 && ClockNowNs() < deadline && !ClockWaitCut()) {
      Sleep(5);
    }
  }

  void CloseDevice() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::mutex writeLock_, readLock_;
  bool inDoc_ = false;
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<Port> NewLocalPort(const PortConfig& config) { return std::make_shared<LocalPort>(config); }

}  // namespace kolv::ports
