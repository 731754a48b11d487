// Six ports of every kind driven at once, each by its own spooler thread:
// ports opened and closed again and again with jobs and commands in between,
// while the printers' states flip. Every byte
// arrives in order, within a watchdog (and, in the ThreadSanitizer pass,
// without a race or a lock-order report).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ksecurity.h"
#include "kutf.h"
#include "loopback.h"
#include "monitor_fixture.h"
#include "status_printer.h"

namespace {

using montest::Recorder;

class MonitorChurn : public montest::MonitorTest {};

TEST_F(MonitorChurn, SixPortsOpenWriteAndCloseAtOnce) {
  const std::string address = testnet::Address(22, 70);
  const std::u16string lan = u"IP_" + std::u16string(address.begin(), address.end());
  ASSERT_TRUE(KolvAddPort(lan.c_str(), ""));  // a network port: its UDP link opens and closes too
  // Its status datagrams go to a printer, its job bytes to the memory port.
  montest::SimPrinter lanPrinter(7, montest::Via::kLan, address, "");
  struct Port {
    std::u16string port, printer;
    WORD model;
    std::string expected;
  } ports[] = {{u"USB001", u"U1", 4}, {u"USB002", u"U2", 5},           {u"COM1", u"C1", 8},
               {lan, u"L1", 7}, {u"LPT1", u"P1", 4}, {u"USB009", u"U9", 9}};
  for (auto& p : ports) {
    Recorder::Get().AddMemoryPort(p.port, p.model);
    AddModelPrinter(p.printer, p.port, p.model);
  }
  LPMONITOREX table = Table();
  ASSERT_NE(table, nullptr);
  const MONITOR& lm = table->Monitor;

  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  std::atomic<int> failures{0};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(180), [&] { return done == 6; })) {
      std::fprintf(stderr, "watchdog: the ports did not finish\n");
      std::abort();
    }
  });
  // The printers' states flip all the while (states that hold no job: the
  // paper near its end, the drawer sensor), so that every poll reports.
  std::atomic<bool> flipping{true};
  std::thread flipper([&] {
    for (int n = 0; flipping; ++n) {
      for (auto& p : ports) {
        Recorder::Get().Edit(p.port, [n](auto& r) {
          r.printer.nearEnd = (n & 1) != 0;
          r.printer.drawer = (n & 2) != 0;
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      kolv::ActAsSpooler();
      Port& p = ports[i];
      LPMONITOREX pm = Recorder::Lookup(p.port.c_str());
      std::u16string doc = u"churn";
      DOC_INFO_1W info{doc.data(), nullptr, nullptr};
      for (int round = 0; round < 4; ++round) {
        HANDLE h = nullptr;
        if (!lm.pfnOpenPortEx(p.port.data(), p.printer.data(), &h, &pm->Monitor)) {
          ++failures;
          break;
        }
        for (int job = 0; job < 3; ++job) {
          const DWORD id = static_cast<DWORD>(1000 + 100 * i + 10 * round + job);
          if (!lm.pfnStartDocPort(h, p.printer.data(), id, 1, reinterpret_cast<LPBYTE>(&info))) {
            ++failures;
            continue;
          }
          const std::string bytes = spooltest::RandomBytes(3000 + 1111 * job, id);
          for (size_t at = 0; at < bytes.size();) {
            const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1700));
            DWORD written = 0;
            if (!lm.pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data() + at)), n, &written)) {
              ++failures;
              break;
            }
            at += written;
          }
          p.expected += bytes;
          lm.pfnEndDocPort(h);
          // A command between jobs asks the printer beside the status thread
          // (a port without a status channel refuses it).
          std::u16string status = u"Status";
          BYTE block[16];
          DWORD returned = 0;
          lm.pfnGetPrinterDataFromPort(h, 0, status.data(), nullptr, 0, reinterpret_cast<LPWSTR>(block), sizeof block,
                                       &returned);
        }
        if (!lm.pfnClosePort(h)) ++failures;
      }
      std::lock_guard<std::mutex> lock(m);
      ++done;
      cv.notify_all();
    });
  }
  for (auto& t : threads) t.join();
  flipping = false;
  flipper.join();
  watchdog.join();
  EXPECT_EQ(failures.load(), 0);
  for (auto& p : ports) {
    const auto r = Recorder::Get().State(p.port);
    EXPECT_TRUE(r.bytes == p.expected) << kolv::Utf16ToUtf8(p.port);
    EXPECT_EQ(r.opens, 4);
    EXPECT_EQ(r.closes, 4);
    // Status queries of model codes 8 (COM) and 9 run in mini documents of their own (level 0).
    EXPECT_EQ(std::count(r.startLevels.begin(), r.startLevels.end(), 1u), 12);
    EXPECT_EQ(r.ends, r.starts);
  }
}

}  // namespace
