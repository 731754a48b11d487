// The status thread of a port opened through OpenPortEx, with the monitor's
// objects linked in and the real graphics driver answering its log-settings
// question: it follows the printer's state poll by poll, it ends promptly
// whichever phase ClosePort finds it in, and the "Status" and "Open"
// commands of a port it has not polled yet ask the printer themselves.
#include <chrono>
#include <thread>

#include "ksecurity.h"
#include "printer_devmode.h"
#include "recording_port.h"
#include "status_fixture.h"

namespace {

using montest::SimPrinter;
using montest::Via;

class StatusThread : public montest::StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    const std::string dir = montest::HostPath(montest::kDriverDir);
    for (const char* name : {"KOLVM6ZGI.DLL", "KOLVM6ZCMND.DLL", "KOLVM6ZBrcd.DLL", "KOLVM6ZURES.DLL"})
      std::filesystem::copy_file(std::string(KOLV_DRIVERS_DIR) + "/" + name, dir + "/" + name);
    std::filesystem::copy_file(std::string(KOLV_SOURCE_DIR) + "/data/KOLVM6Z.INI", dir + "/KOLVM6Z.INI");
    // The test opens the ports itself: the spooler never does (a second
    // monitor on the same printer would answer the driver's printer-data
    // questions by opening the port again).
    kolv::SetPortMonitorLookup([](LPCWSTR) -> LPMONITOREX { return nullptr; });
  }
  void TearDown() override {
    if (open_ != nullptr) lmon::ClosePort(open_);
    open_ = nullptr;
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    StatusTest::TearDown();
  }
  // A printer of the real driver (model code 4 by its data file) on a
  // simulator of the transport; `driver` false leaves the graphics driver
  // out of the printer (its log settings are never answered).
  void AddPrinter(const std::u16string& name, Via via, int host, bool driver = true) {
    const std::string address = montest::StatusAddress(host);
    sim_ = std::make_unique<SimPrinter>(4, via, address, "thread-" + std::to_string(host) + ".sock");
    port_ = via == Via::kUsb ? u"USB" + kolv::Utf8ToUtf16(std::to_string(300 + host))
            : via == Via::kSerial ? u"COM" + kolv::Utf8ToUtf16(std::to_string(host))
                                  : u"IP_" + kolv::Utf8ToUtf16(address);
    ASSERT_TRUE(KolvAddPort(port_.c_str(), via == Via::kLan ? "" : sim_->Where().c_str())) << GetLastError();
    if (driver) {
      std::vector<BYTE> dm;
      ASSERT_TRUE(spooltool::DataFileDevmode(std::u16string(montest::kDriverDir) + u"\\KOLVM6Z.INI", name, &dm));
      AddDevmodePrinter(name, port_, dm);
    } else {
      AddModelPrinter(name, port_, 4);
    }
    printerName_ = name;
  }
  lmon::IniPort* OpenPort() {
    LPMONITOREX pm = KolvPortMonitorFor(port_.c_str());
    EXPECT_NE(pm, nullptr);
    HANDLE h = nullptr;
    EXPECT_TRUE(lmon::OpenPortEx(port_.data(), printerName_.data(), &h, &pm->Monitor)) << GetLastError();
    open_ = static_cast<lmon::IniPort*>(h);
    return open_;
  }
  DWORD Word(lmon::IniPort* p) {
    EnterCriticalSection(&p->statusLock);
    const DWORD w = p->StatusWord;
    LeaveCriticalSection(&p->statusLock);
    return w;
  }
  // Waits (bounded) for the thread's word; how many poll periods it took.
  int WaitWord(lmon::IniPort* p, DWORD word) {
    const DWORD start = GetTickCount();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Word(p) != word && std::chrono::steady_clock::now() < end) Sleep(10);
    return Word(p) == word ? static_cast<int>((GetTickCount() - start) / 100) : -1;
  }
  // ClosePort's own time, on the process clock at real speed: the thread's
  // work to end (slow under a sanitizer) is not multiplied by the scale.
  DWORD TimedClose() {
    RealSpeed real;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(lmon::ClosePort(open_));
    open_ = nullptr;
    return GetTickCount() - start;
  }

  std::unique_ptr<SimPrinter> sim_;
  std::u16string port_, printerName_;
  lmon::IniPort* open_ = nullptr;
};

