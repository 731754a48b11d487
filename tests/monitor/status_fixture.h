// The monitor's status objects against a printer simulator served on a
// thread of the test: a port record made as OpenPortEx makes one, over the
// real port monitor of a USB socket, a serial pty or a network address.
#pragma once
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "kutf.h"
#include "monitor.h"
#include "monitor_fixture.h"
#include "portmon.h"
#include "status_printer.h"
#include "loopback.h"

namespace montest {

// A loopback address of this test process's own (see loopback.h).
inline std::string StatusAddress(int host) { return testnet::Address(23, host); }

class StatusTest : public MonitorTest {
 protected:
  // The monitor's waits run 5 times as fast, so that a printer that stays
  // silent costs a fifth of its time-outs.
  static constexpr double kClockScale = 5;
  // While an answer is due the clock runs at real speed: the printer then
  // has the monitor's own read windows (300 ms for a serial byte), which a
  // loaded machine meets, where a fraction of them it sometimes does not.
  // The same holds where the monitor's own work is timed against a limit.
  class RealSpeed {
   public:
    explicit RealSpeed(bool on = true) : on_(on) {
      if (on_) kolv::ClockSetScaled(1);
    }
    ~RealSpeed() {
      if (on_) kolv::ClockSetScaled(kClockScale);
    }
    RealSpeed(const RealSpeed&) = delete;
    RealSpeed& operator=(const RealSpeed&) = delete;

   private:
    bool on_;
  };
  void SetUp() override {
    MonitorTest::SetUp();
    CopyTimingFiles();
    static HMODULE module = nullptr;
    if (module == nullptr) {
      module = LoadLibraryW((std::u16string(kDriverDir) + u"\\KOLVM6ZLMN.DLL").c_str());
      lmon::MonitorProcessAttach(module);
    }
    lmon::g_module = module;  // the timing file of the KOLVM6Z build
    kolv::ClockSetScaled(kClockScale);
  }
  void TearDown() override {
    Close();
    MonitorTest::TearDown();
  }
  // A simulated printer of `printerModel` on the transport, and a port record
  // of a printer of `monitorModel` on it; `host` picks a loopback address.
  void Open(int printerModel, Via via, int monitorModel, int host = 1) {
    Close();
    const std::string address = StatusAddress(host);
    printer_ = std::make_unique<SimPrinter>(printerModel, via, address, "status-" + std::to_string(host) + ".sock");
    portName_ = via == Via::kUsb ? u"USB" + kolv::Utf8ToUtf16(std::to_string(100 + host))
                : via == Via::kSerial ? u"COM" + kolv::Utf8ToUtf16(std::to_string(host))
                                      : u"IP_" + kolv::Utf8ToUtf16(address);
    ASSERT_TRUE(KolvAddPort(portName_.c_str(), via == Via::kLan ? "" : printer_->Where().c_str())) << GetLastError();
    OpenPortRecord(u"P");
    if (HasFatalFailure()) return;
    port_->modelCode = static_cast<BYTE>(monitorModel);
    via_ = via;
    lmon::MySetTimeout(port_);
  }
  // A port record of the printer on portName_, opened at its port monitor.
  void OpenPortRecord(std::u16string printer) {
    EnterCriticalSection(&lmon::g_portListLock);
    port_ = lmon::CreatePortEntry(portName_.data(), printer.data());
    LeaveCriticalSection(&lmon::g_portListLock);
    ASSERT_NE(port_, nullptr);
    LPMONITOREX pm = KolvPortMonitorFor(portName_.c_str());
    ASSERT_NE(pm, nullptr);
    port_->portMonitor = pm->Monitor;
    ASSERT_TRUE(pm->Monitor.pfnOpenPort(portName_.data(), &port_->PortHandle)) << GetLastError();
  }
  void Close() {
    if (port_ == nullptr) return;
    port_->portMonitor.pfnClosePort(port_->PortHandle);
    EnterCriticalSection(&lmon::g_portListLock);
    lmon::DestroyIniPort(port_);
    LeaveCriticalSection(&lmon::g_portListLock);
    port_ = nullptr;
    printer_.reset();
  }
  // One query: the word as GetPrinterStatus makes it. `answered` false: the
  // printer is expected to stay silent (or answer too late).
  uint32_t Query(bool answered = true) {
    RealSpeed due(answered);
    // Where an answer is due on a serial line, each read waits seconds for
    // its first byte rather than the port's 300 ms, which a loaded machine
    // sometimes does not meet: the query reads every answer to its length,
    // so no read waits out its window then. The real-time requests of model
    // codes 9 and 10 begin with a drain that would.
    const bool longWindow = answered && via_ == Via::kSerial && port_->modelCode != 9 && port_->modelCode != 10;
    if (longWindow) SetFirstByteWindow(kAnswerWindowMs);
    const BOOL replied = lmon::QueryStatus(nullptr, port_);
    if (longWindow) lmon::MySetTimeout(port_);
    return replied ? lmon::DecodeStatus(port_) : kNoReply;
  }
  static constexpr DWORD kAnswerWindowMs = 10000;
  // The port's time-outs as the monitor sets them, with another wait for
  // the first byte of a read.
  void SetFirstByteWindow(DWORD ms) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 0xFFFFFFFFu;
    t.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
    t.ReadTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutConstant = port_->sendTimeout;
    ASSERT_TRUE(port_->portMonitor.pfnSetPortTimeOuts(port_->PortHandle, &t, 0)) << GetLastError();
  }
  StatusBlock Bytes() const {
    StatusBlock s;
    std::memcpy(s.data(), port_->StatusBytes, s.size());
    return s;
  }

  std::unique_ptr<SimPrinter> printer_;
  std::u16string portName_;
  lmon::IniPort* port_ = nullptr;
  Via via_ = Via::kUsb;
};

}  // namespace montest
