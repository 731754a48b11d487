// Sessions of the communication library with printers on the simulator,
// over a pseudo-terminal (COM), raw TCP (IP_) and the USB socket.
#include <portmon.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gruvcomm.h"
#include "sim_process.h"
#include "support.h"

extern "C" {
int WINAPI GRUVOpen(LPCWSTR printerName, HANDLE* session);
int WINAPI GRUVClose(HANDLE session);
int WINAPI GRUVGetStatus(HANDLE session, BYTE* status);
int WINAPI GRUVTxRx(HANDLE session, int length, const BYTE* command, int* count, BYTE* reply, int reserved);
int WINAPI GRUVCtrlTxRx(HANDLE session, int length, const BYTE* command, int* count, BYTE* reply, int reserved);
}

namespace {

using Bytes = std::vector<BYTE>;
using montest::SimProcess;
using Clock = std::chrono::steady_clock;
// Generous: the library's own limits are 1 s (open, status) and 2 s (reply).
constexpr auto kBound = std::chrono::seconds(20);

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Transport {
  const char* name;
  std::u16string port;  // the port as added, its device set up by Start
  std::string sim;      // printer-sim transport
};

class SessionTest : public spooltest::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    dir_ = root_ + "/sim";
  }

  // A simulator for the transport and a printer on its port, without a
  // language monitor; the printer's name.
  std::u16string Printer(const std::string& kind, int model = 4, const std::string& tag = "a") {
    std::string transport, device;
    std::u16string port;
    const std::string out = dir_ + "/" + kind + tag;
    if (kind == "com") {
      transport = "pty";
    } else if (kind == "tcp") {
      transport = "tcp:" + montest::LoopbackAddress(tag[0] - 'a' + 1);
    } else {
      transport = "usb:" + out + ".sock";
    }
    sims_.push_back(std::make_unique<SimProcess>(model, transport, out));
    SimProcess& sim = *sims_.back();
    if (kind == "com") {
      port = u"COM" + U(std::to_string(3 + sims_.size()));
      device = sim.Where();
    } else if (kind == "tcp") {
      port = u"IP_" + U(montest::LoopbackAddress(tag[0] - 'a' + 1));
    } else {
      port = u"USB00" + U(std::to_string(sims_.size()));
      device = out + ".sock";
    }
    EXPECT_TRUE(KolvAddPort(port.c_str(), device.c_str())) << kind << " " << GetLastError();
    const std::u16string name = u"P " + U(kind + tag);
    AddTestPrinter(name, port);
    return name;
  }
  SimProcess& Sim() { return *sims_.back(); }

  std::string dir_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
};

int TxRx(HANDLE s, const Bytes& command, Bytes* reply, int want, bool control = false) {
  reply->assign(size_t(want), 0);
  int count = want;
  const int r = (control ? GRUVCtrlTxRx : GRUVTxRx)(s, int(command.size()), command.data(), &count, reply->data(), 0);
  reply->resize(size_t(std::max(count, 0)));
  return r;
}

// Open, status, a batch and a control exchange and close over each transport;
// the expected bytes are the simulator's status layout (bits 1 and 4 always set).
TEST_F(SessionTest, EveryTransportAnswersStatusAndCommands) {
  for (const char* kind : {"com", "tcp", "usb"}) {
    SCOPED_TRACE(kind);
    const std::u16string name = Printer(kind);
    HANDLE s = nullptr;
    ASSERT_EQ(GRUVOpen(name.c_str(), &s), GRUV_OK);
    BYTE block[16];
    std::fill(std::begin(block), std::end(block), 0xEE);
    ASSERT_EQ(GRUVGetStatus(s, block), GRUV_OK);
    EXPECT_EQ(Bytes(block, block + 16), (Bytes{0x12, 0x12, 0x12, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(Sim().Control("set cover-open=1 paper-end-jam=1"));
    ASSERT_EQ(GRUVGetStatus(s, block), GRUV_OK);
    EXPECT_EQ(block[1], 0x16);
    EXPECT_EQ(block[8], 0x01);
    Bytes reply;
    EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x02}, &reply, 1), GRUV_OK);
    EXPECT_EQ(reply, Bytes{0x16});
    const int control = TxRx(s, {0x17, 0x01, 0x10}, &reply, 8, true);
    if (std::string(kind) == "usb") {
      EXPECT_EQ(control, GRUV_OK);
      EXPECT_EQ(reply, (Bytes{0x12, 0x16, 0x12, 0x12, 0, 0, 0, 0}));
    } else {
      EXPECT_EQ(control, GRUV_ERR_NOT_USB);
      EXPECT_TRUE(reply.empty());
    }
    EXPECT_EQ(GRUVClose(s), GRUV_OK);
    EXPECT_EQ(GRUVClose(s), GRUV_ERR_BAD_SESSION);
    EXPECT_EQ(GRUVGetStatus(s, block), GRUV_ERR_BAD_SESSION);
  }
}

