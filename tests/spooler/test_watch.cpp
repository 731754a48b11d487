// Following a job through the service: a watch that runs out of time answers
// a time-out, a service that goes away answers lost. The service here is a
// socket in the root that takes the request and then stays silent or hangs up.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "service.h"
#include "store.h"
#include "support.h"

namespace {

enum class Peer { Silent, HangsUp };

class SpoolerWatch : public spooltest::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    std::filesystem::create_directories(kolv::spool::StoreDir());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listen_, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = kolv::spool::StoreDir() + "/service.sock";
    ASSERT_LT(path.size(), sizeof sa.sun_path);
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listen_, 16), 0);
  }
  void TearDown() override {
    ::close(listen_);
    SpoolTest::TearDown();
  }
  // One watch against a service that behaves as `peer`.
  int Watch(Peer peer, int timeoutMs) {
    std::thread service([&] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      kolv::spool::Fields request;
      if (kolv::spool::ReceiveFields(fd, &request, 5000) && peer == Peer::Silent) {
        char c;
        (void)::read(fd, &c, 1);  // until the watcher closes
      }
      ::close(fd);
    });
    const int result = kolv::WatchSpoolJob(u"P", 7, timeoutMs, [](const std::string&, const std::string&) {});
    service.join();
    return result;
  }
  int listen_ = -1;
};

TEST_F(SpoolerWatch, RunningOutOfTimeIsATimeOutAndAHangUpIsLost) {
  struct Case {
    Peer peer;
    int timeoutMs;
    int expected;
  } cases[] = {
      // Short waits end within a millisecond of the deadline, where a
      // remainder cut to whole milliseconds ran out early.
      {Peer::Silent, 1, 2}, {Peer::Silent, 2, 2}, {Peer::Silent, 3, 2}, {Peer::Silent, 7, 2},
      {Peer::Silent, 30, 2}, {Peer::HangsUp, 5000, -1}, {Peer::HangsUp, -1, -1},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(Watch(c.peer, c.timeoutMs), c.expected)
          << (c.peer == Peer::Silent ? "silent" : "hangs up") << " timeout " << c.timeoutMs << " round " << round;
    }
  }
}

TEST_F(SpoolerWatch, NoServiceIsLost) {
  ::close(listen_);
  listen_ = -1;
  std::filesystem::remove(kolv::spool::StoreDir() + "/service.sock");
  EXPECT_EQ(kolv::WatchSpoolJob(u"P", 7, 1000, [](const std::string&, const std::string&) {}), -1);
}

}  // namespace
