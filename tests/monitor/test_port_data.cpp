// The printer-data commands as a client reaches them: GetPrinterData with a
// command name on a printer handle of a plain user, through the spooler to
// the language monitor and on to printer simulator processes over USB, a
// serial pty and TCP. The simulator's own logs of what it received are the
// oracle for the bytes sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <fstream>
#include <thread>

#include "ksecurity.h"
#include "kutf.h"
#include "monitor_fixture.h"
#include "sim_process.h"

namespace {

using montest::SimProcess;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PortData : public montest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    CopyTimingFiles();
  }
  void TearDown() override {
    if (admin_ != nullptr) ClosePrinter(admin_);
    if (user_ != nullptr) ClosePrinter(user_);
    kolv::SpoolerShutdown();
    sim_.reset();
    MonitorTest::TearDown();
  }
  // One printer on a simulator of the transport; the commands are asked on a
  // handle of a user without administration rights.
  void Start(const std::string& transport, const std::u16string& port, int model = 4) {
    const std::string dir = root_ + "/sim";
    std::filesystem::create_directories(dir);
    sim_ = std::make_unique<SimProcess>(model, transport, dir);
    ASSERT_FALSE(sim_->Where().empty());
    const std::string device = port.rfind(u"IP_", 0) == 0 ? "" : sim_->Where();
    ASSERT_TRUE(KolvAddPort(port.c_str(), device.c_str())) << GetLastError();
    AddModelPrinter(u"Printer", port, static_cast<WORD>(model));
    admin_ = Open(u"Printer", PRINTER_ALL_ACCESS);
    kolv::SetCurrentUser(kolv::UserKind::User);
    user_ = Open(u"Printer", PRINTER_ACCESS_USE);
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    ASSERT_NE(user_, nullptr);
  }
  void SetDword(const char16_t* name, DWORD v) {
    std::u16string n = name;
    ASSERT_EQ(SetPrinterDataW(admin_, n.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4), ERROR_SUCCESS);
  }
  void SetByte(const char16_t* name, BYTE v) {
    std::u16string n = name;
    ASSERT_EQ(SetPrinterDataW(admin_, n.data(), REG_BINARY, &v, 1), ERROR_SUCCESS);
  }
  void Forget(const char16_t* name) {
    std::u16string n = name;
    DeletePrinterDataW(admin_, n.data());
  }
  // The command file and the TxRx values.
  // A time-out for an exchange the printer answers, long enough (3 s real on
  // the tests' 20x clock) that a loaded machine's late answer is still one;
  // an answer that comes ends the wait at once.
  static constexpr DWORD kAnsweredMs = 60000;
  void TxRxInput(DWORD type, const std::string& tx, DWORD rx, DWORD timeoutMs = 1500) {
    std::ofstream(root_ + "/C/cmd.bin", std::ios::binary) << tx;
    SetDword(u"TxRx_Type", type);
    SetDword(u"TxRx_Input_Tx_Size", static_cast<DWORD>(tx.size()));
    SetDword(u"TxRx_Input_Rx_Size", rx);
    SetDword(u"TxRx_Input_TimeOut", timeoutMs);
    std::u16string file = u"C:\\cmd.bin";
    std::u16string n = u"TxRx_Input_Tx_Name";
    ASSERT_EQ(SetPrinterDataW(admin_, n.data(), REG_SZ, reinterpret_cast<LPBYTE>(file.data()),
                              static_cast<DWORD>((file.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  // The command's answer: the GetPrinterData result and the bytes returned.
  struct Answer {
    DWORD error;
    std::string bytes;
  };
  Answer Ask(const char16_t* command, DWORD size = 256) {
    std::u16string n = command;
    std::vector<BYTE> out(size + 8, 0xEE);
    DWORD type = 0, needed = 0xFFFF;
    const DWORD e = GetPrinterDataW(user_, n.data(), &type, size ? out.data() : nullptr, size, &needed);
    for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the buffer";
    if (e != ERROR_SUCCESS) return {e, ""};
    return {e, std::string(reinterpret_cast<char*>(out.data()), std::min<DWORD>(needed, size))};
  }
  DWORD ReturnValue() {
    std::u16string n = u"ReturnValue";
    DWORD v = 0, type = 0, needed = 0;
    return GetPrinterDataW(admin_, n.data(), &type, reinterpret_cast<LPBYTE>(&v), 4, &needed) == ERROR_SUCCESS ? v
                                                                                                            : 0xFFFF;
  }
  void ClearReturnValue() { SetDword(u"ReturnValue", 0); }
  // Waits (bounded) until the simulator's capture of the stream holds the bytes.
  bool CaptureHas(const std::string& bytes, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (sim_->Capture().find(bytes) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits (bounded) until the simulator's file holds the text.
  bool SimLogHas(const std::string& file, const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (ReadText(root_ + "/sim/" + file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::unique_ptr<SimProcess> sim_;
  HANDLE admin_ = nullptr, user_ = nullptr;
};

TEST_F(PortData, UsbCommandsAndTheirBytes) {
  Start("usb:" + root_ + "/usb.sock", u"USB001");
  // The unknown and the known: an error for one, an answer for the other.
  EXPECT_NE(Ask(u"NoSuchCommand").error, ERROR_SUCCESS);
  EXPECT_NE(Ask(u"status").error, ERROR_SUCCESS);  // names are case-sensitive
  ClearReturnValue();
  Answer a = Ask(u"Status", 15);
  EXPECT_EQ(a.error, ERROR_SUCCESS);
  EXPECT_EQ(a.bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
  a = Ask(u"Status", 32);
  EXPECT_EQ(a.bytes.size(), 16u);
  EXPECT_EQ(a.bytes.substr(9), std::string(7, '\0'));

  // A vendor request: the reply's bytes, zeros past what the printer sent.
  TxRxInput(1, "\x17\x01\x10", 12);
  a = Ask(u"TxRx");
  ASSERT_EQ(a.bytes.size(), 12u);
  EXPECT_EQ(a.bytes.substr(8), std::string(4, '\0'));
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", static_cast<BYTE>(a.bytes[i]));
    hex += (i ? " " : "") + std::string(b);
  }
  EXPECT_TRUE(SimLogHas("status.log", "GET 17 01 10 -> [" + hex + "]")) << ReadText(root_ + "/sim/status.log");
  TxRxInput(1, std::string(256, '\x17'), 1);  // over the request buffer
  ClearReturnValue();
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
  TxRxInput(1, "\x17\x01\x10", 300);  // over the reply buffer
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
  TxRxInput(1, "\x17\x01\x10", 8);  // more than the client's buffer
  EXPECT_EQ(Ask(u"TxRx", 4).bytes, "");

  // Reset: nothing sent without its type; 18 02 t with it.
  Forget(u"ResetType");
  ClearReturnValue();
  EXPECT_EQ(Ask(u"ResetEx").bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
  EXPECT_EQ(ReadText(root_ + "/sim/status.log").find("(reset)"), std::string::npos);
  SetDword(u"ResetType", 0x101);
  EXPECT_EQ(Ask(u"ResetEx").bytes, std::string(1, '\0'));
  EXPECT_TRUE(SimLogHas("status.log", "SET 18 02 01 (reset)")) << ReadText(root_ + "/sim/status.log");

  // The self test and the paper-low trigger go in mini documents.
  const struct {
    DWORD id;
    DWORD code;  // 0: the zero result
    std::string bytes;
  } tests[] = {{4, 16, ""}, {0, 0, ""}, {1, 0, "\x1d\x64\x01"}, {2, 0, "\x1d\x64\x05"}};
  SetDword(u"SelfTest_Input_PrintMode", 0);
  for (const auto& t : tests) {
    SetDword(u"SelfTest_Input_ID", t.id);
    ClearReturnValue();
    a = Ask(u"PerformSelfTest");
    EXPECT_EQ(a.bytes, t.code ? "" : std::string(1, '\0')) << t.id;
    EXPECT_EQ(ReturnValue(), t.code) << t.id;
    if (!t.bytes.empty()) {
      EXPECT_TRUE(CaptureHas(t.bytes)) << t.id;
    }
  }
  SetByte(u"SetPaperLow", 3);
  EXPECT_EQ(Ask(u"PaperLowTrigger").bytes, std::string(1, '\0'));
  EXPECT_TRUE(CaptureHas(std::string("\x1f\x36\x31\x03\xff\x1d\xff", 7)));
  // Only those went into the stream: no GS d for test 0.
  EXPECT_EQ(sim_->Capture(), std::string("\x1d\x64\x01\x1d\x64\x05\x1f\x36\x31\x03\xff\x1d\xff", 13));

  // AddEvent reads one byte; a 4-byte value is missing input.
  SetDword(u"SetEventLog", 1);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"AddEvent").bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
  SetByte(u"SetEventLog", 1);
  EXPECT_EQ(Ask(u"AddEvent").bytes, std::string(1, '\0'));

  // Close wants exactly one byte and leaves "ReturnValue" alone.
  SetDword(u"ReturnValue", 77);
  EXPECT_EQ(Ask(u"Close", 4).bytes, "");
  EXPECT_EQ(ReturnValue(), 77u);
  EXPECT_EQ(Ask(u"Close", 1).bytes, std::string(1, '\0'));
  EXPECT_EQ(Ask(u"ShowPrinterProperties").error, ERROR_SUCCESS);
  EXPECT_EQ(Ask(u"HidePrinterProperties").error, ERROR_SUCCESS);
  // No output buffer at all: answered, nothing written.
  ClearReturnValue();
  EXPECT_EQ(Ask(u"PaperLowTrigger", 0).bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
}

TEST_F(PortData, SerialExchangeInAMiniDocument) {
  kolv::ClockSetScaled(20);
  Start("pty", u"COM3");
  // DLE EOT 1 answers one byte.
  TxRxInput(0, "\x10\x04\x01", 1, kAnsweredMs);
  Answer a = Ask(u"TxRx");
  EXPECT_EQ(a.error, ERROR_SUCCESS);
  EXPECT_EQ(a.bytes.size(), 1u);
  // Three asked, one comes: 6 after the time-out.
  TxRxInput(0, "\x10\x04\x01", 3, kAnsweredMs);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 6u);
  // Nothing comes: 7.
  TxRxInput(0, "\x1b\x33\x10", 2, 2000);
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 7u);
  TxRxInput(0, "\x1b\x33\x20", 0);
  EXPECT_EQ(Ask(u"TxRx_No_Response").bytes.size(), 1u);
  // A reset is a USB request: refused here, and nothing cancelled.
  SetDword(u"ResetType", 1);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"ResetEx").bytes, "");
  EXPECT_EQ(ReturnValue(), 5u);
  // The self test that answers: its three bytes are awaited.
  SetDword(u"SelfTest_Input_ID", 3);
  SetDword(u"SelfTest_Input_PrintMode", 1);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"PerformSelfTest").bytes, std::string(1, '\0'));
  EXPECT_EQ(ReturnValue(), 0u);
  EXPECT_TRUE(CaptureHas("\x1d\x64\x06"));
  // A missing command file.
  TxRxInput(0, "\x10\x04\x01", 1);
  std::filesystem::remove(root_ + "/C/cmd.bin");
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 16u);
}

// A command file that is no file on disk, and a time-out no printer should
// hold the port for: each command ends with its code within a bound, and the
// port goes on serving the next.
TEST_F(PortData, CommandInputCannotHoldThePort) {
  kolv::ClockSetScaled(20);
  Start("pty", u"COM3");
  const std::string fifo = root_ + "/C/cmd.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", root_ + "/C/cmd.zero");
  for (const char16_t* name : {u"C:\\cmd.fifo", u"C:\\cmd.zero", u"C:\\"}) {
    TxRxInput(0, "\x10\x04\x01", 1);
    std::u16string file = name, n = u"TxRx_Input_Tx_Name";
    ASSERT_EQ(SetPrinterDataW(admin_, n.data(), REG_SZ, reinterpret_cast<LPBYTE>(file.data()),
                              static_cast<DWORD>((file.size() + 1) * 2)),
              ERROR_SUCCESS);
    ClearReturnValue();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(u"TxRx").bytes, "") << kolv::Utf16ToUtf8(file);
    EXPECT_EQ(ReturnValue(), 16u) << kolv::Utf16ToUtf8(file);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << kolv::Utf16ToUtf8(file);
  }
  // The longest time-out a client can set, and a printer that does not answer:
  // 7 once the monitor's own bound (a minute) has passed.
  TxRxInput(0, "\x1b\x33\x10", 2, 4294967295u);
  ClearReturnValue();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 7u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  TxRxInput(0, "\x10\x04\x01", 1, kAnsweredMs);
  EXPECT_EQ(Ask(u"TxRx").bytes.size(), 1u);
}

TEST_F(PortData, NetworkExchangeOverTheRawPort) {
  const std::string address = montest::LoopbackAddress(31);
  Start("tcp:" + address, u"IP_" + kolv::Utf8ToUtf16(address));
  TxRxInput(0, "\x10\x04\x01", 1);
  Answer a = Ask(u"TxRx");
  EXPECT_EQ(a.bytes.size(), 1u);
  TxRxInput(0, "\x10\x04\x01", 2, 1000);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 6u);
  TxRxInput(0, "\x1b\x33\x20", 0);
  EXPECT_EQ(Ask(u"TxRx_No_Response").bytes.size(), 1u);
  EXPECT_TRUE(CaptureHas("\x1b\x33\x20"));
  // The printer switched off: 7.
  sim_.reset();
  TxRxInput(0, "\x10\x04\x01", 1, 500);
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 7u);
  // A network port has no status thread here and reads as ready; a parallel
  // port has no status transport at all.
}

