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

// The status word for combinations of S0..S15, written from the printer-
// status decode table (not from the oracle decoder): the printer answers
// these raw bytes, the monitor's query and decoder must give the word.
TEST_F(StatusQuery, StatusWordTable) {
  // Bytes not named: S0..S3 0x12 (their fixed bits), S4 0x64 (slip station
  // idle: bit 2 set, sensors 5 and 6 set), all others 0.
  const struct {
    int model;
    std::vector<std::string> bytes;
    uint32_t word;
  } rows[] = {
      {8, {}, 0},
      {8, {"s0=0x1A"}, 0x1},
      {8, {"s3=0x32"}, 0x2},
      {8, {"s3=0x52"}, 0x2},
      {8, {"s3=0x32", "s8=0x01"}, 0x100},
      {8, {"s3=0x52", "s8=0x08"}, 0x100},
      {8, {"s8=0x09"}, 0},  // the jam sensor alone
      {8, {"s1=0x16"}, 0x4},
      {8, {"s2=0x16", "s15=0x20"}, 0x4},
      {8, {"s2=0x16", "s15=0x80"}, 0x4 | 0x8000},
      {8, {"s2=0x16", "s15=0x01"}, 0x8000},
      {8, {"s2=0x1A"}, 0x8},
      {8, {"s1=0x32"}, 0x10},
      {8, {"s2=0x32"}, 0x100},
      {8, {"s4=0x60"}, 0x400},
      {8, {"s4=0x6C"}, 0x800},
      {8, {"s4=0x44"}, 0x1000},
      {8, {"s4=0x24"}, 0x2000},
      {8, {"s4=0x08"}, 0x400 | 0x800 | 0x1000 | 0x2000},
      {8, {"s2=0x16", "s10=0x01"}, 0x4000},
      {8, {"s2=0x16", "s11=0x02"}, 0x4000},
      {8, {"s2=0x16", "s10=0x14", "s11=0x14"}, 0},
      {8, {"s2=0x16", "s14=0x20"}, 0x8000},
      {8, {"s2=0x16", "s14=0x1F"}, 0},
      {8, {"s2=0x16", "s10=0x40"}, 0x10000},
      {8, {"s2=0x16", "s10=0x80"}, 0x4000 | 0x10000},
      {8, {"s2=0x16", "s12=0x80"}, 0x10000},
      {8, {"s2=0x16", "s12=0x7E"}, 0},
      // Without S2 bit 2 the slip mechanism bytes say nothing.
      {8, {"s10=0xFF", "s11=0xFF", "s12=0xFF", "s14=0xFF", "s15=0xFF"}, 0},
      {8, {"s0=0x1A", "s1=0x36", "s2=0x3A", "s3=0x72"}, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x100},
      // Other models: no slip bits, no door from S15.
      {4, {"s4=0x00"}, 0},
      {4, {"s2=0x16", "s15=0xA0", "s10=0xFF", "s14=0xFF"}, 0},
      {4, {"s3=0x32"}, 0x2},
      {7, {"s4=0x08", "s3=0x52", "s8=0x08"}, 0x100},
  };
  int host = 60;
  const struct {
    int model;
    Via via;
  } printers[] = {{8, Via::kUsb}, {8, Via::kSerial}, {4, Via::kUsb}, {7, Via::kSerial}};
  for (const auto& p : printers) {
    Open(p.model, p.via, p.model, host++);
    for (const auto& r : rows) {
      if (r.model != p.model) continue;
      std::vector<std::string> state = {"s0=0x12", "s1=0x12", "s2=0x12", "s3=0x12", "s4=0x64", "s8=0",
                                        "s10=0",   "s11=0",   "s12=0",   "s14=0",   "s15=0"};
      state.insert(state.end(), r.bytes.begin(), r.bytes.end());
      printer_->Reset(state);
      EXPECT_EQ(Query(), r.word) << "model " << p.model << " via " << montest::ViaName(p.via) << ", "
                                 << montest::Describe(r.bytes);
    }
  }
}

// A COM printer renamed while its port is open: every status call follows
// the name, the job path's as well as the thread's, also with the status
// lock held (as the first-write wait asks).
TEST_F(StatusQuery, ARenamedComPrinterIsFollowedOnEveryCall) {
  Open(4, Via::kSerial, 4, 70);
  AddModelPrinter(u"P", portName_, 4);
  HANDLE h = spooltest::SpoolTest::Open(u"P", PRINTER_ALL_ACCESS);
  ASSERT_NE(h, nullptr);
  for (int fromJob : {1, 0}) {
    for (bool locked : {false, true}) {
      // The record holds the name the printer had before.
      lmon::FreeMemory(port_->printerName);
      port_->printerName = lmon::DuplicateString(u"Old name");
      if (locked) EnterCriticalSection(&port_->statusLock);
      lmon::GetPrinterStatus(h, port_, fromJob);
      if (locked) LeaveCriticalSection(&port_->statusLock);
      EXPECT_EQ(std::u16string(port_->printerName), u"P") << "from job " << fromJob << ", locked " << locked;
    }
  }
  ClosePrinter(h);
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