TEST_F(StatusThread, TheWordFollowsThePrinterPollByPoll) {
  int host = 60;
  for (Via via : {Via::kUsb, Via::kSerial, Via::kLan}) {
    AddPrinter(u"T" + kolv::Utf8ToUtf16(std::to_string(host)), via, host);
    ++host;
    lmon::IniPort* p = OpenPort();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->threadId, 0u);
    const struct {
      std::vector<std::string> state;
      DWORD word;
    } steps[] = {{{"cover-open=1"}, 0x4}, {{"paper-end=1"}, 0x2}, {{"no-answer=1"}, SW_NO_REPLY}, {{}, 0}};
    for (const auto& s : steps) {
      sim_->Reset(s.state);
      EXPECT_GE(WaitWord(p, s.word), 0) << montest::ViaName(via) << ", " << montest::Describe(s.state);
    }
    EXPECT_LT(TimedClose(), 4200u) << montest::ViaName(via);
  }
}

TEST_F(StatusThread, ClosePortEndsTheThreadInEveryPhase) {
  // Waiting for its printer handle: a user who may not administer the printer.
  AddPrinter(u"Handle", Via::kUsb, 70);
  kolv::SetCurrentUser(kolv::UserKind::User);
  ASSERT_NE(OpenPort(), nullptr);
  Sleep(1000);
  // Never the 4.2 s after which ClosePort gives a thread up.
  EXPECT_LT(TimedClose(), 4200u) << "waiting for a printer handle";
  kolv::SetCurrentUser(kolv::UserKind::Admin);

  // Waiting for log settings the graphics driver never gives.
  AddPrinter(u"NoDriver", Via::kUsb, 71, false);
  ASSERT_NE(OpenPort(), nullptr);
  Sleep(1000);
  EXPECT_LT(TimedClose(), 4200u) << "waiting for the log settings";

  // Polling a printer that does not answer.
  AddPrinter(u"Silent", Via::kUsb, 72);
  sim_->Reset({"no-answer=1"});
  lmon::IniPort* p = OpenPort();
  ASSERT_NE(p, nullptr);
  EXPECT_GE(WaitWord(p, SW_NO_REPLY), 0);
  EXPECT_LT(TimedClose(), 4200u) << "polling";
}

// A status request that takes longer than ClosePort's 4.2 s wait for the
// thread (a USB device that stopped answering waits out the port's 5 s): the
// port is not closed under it, nothing is asked after the stop, and a request
// cut short by the close does not report the printer offline.
TEST_F(StatusThread, ClosePortOutwaitsAStatusRequestUnderWay) {
  using montest::Recorder;
  port_ = u"USB398";
  printerName_ = u"Stalled";
  Recorder::Get().AddMemoryPort(port_, 4);
  std::vector<BYTE> dm;
  ASSERT_TRUE(spooltool::DataFileDevmode(std::u16string(montest::kDriverDir) + u"\\KOLVM6Z.INI", printerName_, &dm));
  AddDevmodePrinter(printerName_, port_, dm);
  HANDLE h = nullptr;
  ASSERT_TRUE(lmon::OpenPortEx(port_.data(), printerName_.data(), &h, &Recorder::Lookup(port_.c_str())->Monitor))
      << GetLastError();
  auto* p = static_cast<lmon::IniPort*>(h);
  ASSERT_GE(WaitWord(p, 0), 0);
  // Stalls longer than the wait: the close finds a request just begun.
  Recorder::Get().Edit(port_, [](montest::PortRecord& r) { r.vendorStallMs = 8000; });
  for (int i = 0; i < 3000 && Recorder::Get().State(port_).vendorStalls == 0; ++i) Sleep(1);
  ASSERT_EQ(Recorder::Get().State(port_).vendorStalls, 1);
  kolv::JournalClear();
  EXPECT_TRUE(lmon::ClosePort(h));
  const montest::PortRecord after = Recorder::Get().State(port_);
  EXPECT_EQ(after.vendorStalling, 0) << "the port closed while a status request was under way";
  EXPECT_EQ(after.vendorStalls, 1) << "a request was begun after the stop";
  EXPECT_EQ(after.closes, 1);
  for (const auto& e : kolv::JournalOf("SetPrinterW"))
    EXPECT_EQ(e.detail.find("status=0x80"), std::string::npos) << e.detail;
}

