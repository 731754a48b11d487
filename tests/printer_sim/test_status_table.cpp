// Status replies per model code and transport, for a table of printer
// states: the monitor's own query (which bytes each transport fills) and
// decoder, written from the status tables, must read the state back.
#include <gtest/gtest.h>

#include "programs.h"
#include "test_status_support.h"

namespace simtest {
namespace {

enum class Via { kUsb, kSerial, kLan, kEscPos };

const char* Name(Via v) {
  switch (v) {
    case Via::kUsb: return "usb";
    case Via::kSerial: return "serial";
    case Via::kLan: return "lan";
    case Via::kEscPos: return "escpos";
  }
  return "?";
}

// Runs the monitor's query for `monitorModel` against a printer of
// `printerModel` on one transport, once per state.
class Printer {
 public:
  Printer(int printerModel, Via via, const std::string& address) : via_(via) {
    sim::TransportSpec spec = via == Via::kSerial ? PtySpec()
                              : via == Via::kLan  ? NetSpec(address)
                                                  : UsbSpec("table-" + std::to_string(printerModel) + ".sock");
    harness_ = std::make_unique<Harness>(printerModel, spec);
    if (via == Via::kSerial) serial_ = std::make_unique<SerialHost>(harness_->Where());
    if (via == Via::kLan) udp_ = std::make_unique<UdpHost>(address, 3000);
    if (via == Via::kUsb || via == Via::kEscPos) usb_ = std::make_unique<UsbHost>(harness_->Where());
  }
  std::optional<StatusBytes> Query(const std::vector<std::string>& state, int monitorModel) {
    harness_->Reset(state);
    switch (via_) {
      case Via::kUsb: return QueryUsb(*usb_, monitorModel);
      case Via::kSerial: return QuerySerial(*serial_, monitorModel);
      case Via::kLan: return QueryLan(*udp_, monitorModel, &seq_);
      case Via::kEscPos: return QueryEscPos(*usb_, monitorModel);
    }
    return std::nullopt;
  }

