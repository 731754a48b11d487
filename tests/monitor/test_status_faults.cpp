// The printer simulator's faults, per transport, against the monitor's
// status query on a scaled clock: each either still gives the printer's true
// state or reads as no reply, and the query after the fault is cleared reads
// the true state again (no answer of the faulty exchange shifts into it).
// The printer stands with its cover open, so a misplaced byte shows.
#include <chrono>
#include <thread>

#include "status_fixture.h"

namespace {

using montest::Via;

struct FaultRow {
  std::vector<std::string> fault;
  bool usb, serial, lan;  // the printer's state still read (else: no reply)
  // Before the next query: the thread's poll period, or longer for the
  // late answers of a slow printer to pass.
  DWORD settleMs = 100;
  // The printer takes the request while the fault lasts (not unplugged or
  // stalled), so it has decided on it before the fault is cleared.
  bool heard = true;
};

// Real-time milliseconds of the simulator against the monitor's waits: on a
// clock 5 times as fast where the fault is to read as no reply (a serial byte
// within 300 ms, 60 real; a datagram within 500 ms, 100 real; a vendor
// request within 5 s, 1 s real), at real speed where the state is still to
// be read.
const std::vector<FaultRow> kFaults = {
    {{"no-answer=1"}, false, false, false},
    {{"drop=1"}, false, false, false},
    {{"late-ms=15"}, true, true, true},
    {{"late-ms=400"}, true, false, false, 5000},
    {{"late-ms=1500"}, false, false, false, 12500},
    {{"short=1"}, false, false, false},
    {{"short=3"}, false, false, false},
    {{"pace-ms=5"}, true, true, true},      // the serial reply is collected to its length
    {{"pace-ms=90"}, true, false, true, 9000},  // only stream answers are paced
    // A first piece that holds the model text but not the whole block: the
    // rest is still the model block's, not the next request's answer.
    {{"split=9"}, true, true, true},
    {{"split=9", "split-ms=1000"}, true, false, true, 10000},  // the rest after the read gives up
    {{"unplug=1"}, false, false, false, 5000, false},  // the device comes back
    {{"stall=1"}, true, false, true, 5000, false},  // the stream is not read; USB asks on its control pipe
    {{"udp-stale=2"}, true, true, true},
    {{"udp-stale=5"}, true, true, false},   // five stale replies end the exchange
    {{"udp-newer=1"}, true, true, false},
};

class StatusFaults : public montest::StatusTest {
 protected:
  void Check(Via via, int host, std::initializer_list<int> models) {
    for (int model : models) {
      Open(model, via, model, host + model);
      for (const FaultRow& row : kFaults) {
        const std::string what = std::string(montest::ViaName(via)) + " model " + std::to_string(model) + ", " +
                                 montest::Describe(row.fault);
        std::vector<std::string> state = {"cover-open=1"};
        printer_->Reset(state);
        const uint32_t truth = printer_->OracleWord(printer_->FilledBytes());
        ASSERT_EQ(Query(), truth) << what << ": before the fault";
        state.insert(state.end(), row.fault.begin(), row.fault.end());
        printer_->Reset(state);
        const bool reads = via == Via::kUsb ? row.usb : via == Via::kSerial ? row.serial : row.lan;
        const int decided = printer_->Decided();
        EXPECT_EQ(Query(reads), reads ? truth : montest::kNoReply) << what;
        // A request the printer has not yet taken when the fault is cleared
        // would be answered as if there had been no fault.
        if (!reads && row.heard) {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (printer_->Decided() == decided && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          EXPECT_GT(printer_->Decided(), decided) << what << ": the printer never took the request";
        }
        printer_->Reset({"cover-open=1"});
        Sleep(row.settleMs);
        EXPECT_EQ(Query(), truth) << what << ": after the fault";
      }
    }
  }
};

TEST_F(StatusFaults, OnUsb) { Check(Via::kUsb, 80, {4}); }

TEST_F(StatusFaults, OnSerial) { Check(Via::kSerial, 90, {4}); }

TEST_F(StatusFaults, OnSerialModelCode8) { Check(Via::kSerial, 90, {8}); }

TEST_F(StatusFaults, OnLan) { Check(Via::kLan, 100, {4}); }

// A reset leaves the printer silent for its reset time: no reply, then the
// true state again.
TEST_F(StatusFaults, AResetLeavesThePrinterSilentForItsResetTime) {
  Open(4, Via::kUsb, 4, 110);
  printer_->Reset({"cover-open=1", "reset-ms=600"});
  const uint32_t truth = printer_->OracleWord(printer_->FilledBytes());
  ASSERT_EQ(lmon::SendResetCommand(port_, 1), 0u);
  EXPECT_EQ(port_->resetSent, 1);
  EXPECT_EQ(Query(false), montest::kNoReply);
  Sleep(5000);  // 1 s of real time: the printer is back
  EXPECT_EQ(Query(), truth);
}

}  // namespace
