// The job gate on the printer's state, through the spooler: a job started
// while the printer reports a blocking state (or does not answer) is refused
// and stays queued, nothing of it reaches the printer, and once the state is
// cleared it prints byte-exact. A parallel port, without a status transport,
// is not gated. The printer simulator runs on a thread of the test; what it
// received, less the monitor's status requests, is the oracle.
#include <thread>

#include "job_data.h"
#include "kutf.h"
#include "monitor_fixture.h"
#include "status_printer.h"
#include "loopback.h"

namespace {

using montest::SimPrinter;
using montest::Via;

std::string GateAddress(int host) { return testnet::Address(24, host); }

using montest::JobBytes;

class StatusGate : public montest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    CopyTimingFiles();
    kolv::ClockSetScaled(5);  // the spooler's retries and the monitor's waits
  }
  void TearDown() override {
    kolv::SpoolerShutdown();
    printers_.clear();
    MonitorTest::TearDown();
  }
  // A printer of model code 4 on a simulator of the transport.
  std::u16string Add(Via via, int host, const std::string& lptFile = "") {
    const std::string address = GateAddress(host);
    std::u16string name = u"P" + kolv::Utf8ToUtf16(std::to_string(host)), port;
    if (!lptFile.empty()) {
      port = u"LPT" + kolv::Utf8ToUtf16(std::to_string(host));
      EXPECT_TRUE(KolvAddPort(port.c_str(), lptFile.c_str())) << GetLastError();
    } else {
      printers_.push_back(std::make_unique<SimPrinter>(4, via, address, "gate-" + std::to_string(host) + ".sock"));
      port = via == Via::kUsb ? u"USB" + kolv::Utf8ToUtf16(std::to_string(200 + host))
             : via == Via::kSerial ? u"COM" + kolv::Utf8ToUtf16(std::to_string(host))
                                   : u"IP_" + kolv::Utf8ToUtf16(address);
      EXPECT_TRUE(KolvAddPort(port.c_str(), via == Via::kLan ? "" : printers_.back()->Where().c_str()))
          << GetLastError();
    }
    AddModelPrinter(name, port, 4);
    return name;
  }
  // Refused starts of the printer's jobs in the journal.
  static size_t Refusals(const std::u16string& printer) {
    size_t n = 0;
    for (const auto& e : kolv::JournalOf("StartDocPort")) n += e.printer == printer && !e.ok;
    return n;
  }
  static bool WaitRefusals(const std::u16string& printer, size_t count) {
    for (int i = 0; i < 1000 && Refusals(printer) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Refusals(printer) >= count;
  }
  static std::string Fed(const SimPrinter& p) {
    const auto bytes = p.Fed();
    return montest::JobData(std::string(bytes.begin(), bytes.end()));
  }
  // One printer on the transport; each state holds a job that prints once cleared.
  void CheckBlockingStates(Via via, int host) {
    const std::vector<std::vector<std::string>> states = {
        {"cover-open=1"},  {"paper-end=1"}, {"printing-stopped=1"}, {"cutter-error=1"},
        {"paper-jam=1"},   {"offline=1"},   {"no-answer=1"},
    };
    const std::u16string name = Add(via, host);
    SimPrinter& printer = *printers_.back();
    std::string expected;
    for (size_t k = 0; k < states.size(); ++k) {
      const std::string what = std::string(montest::ViaName(via)) + ", " + montest::Describe(states[k]);
      printer.Reset(states[k]);
      const size_t before = Refusals(name);
      const std::string job = JobBytes(2000 + k, static_cast<unsigned>(k + 1));
      const DWORD id = Submit(name, job);
      ASSERT_TRUE(WaitRefusals(name, before + 2)) << what << ": the job was not refused";
      EXPECT_EQ(Fed(printer), expected) << what << ": bytes reached a blocked printer";
      printer.Reset({});
      ASSERT_TRUE(WaitPrinted(name, id)) << what;
      expected += job;
      // Printed is written to the port: the last bytes may still be on their
      // way through the line.
      for (int i = 0; i < 1000 && Fed(printer).size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(Fed(printer), expected) << what;
    }
  }
  std::vector<std::unique_ptr<SimPrinter>> printers_;
};

TEST_F(StatusGate, BlockingStatesHoldTheJobUntilClearedOnUsb) { CheckBlockingStates(Via::kUsb, 1); }

TEST_F(StatusGate, BlockingStatesHoldTheJobUntilClearedOnSerial) { CheckBlockingStates(Via::kSerial, 2); }

TEST_F(StatusGate, BlockingStatesHoldTheJobUntilClearedOnLan) { CheckBlockingStates(Via::kLan, 3); }

TEST_F(StatusGate, AParallelPortIsNotGated) {
  const std::string file = root_ + "/lpt.out";
  const std::u16string name = Add(Via::kUsb, 30, file);
  const std::string job = JobBytes(5000, 3);
  ASSERT_TRUE(WaitPrinted(name, Submit(name, job)));
  EXPECT_EQ(Refusals(name), 0u);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), job);
}

TEST_F(StatusGate, AJobDeletedWhileHeldSendsNothing) {
  const std::u16string name = Add(Via::kUsb, 31);
  SimPrinter& printer = *printers_.back();
  printer.Reset({"cover-open=1"});
  const DWORD held = Submit(name, JobBytes(3000, 5));
  ASSERT_TRUE(WaitRefusals(name, 1));
  HANDLE h = Open(name, PRINTER_ALL_ACCESS);
  ASSERT_TRUE(SetJobW(h, held, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);
  printer.Reset({});
  const std::string next = JobBytes(1000, 6);
  ASSERT_TRUE(WaitPrinted(name, Submit(name, next)));
  EXPECT_EQ(Fed(printer), next);
}

}  // namespace
