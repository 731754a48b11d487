// The Standard TCP/IP port monitor's ports: raw TCP to the printer's loopback
// address, one connection per document.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "commtimeouts.h"
#include "errhandlingapi.h"
#include "kclock.h"
#include "kpoll.h"
#include "kresolve.h"
#include "port.h"
#include "synchapi.h"
#include "winerror.h"

namespace kolv::ports {
namespace {

constexpr DWORD kConnectTimeoutMs = 21000;
// How long the end of a document waits for the printer to take the last bytes.
constexpr DWORD kLingerMs = 30000;

class TcpPort : public Port {
 public:
  using Port::Port;
  ~TcpPort() override { Disconnect(); }

  BOOL StartDoc() override {
    std::scoped_lock guard(writeLock_, readLock_);
    if (fd_ >= 0) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    auto address = ResolveLocalName(Config().host);
    if (!address || !IsLoopback(*address)) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Config().tcpPort);
    to.sin_addr.s_addr = htonl(*address);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (r != 0 && errno == EINPROGRESS) {
      const COMMTIMEOUTS t = Timeouts();
      const DWORD ms = t.WriteTotalTimeoutConstant ? std::min(t.WriteTotalTimeoutConstant, kConnectTimeoutMs)
                                                   : kConnectTimeoutMs;
      int soError = ETIMEDOUT;
      if (WaitFd(fd, POLLOUT, ClockDeadline(ms)) > 0) {
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
      }
      r = soError == 0 ? 0 : -1;
      errno = soError;
    }
    if (r != 0) {
      const int cause = errno;
      ::close(fd);
      char text[INET_ADDRSTRLEN] = "?";
      in_addr a{htonl(*address)};
      inet_ntop(AF_INET, &a, text, sizeof text);
      SetPortErrorText("cannot connect to " + std::string(text) + ":" + std::to_string(Config().tcpPort) + ": " +
                       LowerFirst(std::strerror(cause)));
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    fd_ = fd;
    return TRUE;
  }

  BOOL Write(const BYTE* data, DWORD size, DWORD* written) override {
    std::lock_guard<std::mutex> guard(writeLock_);
    *written = 0;
    if (fd_ < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return FdWrite(fd_, true, data, size, Timeouts(), ERROR_NOT_READY, written);
  }

  BOOL Read(BYTE* buffer, DWORD size, DWORD* read) override {
    std::lock_guard<std::mutex> guard(readLock_);
    *read = 0;
    if (fd_ < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return FdRead(fd_, buffer, size, Timeouts(), read);
  }

  BOOL EndDoc() override {
    std::scoped_lock guard(writeLock_, readLock_);
    if (fd_ < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const int unsent = Disconnect();
    if (unsent > 0) {
      // The printer went (reset, restarted, switched off) before it took
      // the last bytes: the document did not reach it whole.
      SetPortErrorText("the printer went away before it took the last " + std::to_string(unsent) + " bytes");
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    return TRUE;
  }

  void Close() override {
    std::scoped_lock guard(writeLock_, readLock_);
    Disconnect();
  }

 private:
  // Ends the connection without losing the job's tail: closing a socket with
  // unread input would reset it and drop what the printer has not yet taken.
  // Answers how many bytes the printer had not taken when it closed its side
  // or went away (0: all, or it still takes them after the wait: the system
  // goes on sending once the socket is closed).
  int Disconnect() {
    if (fd_ < 0) {
      return 0;
    }
    if (ClockWaitCut()) {
      // The job was cancelled: what the printer has not taken is dropped.
      const linger drop{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
      ::close(fd_);
      fd_ = -1;
      return 0;
    }
    ::shutdown(fd_, SHUT_WR);
    const int64_t deadline = ClockDeadline(kLingerMs);
    char sink[512];
    while (ClockNowNs() < deadline) {
      int unsent = 0;
      if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
        break;
      }
      int r = WaitFd(fd_, POLLIN, std::min(deadline, ClockNowNs() + 5000000));
      if (r < 0 || ClockWaitCut()) {
        break;
      }
      if (r > 0) {
        ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          // The printer closed its side: what it has not taken never reaches it.
          if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0) unsent = 0;
          ::close(fd_);
          fd_ = -1;
          return unsent;
        }
      }
    }
    ::close(fd_);
    fd_ = -1;
    return 0;
  }

  std::mutex writeLock_, readLock_;
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<Port> NewTcpPort(const PortConfig& config) { return std::make_shared<TcpPort>(config); }

}  // namespace kolv::ports
