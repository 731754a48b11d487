// Jobs through the language monitor and the real port monitors reach the
// printer simulator byte-exact on every transport, several printers at once;
// the simulator's capture of what it received is the oracle.
#include <algorithm>
#include <random>
#include <thread>

#include "kutf.h"
#include "monitor_fixture.h"
#include "sim_process.h"

namespace {

using montest::SimProcess;

// A job the simulator takes quickly without printing: line-spacing commands
// with values from a generator seeded by the job (so a lost, doubled or
// reordered piece shows in the capture), line feeds for the rest.
std::string JobBytes(size_t size, unsigned job) {
  std::mt19937 random(job);
  std::string s;
  while (s.size() + 3 <= size) s += {'\x1b', '3', static_cast<char>(random())};
  s.resize(size, '\n');
  return s;
}

class MonitorSimulatorJobs : public montest::MonitorTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    for (const char* prefix : {"KOLVM4Z", "KOLVM6Z"}) {
      std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/" + prefix + ".xpd",
                                 montest::HostPath(montest::kDriverDir) + "/" + prefix + ".xpd");
    }
  }
};

TEST_P(MonitorSimulatorJobs, JobsReachFourPrintersAtOnceWholeAndInOrder) {
  const std::u16string monitor = kolv::Utf8ToUtf16(GetParam());
  const std::string dir = root_ + "/sims";
  // Each build's printers on an address of their own: the two run at once.
  const std::string lan = montest::LoopbackAddress(monitor == u"KOLVM4ZLMN.DLL" ? 4 : 6);
  struct Printer {
    std::u16string name, port;
    std::string transport;
    std::unique_ptr<SimProcess> sim;
    std::string expected;
    std::vector<DWORD> ids;
  } printers[] = {{u"Usb", u"USB001", "usb:" + dir + "/usb/device.sock"},
                  {u"Com", u"COM3", "pty"},
                  {u"Lan", u"IP_" + kolv::Utf8ToUtf16(lan), "tcp:" + lan},
                  {u"Lpt", u"LPT1", "file:" + dir + "/lpt/lpt.fifo"}};
  for (auto& p : printers) {
    const std::string sub = dir + "/" + kolv::Utf16ToUtf8(p.name);
    std::filesystem::create_directories(dir + "/usb");
    std::filesystem::create_directories(dir + "/lpt");
    p.sim = std::make_unique<SimProcess>(4, p.transport, sub);
    ASSERT_FALSE(p.sim->Where().empty());
    const std::string device = p.port.rfind(u"IP_", 0) == 0 ? "" : p.sim->Where();
    ASSERT_TRUE(KolvAddPort(p.port.c_str(), device.c_str())) << GetLastError();
    AddModelPrinter(p.name, p.port, 4, monitor);
  }
  const size_t sizes[] = {1, 999, 100000, 3 * 1024 * 1024 + 11};
  std::vector<std::thread> submitters;
  for (auto& p : printers) {
    submitters.emplace_back([&] {
      for (int j = 0; j < 4; ++j) {
        const std::string job = JobBytes(sizes[j], static_cast<unsigned>(j + 1));
        p.expected += job;
        p.ids.push_back(Submit(p.name, job));
      }
    });
  }
  for (auto& t : submitters) t.join();
  for (auto& p : printers) {
    for (DWORD id : p.ids) EXPECT_TRUE(WaitPrinted(p.name, id)) << kolv::Utf16ToUtf8(p.name);
    const std::string got = p.sim->WaitCapture(p.expected.size());
    EXPECT_EQ(got.size(), p.expected.size()) << kolv::Utf16ToUtf8(p.name);
    const size_t at = std::mismatch(got.begin(), got.end(), p.expected.begin(), p.expected.end()).first - got.begin();
    EXPECT_EQ(at, p.expected.size()) << kolv::Utf16ToUtf8(p.name) << ": differs from here: "
                                     << got.substr(at, 40) << " | " << p.expected.substr(at, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, MonitorSimulatorJobs, ::testing::Values("KOLVM4ZLMN.DLL", "KOLVM6ZLMN.DLL"));

}  // namespace
