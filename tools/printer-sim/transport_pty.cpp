// The serial printer: a pseudo-terminal in raw mode. The simulator keeps a
// descriptor of the slave open so that the line survives hosts opening and
// closing it, as a cable stays plugged between jobs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "transport_common.h"

namespace sim {
namespace {

// Writes answers to the master end, so a host that has the slave open reads them as the printer's
// replies.
class PtyReply : public ReplyPath {
 public:
  explicit PtyReply(int fd) : fd_(fd) {}
  bool Send(std::span<const uint8_t> bytes) override { return WriteAll(fd_, bytes); }

 private:
  int fd_;
};

class PtyTransport : public Transport {
 public:
  // The channel keeps a pointer to reply_, which is a member of this same object, so the channel's
  // replies always go to this terminal's master.
  PtyTransport(Device& device, int master, int slave, std::string path)
      : device_(device), master_(master), slave_(slave), path_(std::move(path)), reply_(master) {
    channel_.name = "pty";
    channel_.reply = &reply_;
  }
  ~PtyTransport() override {
    ::close(master_);
    ::close(slave_);
  }
  std::string Where() const override { return path_; }

  // Settings are read once per round, so an unplug is seen at the latest one poll timeout after it
  // is set.
  void Run(int stopFd) override {
    uint8_t buffer[4096];
    while (true) {
      Settings s = device_.Store().Snapshot();
      device_.Resume();
      // While the device takes no data, the master is not polled for input, so a host's bytes wait
      // in the terminal's buffer.
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {master_, static_cast<short>(device_.TakesData() ? POLLIN : 0), 0}};
      int n = ::poll(fds, 2, kPollMs);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (n <= 0 || !(fds[1].revents & POLLIN)) continue;
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      // A failed or empty read gives up only this round.
      if (got <= 0) continue;
      // Unplugged, data is still read and thrown away, so a host's writes succeed but reach
      // nothing, as on a pulled cable.
      if (s.unplug) {
        device_.Log("pty: %zd bytes lost (unplugged)", got);
        continue;
      }
      device_.Receive(channel_, std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
    }
  }

 private:
  Device& device_;
  int master_;
  int slave_;
  std::string path_;
  PtyReply reply_;
  StreamChannel channel_;
};

void MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

std::unique_ptr<Transport> OpenPtyTransport(Device& device, std::string* error) {
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    *error = std::string("openpty: ") + std::strerror(errno);
    return nullptr;
  }
  // Both ends go raw so that bytes pass unchanged: no echo, no line-ending translation and no
  // special characters.
  MakeRaw(slave);
  MakeRaw(master);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  // The slave descriptor stays open for the transport's life; name is the path a host opens.
  return std::make_unique<PtyTransport>(device, master, slave, name);
}

}  // namespace sim