TEST_F(StatusThread, AThreadWithoutAPrinterNameStillSignalsItsStart) {
  AddPrinter(u"Unnamed", Via::kUsb, 73);
  std::u16string name = port_, printer = u"Unnamed";
  EnterCriticalSection(&lmon::g_portListLock);
  lmon::IniPort* p = lmon::CreatePortEntry(name.data(), printer.data());
  LeaveCriticalSection(&lmon::g_portListLock);
  ASSERT_NE(p, nullptr);
  lmon::FreeMemory(p->printerName);
  p->printerName = nullptr;
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!returned) {
      std::fprintf(stderr, "CreateStatusThread never returned\n");
      std::abort();
    }
  });
  EXPECT_EQ(lmon::CreateStatusThread(p), 1);
  returned = true;
  watchdog.join();
  for (int i = 0; i < 500; ++i) {
    EnterCriticalSection(&p->statusLock);
    const bool gone = p->threadId == 0;
    LeaveCriticalSection(&p->statusLock);
    if (gone) break;
    Sleep(10);
  }
  EXPECT_EQ(p->threadId, 0u);
  CloseHandle(p->hThread);
  EnterCriticalSection(&lmon::g_portListLock);
  lmon::DestroyIniPort(p);
  LeaveCriticalSection(&lmon::g_portListLock);
}

TEST_F(StatusThread, StatusAndOpenOnAPortNotPolledYetAskThePrinter) {
  AddPrinter(u"Fresh", Via::kUsb, 74);
  sim_->Reset({"cover-open=1"});
  lmon::IniPort* p = OpenPort();
  ASSERT_NE(p, nullptr);
  BYTE out[16] = {};
  DWORD returned = 0;
  std::u16string status = u"Status";
  ASSERT_TRUE(lmon::GetPrinterDataFromPort(p, 0, status.data(), nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                           sizeof out, &returned));
  ASSERT_EQ(returned, 16u);
  const montest::StatusBlock want = sim_->FilledBytes();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << "S" << i;
  EXPECT_EQ(out[1] & 0x04, 0x04);
  lmon::ClosePort(p);
  open_ = nullptr;

  // A printer that does not answer: "Open" fails with 7 (not connected).
  sim_->Reset({"no-answer=1"});
  p = OpenPort();
  ASSERT_NE(p, nullptr);
  std::u16string openCommand = u"Open";
  returned = 0;
  lmon::GetPrinterDataFromPort(p, 0, openCommand.data(), nullptr, 0, reinterpret_cast<LPWSTR>(out), sizeof out,
                               &returned);
  EXPECT_EQ(returned, 0u);
  HANDLE h = spooltest::SpoolTest::Open(u"Fresh", PRINTER_ALL_ACCESS);
  DWORD code = 0, type = 0, needed = 0;
  std::u16string value = u"ReturnValue";
  EXPECT_EQ(GetPrinterDataW(h, value.data(), &type, reinterpret_cast<LPBYTE>(&code), sizeof code, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(code, 7u);
  ClosePrinter(h);
  // Answering again, the thread is between polls and ends when the port is
  // closed, before the test's root goes (a thread stuck in an unanswered
  // request outlives ClosePort's wait by design).
  sim_->Reset({});
  EXPECT_GE(WaitWord(p, 0), 0);
  EXPECT_LT(TimedClose(), 4200u);
}

}  // namespace