// Nothing goes past the count; what the printer sent beyond it, or too late,
// is not taken for the next exchange's answer.
TEST_F(SessionTest, NoByteBeyondTheCountAndNoStaleAnswers) {
  const std::u16string name = Printer("com");
  HANDLE s = nullptr;
  ASSERT_EQ(GRUVOpen(name.c_str(), &s), GRUV_OK);
  ASSERT_TRUE(Sim().Control("set near-end=1"));
  BYTE reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int count = 1;
  const BYTE six[] = {0x10, 0x04, 0x10};  // answered with six bytes
  EXPECT_EQ(GRUVTxRx(s, 3, six, &count, reply, 0), GRUV_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0x12, 0xEE, 0xEE, 0xEE}));
  Bytes answer;
  EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x04}, &answer, 1), GRUV_OK);
  EXPECT_EQ(answer, Bytes{0x1E});

  // An answer later than the reply time (2 s; late by a margin a slow,
  // loaded machine keeps): fewer bytes (none), then dropped.
  const auto answers = [&] {
    const std::string log = Sim().StatusLog();
    size_t n = 0;
    for (size_t at = log.find(" -> "); at != std::string::npos; at = log.find(" -> ", at + 1)) ++n;
    return n;
  };
  const size_t before = answers();
  ASSERT_TRUE(Sim().Control("set late-ms=3500"));
  const auto start = Clock::now();
  EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x01}, &answer, 1), GRUV_ERR_SHORT_REPLY);
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_TRUE(answer.empty());
  ASSERT_TRUE(Sim().Control("set late-ms=0 cover-open=1"));
  // The late answer arrives meanwhile: the printer says it sends it, and it
  // is on the line a moment later.
  for (auto end = Clock::now() + kBound; answers() == before && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(answers(), before) << Sim().StatusLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x02}, &answer, 1), GRUV_OK);
  EXPECT_EQ(answer, Bytes{0x16});
  // GS I 1 on a printer of another model answers its id; a huge count takes what comes.
  count = INT_MAX;
  const BYTE gsI[] = {0x1D, 0x49, 0x01};
  EXPECT_EQ(GRUVTxRx(s, 3, gsI, &count, reply, 0), GRUV_ERR_SHORT_REPLY);
  EXPECT_EQ(count, 0);  // model 4 does not know GS I
  EXPECT_EQ(GRUVClose(s), GRUV_OK);
}

TEST_F(SessionTest, ModelNineAnswersItsIdAndLeavesTheVendorByteZero) {
  const std::u16string name = Printer("com", 9);
  HANDLE s = nullptr;
  ASSERT_EQ(GRUVOpen(name.c_str(), &s), GRUV_OK);
  Bytes answer;
  EXPECT_EQ(TxRx(s, {0x1D, 0x49, 0x01}, &answer, 1), GRUV_OK);
  EXPECT_EQ(answer, Bytes{0x24});
  BYTE block[16];
  EXPECT_EQ(GRUVGetStatus(s, block), GRUV_OK);
  EXPECT_EQ(block[0], 0x12);
  EXPECT_EQ(block[8], 0x00);  // DLE 19h 11h is not answered by this model
  EXPECT_EQ(GRUVClose(s), GRUV_OK);
}

