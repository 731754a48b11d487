// Jobs through the language monitor and the real port monitors reach the
// printer simulator byte-exact on every transport, several printers at once;
// the simulator's capture of what it received, less the monitor's status
// requests, is the oracle.
#include <algorithm>
#include <random>
#include <thread>

#include "kutf.h"
#include "monitor_fixture.h"
#include "sim_process.h"

namespace {

using montest::PortRecord;
using montest::Recorder;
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
    CopyTimingFiles();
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
    const std::string got = p.sim->WaitJobData(p.expected.size());
    EXPECT_EQ(got.size(), p.expected.size()) << kolv::Utf16ToUtf8(p.name);
    const size_t at = std::mismatch(got.begin(), got.end(), p.expected.begin(), p.expected.end()).first - got.begin();
    EXPECT_EQ(at, p.expected.size()) << kolv::Utf16ToUtf8(p.name) << ": differs from here: "
                                     << got.substr(at, 40) << " | " << p.expected.substr(at, 40);
  }
}

// The job's status bits and text, or false when it has left the list.
bool ReadJob(HANDLE h, DWORD id, DWORD* status, std::string* text) {
  std::vector<BYTE> buf(4096);
  DWORD need = 0;
  if (!GetJobW(h, id, 1, buf.data(), static_cast<DWORD>(buf.size()), &need)) return false;
  const auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  *status = info->Status;
  *text = info->pStatus != nullptr ? kolv::Utf16ToUtf8(info->pStatus) : "";
  return true;
}

// Waits (bounded, real time) until the job shows an error with a text.
std::string WaitJobError(HANDLE h, DWORD id) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    DWORD status = 0;
    std::string text;
    if (ReadJob(h, id, &status, &text) && (status & JOB_STATUS_ERROR) && !text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

using MonitorSimulatorFaults = MonitorSimulatorJobs;

TEST_F(MonitorSimulatorFaults, StalledPrinterHoldsTheJobWhichCompletesWhenItTakesDataAgain) {
  kolv::ClockSetScaled(100);
  const std::string dir = root_ + "/sims";
  SimProcess sim(4, "usb:" + dir + "/usb.sock", dir + "/usb");
  ASSERT_TRUE(KolvAddPort(u"USB001", sim.Where().c_str())) << GetLastError();
  AddModelPrinter(u"P", u"USB001", 4);
  const std::string job = JobBytes(2 * 1024 * 1024, 7);
  const DWORD id = Submit(u"P", job);
  sim.WaitCapture(100000);
  ASSERT_TRUE(sim.Control("set stall=1"));
  HANDLE h = Open(u"P");
  const std::string text = WaitJobError(h, id);
  EXPECT_FALSE(text.empty()) << "the job never said it waits";
  // Minutes later on the process clock the printer takes data again.
  const DWORD stalledAt = GetTickCount();
  while (GetTickCount() - stalledAt < 3 * 60 * 1000) Sleep(1000);
  DWORD status = 0;
  std::string now;
  ASSERT_TRUE(ReadJob(h, id, &status, &now)) << "the job was given up";
  ClosePrinter(h);
  ASSERT_TRUE(sim.Control("set stall=0"));
  ASSERT_TRUE(WaitPrinted(u"P", id));
  const std::string got = sim.WaitJobData(job.size());
  EXPECT_EQ(got.size(), job.size());
  EXPECT_TRUE(got == job);
  EXPECT_EQ(Recorder::Get().State(u"USB001").starts, 1);  // resumed, not replayed
}

TEST_F(MonitorSimulatorFaults, UnpluggedModel9UsbPrinterIsRetriedThenFailsAndTheNextJobPrints) {
  kolv::ClockSetScaled(20);
  const std::string dir = root_ + "/sims";
  SimProcess sim(9, "usb:" + dir + "/usb.sock", dir + "/usb");
  ASSERT_TRUE(KolvAddPort(u"USB002", sim.Where().c_str())) << GetLastError();
  AddModelPrinter(u"P", u"USB002", 9);
  const std::string first = JobBytes(3 * 1024 * 1024, 8), second = JobBytes(5000, 9);
  const DWORD id = Submit(u"P", first);
  sim.WaitCapture(100000);
  ASSERT_TRUE(sim.Control("set unplug=1"));
  HANDLE h = Open(u"P");
  EXPECT_FALSE(WaitJobError(h, id).empty());
  ClosePrinter(h);
  ASSERT_TRUE(sim.Control("set unplug=0"));
  ASSERT_TRUE(WaitPrinted(u"P", id));
  const DWORD next = Submit(u"P", second);
  ASSERT_TRUE(WaitPrinted(u"P", next));
  // Writes of 1000 bytes that failed without progress: the first and up to
  // 100 retries, 100 ms apart, before the failure reached the spooler. The
  // retries stop early once the status poll has seen the printer go (its
  // status word is no longer clear), which under load can come first.
  const PortRecord r = Recorder::Get().State(u"USB002");
  size_t run = 0, longest = 0, at = 0;
  for (size_t k = 0; k < r.writeErrors.size(); ++k) {
    run = r.writeErrors[k] == ERROR_DEVICE_NOT_CONNECTED ? run + 1 : 0;
    if (run > longest) longest = run, at = k;
  }
  EXPECT_GE(longest, 2u) << "the failed write was never retried";
  EXPECT_LE(longest, 101u) << "more than 100 retries";
  for (size_t k = at + 2 - longest; k <= at && longest >= 2; ++k) {
    EXPECT_GE(r.writeTicks[k] - r.writeTicks[k - 1], 100u) << "a retry came early";
  }
  bool failed = false;
  for (const auto& e : kolv::JournalOf("WritePort")) failed |= !e.ok && e.error == ERROR_DEVICE_NOT_CONNECTED;
  EXPECT_TRUE(failed) << "the spooler never saw the failure";
  // The job was played again from its start on the new connection, and the
  // next one after it, whole.
  const std::string tail = first + second;
  const std::string got = sim.WaitJobData(tail.size());
  ASSERT_GE(got.size(), tail.size());
  EXPECT_TRUE(got.compare(got.size() - tail.size(), tail.size(), tail) == 0);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, MonitorSimulatorJobs, ::testing::Values("KOLVM4ZLMN.DLL", "KOLVM6ZLMN.DLL"));

}  // namespace