// The longest time-out a client can set, on a network printer that takes
// the bytes and never answers: 7 once the monitor's own bound (a minute) has
// passed, and the printer answers the next exchange.
TEST_F(PortData, NetworkExchangeWithASilentPrinterEndsAtTheBound) {
  kolv::ClockSetScaled(20);
  const std::string address = montest::LoopbackAddress(32);
  Start("tcp:" + address, u"IP_" + kolv::Utf8ToUtf16(address));
  ASSERT_TRUE(sim_->Control("set no-answer=1"));
  TxRxInput(0, "\x10\x04\x01", 1, 4294967295u);
  ClearReturnValue();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(u"TxRx").bytes, "");
  EXPECT_EQ(ReturnValue(), 7u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(sim_->Control("set no-answer=0"));
  TxRxInput(0, "\x10\x04\x01", 1, kAnsweredMs);
  EXPECT_EQ(Ask(u"TxRx").bytes.size(), 1u);
}

// A network printer whose raw port takes no more connections (its queue is
// full, so a connection stays pending) and a client that allows a minute:
// closing the port ends the exchange at once rather than at the time-out.
TEST_F(PortData, NetworkExchangeEndsWhenThePortCloses) {
  const std::string address = montest::LoopbackAddress(33);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(9100);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  const std::u16string port = u"IP_" + kolv::Utf8ToUtf16(address);
  ASSERT_TRUE(KolvAddPort(port.c_str(), "")) << GetLastError();
  AddModelPrinter(u"Printer", port, 4);
  admin_ = Open(u"Printer", PRINTER_ALL_ACCESS);
  kolv::SetCurrentUser(kolv::UserKind::User);
  user_ = Open(u"Printer", PRINTER_ACCESS_USE);
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  ASSERT_NE(user_, nullptr);
  TxRxInput(0, "\x10\x04\x01", 1, 60000);
  auto exchange = std::async(std::launch::async, [&] { return Ask(u"TxRx"); });
  EXPECT_EQ(exchange.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << "no pending connection";
  const auto start = std::chrono::steady_clock::now();
  kolv::SpoolerShutdown();
  EXPECT_EQ(exchange.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(exchange.get().bytes, "");
  for (int fd : queued) close(fd);
  close(listener);
}

TEST_F(PortData, StatusWithoutAStatusTransport) {
  Start("file:" + root_ + "/lpt.fifo", u"LPT1");
  ClearReturnValue();
  EXPECT_EQ(Ask(u"Open").bytes, "");
  EXPECT_EQ(ReturnValue(), 7u);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"Status").bytes, "");
  EXPECT_EQ(ReturnValue(), 7u);
}

