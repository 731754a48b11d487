// Port records and transports, with the monitor's objects linked into the
// test: the port kind and timing values by port name and timing file, the
// time-outs set on the port, the model code of a DEVMODE, and the status
// datagrams against the printer simulator's UDP side.
#include <map>

#include "kutf.h"
#include "monitor.h"
#include "monitor_fixture.h"
#include "sim_process.h"

namespace {

using montest::PortRecord;
using montest::Recorder;

// Xcv calls: ports named here answer "GetConfigInfo" with no address (a port
// without TCP/IP configuration); "ConfigureLPTPortCommandOK" inputs are kept;
// everything else goes to the ports library.
std::mutex g_xcvLock;
std::map<std::u16string, bool> g_unconfigured;
std::vector<std::u16string> g_lptTexts;

BOOL WINAPI Xcv(LPCWSTR object, LPCWSTR name, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed,
                PDWORD status) {
  std::lock_guard<std::mutex> g(g_xcvLock);
  const std::u16string what = name;
  if (g_unconfigured.count(object) && what == u"GetConfigInfo") {
    *needed = sizeof(PORT_DATA_1);
    if (out == nullptr || cbOut < sizeof(PORT_DATA_1)) {
      *status = ERROR_INSUFFICIENT_BUFFER;
      return TRUE;
    }
    std::memset(out, 0, sizeof(PORT_DATA_1));
    *status = ERROR_SUCCESS;
    return TRUE;
  }
  if (what == u"ConfigureLPTPortCommandOK") {
    g_lptTexts.emplace_back(reinterpret_cast<const char16_t*>(in), cbIn / 2);
    *needed = 0;
    *status = ERROR_SUCCESS;
    return TRUE;
  }
  return KolvPortXcvData(object, name, in, cbIn, out, cbOut, needed, status);
}

constexpr char kTiming4[] =
    "[USB]\ncycletime=11\ndelaytime=12\nwaittime=13\nsendtimeout=1001\n"
    "[Parallel]\ncycletime=21\ndelaytime=22\nwaittime=23\nsendtimeout=2500\n"
    "[Serial]\ncycletime=41\ndelaytime=42\nwaittime=43\nsendtimeout=1003\n"
    "[LAN]\ncycletime=31\ndelaytime=32\nwaittime=300\nsendtimeout=1004\ndstport=3999\n";
constexpr char kTiming6[] = "[USB]\nsendtimeout=9999\n[Parallel]\nsendtimeout=9999\n[LAN]\nsendtimeout=9999\n";

class MonitorTransports : public montest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    static HMODULE m4 = nullptr;
    if (m4 == nullptr) {
      m4 = LoadLibraryW((std::u16string(montest::kDriverDir) + u"\\KOLVM4ZLMN.DLL").c_str());
      lmon::MonitorProcessAttach(m4);
    }
    lmon::g_module = m4;  // our objects read the timing file of the KOLVM4Z build
    kolv::SetPortXcvHandler(Xcv);
    std::lock_guard<std::mutex> g(g_xcvLock);
    g_unconfigured.clear();
    g_lptTexts.clear();
    const std::string etc = montest::HostPath(u"C:\\Windows\\System32\\drivers\\etc");
    std::filesystem::create_directories(etc);
    std::ofstream(etc + "/hosts") << "127.0.22.63 sim-printer\n";
  }
  void TearDown() override {
    for (lmon::IniPort* p : made_) {
      EnterCriticalSection(&lmon::g_portListLock);
      lmon::DestroyIniPort(p);
      LeaveCriticalSection(&lmon::g_portListLock);
    }
    kolv::SetPortXcvHandler(nullptr);
    MonitorTest::TearDown();
  }
  lmon::IniPort* Make(const std::u16string& port) {
    std::u16string name = port, printer = u"P";
    EnterCriticalSection(&lmon::g_portListLock);
    lmon::IniPort* p = lmon::CreatePortEntry(name.data(), printer.data());
    LeaveCriticalSection(&lmon::g_portListLock);
    if (p != nullptr) made_.push_back(p);
    return p;
  }
  std::vector<lmon::IniPort*> made_;
};

