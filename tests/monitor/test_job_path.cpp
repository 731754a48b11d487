// The language monitor's entry and job path, loaded by the spooler from the
// driver directory, over a port monitor that records what reaches it.
#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "monitor_fixture.h"

namespace {

using montest::PortRecord;
using montest::Recorder;

class MonitorJobPath : public montest::MonitorTest {
 protected:
  // A printer on a memory port of the recording port monitor.
  void AddMemoryPrinter(const std::u16string& name, const std::u16string& port, WORD model,
                        const std::u16string& monitor = u"KOLVM6ZLMN.DLL") {
    Recorder::Get().AddMemoryPort(port, model);
    AddModelPrinter(name, port, model, monitor);
  }
};

TEST_F(MonitorJobPath, InitializePrintMonitorGivesTheTableAndKeepsTheEndOfJobTimeout) {
  HMODULE m = LoadLibraryW((std::u16string(montest::kDriverDir) + u"\\KOLVM6ZLMN.DLL").c_str());
  ASSERT_NE(m, nullptr);
  auto init = reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(m, "InitializePrintMonitor"));
  ASSERT_NE(init, nullptr);
  std::u16string empty;
  for (LPWSTR bad : {static_cast<LPWSTR>(nullptr), reinterpret_cast<LPWSTR>(-1), empty.data()}) {
    SetLastError(0);
    EXPECT_EQ(init(bad), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }

  auto eoj = [](const std::u16string& key, DWORD* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof *value;
    const bool ok = RegQueryValueExW(k, u"EOJTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
                    ERROR_SUCCESS;
    RegCloseKey(k);
    return ok && type == REG_DWORD;
  };
  // Absent: made as 60000. Present with any value: kept.
  std::u16string fresh = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Fresh";
  LPMONITOREX table = init(fresh.data());
  ASSERT_NE(table, nullptr);
  DWORD value = 0;
  ASSERT_TRUE(eoj(fresh, &value));
  EXPECT_EQ(value, 60000u);
  std::u16string kept = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Kept";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kept.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const DWORD five = 5;
  RegSetValueExW(k, u"EOJTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), sizeof five);
  RegCloseKey(k);
  ASSERT_NE(init(kept.data()), nullptr);
  ASSERT_TRUE(eoj(kept, &value));
  EXPECT_EQ(value, 5u);

  EXPECT_EQ(table->dwMonitorSize, 112u);
  const MONITOR& t = table->Monitor;
  EXPECT_EQ(t.pfnEnumPorts, nullptr);
  EXPECT_EQ(t.pfnOpenPort, nullptr);
  EXPECT_NE(t.pfnOpenPortEx, nullptr);
  EXPECT_NE(t.pfnStartDocPort, nullptr);
  EXPECT_NE(t.pfnWritePort, nullptr);
  EXPECT_NE(t.pfnReadPort, nullptr);
  EXPECT_NE(t.pfnEndDocPort, nullptr);
  EXPECT_NE(t.pfnClosePort, nullptr);
  EXPECT_EQ(t.pfnAddPort, nullptr);
  EXPECT_EQ(t.pfnAddPortEx, nullptr);
  EXPECT_EQ(t.pfnConfigurePort, nullptr);
  EXPECT_EQ(t.pfnDeletePort, nullptr);
  EXPECT_NE(t.pfnGetPrinterDataFromPort, nullptr);
  EXPECT_EQ(t.pfnSetPortTimeOuts, nullptr);
}

TEST_F(MonitorJobPath, BadArgumentsHandlesAndPortMonitorsAreRefused) {
  AddMemoryPrinter(u"P", u"MEM1", 4);
  AddMemoryPrinter(u"Q", u"MEM2", 4);
  LPMONITOREX table = Table();
  ASSERT_NE(table, nullptr);
  const MONITOR& lm = table->Monitor;
  LPMONITOREX pm = Recorder::Lookup(u"MEM1");
  std::u16string port = u"MEM1", printer = u"P", empty;
  auto* bad = reinterpret_cast<LPWSTR>(-1);
  HANDLE h = nullptr;
  struct Case {
    LPWSTR port, printer;
    PHANDLE handle;
    LPMONITOR monitor;
  } cases[] = {{nullptr, printer.data(), &h, &pm->Monitor},   {empty.data(), printer.data(), &h, &pm->Monitor},
               {bad, printer.data(), &h, &pm->Monitor},       {port.data(), nullptr, &h, &pm->Monitor},
               {port.data(), empty.data(), &h, &pm->Monitor}, {port.data(), printer.data(), nullptr, &pm->Monitor},
               {port.data(), printer.data(), &h, nullptr}};
  for (const Case& c : cases) EXPECT_FALSE(lm.pfnOpenPortEx(c.port, c.printer, c.handle, c.monitor));

  MONITOR noRead = pm->Monitor;
  noRead.pfnReadPort = nullptr;
  SetLastError(0);
  EXPECT_FALSE(lm.pfnOpenPortEx(port.data(), printer.data(), &h, &noRead));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINT_MONITOR));

  // One record per port name, whichever printer asks.
  ASSERT_TRUE(lm.pfnOpenPortEx(port.data(), printer.data(), &h, &pm->Monitor));
  HANDLE other = nullptr;
  std::u16string q = u"Q";
  SetLastError(0);
  EXPECT_FALSE(lm.pfnOpenPortEx(port.data(), q.data(), &other, &pm->Monitor));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));

  // The job-path entries check the record first.
  std::array<BYTE, 4096> fake{};
  BYTE byte = 0;
  DWORD n = 0;
  for (HANDLE x : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(-1), static_cast<HANDLE>(fake.data())}) {
    SetLastError(0);
    EXPECT_FALSE(lm.pfnStartDocPort(x, printer.data(), 1, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(lm.pfnWritePort(x, &byte, 1, &n));
    EXPECT_FALSE(lm.pfnReadPort(x, &byte, 1, &n));
    EXPECT_FALSE(lm.pfnEndDocPort(x));
    SetLastError(0);
    EXPECT_FALSE(lm.pfnClosePort(x));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  ASSERT_TRUE(lm.pfnClosePort(h));
  EXPECT_EQ(Recorder::Get().State(u"MEM1").closes, 1);
  ASSERT_TRUE(lm.pfnOpenPortEx(port.data(), q.data(), &h, &pm->Monitor));  // free again once closed
  EXPECT_TRUE(lm.pfnClosePort(h));
}

// A job for a printer that cannot be opened waits in StartDocPort for a
// printer handle (up to a minute); the port's close ends that wait and does
// not free the record under it.
TEST_F(MonitorJobPath, ClosePortEndsAStartWaitingForAPrinterHandle) {
  AddMemoryPrinter(u"P", u"MEM1", 4);
  LPMONITOREX table = Table();
  ASSERT_NE(table, nullptr);
  const MONITOR& lm = table->Monitor;
  std::u16string port = u"MEM1", printer = u"P", gone = u"Gone";
  HANDLE h = nullptr;
  ASSERT_TRUE(lm.pfnOpenPortEx(port.data(), printer.data(), &h, &Recorder::Lookup(u"MEM1")->Monitor));
  auto start = std::async(std::launch::async, [&] { return lm.pfnStartDocPort(h, gone.data(), 1, 1, nullptr); });
  EXPECT_EQ(start.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(lm.pfnClosePort(h));
  ASSERT_EQ(start.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the start went on waiting";
  EXPECT_FALSE(start.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(Recorder::Get().State(u"MEM1").starts, 0);
  EXPECT_EQ(Recorder::Get().State(u"MEM1").closes, 1);
}

TEST_F(MonitorJobPath, WritesOfModelCodes9And10GoOutInChunksOf1000) {
  struct Case {
    WORD model;
    std::vector<DWORD> sizes;
  } cases[] = {{9, {1000, 1000, 500}}, {10, {1000, 1000, 500}}, {4, {2500}}, {0, {2500}}};
  int i = 0;
  for (const Case& c : cases) {
    const std::u16string name = u"P" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    const std::u16string port = u"MEM" + std::u16string(1, static_cast<char16_t>(u'0' + i++));
    AddMemoryPrinter(name, port, c.model, i % 2 ? u"KOLVM6ZLMN.DLL" : u"KOLVM4ZLMN.DLL");
    const std::string bytes = spooltest::RandomBytes(2500, c.model);
    const DWORD id = Submit(name, bytes);
    ASSERT_TRUE(WaitPrinted(name, id)) << c.model;
    const PortRecord r = Recorder::Get().State(port);
    EXPECT_EQ(r.writeSizes, c.sizes) << c.model;
    EXPECT_TRUE(r.bytes == bytes) << c.model;
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.ends, 1);
    // The job is marked as printed, as the spooler itself (the monitor's own
    // handle has default access).
    bool ejected = false;
    for (const auto& e : kolv::JournalOf("SetJobW")) {
      if (e.printer == name && e.detail.find("job=" + std::to_string(id)) != std::string::npos &&
          e.detail.find("command=7") != std::string::npos) {
        EXPECT_TRUE(e.ok) << e.detail << " error " << e.error;
        ejected = true;
      }
    }
    EXPECT_TRUE(ejected) << c.model;
  }
}

TEST_F(MonitorJobPath, PrinterDataAskedWhileThePortOpensIsNotFoundAtOnce) {
  AddMemoryPrinter(u"P", u"MEM1", 4);
  Recorder::Get().AskOnOpen(u"P");
  const DWORD id = Submit(u"P", "abc");
  ASSERT_TRUE(WaitPrinted(u"P", id));  // no deadlock: the port opened and printed
  EXPECT_EQ(Recorder::Get().AnswerOnOpen(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Recorder::Get().State(u"MEM1").bytes, "abc");
}

TEST_F(MonitorJobPath, UsbWriteWithoutProgressIsRetried100Times100msApart) {
  kolv::ClockSetScaled(1000);
  AddMemoryPrinter(u"P", u"USB009", 9);
  // The printer is away for the first write and its 100 retries, then back:
  // the spooler's next write goes through.
  Recorder::Get().Edit(u"USB009", [](PortRecord& p) { p.failWrites = 101; });
  const std::string bytes = spooltest::RandomBytes(1500, 3);
  const DWORD id = Submit(u"P", bytes);
  ASSERT_TRUE(WaitPrinted(u"P", id));
  const PortRecord r = Recorder::Get().State(u"USB009");
  EXPECT_TRUE(r.bytes == bytes);
  ASSERT_GE(r.writeSizes.size(), 103u);
  for (size_t k = 0; k < 101; ++k) EXPECT_EQ(r.writeSizes[k], 1000u) << k;
  for (size_t k = 1; k < 101; ++k) EXPECT_GE(r.writeTicks[k] - r.writeTicks[k - 1], 100u) << k;
  // The failure after the retries reached the spooler, which wrote again.
  const auto writes = kolv::JournalOf("WritePort");
  ASSERT_GE(writes.size(), 2u);
  EXPECT_FALSE(writes[0].ok);
  EXPECT_EQ(writes[0].error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

// The end of a slip job waits until the slip is out, asking the printer at
// the status thread's pace, not as fast as its port answers.
TEST_F(MonitorJobPath, SlipEndWaitAsksOncePerPollPeriod) {
  Recorder::Get().AddMemoryPort(u"USB061", 8);
  std::vector<BYTE> dm = montest::ModelDevmode(8);
  reinterpret_cast<PrivateDevmode*>(dm.data())->dm.dmYResolution = 72;  // a slip job
  AddDevmodePrinter(u"Slip", u"USB061", dm);
  Recorder::Get().Edit(u"USB061", [](PortRecord& p) { p.printer.slipTof = p.printer.slipBof = true; });
  const std::string bytes = spooltest::RandomBytes(300, 5);
  const DWORD id = Submit(u"Slip", bytes);
  for (int i = 0; i < 1000 && Recorder::Get().State(u"USB061").bytes != bytes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Recorder::Get().State(u"USB061").bytes, bytes);
  // Written; the slip still in the station: the end waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = Recorder::Get().State(u"USB061").statusRequests;
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int asked = Recorder::Get().State(u"USB061").statusRequests - before;
  const auto periods = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                           .count() / 100;
  // Nine requests a query of model code 8; the thread's polls and the
  // wait's queries each at most one a period (and one each in progress).
  EXPECT_LE(asked, 9 * (2 * periods + 2)) << asked << " requests in " << periods << " poll periods";
  EXPECT_GT(asked, 0);
  Recorder::Get().Edit(u"USB061", [](PortRecord& p) { p.printer.slipTof = p.printer.slipBof = false; });
  ASSERT_TRUE(WaitPrinted(u"Slip", id));
}

TEST_F(MonitorJobPath, BytesSentBeforeAFailedWriteAreNotSentAgain) {
  kolv::ClockSetScaled(1000);
  // Model 9 writes in 1000-byte pieces: the port takes five and a half, then
  // times out, so the monitor's write fails having sent 5500 bytes.
  AddMemoryPrinter(u"P", u"MEM9", 9);
  Recorder::Get().Edit(u"MEM9", [](PortRecord& p) { p.stallAt = 5500; });
  const std::string bytes = spooltest::RandomBytes(20000, 5);
  const DWORD id = Submit(u"P", bytes);
  // The job is kept and says why it waits.
  HANDLE h = Open(u"P");
  bool held = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!held && std::chrono::steady_clock::now() < end) {
    std::vector<BYTE> buf(4096);
    DWORD need = 0;
    if (GetJobW(h, id, 1, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
      const auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
      held = (info->Status & JOB_STATUS_ERROR) != 0 && info->pStatus != nullptr && info->pStatus[0] != 0;
    }
    if (!held) Sleep(100);
  }
  ClosePrinter(h);
  EXPECT_TRUE(held);
  Recorder::Get().Edit(u"MEM9", [](PortRecord& p) { p.stallAt = SIZE_MAX; });
  ASSERT_TRUE(WaitPrinted(u"P", id));
  const PortRecord r = Recorder::Get().State(u"MEM9");
  EXPECT_EQ(r.bytes.size(), bytes.size());
  EXPECT_TRUE(r.bytes == bytes);
  EXPECT_EQ(r.starts, 1);  // resumed within the one document
}

TEST_F(MonitorJobPath, WriteEdgeCasesAndChannelDocuments) {
  AddMemoryPrinter(u"P", u"MEM1", 4);
  LPMONITOREX table = Table();
  ASSERT_NE(table, nullptr);
  const MONITOR& lm = table->Monitor;
  std::u16string port = u"MEM1", printer = u"P";
  HANDLE h = nullptr;
  ASSERT_TRUE(lm.pfnOpenPortEx(port.data(), printer.data(), &h, &Recorder::Lookup(u"MEM1")->Monitor));
  std::u16string doc = u"d";
  DOC_INFO_1W d1{doc.data(), nullptr, nullptr};
  ASSERT_TRUE(lm.pfnStartDocPort(h, printer.data(), 901, 1, reinterpret_cast<LPBYTE>(&d1)));
  SetLastError(0);
  EXPECT_FALSE(lm.pfnStartDocPort(h, printer.data(), 902, 1, reinterpret_cast<LPBYTE>(&d1)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));

  BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  DWORD written = 99;
  EXPECT_FALSE(lm.pfnWritePort(h, data, 0, &written));
  EXPECT_EQ(written, 0u);
  // Without an out count nothing is sent (it would be sent again).
  EXPECT_FALSE(lm.pfnWritePort(h, data, 10, nullptr));
  EXPECT_TRUE(Recorder::Get().State(u"MEM1").writeSizes.empty());
  // A port that takes nothing ends the call: nothing taken is a failure,
  // something taken is reported as such.
  Recorder::Get().Edit(u"MEM1", [](PortRecord& p) { p.zeroWrites = 1; });
  written = 99;
  EXPECT_FALSE(lm.pfnWritePort(h, data, 10, &written));
  EXPECT_EQ(written, 0u);
  Recorder::Get().Edit(u"MEM1", [](PortRecord& p) { p.limit = 4, p.capacity = 4; });
  EXPECT_TRUE(lm.pfnWritePort(h, data, 10, &written));
  EXPECT_EQ(written, 4u);
  Recorder::Get().Edit(u"MEM1", [](PortRecord& p) { p.limit = 0, p.capacity = SIZE_MAX; });
  EXPECT_TRUE(lm.pfnWritePort(h, data + 4, 6, &written));
  EXPECT_EQ(written, 6u);
  EXPECT_TRUE(lm.pfnEndDocPort(h));

  // A channel document bypasses the job list; its bytes still go through.
  std::u16string channel = u"channel";
  DOC_INFO_2W d2{channel.data(), nullptr, nullptr, DI_CHANNEL, 0};
  ASSERT_TRUE(lm.pfnStartDocPort(h, printer.data(), 903, 2, reinterpret_cast<LPBYTE>(&d2)));
  EXPECT_TRUE(lm.pfnWritePort(h, data, 3, &written));
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(lm.pfnEndDocPort(h));
  EXPECT_TRUE(lm.pfnClosePort(h));

  const PortRecord r = Recorder::Get().State(u"MEM1");
  EXPECT_EQ(r.bytes, std::string("\1\2\3\4\5\6\7\10\11\12\1\2\3", 13));
  EXPECT_EQ(r.starts, 2);
  EXPECT_EQ(r.startLevels, (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(r.ends, 2);
  EXPECT_EQ(r.closes, 1);
}

}  // namespace