// A client asking while the port is being opened waits for it rather than
// hearing that the value does not exist.
TEST_F(PortData, ACommandAskedWhileThePortOpensIsAnswered) {
  montest::Recorder::Get().AddMemoryPort(u"USB051", 4);
  AddModelPrinter(u"Slow", u"USB051", 4);
  kolv::SetCurrentUser(kolv::UserKind::User);
  user_ = Open(u"Slow", PRINTER_ACCESS_USE);
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  montest::Recorder::Get().DelayOpen(1000);
  std::thread job([&] { EXPECT_TRUE(WaitPrinted(u"Slow", Submit(u"Slow", "abc"))); });
  for (int i = 0; i < 1000 && montest::Recorder::Get().State(u"USB051").opens == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Answer a = Ask(u"Close", 1);
  job.join();
  EXPECT_EQ(a.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(a.bytes, std::string(1, '\0'));
  EXPECT_EQ(montest::Recorder::Get().State(u"USB051").opens, 1);
}

// How a failed vendor request reads to the client: a semaphore time-out is
// "offline" only for the command that awaited an answer.
TEST_F(PortData, VendorRequestFailuresByCommand) {
  montest::Recorder::Get().AddMemoryPort(u"USB052", 4);
  AddModelPrinter(u"Vendor", u"USB052", 4);
  admin_ = Open(u"Vendor", PRINTER_ALL_ACCESS);
  kolv::SetCurrentUser(kolv::UserKind::User);
  user_ = Open(u"Vendor", PRINTER_ACCESS_USE);
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  ASSERT_NE(user_, nullptr);
  const struct {
    DWORD error, txRx, noResponse;
  } cases[] = {{ERROR_SEM_TIMEOUT, 7, 5},
               {ERROR_TIMEOUT, 7, 7},
               {ERROR_DEVICE_NOT_CONNECTED, 7, 7},
               {ERROR_GEN_FAILURE, 5, 5}};
  for (const auto& c : cases) {
    montest::Recorder::Get().Edit(u"USB052", [&](montest::PortRecord& p) { p.vendorError = c.error; });
    TxRxInput(1, "\x17\x01\x10", 4);
    ClearReturnValue();
    EXPECT_EQ(Ask(u"TxRx").bytes, "") << c.error;
    EXPECT_EQ(ReturnValue(), c.txRx) << c.error;
    ClearReturnValue();
    EXPECT_EQ(Ask(u"TxRx_No_Response").bytes, "") << c.error;
    EXPECT_EQ(ReturnValue(), c.noResponse) << c.error;
  }
}

// A port monitor without EndDocPort: a command's mini document still goes.
TEST_F(PortData, MiniDocumentOnAPortMonitorWithoutEndDoc) {
  montest::Recorder::Get().AddMemoryPort(u"USB053", 4, false);
  AddModelPrinter(u"NoEnd", u"USB053", 4);
  admin_ = Open(u"NoEnd", PRINTER_ALL_ACCESS);
  kolv::SetCurrentUser(kolv::UserKind::User);
  user_ = Open(u"NoEnd", PRINTER_ACCESS_USE);
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  ASSERT_NE(user_, nullptr);
  TxRxInput(0, "\x1b\x33\x20", 0);
  ClearReturnValue();
  EXPECT_EQ(Ask(u"TxRx_No_Response").bytes.size(), 1u);
  EXPECT_EQ(ReturnValue(), 0u);
  EXPECT_EQ(montest::Recorder::Get().State(u"USB053").bytes, "\x1b\x33\x20");
  EXPECT_EQ(Ask(u"TxRx_No_Response").bytes.size(), 1u);  // the port is free again
}

// The monitor's own entry, on a memory port: a command never mixes its
// bytes into an open job, and bad arguments are refused.
TEST_F(PortData, CommandsKeepOutOfAnOpenJob) {
  const std::u16string port = u"USB050";
  std::u16string printer = u"Mem";
  montest::Recorder::Get().AddMemoryPort(port, 4);
  AddModelPrinter(printer, port, 4);
  admin_ = Open(printer, PRINTER_ALL_ACCESS);
  LPMONITOREX table = Table();
  ASSERT_NE(table, nullptr);
  const MONITOR& lm = table->Monitor;
  HANDLE h = nullptr;
  std::u16string portName = port;
  ASSERT_TRUE(lm.pfnOpenPortEx(portName.data(), printer.data(), &h, &montest::Recorder::Lookup(port.c_str())->Monitor));
  auto ask = [&](const char16_t* name, DWORD size, DWORD* returned) {
    std::u16string n = name;
    std::vector<BYTE> out(size + 4, 0xEE);
    *returned = 0xFFFF;
    const BOOL ok = lm.pfnGetPrinterDataFromPort(h, 0, n.data(), nullptr, 0, reinterpret_cast<LPWSTR>(out.data()),
                                                 size, returned);
    for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
    return ok;
  };
  // Bad arguments: no name, no record, an unknown name.
  EXPECT_FALSE(lm.pfnGetPrinterDataFromPort(h, 0, nullptr, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::u16string close = u"Close";
  EXPECT_FALSE(lm.pfnGetPrinterDataFromPort(nullptr, 0, close.data(), nullptr, 0, nullptr, 0, nullptr));
  DWORD returned = 0;
  EXPECT_FALSE(ask(u"Nothing", 4, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_TRUE(ask(u"Close", 0, &returned));  // no output at all: answered, refused
  EXPECT_EQ(returned, 0u);

  SetByte(u"SetPaperLow", 2);
  DOC_INFO_1W di{};
  std::u16string docName = u"job";
  di.pDocName = docName.data();
  ASSERT_TRUE(lm.pfnStartDocPort(h, printer.data(), 5, 1, reinterpret_cast<LPBYTE>(&di)));
  ClearReturnValue();
  for (const char16_t* command : {u"PaperLowTrigger", u"PerformSelfTest", u"TxRx", u"TxRx_No_Response"}) {
    EXPECT_TRUE(ask(command, 8, &returned)) << kolv::Utf16ToUtf8(command);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(ReturnValue(), 11u) << kolv::Utf16ToUtf8(command);
    ClearReturnValue();
  }
  EXPECT_EQ(montest::Recorder::Get().State(port).bytes, "");
  // A reset is the one command that breaks into a job: it ends the job's
  // document at the port, so the port is free again, and the job's own end
  // then ends nothing a second time.
  // Without its type the reset still cancels the job and ends its document
  // before it fails.
  Forget(u"ResetType");
  int ends = montest::Recorder::Get().State(port).ends;
  EXPECT_TRUE(ask(u"ResetEx", 8, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(ReturnValue(), 16u);
  EXPECT_EQ(montest::Recorder::Get().State(port).ends, ends + 1);
  EXPECT_TRUE(lm.pfnEndDocPort(h));
  EXPECT_EQ(montest::Recorder::Get().State(port).ends, ends + 1);
  ASSERT_TRUE(lm.pfnStartDocPort(h, printer.data(), 6, 1, reinterpret_cast<LPBYTE>(&di)));
  SetDword(u"ResetType", 1);
  ends = montest::Recorder::Get().State(port).ends;
  EXPECT_TRUE(ask(u"ResetEx", 8, &returned));
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(montest::Recorder::Get().State(port).ends, ends + 1);
  EXPECT_TRUE(lm.pfnEndDocPort(h));
  EXPECT_EQ(montest::Recorder::Get().State(port).ends, ends + 1);
  const int starts = montest::Recorder::Get().State(port).starts;
  EXPECT_TRUE(ask(u"PaperLowTrigger", 8, &returned));
  EXPECT_EQ(returned, 1u);
  const montest::PortRecord after = montest::Recorder::Get().State(port);
  EXPECT_EQ(after.bytes, std::string("\x1f\x36\x31\x02\xff\x1d\xff", 7));
  EXPECT_EQ(after.starts, starts + 1);  // in a mini document of its own
  EXPECT_EQ(after.ends, after.starts);
  EXPECT_TRUE(lm.pfnClosePort(h));
}

}  // namespace