TEST_F(MonitorTransports, PortKindAndTimingByNameAndTimingFile) {
  WriteTiming("KOLVM4Z", kTiming4);
  WriteTiming("KOLVM6Z", kTiming6);
  ASSERT_TRUE(KolvAddPort(u"IP_127.0.22.62", ""));
  ASSERT_TRUE(KolvAddPort(u"IP_PRN", "sim-printer"));
  for (const char16_t* n : {u"127.0.22.64:9100", u"sim-printer:9100", u"FILE:x", u"NOCOLON", u"FILE:"}) {
    g_unconfigured[n] = true;
  }
  struct Case {
    const char16_t* port;
    LONG kind;
    DWORD sendTimeout;
    const char* address;  // LAN ports
  } cases[] = {
      {u"USB001", PORT_KIND_USB, 1001, ""},
      {u"usb001", PORT_KIND_OTHER, 0, ""},  // the system's names are upper case
      {u"LPT1", PORT_KIND_LPT, 2500, ""},
      {u"COM1", PORT_KIND_COM, 1003, ""},
      {u"IP_127.0.22.62", PORT_KIND_LAN, 1004, "127.0.22.62"},
      {u"IP_PRN", PORT_KIND_LAN, 1004, "127.0.22.63"},  // a configured host name, resolved once
      {u"127.0.22.64:9100", PORT_KIND_LAN, 1004, "127.0.22.64"},
      {u"sim-printer:9100", PORT_KIND_LAN, 1004, "127.0.22.63"},
      {u"FILE:x", PORT_KIND_OTHER, 0, ""},
      {u"FILE:", PORT_KIND_OTHER, 0, ""},
      {u"NOCOLON", PORT_KIND_OTHER, 0, ""},
      {u"NOSUCHPORT", PORT_KIND_OTHER, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string what = kolv::Utf16ToUtf8(c.port);
    lmon::IniPort* p = Make(c.port);
    ASSERT_NE(p, nullptr) << what;
    EXPECT_EQ(p->portKind, c.kind) << what;
    EXPECT_EQ(p->sendTimeout, c.sendTimeout) << what;
    EXPECT_EQ(p->signature, INIPORT_SIGNATURE);
    EXPECT_EQ(p->lastSpoolerStatus, 0xFFFFFFFFu);
    if (c.kind == PORT_KIND_LAN) {
      EXPECT_STREQ(p->lan->ipAddress, c.address) << what;
      EXPECT_EQ(p->lan->linkOpen, 1u) << what;
      EXPECT_EQ(p->lan->dstPort, 3999u);
      EXPECT_EQ(p->lan->lanWaitTime, 300u);
      EXPECT_EQ(p->lan->remoteAddress.sin_port, htons(3999));
      EXPECT_EQ(p->cycleTime, 31u);
      EXPECT_EQ(p->waitTime, 0u);  // the LAN wait is the link's
      EXPECT_EQ(p->delayTime, 0u);
    } else if (c.kind == PORT_KIND_USB) {
      EXPECT_EQ(p->cycleTime, 11u);
      EXPECT_EQ(p->delayTime, 12u);
      EXPECT_EQ(p->waitTime, 13u);
    } else if (c.kind == PORT_KIND_OTHER) {
      EXPECT_EQ(p->cycleTime + p->delayTime + p->waitTime, 0u) << what;
      EXPECT_EQ(p->lan->linkOpen, 0u) << what;
    }
  }

  // Without a section, and without a file, the defaults hold.
  WriteTiming("KOLVM4Z", "[USB]\nsendtimeout=1001\n");
  lmon::IniPort* com = Make(u"COM2");
  EXPECT_EQ(com->cycleTime, 150u);
  EXPECT_EQ(com->delayTime, 100u);
  EXPECT_EQ(com->waitTime, 300u);
  EXPECT_EQ(com->sendTimeout, 2000u);
  std::filesystem::remove(montest::HostPath(montest::kDriverDir) + "/KOLVM4Z.xpd");
  lmon::IniPort* lan = Make(u"127.0.22.64:9100");
  EXPECT_EQ(lan->cycleTime, 300u);
  EXPECT_EQ(lan->sendTimeout, 2000u);
  EXPECT_EQ(lan->lan->lanWaitTime, 300u);
  EXPECT_EQ(lan->lan->dstPort, 3000u);

  // A reply wait of days is held to the monitor's bound of ten seconds.
  WriteTiming("KOLVM4Z", "[LAN]\nwaittime=4294967295\n[USB]\nwaittime=10001\n");
  EXPECT_EQ(Make(u"sim-printer:9100")->lan->lanWaitTime, 10000u);
  EXPECT_EQ(Make(u"USB002")->waitTime, 10000u);
}

TEST_F(MonitorTransports, TimeoutsSetOnThePortAtOpening) {
  WriteTiming("KOLVM4Z", kTiming4);
  struct Case {
    const char16_t* port;
    DWORD sendTimeout;
    bool serial, lpt;
  } cases[] = {{u"USB005", 1001, false, false}, {u"COM5", 1003, true, false}, {u"LPT5", 2500, false, true}};
  for (const Case& c : cases) {
    Recorder::Get().AddMemoryPort(c.port);
    lmon::IniPort* p = Make(c.port);
    ASSERT_NE(p, nullptr);
    p->portMonitor = Recorder::Lookup(c.port)->Monitor;
    std::u16string name = c.port;
    ASSERT_TRUE(p->portMonitor.pfnOpenPort(name.data(), &p->PortHandle));
    lmon::MySetTimeout(p);
    const PortRecord r = Recorder::Get().State(c.port);
    ASSERT_EQ(r.timeouts.size(), 1u);
    const COMMTIMEOUTS& t = r.timeouts[0];
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 300u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, c.sendTimeout);
    ASSERT_EQ(r.serialTimeouts.size(), c.serial ? 1u : 0u);
    if (c.serial) {
      ASSERT_EQ(r.serialTimeouts[0].size(), 20u);
      COMMTIMEOUTS s;
      std::memcpy(&s, r.serialTimeouts[0].data(), sizeof s);
      EXPECT_EQ(s.WriteTotalTimeoutMultiplier, 300u);
      EXPECT_EQ(s.WriteTotalTimeoutConstant, 1003u);
      EXPECT_EQ(s.ReadTotalTimeoutConstant, 300u);
    }
    p->portMonitor.pfnClosePort(p->PortHandle);
    p->PortHandle = nullptr;
  }
  // The parallel port's time-out goes as whole seconds: 2500 ms is "2".
  std::lock_guard<std::mutex> g(g_xcvLock);
  ASSERT_EQ(g_lptTexts.size(), 1u);
  EXPECT_EQ(g_lptTexts[0], std::u16string(u"2\0", 2));
}

