// The monitor's status queries and decoder against the printer simulator, on
// every transport: for a table of printer states the bytes a transport fills
// and the word of the simulator tests' decoder (written from the status
// tables) must come back; a printer of another model reads as no reply.
#include "status_fixture.h"

namespace {

using montest::Via;

// Receipt-station states and the sensor bits they set; the word comes from
// the oracle decoder, not from here.
const std::vector<std::vector<std::string>> kStates = {
    {},
    {"offline=1"},
    {"paper-end=1"},
    {"paper-end=1", "paper-end-jam=1"},
    {"paper-end=1", "s8=0x08"},
    {"cover-open=1"},
    {"cutter-error=1"},
    {"printing-stopped=1"},
    {"paper-jam=1"},
    {"near-end=1"},
    {"head-temp=1"},
    {"offline=1", "cover-open=1", "paper-end=1", "printing-stopped=1"},
};

// Slip-station and mechanism states of model code 8.
const std::vector<std::vector<std::string>> kSlipStates = {
    {"slip-insert=1"},  {"slip-eject=1"},       {"slip-tof=1"},          {"slip-bof=1"},
    {"slip-jam=1"},     {"carriage-jam=1"},     {"shutter-jam=1"},       {"slip-cover-open=1"},
    {"s2=0x16", "s10=0x80"}, {"s10=0xFF", "s14=0xFF"}, {"slip-printing=1"},
};

class StatusQuery : public montest::StatusTest {
 protected:
  void CheckStates(int model, Via via, const std::vector<std::vector<std::string>>& states) {
    for (const auto& state : states) {
      printer_->Reset(state);
      const montest::StatusBlock want = printer_->FilledBytes();
      const uint32_t word = Query();
      const std::string what = "model " + std::to_string(model) + " via " + montest::ViaName(via) + ", " +
                               montest::Describe(state);
      EXPECT_EQ(word, printer_->OracleWord(want)) << what;
      EXPECT_EQ(Bytes(), want) << what;
    }
  }
};

// The simulator answers in real time, well within the monitor's waits (port
// read time-outs, pauses between requests).
TEST_F(StatusQuery, StatesOfModelCodes4And5OnEveryTransport) {
  int host = 10;
  for (int model : {4, 5}) {
    for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
      Open(model, via, model, host++);
      CheckStates(model, via, kStates);
    }
  }
}

// One test per model code, so that they run side by side.
TEST_F(StatusQuery, StatesOfModelCode7OnEveryTransport) {
  int host = 20;
  for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
    Open(7, via, 7, host++);
    CheckStates(7, via, kStates);
  }
}

TEST_F(StatusQuery, StatesOfModelCode8OnEveryTransport) {
  int host = 23;
  for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
    Open(8, via, 8, host++);
    CheckStates(8, via, kStates);
    CheckStates(8, via, kSlipStates);
  }
}

TEST_F(StatusQuery, Models9And10AskOnThePortsOwnStreamOnEveryTransport) {
  int host = 30;
  for (int model : {9, 10}) {
    for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
      Open(model, via, model, host++);
      CheckStates(model, via, {{}, {"offline=1"}, {"cover-open=1"}, {"paper-end=1"}, {"cutter-error=1"}});
    }
  }
}

TEST_F(StatusQuery, APrinterOfAnotherModelIsNoReply) {
  // The printer's model, the model code the monitor expects.
  const struct {
    int printer, monitor;
  } pairs[] = {{5, 4}, {4, 5}, {7, 8}, {8, 7}, {4, 9}, {9, 10}, {10, 9}, {9, 4}, {6, 6}, {4, 0}};
  int host = 40;
  for (const auto& p : pairs) {
    for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
      Open(p.printer, via, p.monitor, host++);
      EXPECT_EQ(Query(false), montest::kNoReply)
          << "printer " << p.printer << " read as " << p.monitor << " via " << montest::ViaName(via);
    }
  }
}

}  // namespace
