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
    const std::string why = Disconnect();
    if (!why.empty()) {
      // The document did not reach the printer whole.
      SetPortErrorText(why);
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
  // Ends the connection in order: this side is shut down, then the printer
  // is waited for until it has read everything and closed its side. Bytes
  // the peer's system has taken may still be unread by the printer, so only
  // its orderly close says the document arrived: a reset (a printer closing
  // with input unread, or one that went away) or a printer that neither
  // reads on nor closes within the port's time-out fails the document.
  // Answers "" when the printer took it all, else why not.
  std::string Disconnect() {
    if (fd_ < 0) {
      return "";
    }
    if (ClockWaitCut()) {
      Drop();  // the job was cancelled: what the printer has not taken goes
      return "";
    }
    ::shutdown(fd_, SHUT_WR);
    const COMMTIMEOUTS t = Timeouts();
    const DWORD stallMs = t.WriteTotalTimeoutConstant ? t.WriteTotalTimeoutConstant : kLingerMs;
    int unsent = Unsent();
    // All taken by the printer's system: the printer still reads its input.
    auto bound = [&] { return unsent == 0 ? std::max(stallMs, kLingerMs) : stallMs; };
    int64_t deadline = ClockDeadline(bound());
    char sink[512];
    for (;;) {
      const int r = WaitFd(fd_, POLLIN, std::min(deadline, ClockNowNs() + 5000000));
      if (ClockWaitCut()) {
        Drop();
        return "";
      }
      if (r > 0) {
        const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        if (n == 0) {
          unsent = Unsent();
          Drop();
          if (unsent > 0)
            return "the printer closed the connection before it took the last " + std::to_string(unsent) + " bytes";
          return "";
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          Drop();
          return "the printer reset the connection before it had read the whole document";
        }
        continue;  // an answer of the printer's: not part of the job
      }
      if (r < 0) {
        Drop();
        return "the connection failed while the printer read the end of the document";
      }
      // Progress (the printer takes more) renews the wait.
      const int now = Unsent();
      if (now < unsent) {
        unsent = now;
        deadline = ClockDeadline(bound());
      }
      if (ClockNowNs() >= deadline) {
        Drop();
        return "the printer did not read the end of the document within " + std::to_string(bound() / 1000.0).substr(0, 4) +
               " s";
      }
    }
  }
  // Bytes the printer's system has not yet acknowledged.
  int Unsent() const {
    int unsent = 0;
    return ::ioctl(fd_, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
  }
  // Closes at once, dropping anything not yet sent (the printer sees a reset).
  void Drop() {
    const linger drop{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    ::close(fd_);
    fd_ = -1;
  }

  std::mutex writeLock_, readLock_;
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<Port> NewTcpPort(const PortConfig& config) { return std::make_shared<TcpPort>(config); }

}  // namespace kolv::ports