TEST_F(MonitorTransports, ModelCodeOnlyFromTheDriversOwnDevmode) {
  struct Case {
    std::vector<BYTE> dm;
    BYTE model;
  } cases[] = {
      {montest::ModelDevmode(9), 9},
      {montest::ModelDevmode(0x10A), 10},  // the low byte
      {montest::ModelDevmode(9, 0x12345678), 0},
      {montest::ModelDevmode(9, DEVMODE_SIGNATURE, 2592), 0},  // too short to hold it
      {montest::ModelDevmode(9, DEVMODE_SIGNATURE, 2594), 9},
  };
  for (const Case& c : cases) EXPECT_EQ(lmon::ModelCodeOf(reinterpret_cast<const DEVMODEW*>(c.dm.data())), c.model);
  EXPECT_EQ(lmon::ModelCodeOf(nullptr), 0);
}

class MonitorUdp : public MonitorTransports {
 protected:
  void SetUp() override {
    MonitorTransports::SetUp();
    WriteTiming("KOLVM4Z", kTiming4);
    // Each test its own printer address: the tests run at once.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string address = montest::LoopbackAddress(test.rfind("Replies", 0) == 0 ? 65 : 66);
    sim_ = std::make_unique<montest::SimProcess>(4, "tcp:" + address, root_ + "/sim",
                                                 std::vector<std::string>{"--dstport", "3999"});
    ASSERT_FALSE(sim_->Where().empty());
    const std::u16string port = u"IP_" + kolv::Utf8ToUtf16(address);
    ASSERT_TRUE(KolvAddPort(port.c_str(), ""));
    port_ = Make(port);
    ASSERT_NE(port_, nullptr);
    ASSERT_EQ(port_->portKind, PORT_KIND_LAN);
  }
  void TearDown() override {
    sim_.reset();
    MonitorTransports::TearDown();
  }
  int Exchange(int row, std::vector<BYTE>* reply, int size = 32) {
    reply->assign(size, 0);
    const int n = lmon::UdpSendRcvProc(port_, port_->lan, row, reply->data(), size);
    if (n > 0) reply->resize(n);
    return n;
  }
  void Set(const std::string& assignment) {
    std::string answer;
    EXPECT_TRUE(sim_->Control("set " + assignment, &answer)) << assignment << ": " << answer;
  }
  std::unique_ptr<montest::SimProcess> sim_;
  lmon::IniPort* port_ = nullptr;
};

