// The parallel printer: a FIFO that hosts write into (made when the path does
// not exist) or a regular file that is read as it grows. There is no back
// channel, so status requests in the stream go unanswered.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "transport_common.h"

namespace sim {
namespace {

class FileTransport : public Transport {
 public:
  FileTransport(Device& device, int fd, std::string path, bool fifo)
      : device_(device), fd_(fd), path_(std::move(path)), fifo_(fifo) {
    channel_.name = fifo ? "fifo" : "file";
  }
  ~FileTransport() override { ::close(fd_); }
  std::string Where() const override { return path_; }

  void Run(int stopFd) override {
    uint8_t buffer[8192];
    while (true) {
      Settings s = device_.Store().Snapshot();
      device_.Resume();
      const bool takes = device_.TakesData();
      // A regular file is always readable: wait for the stop or the next look.
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd_, static_cast<short>(fifo_ && takes ? POLLIN : 0), 0}};
      int n = ::poll(fds, 2, kPollMs);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (!takes || (fifo_ && !(fds[1].revents & POLLIN))) continue;
      while (device_.TakesData()) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        if (s.unplug) continue;
        device_.Receive(channel_, std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
        if (StopRequested(stopFd)) return;
      }
    }
  }

 private:
  Device& device_;
  int fd_;
  std::string path_;
  bool fifo_;
  StreamChannel channel_;
};

}  // namespace

std::unique_ptr<Transport> OpenFileTransport(const std::string& path, Device& device, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkfifo(path.c_str(), 0666) != 0) {
      *error = path + ": " + std::strerror(errno);
      return nullptr;
    }
    ::stat(path.c_str(), &st);
  }
  bool fifo = S_ISFIFO(st.st_mode);
  if (!fifo && !S_ISREG(st.st_mode)) {
    *error = path + " is neither a FIFO nor a regular file";
    return nullptr;
  }
  // Opened for writing too, a FIFO gives no end of file between hosts.
  int fd = ::open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FileTransport>(device, fd, path, fifo);
}

}  // namespace sim