TEST_F(SessionTest, BadArgumentsAndHandles) {
  const std::u16string name = Printer("com");
  HANDLE s = nullptr;
  ASSERT_EQ(GRUVOpen(name.c_str(), &s), GRUV_OK);
  BYTE reply[8];
  const BYTE cmd[] = {0x10, 0x04, 0x01};
  HANDLE madeUp = reinterpret_cast<HANDLE>(0x1234);
  struct Case {
    const char* what;
    HANDLE session;
    int length;
    const BYTE* command;
    int count;
    BYTE* reply;
    int reserved;
    int want;
  } cases[] = {
      {"negative length", s, -1, cmd, 1, reply, 0, GRUV_ERR_BAD_ARGUMENT},
      {"oversized length", s, GRUV_MAX_COMMAND + 1, cmd, 1, reply, 0, GRUV_ERR_BAD_ARGUMENT},
      {"NULL command", s, 3, nullptr, 1, reply, 0, GRUV_ERR_BAD_ARGUMENT},
      {"negative count", s, 3, cmd, -1, reply, 0, GRUV_ERR_BAD_ARGUMENT},
      {"NULL reply", s, 3, cmd, 1, nullptr, 0, GRUV_ERR_BAD_ARGUMENT},
      {"reserved not 0", s, 3, cmd, 1, reply, 1, GRUV_ERR_BAD_ARGUMENT},
      {"made-up handle", madeUp, 3, cmd, 1, reply, 0, GRUV_ERR_BAD_SESSION},
      {"NULL handle", nullptr, 3, cmd, 1, reply, 0, GRUV_ERR_BAD_SESSION},
  };
  for (const Case& c : cases) {
    for (auto fn : {GRUVTxRx, GRUVCtrlTxRx}) {
      int count = c.count;
      EXPECT_EQ(fn(c.session, c.length, c.command, &count, c.reply, c.reserved), c.want) << c.what;
    }
  }
  EXPECT_EQ(GRUVTxRx(s, 3, cmd, nullptr, reply, 0), GRUV_ERR_BAD_ARGUMENT);
  int count = 1;
  EXPECT_EQ(GRUVCtrlTxRx(s, 2, cmd, &count, reply, 0), GRUV_ERR_BAD_ARGUMENT);  // no whole vendor request
  EXPECT_EQ(GRUVGetStatus(s, nullptr), GRUV_ERR_BAD_ARGUMENT);
  EXPECT_EQ(GRUVGetStatus(madeUp, reply), GRUV_ERR_BAD_SESSION);
  EXPECT_EQ(GRUVOpen(nullptr, &s), GRUV_ERR_BAD_ARGUMENT);
  EXPECT_EQ(GRUVOpen(name.c_str(), nullptr), GRUV_ERR_BAD_ARGUMENT);
  EXPECT_EQ(GRUVClose(madeUp), GRUV_ERR_BAD_SESSION);
  // One session per printer: a second one would take some of the first one's answers.
  HANDLE second = nullptr;
  EXPECT_EQ(GRUVOpen(name.c_str(), &second), GRUV_ERR_IN_USE);
  // A zero count sends and reads nothing back.
  count = 0;
  EXPECT_EQ(GRUVTxRx(s, 3, cmd, &count, nullptr, 0), GRUV_OK);
  EXPECT_EQ(GRUVClose(s), GRUV_OK);
  EXPECT_EQ(GRUVOpen(name.c_str(), &second), GRUV_OK);
  EXPECT_EQ(GRUVClose(second), GRUV_OK);
}

TEST_F(SessionTest, OpenFailsWithoutABackChannelOrAnAnsweringPrinter) {
  HANDLE s = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(GRUVOpen(u"No such printer", &s), GRUV_ERR_NO_PRINTER);
  EXPECT_EQ(s, nullptr);
  const std::string file = root_ + "/out.prn";
  ASSERT_TRUE(KolvAddPort((u"FILE:" + U(file)).c_str(), file.c_str()));
  AddTestPrinter(u"File printer", u"FILE:" + U(file));
  EXPECT_EQ(GRUVOpen(u"File printer", &s), GRUV_ERR_NO_PORT);
  ASSERT_TRUE(KolvAddPort(u"LPT1", (root_ + "/lpt1").c_str()));
  AddTestPrinter(u"Parallel printer", u"LPT1");
  EXPECT_EQ(GRUVOpen(u"Parallel printer", &s), GRUV_ERR_NO_PORT);
  // A language monitor keeps the port.
  AddTestPrinter(u"Monitored printer", u"LPT1", u"KOLVM4ZLMN.DLL");
  EXPECT_EQ(GRUVOpen(u"Monitored printer", &s), GRUV_ERR_PORT_HELD);
  // A terminal nobody answers on.
  int master = -1, slave = -1;
  char path[64];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  ASSERT_TRUE(KolvAddPort(u"COM9", path));
  AddTestPrinter(u"Silent printer", u"COM9");
  const auto start = Clock::now();
  EXPECT_EQ(GRUVOpen(u"Silent printer", &s), GRUV_ERR_NO_ANSWER);
  EXPECT_LT(Clock::now() - start, kBound);
  close(master);
  close(slave);
  // Nothing listens at the printer's address.
  ASSERT_TRUE(KolvAddPort(U("IP_" + montest::LoopbackAddress(200)).c_str(), ""));
  AddTestPrinter(u"Switched-off printer", U("IP_" + montest::LoopbackAddress(200)));
  EXPECT_EQ(GRUVOpen(u"Switched-off printer", &s), GRUV_ERR_NO_ANSWER);
}