TEST_F(MonitorUdp, RepliesCarryTheRequestHeaderAndThePrintersAnswer) {
  std::vector<BYTE> r;
  ASSERT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), 10);
  EXPECT_EQ(r[0], 0x10);  // the row's kind byte
  EXPECT_EQ(r[3], 0x00);
  ASSERT_EQ(Exchange(LAN_ROW_MODEL, &r), 21);
  EXPECT_EQ(r[0], 0x00);  // no kind byte: the counter's top byte
  EXPECT_EQ(r[3], 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()) + 5, 7), "KOLV-M6");
  ASSERT_EQ(Exchange(LAN_ROW_PAPER, &r), 5);
  EXPECT_EQ(Exchange(10, &r), 0);  // no reply awaited
  EXPECT_EQ(port_->lan->sequence, 4u);
  const std::string log = sim_->StatusLog();
  for (const char* request : {"udp: 10 00 00 00 10 04 10 ->", "udp: 00 00 00 01 10 19 27 ->",
                              "udp: 00 00 00 02 10 19 11 ->"}) {
    EXPECT_NE(log.find(request), std::string::npos) << request << "\n" << log;
  }
}

TEST_F(MonitorUdp, StaleNewerAndMissingReplies) {
  std::vector<BYTE> r;
  Set("udp-stale=4");
  EXPECT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), 10);  // four stale ones read past
  Set("udp-stale=5");
  EXPECT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), 0);
  Set("udp-stale=0");
  Set("udp-newer=1");
  EXPECT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), -2);
  Set("udp-newer=0");
  // Around the wrap of the low byte: a stale reply is never read as newer.
  Set("udp-stale=1");
  for (DWORD seq : {0x7Eu, 0x7Fu, 0x80u, 0x81u}) {
    port_->lan->sequence = seq;
    EXPECT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), 10) << seq;
    if (r.size() == 10) {
      EXPECT_EQ(r[3], seq);
    }
  }
  Set("udp-stale=0");
  Set("udp-newer=1");
  port_->lan->sequence = 0x7F;
  EXPECT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), -2);
  Set("udp-newer=0");

  // No answer: -1 once the reply wait has passed (a scaled clock).
  kolv::ClockSetScaled(100);
  for (const char* fault : {"no-answer=1", "drop=1"}) {
    Set(fault);
    const DWORD start = GetTickCount();
    EXPECT_EQ(Exchange(LAN_ROW_PRINTER_STATUS, &r), -1) << fault;
    EXPECT_GE(GetTickCount() - start, 100u + 300u) << fault;
    Set("no-answer=0");
  }
}

}  // namespace
