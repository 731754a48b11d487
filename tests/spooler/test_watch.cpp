// Following a job through the service: a watch that runs out of time answers
// a time-out, a service that goes away answers lost. The service here is a
// socket in the root that takes the request and then stays silent or hangs up.
// Calls to a service that stops answering end with a clear error once it has
// been silent for the limit; one that beats while it works is waited for.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "service.h"
#include "spooler.h"
#include "winerror.h"
#include "store.h"
#include "support.h"

namespace {

enum class Peer { Silent, HangsUp, BeatsThenAnswers };

class SpoolerWatch : public spooltest::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    std::filesystem::create_directories(kolv::spool::StoreDir());
    Listen(16);
  }
  void TearDown() override {
    ::close(listen_);
    kolv::spool::SetServiceSilenceLimit(15000);
    SpoolTest::TearDown();
  }
  static sockaddr_un Address() {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = kolv::spool::StoreDir() + "/service.sock";
    EXPECT_LT(path.size(), sizeof sa.sun_path);
    std::memcpy(sa.sun_path, path.c_str(), std::min(path.size() + 1, sizeof sa.sun_path));
    return sa;
  }
  void Listen(int backlog) {
    if (listen_ >= 0) ::close(listen_);
    const sockaddr_un sa = Address();
    ::unlink(sa.sun_path);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(::bind(listen_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listen_, backlog), 0);
  }
  // One watch against a service that behaves as `peer`.
  int Watch(Peer peer, int timeoutMs) {
    std::thread service = Serve(peer, {});
    const int result = kolv::WatchSpoolJob(u"P", 7, timeoutMs, [](const std::string&, const std::string&) {});
    service.join();
    return result;
  }
  // A stand-in service for one call: takes the request, then stays silent
  // until the caller hangs up, hangs up itself, or beats for three silence
  // limits and then answers `answer`.
  static constexpr int kBeatMs = 20;
  // The silence limit for a call to `peer`: short where the caller only has to
  // give up, long beside a beating service.
  static void LimitFor(Peer peer) { kolv::spool::SetServiceSilenceLimit(peer == Peer::BeatsThenAnswers ? 1000 : 200); }
  std::thread Serve(Peer peer, kolv::spool::Fields answer) {
    return std::thread([this, peer, answer] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      kolv::spool::Fields request;
      if (kolv::spool::ReceiveFields(fd, &request, 5000)) {
        if (peer == Peer::Silent) {
          char c;
          (void)::read(fd, &c, 1);  // until the caller closes
        } else if (peer == Peer::BeatsThenAnswers) {
          // Beats far more often than the limit, so that a loaded machine's
          // late wake-up is not taken for silence.
          const int limitMs = kolv::spool::ServiceSilenceLimit();
          for (int waited = 0; waited < 3 * limitMs; waited += kBeatMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBeatMs));
            kolv::spool::SendFields(fd, {"busy"});
          }
          kolv::spool::SendFields(fd, answer);
        }
      }
      ::close(fd);
    });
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

// A printer-data call and a change note against a service that hangs, one
// that ends before answering, and one that works longer than the silence
// limit while it beats.
TEST_F(SpoolerWatch, ACallToAServiceThatStopsAnsweringEndsWithAClearError) {
  LimitFor(Peer::Silent);
  struct Case {
    Peer peer;
    bool answered;  // false: no service took the call (the caller acts itself)
    DWORD error;
  } cases[] = {
      {Peer::Silent, true, RPC_S_SERVER_UNAVAILABLE},
      {Peer::HangsUp, true, RPC_S_CALL_FAILED},
      {Peer::BeatsThenAnswers, true, ERROR_MORE_DATA},
  };
  for (const auto& c : cases) {
    if (c.peer == Peer::BeatsThenAnswers) LimitFor(c.peer);
    std::thread service = Serve(c.peer, {"ok", "234", "3", "9", "abc"});
    WCHAR value[] = u"Status";
    DWORD type = 0, needed = 0, error = 0;
    BYTE data[16] = {};
    const bool taken = kolv::spool::ServiceGetPrinterData(u"P", value, &type, data, sizeof data, &needed, &error);
    service.join();
    EXPECT_EQ(taken, c.answered) << static_cast<int>(c.peer);
    EXPECT_EQ(error, c.error) << static_cast<int>(c.peer);
    if (c.peer == Peer::BeatsThenAnswers) {
      EXPECT_EQ(type, 3u);
      EXPECT_EQ(needed, 9u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "abc");
    }
  }
  // A hung service keeps its printers (no playing beside it); one that ended
  // lets this process play them.
  struct Note {
    Peer peer;
    bool told;
  } notes[] = {{Peer::Silent, true}, {Peer::HangsUp, false}, {Peer::BeatsThenAnswers, true}};
  LimitFor(Peer::Silent);
  for (const auto& n : notes) {
    if (n.peer == Peer::BeatsThenAnswers) LimitFor(n.peer);
    std::thread service = Serve(n.peer, {"ok"});
    EXPECT_EQ(kolv::spool::TellService("changed", u"P"), n.told) << static_cast<int>(n.peer);
    service.join();
  }
  // A watch without a time-out: a hung service is not waited for forever.
  LimitFor(Peer::Silent);
  EXPECT_EQ(Watch(Peer::Silent, -1), 3);
  EXPECT_EQ(Watch(Peer::Silent, 100000), 3);
}

// A service that takes no more connections (its queue of them full) is
// silent too.
TEST_F(SpoolerWatch, AServiceThatTakesNoConnectionIsSilent) {
  kolv::spool::SetServiceSilenceLimit(200);
  Listen(0);
  const sockaddr_un sa = Address();
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    // Fill the queue of connections nobody accepts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  WCHAR value[] = u"Status";
  DWORD needed = 0, error = 0;
  EXPECT_TRUE(kolv::spool::ServiceGetPrinterData(u"P", value, nullptr, nullptr, 0, &needed, &error));
  EXPECT_EQ(error, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_FALSE(queued.empty());
  for (int fd : queued) ::close(fd);
}

}  // namespace