// The printer's own jobs come first: while one prints, nothing is mixed in.
TEST_F(SessionTest, AJobPrintingKeepsTheSessionOut) {
  kolv::SetPortMonitorLookup(nullptr);  // jobs go through the ports library too
  const std::u16string name = Printer("com");
  HANDLE s = nullptr;
  ASSERT_EQ(GRUVOpen(name.c_str(), &s), GRUV_OK);
  ASSERT_TRUE(Sim().Control("set stall=1"));
  std::string resets;  // more than the terminal buffers, and nothing to print
  for (int i = 0; i < 128 * 1024; ++i) resets += "\x1b@";
  const DWORD job = Submit(name, resets);
  HANDLE printer = Open(name);
  bool printing = false;
  for (auto end = Clock::now() + kBound; !printing && Clock::now() < end;) {
    BYTE info[4096];
    DWORD need = 0;
    printing = GetJobW(printer, job, 1, info, sizeof info, &need) &&
               (reinterpret_cast<JOB_INFO_1W*>(info)->Status & JOB_STATUS_PRINTING);
    if (!printing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ClosePrinter(printer);
  ASSERT_TRUE(printing);
  Bytes reply;
  BYTE block[16];
  EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x01}, &reply, 1), GRUV_ERR_JOB_PRINTING);
  EXPECT_EQ(GRUVGetStatus(s, block), GRUV_ERR_JOB_PRINTING);
  HANDLE second = nullptr;
  EXPECT_EQ(GRUVOpen(name.c_str(), &second), GRUV_ERR_JOB_PRINTING);
  ASSERT_TRUE(Sim().Control("set stall=0"));
  EXPECT_TRUE(WaitPrinted(name, job));
  EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x01}, &reply, 1), GRUV_OK);
  EXPECT_EQ(reply, Bytes{0x12});
  EXPECT_EQ(GRUVClose(s), GRUV_OK);
}

// A job spooled while an exchange waits for its answer plays only after it:
// the job's own status request would otherwise answer into the exchange.
TEST_F(SessionTest, AJobStartedDuringAnExchangeWaitsForIt) {
  kolv::SetPortMonitorLookup(nullptr);
  const std::u16string name = Printer("com");
  HANDLE s = nullptr;
  ASSERT_EQ(GRUVOpen(name.c_str(), &s), GRUV_OK);
  Bytes reply;
  int result = -1;
  std::thread exchange([&] { result = TxRx(s, {0x10, 0x04, 0x01}, &reply, 2); });  // one byte comes: waits 2 s
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const DWORD job = Submit(name, "\x10\x04\x01\x1b@");
  exchange.join();
  EXPECT_EQ(result, GRUV_ERR_SHORT_REPLY);
  EXPECT_EQ(reply, Bytes{0x12});
  EXPECT_TRUE(WaitPrinted(name, job));
  EXPECT_EQ(TxRx(s, {0x10, 0x04, 0x01}, &reply, 1), GRUV_OK);
  EXPECT_EQ(reply, Bytes{0x12});
  EXPECT_EQ(GRUVClose(s), GRUV_OK);
}

// A device that goes away fails the calls within their time-outs.
TEST_F(SessionTest, UnpluggedOrStoppedPrinterFailsWithoutHanging) {
  const std::u16string usb = Printer("usb");
  HANDLE s = nullptr;
  ASSERT_EQ(GRUVOpen(usb.c_str(), &s), GRUV_OK);
  ASSERT_TRUE(Sim().Control("set unplug=1"));
  Bytes reply;
  auto start = Clock::now();
  EXPECT_NE(TxRx(s, {0x10, 0x04, 0x01}, &reply, 1), GRUV_OK);
  EXPECT_NE(TxRx(s, {0x17, 0x01, 0x10}, &reply, 8, true), GRUV_OK);
  BYTE block[16];
  EXPECT_NE(GRUVGetStatus(s, block), GRUV_OK);
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(GRUVClose(s), GRUV_OK);

  const std::u16string com = Printer("com", 4, "b");
  ASSERT_EQ(GRUVOpen(com.c_str(), &s), GRUV_OK);
  ASSERT_TRUE(Sim().Control("set late-ms=1500"));
  int result = -1;
  start = Clock::now();
  std::thread exchange([&] { result = TxRx(s, {0x10, 0x04, 0x01}, &reply, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sims_.pop_back();  // the simulator ends mid-exchange
  exchange.join();
  // A simulator told to stop may still send the answer it was holding back.
  EXPECT_TRUE(result == GRUV_ERR_SHORT_REPLY || result == GRUV_OK) << result;
  EXPECT_NE(GRUVGetStatus(s, block), GRUV_OK);
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(GRUVClose(s), GRUV_OK);
}

}  // namespace