 private:
  Via via_;
  std::unique_ptr<Harness> harness_;
  std::unique_ptr<SerialHost> serial_;
  std::unique_ptr<UdpHost> udp_;
  std::unique_ptr<UsbHost> usb_;
  uint32_t seq_ = 0;
};

struct Case {
  std::vector<std::string> state;
  uint32_t word;
};

std::string Describe(const std::vector<std::string>& state) {
  std::string text;
  for (const std::string& s : state) text += (text.empty() ? "" : " ") + s;
  return text.empty() ? "(idle)" : text;
}

void Check(int model, Via via, const std::string& address, const std::vector<Case>& cases) {
  Printer printer(model, via, address);
  for (const Case& c : cases) {
    uint32_t word = WordOf(printer.Query(c.state, model), model);
    EXPECT_EQ(word, c.word) << "model " << model << " via " << Name(via) << ", state " << Describe(c.state)
                            << std::hex << ": got 0x" << word << ", want 0x" << c.word;
  }
}

// The receipt-station states read alike on every transport of the vendor
// models.
const std::vector<Case> kReceiptCases = {
    {{}, 0},
    {{"offline=1"}, 0x1},
    {{"paper-end=1"}, 0x2},
    {{"paper-end=1", "paper-end-jam=1"}, 0x100},
    {{"paper-end=1", "s8=0x08"}, 0x100},
    {{"paper-end-jam=1"}, 0},
    {{"cover-open=1"}, 0x4},
    {{"cutter-error=1"}, 0x8},
    {{"printing-stopped=1"}, 0x10},
    {{"paper-jam=1"}, 0x100},
    {{"near-end=1"}, 0},
    {{"drawer=1"}, 0},
    {{"head-temp=1"}, 0},
    {{"offline=1", "cover-open=1", "paper-end=1", "printing-stopped=1"}, 0x17},
    {{"s1=0x04"}, 0x4},
};

TEST(StatusTable, ReceiptStatesOnEveryTransportOfTheVendorModels) {
  int address = 180;
  for (int model : {4, 5, 7, 8}) {
    for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
      Check(model, via, programs::LoopbackAddress(address++, 24), kReceiptCases);
    }
  }
}

TEST(StatusTable, SlipStationAndMechanismOfModelCode8) {
  // Mechanism bytes S10..S15 are asked on USB and serial, never on the LAN,
  // where only S2 bit 2 arrives and decodes to nothing.
  struct Row {
    std::vector<std::string> state;
    uint32_t usb, serial, lan;
  };
  const std::vector<Row> rows = {
      {{}, 0, 0, 0},
      {{"slip-insert=1"}, 0x400, 0x400, 0x400},
      {{"slip-eject=1"}, 0x800, 0x800, 0x800},
      {{"slip-tof=1"}, 0x1000, 0x1000, 0x1000},
      {{"slip-bof=1"}, 0x2000, 0x2000, 0x2000},
      {{"slip-tof=1", "slip-bof=1", "cover-open=1"}, 0x3004, 0x3004, 0x3004},
      {{"slip-jam=1"}, 0x4000, 0x4000, 0},
      {{"carriage-jam=1"}, 0x8000, 0x8000, 0},
      {{"shutter-jam=1"}, 0x10000, 0x10000, 0},
      {{"slip-cover-open=1"}, 0x4, 0x4, 0},
      {{"s2=0x16", "s10=0x02"}, 0x4000, 0x4000, 0},
      {{"s2=0x16", "s10=0x80"}, 0x14000, 0x14000, 0},  // bit 7 counts for both faults
      {{"s2=0x16", "s10=0x40"}, 0x10000, 0x10000, 0},
      {{"s10=0xFF", "s14=0xFF"}, 0, 0, 0},  // without S2 bit 2 the fault bytes are not read
      {{"slip-printing=1", "impact-temp=1"}, 0, 0, 0},
  };
  const Via vias[] = {Via::kUsb, Via::kSerial, Via::kLan};
  for (int v = 0; v < 3; ++v) {
    std::vector<Case> cases;
    for (const Row& r : rows) cases.push_back({r.state, v == 0 ? r.usb : v == 1 ? r.serial : r.lan});
    Check(8, vias[v], programs::LoopbackAddress(200 + v, 24), cases);
  }
}

TEST(StatusTable, SlipStateOfOtherModelsIsNotReported) {
  Check(4, Via::kUsb, "", {{{"slip-jam=1", "slip-insert=1", "carriage-jam=1"}, 0}});
}

TEST(StatusTable, Model8ExtraBytesPerTransport) {
  const std::vector<std::string> state = {"slip-printing=1", "head-temp=1", "impact-temp=1", "slip-jam=1"};
  {
    Printer usb(8, Via::kUsb, "");
    auto s = usb.Query(state, 8);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[9], 0x0C);   // head and impact temperature
    EXPECT_EQ((*s)[13], 0x01);  // slip being printed: asked on USB only
    EXPECT_EQ((*s)[10], 0x01);
    EXPECT_EQ((*s)[2] & 0x04, 0x04);
  }
  {
    Printer serial(8, Via::kSerial, "");
    auto s = serial.Query(state, 8);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[9], 0x0C);
    EXPECT_EQ((*s)[13], 0x00);
  }
}

TEST(StatusTable, EscPosModelsOverTheUsbDataPipe) {
  // Only S0..S3 travel, so the jam sensor of S8 is never seen.
  const std::vector<Case> cases = {
      {{}, 0},
      {{"offline=1"}, 0x1},
      {{"paper-end=1"}, 0x2},
      {{"paper-end=1", "paper-end-jam=1"}, 0x2},
      {{"cover-open=1"}, 0x4},
      {{"cutter-error=1"}, 0x8},
      {{"printing-stopped=1"}, 0x10},
      {{"paper-jam=1"}, 0x100},
  };
  Check(9, Via::kEscPos, "", cases);
  Check(10, Via::kEscPos, "", cases);
}

TEST(StatusTable, ModelChecksFail) {
  struct Mismatch {
    int printer;
    int monitor;
    Via via;
  };
  const Mismatch cases[] = {
      {9, 9, Via::kSerial}, {10, 10, Via::kSerial}, {9, 9, Via::kLan},    {10, 10, Via::kLan},
      {9, 9, Via::kUsb},    {6, 6, Via::kUsb},      {6, 6, Via::kSerial}, {6, 6, Via::kLan},
      {4, 5, Via::kUsb},    {5, 4, Via::kLan},      {7, 8, Via::kSerial}, {9, 10, Via::kEscPos},
      {10, 9, Via::kEscPos}, {4, 9, Via::kEscPos},
  };
  int address = 210;
  for (const Mismatch& m : cases) {
    Printer printer(m.printer, m.via, programs::LoopbackAddress(address++, 24));
    EXPECT_FALSE(printer.Query({}, m.monitor)) << "printer " << m.printer << ", monitor " << m.monitor << " via "
                                               << Name(m.via);
  }
}

}  // namespace
}  // namespace simtest
