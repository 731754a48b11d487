// The "Status" and "Open" commands' block for every printer state, model
// code and transport: S0..S8 as the printer holds them, of them only those
// the transport fills (the others 0 in a new record), then seven zero bytes.
// The simulator's own status tables are the oracle. A printer that does not
// answer fails both with 7, and answers again once it is back, whether the
// status thread polls it or not.
#include <thread>

#include "status_fixture.h"
#include "synchapi.h"
#include "winspool.h"

namespace {

using montest::Via;

// A USB port monitor that answers no vendor request, and notes whether the
// port's status lock was free (for another thread) while it was asked.
lmon::IniPort* g_asked = nullptr;
std::vector<bool> g_lockFree;

BOOL WINAPI SilentVendorRequest(HANDLE, DWORD, LPWSTR, LPWSTR, DWORD, LPWSTR, DWORD, LPDWORD returned) {
  bool free = false;
  std::thread([&] {
    free = TryEnterCriticalSection(&g_asked->statusLock);
    if (free) LeaveCriticalSection(&g_asked->statusLock);
  }).join();
  g_lockFree.push_back(free);
  *returned = 0;
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

// The blocking states, the idle printer and a warning.
const std::vector<std::vector<std::string>> kStates = {
    {},
    {"cover-open=1"},
    {"paper-end=1"},
    {"printing-stopped=1"},
    {"cutter-error=1"},
    {"paper-jam=1"},
    {"offline=1"},
    {"near-end=1"},
    {"paper-end=1", "paper-end-jam=1"},
};

class StatusBlock : public montest::StatusTest {
 protected:
  // As StatusTest::Open, for a printer in the spooler: the commands read the
  // model code from its DEVMODE and keep "ReturnValue" in its data.
  void OpenOn(int model, Via via, int host) {
    Close();
    const std::string address = montest::StatusAddress(host);
    printer_ = std::make_unique<montest::SimPrinter>(model, via, address, "block-" + std::to_string(host) + ".sock");
    portName_ = via == Via::kUsb      ? u"USB" + kolv::Utf8ToUtf16(std::to_string(100 + host))
                : via == Via::kSerial ? u"COM" + kolv::Utf8ToUtf16(std::to_string(host))
                                      : u"IP_" + kolv::Utf8ToUtf16(address);
    ASSERT_TRUE(KolvAddPort(portName_.c_str(), via == Via::kLan ? "" : printer_->Where().c_str())) << GetLastError();
    name_ = u"P" + kolv::Utf8ToUtf16(std::to_string(host));
    AddModelPrinter(name_, portName_, static_cast<WORD>(model));
    OpenPortRecord(name_);
    if (HasFatalFailure()) return;
    lmon::MySetTimeout(port_);
  }
  // The command's bytes; "" when it failed. `answered` false: the printer
  // is expected to stay silent.
  std::string Ask(const char16_t* command, bool answered = true) {
    RealSpeed due(answered);
    std::u16string name = command;
    BYTE out[32];
    std::memset(out, 0xEE, sizeof out);
    DWORD returned = 0xFFFF;
    EXPECT_TRUE(lmon::GetPrinterDataFromPort(port_, 0, name.data(), nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                             sizeof out, &returned));
    EXPECT_TRUE(returned == 0 || returned == 16) << returned;
    for (DWORD i = returned; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << "written past the block";
    return std::string(reinterpret_cast<char*>(out), returned == 16 ? 16 : 0);
  }
  DWORD ReturnValue() {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(name_.data(), &h, nullptr));
    std::u16string n = u"ReturnValue";
    DWORD v = 0, type = 0, needed = 0;
    if (GetPrinterDataW(h, n.data(), &type, reinterpret_cast<LPBYTE>(&v), 4, &needed) != ERROR_SUCCESS) v = 0xFFFF;
    ClosePrinter(h);
    return v;
  }
  // Every state: both commands give the block of the bytes the transport fills.
  void CheckStates(int model, Via via) {
    for (const auto& state : kStates) {
      printer_->Reset(state);
      const montest::StatusBlock filled = printer_->FilledBytes();
      std::string want(reinterpret_cast<const char*>(filled.data()), 9);
      want += std::string(7, '\0');
      const std::string what = "model " + std::to_string(model) + " via " + montest::ViaName(via) + ", " +
                               montest::Describe(state);
      EXPECT_EQ(Ask(u"Status"), want) << what;
      // "Open" is "Status" behind the offline check.
      if (state.empty()) {
        EXPECT_EQ(Ask(u"Open"), want) << what;
      }
    }
    // Silent, then back: the old word does not keep it offline.
    printer_->Reset({"no-answer=1"});
    for (const char16_t* command : {u"Status", u"Open"}) {
      EXPECT_EQ(Ask(command, false), "") << model << " via " << montest::ViaName(via);
      EXPECT_EQ(ReturnValue(), 7u) << model << " via " << montest::ViaName(via);
    }
    printer_->Reset({"cover-open=1"});
    const montest::StatusBlock filled = printer_->FilledBytes();
    EXPECT_EQ(Ask(u"Status").substr(0, 9), std::string(reinterpret_cast<const char*>(filled.data()), 9))
        << model << " via " << montest::ViaName(via) << ": still offline";
  }

  std::u16string name_;
};

// The status query asks a USB printer outside the status lock, so that the
// word's readers ("Status", the first-write wait) are not held while a
// silent printer's request times out; a command's request (the reset) is
// made under it.
TEST_F(StatusBlock, OnlyTheCommandsHoldTheStatusLockThroughAVendorRequest) {
  std::u16string portName = u"USB990", printer = u"PX";
  EnterCriticalSection(&lmon::g_portListLock);
  g_asked = lmon::CreatePortEntry(portName.data(), printer.data());
  LeaveCriticalSection(&lmon::g_portListLock);
  ASSERT_NE(g_asked, nullptr);
  g_asked->portMonitor = MONITOR{};
  g_asked->portMonitor.pfnGetPrinterDataFromPort = SilentVendorRequest;
  g_asked->modelCode = 4;
  g_lockFree.clear();
  EXPECT_EQ(lmon::QueryStatusUsbVendor(g_asked), 0);
  EXPECT_EQ(lmon::SendResetCommand(g_asked, 1), 0u);  // a timed-out reset still counts as sent
  EXPECT_EQ(g_lockFree, (std::vector<bool>{true, false}));
  EnterCriticalSection(&lmon::g_portListLock);
  lmon::DestroyIniPort(g_asked);
  LeaveCriticalSection(&lmon::g_portListLock);
  g_asked = nullptr;
}

class StatusBlockOfModel : public StatusBlock, public ::testing::WithParamInterface<int> {};

TEST_P(StatusBlockOfModel, EveryStateOnEveryTransport) {
  const int model = GetParam();
  int host = 60 + model * 3;
  for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
    OpenOn(model, via, host++);
    CheckStates(model, via);
  }
}

// One test per model code, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Models, StatusBlockOfModel, ::testing::Values(4, 5, 7, 8, 9, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Model" + std::to_string(info.param);
                         });

}  // namespace
