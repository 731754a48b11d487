// The job gate as a person meets it, with the real spool program, the spool
// service and printer-sim processes: a job printed while the printer reports
// a blocking state (or does not answer) is refused and stays queued, nothing
// of it reaches the printer, and it prints byte-exact once the state is
// cleared; a cover opened in the middle of a job shows as "Door Open" on the
// job, which goes on printing, whole, once the cover is closed. The
// simulator's capture, less the monitor's status requests, is the oracle.
#include <sstream>
#include <vector>

#include "service_fixture.h"

namespace {

using montest::Background;
using montest::MonitorService;
using montest::Shell;
using montest::SimProcess;

using montest::JobBytes;

enum class Via { kUsb, kCom, kLan };

struct GateCase {
  Via via;
  int model;
  const char* data;  // the printer's data file
};

std::string Name(const ::testing::TestParamInfo<GateCase>& info) {
  const char* via = info.param.via == Via::kUsb ? "Usb" : info.param.via == Via::kCom ? "Com" : "Lan";
  return std::string(via) + "Model" + std::to_string(info.param.model);
}

class ServiceGate : public MonitorService {
 protected:
  // A printer of the data file on a simulator of the transport, through the
  // model's language monitor; the service is started.
  void AddPrinter(Via via, int model, const std::string& data, int host) {
    StartPrinter(via, model, host);
    AddPrinterOn(via, data, host, sim_->Where());
  }
  // The simulator of the transport: a USB socket and a network address of
  // the test's own, so that a printer started again is found where it was.
  void StartPrinter(Via via, int model, int host) {
    const std::string transport = via == Via::kUsb   ? "usb:" + UsbSocket()
                                  : via == Via::kCom ? "pty"
                                                     : "tcp:" + montest::ServiceAddress(host);
    sim_ = std::make_unique<SimProcess>(model, transport, (dir_ / "sim").string());
  }
  // The printer on the port where the simulator is (or will be); the
  // service is started.
  void AddPrinterOn(Via via, const std::string& data, int host, const std::string& where) {
    const std::string port = via == Via::kUsb   ? "USB001=" + where
                             : via == Via::kCom ? "COM1=" + where
                                                : "IP_" + montest::ServiceAddress(host);
    std::string out;
    ASSERT_EQ(Shell(Spool("add-printer R --data " + data + " --port " + port), &out), 0) << out;
    StartService();
  }
  std::string UsbSocket() const { return (dir_ / "usb.sock").string(); }
  // Waits until the job is held at the port: it stays queued with the
  // gate's refusal, or, for printers asked on their data stream (model codes
  // 9 and 10), the port's own failure to reach the printer there.
  bool WaitRefused(const std::string& id, int model = 4) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const bool onStream = model == 9 || model == 10;
    for (;;) {
      const std::string line = JobLine(id);
      for (const char* why : {"opening port", "cannot connect", "no such device"}) {
        if (line.find(why) != std::string::npos) return true;
        if (!onStream) break;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The job's line of `spool jobs R`, empty when the job is gone.
  std::string JobLine(const std::string& id) {
    std::string out;
    Shell(Spool("jobs R"), &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(id + "\t", 0) == 0) return line;
    }
    return "";
  }
  // Waits (bounded) until the job's line holds the text ("" : until it is gone).
  bool WaitJob(const std::string& id, const std::string& text, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const std::string line = JobLine(id);
      if (text.empty() ? line.empty() : line.find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string Print(const std::string& file, const std::string& bytes) {
    std::string out;
    EXPECT_EQ(Shell(Spool("print R " + WriteJob(file, bytes).string()), &out), 0) << out;
    return out.substr(0, out.find('\n'));
  }
  std::string Fed() const { return montest::JobData(sim_->Capture()); }
  // The ends of the service's and the simulator's logs, for a failure.
  std::string Logs() const {
    auto tail = [](const std::string& text) { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); };
    std::ifstream in(dir_ / "service.log");
    return "\nservice: " + tail(std::string((std::istreambuf_iterator<char>(in)), {})) +
           "\nprinter: " + tail(sim_->StatusLog());
  }
  void TearDown() override {
    StopService();
    sim_.reset();  // before its folder goes
    MonitorService::TearDown();
  }

  std::unique_ptr<SimProcess> sim_;
};

// A network printer that stops reading with the job in the connection's
// buffers and then drops the connection: the job was sent whole (it can no
// longer be cancelled) but is not printed; it stays queued with the reason
// and prints whole once the printer is back.
TEST_F(ServiceGate, ANetworkPrinterThatDropsAnUnreadJobGetsItAgainWhole) {
  const int host = 90;
  StartPrinter(Via::kLan, 4, host);
  AddPrinterOn(Via::kLan, "KOLVM6Z.INI", host, "");
  ASSERT_TRUE(sim_->Control("set stall=1"));
  const std::string job = JobBytes(60000, 7);
  const std::string id = Print("stalled", job);
  // Every byte written, the end of the document waits for the printer.
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (JobLine(id).find("complete") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(JobLine(id).find("complete"), std::string::npos) << JobLine(id) << Logs();
  EXPECT_EQ(JobLine(id).find("printed"), std::string::npos) << JobLine(id);
  EXPECT_EQ(Shell(Spool("cancel R " + id), &out), 1) << out;
  EXPECT_NE(out.find("job " + id + " was sent to the printer whole; it can no longer be stopped"), std::string::npos)
      << out;
  // The printer goes with the job unread.
  ASSERT_TRUE(sim_->Control("set unplug=1"));
  // Queued with the reason: the end that failed, then the printer not there.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto held = [&] {
    const std::string line = JobLine(id);
    return line.find("reset the connection") != std::string::npos || line.find("cannot connect") != std::string::npos;
  };
  while (!held() && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(held()) << JobLine(id) << Logs();
  EXPECT_EQ(JobLine(id).find("printed"), std::string::npos) << JobLine(id);
  EXPECT_EQ(Fed(), "");
  ASSERT_TRUE(sim_->Control("set unplug=0"));
  ASSERT_TRUE(sim_->Control("set stall=0"));
  ASSERT_TRUE(WaitJob(id, "", 60)) << JobLine(id) << Logs();
  EXPECT_EQ(sim_->WaitJobData(job.size(), 30), job);
}

class ServiceGateTable : public ServiceGate, public ::testing::WithParamInterface<GateCase> {
 protected:
  // Each blocking state in turn on one printer: refused while it lasts (the
  // job's text says the port would not open, nothing reaches the printer),
  // printed byte-exact once it is cleared.
  // Each state with the printer status `spool printers` shows for it.
  void CheckStates(std::initializer_list<std::pair<const char*, const char*>> states) {
    const GateCase& c = GetParam();
    AddPrinter(c.via, c.model, c.data, 10 + static_cast<int>(c.via) * 10 + c.model);
    std::string expected;
    unsigned seed = 1;
    for (const auto& [state, status] : states) {
      ASSERT_TRUE(sim_->Control(std::string("set ") + state + "=1")) << state;
      const std::string job = JobBytes(1500 + seed, seed);
      const std::string id = Print(std::string("job-") + state, job);
      ++seed;
      ASSERT_TRUE(WaitRefused(id, c.model)) << state << ": not refused: " << JobLine(id) << Logs();
      EXPECT_TRUE(WaitPrinters("R", std::string("\tstatus=") + status)) << state << ": " << PrintersLine("R");
      EXPECT_EQ(Fed(), expected) << state << ": bytes reached a blocked printer";
      ASSERT_TRUE(sim_->Control(std::string("set ") + state + "=0")) << state;
      ASSERT_TRUE(WaitJob(id, "")) << state << ": not printed once cleared: " << JobLine(id) << Logs();
      expected += job;
      EXPECT_EQ(sim_->WaitJobData(expected.size(), 30), expected) << state;
    }
  }
};

TEST_P(ServiceGateTable, CoverPaperEndStopAndCutterHoldTheJobUntilCleared) {
  CheckStates({{"cover-open", "door-open"},
               {"paper-end", "paper-out"},
               {"printing-stopped", "user-intervention"},
               {"cutter-error", "user-intervention"}});
}

TEST_P(ServiceGateTable, JamAndBusyHoldTheJobUntilCleared) {
  CheckStates({{"paper-jam", "paper-jam"}, {"offline", "busy"}});
}

// A printer that does not answer (on USB each request waits out its time-out),
// and one unplugged or switched off (nothing answers on any channel, USB and
// TCP connections are refused).
TEST_P(ServiceGateTable, SilenceHoldsTheJobUntilThePrinterAnswers) {
  CheckStates({{"no-answer", "offline"}, {"unplug", "offline"}});
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceGateTable,
                         ::testing::Values(GateCase{Via::kUsb, 4, "KOLVM6Z.INI"}, GateCase{Via::kCom, 4, "KOLVM6Z.INI"},
                                           GateCase{Via::kLan, 4, "KOLVM6Z.INI"}, GateCase{Via::kUsb, 9, "MQQG770.INI"},
                                           GateCase{Via::kCom, 9, "MQQG770.INI"}, GateCase{Via::kLan, 9, "MQQG770.INI"},
                                           GateCase{Via::kUsb, 10, "MQQG790.INI"},
                                           GateCase{Via::kCom, 10, "MQQG790.INI"},
                                           GateCase{Via::kLan, 10, "MQQG790.INI"}),
                         Name);

// The other models of the vendor-request family: each one's model check and
// decoding on every transport, every blocking state in turn.
class ServiceGateModels : public ServiceGateTable {};

TEST_P(ServiceGateModels, EveryBlockingStateHoldsTheJobUntilCleared) {
  CheckStates({{"cover-open", "door-open"},
               {"paper-jam", "paper-jam"},
               {"paper-end", "paper-out"},
               {"printing-stopped", "user-intervention"},
               {"cutter-error", "user-intervention"},
               {"offline", "busy"},
               {"no-answer", "offline"}});
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceGateModels,
                         ::testing::Values(GateCase{Via::kUsb, 5, "KOLVM4Z.INI"}, GateCase{Via::kCom, 5, "KOLVM4Z.INI"},
                                           GateCase{Via::kLan, 5, "KOLVM4Z.INI"}, GateCase{Via::kUsb, 7, "MQK4400.INI"},
                                           GateCase{Via::kCom, 7, "MQK4400.INI"}, GateCase{Via::kLan, 7, "MQK4400.INI"},
                                           GateCase{Via::kUsb, 8, "MQK4600.INI"}, GateCase{Via::kCom, 8, "MQK4600.INI"},
                                           GateCase{Via::kLan, 8, "MQK4600.INI"}),
                         Name);

class ServiceMidJob : public ServiceGate, public ::testing::WithParamInterface<Via> {};

// The cover opened while a job is being written: the printer stops taking
// data, its status still answers, and the job shows "Door Open" in error;
// closed again, the text clears and the job prints on, nothing lost or
// doubled.
TEST_P(ServiceMidJob, ACoverOpenedMidJobShowsDoorOpenThenPrintsOn) {
  AddPrinter(GetParam(), 4, "KOLVM6Z.INI", 90 + static_cast<int>(GetParam()));
  // More than the port's and the printer's buffers take in while the cover
  // is open, so that the job is still being written.
  const std::string job = JobBytes(12 * 1024 * 1024, 7);
  Background watch(Spool("watch R 60"));
  ASSERT_TRUE(watch.WaitFor("status\tready")) << watch.Output();
  const std::string id = Print("big", job);
  const std::string line = "job\t" + id + "\t";
  sim_->WaitCapture(200000);
  ASSERT_TRUE(sim_->Control("set cover-open=1"));
  EXPECT_TRUE(WaitJob(id, "Door Open")) << JobLine(id);
  EXPECT_NE(JobLine(id).find("error"), std::string::npos) << JobLine(id);
  EXPECT_LT(Fed().size(), job.size()) << "the job ended before the cover opened";
  ASSERT_TRUE(sim_->Control("set cover-open=0"));
  // Megabytes through a loaded machine's port: bounded generously.
  ASSERT_TRUE(WaitJob(id, "", 120)) << JobLine(id);
  EXPECT_TRUE(sim_->WaitJobData(job.size(), 30) == job);
  // As the watch saw it: "Door Open" in error, then the text gone while it printed.
  ASSERT_TRUE(watch.WaitFor(line + "gone\n")) << watch.Output();
  watch.Stop();
  const std::string seen = watch.Output();
  const size_t door = seen.find(line + "error,printing\tDoor Open\n");
  ASSERT_NE(door, std::string::npos) << seen;
  // All of the job may already be handed to the port (complete) while the
  // printer still holds it back: the text clears all the same.
  EXPECT_TRUE(seen.find(line + "printing\t\n", door) != std::string::npos ||
              seen.find(line + "printing,complete\t\n", door) != std::string::npos)
      << seen;
  EXPECT_NE(seen.find("status\tdoor-open"), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceMidJob, ::testing::Values(Via::kUsb, Via::kLan),
                         [](const ::testing::TestParamInfo<Via>& info) {
                           return std::string(info.param == Via::kUsb ? "Usb" : "Lan");
                         });

class ServiceCommands : public ServiceGate, public ::testing::WithParamInterface<Via> {};

// "Status" asked with `spool get-data` through the service: the block holds
// the status bytes the transport fills as the printer holds them (its own
// `get` is the oracle: S0..S7 on USB, S0..S5 elsewhere, and S8); a printer
// that does not answer fails the command with "ReturnValue" 7.
TEST_P(ServiceCommands, StatusThroughGetDataGivesThePrintersBytes) {
  const Via via = GetParam();
  AddPrinter(via, 4, "KOLVM6Z.INI", 70 + static_cast<int>(via));
  ASSERT_TRUE(sim_->Control("set cover-open=1 near-end=1"));
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=door-open")) << PrintersLine("R");
  std::string answer;
  ASSERT_TRUE(sim_->Control("get", &answer));
  const size_t at = answer.find("status=");
  ASSERT_NE(at, std::string::npos) << answer;
  std::istringstream hex(answer.substr(at + 7, 16 * 3));
  std::string want;
  for (int i = 0; i < 9; ++i) {
    unsigned b = 0;
    hex >> std::hex >> b;
    const bool filled = i < (via == Via::kUsb ? 8 : 6) || i == 8;
    char text[3];
    std::snprintf(text, sizeof text, "%02x", filled ? b : 0);
    want += text;
  }
  want += std::string(14, '0');
  std::string out;
  ASSERT_EQ(Shell(Spool("get-data R Status"), &out), 0) << out;
  EXPECT_EQ(out, want + "\n");

  ASSERT_TRUE(sim_->Control("set no-answer=1"));
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=offline")) << PrintersLine("R");
  EXPECT_EQ(Shell(Spool("get-data R Status"), &out), 1) << out;
  EXPECT_NE(out.find("ReturnValue 7"), std::string::npos) << out;
  ASSERT_EQ(Shell(Spool("get-data R ReturnValue"), &out), 0) << out;
  EXPECT_EQ(out, "7\n");
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceCommands, ::testing::Values(Via::kUsb, Via::kCom, Via::kLan),
                         [](const ::testing::TestParamInfo<Via>& info) {
                           return std::string(info.param == Via::kUsb ? "Usb" : info.param == Via::kCom ? "Com" : "Lan");
                         });

class ServiceAbsentPrinter : public ServiceGate, public ::testing::WithParamInterface<Via> {
 protected:
  // The job is held while nothing answers, the printer reads "offline", and
  // nothing of it goes anywhere.
  std::string PrintHeld(const std::string& name, const std::string& bytes) {
    const std::string id = Print(name, bytes);
    EXPECT_TRUE(WaitRefused(id)) << name << ": not refused: " << JobLine(id) << Logs();
    EXPECT_TRUE(WaitPrinters("R", "\tstatus=offline")) << name << ": " << PrintersLine("R");
    return id;
  }
};

// A printer not yet switched on when the job comes (no one behind its USB
// socket or its address): the job is held as offline and prints whole once
// the printer is on. Switched off outright (the process killed), the next job
// is held the same way and prints once the printer is back.
TEST_P(ServiceAbsentPrinter, AJobWaitsForAPrinterSwitchedOnLaterOrSwitchedOff) {
  const Via via = GetParam();
  const int host = 110 + static_cast<int>(via);
  AddPrinterOn(via, "KOLVM6Z.INI", host, UsbSocket());
  const std::string first = JobBytes(1200, 3);
  const std::string id = PrintHeld("before", first);
  StartPrinter(via, 4, host);
  ASSERT_TRUE(WaitJob(id, "")) << "not printed once switched on: " << JobLine(id) << Logs();
  std::string fed = sim_->WaitJobData(first.size(), 30);
  EXPECT_TRUE(fed == first) << fed.size() << " bytes fed of " << first.size();

  sim_->Kill();
  const std::string second = JobBytes(1300, 4);
  const std::string next = PrintHeld("after", second);
  StartPrinter(via, 4, host);
  ASSERT_TRUE(WaitJob(next, "")) << "not printed once back: " << JobLine(next) << Logs();
  fed = sim_->WaitJobData(second.size(), 30);
  EXPECT_TRUE(fed == second) << fed.size() << " bytes fed of " << second.size();
  EXPECT_TRUE(WaitPrinters("R", "\tstatus=ready")) << PrintersLine("R");
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceAbsentPrinter, ::testing::Values(Via::kUsb, Via::kLan),
                         [](const ::testing::TestParamInfo<Via>& info) {
                           return std::string(info.param == Via::kUsb ? "Usb" : "Lan");
                         });

// A serial printer switched off outright: its line is gone, the job is held
// as offline, and deleting it leaves nothing behind.
TEST_F(ServiceGate, AJobForAKilledSerialPrinterIsHeld) {
  AddPrinter(Via::kCom, 4, "KOLVM6Z.INI", 120);
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=ready")) << PrintersLine("R");
  sim_->Kill();
  // Once the port has seen the printer gone, its jobs are held (a job started
  // before the next poll would meet the broken connection instead).
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=offline")) << PrintersLine("R");
  const std::string id = Print("off", JobBytes(900, 5));
  ASSERT_TRUE(WaitRefused(id)) << JobLine(id) << Logs();
  EXPECT_EQ(Fed(), "");
  std::string out;
  ASSERT_EQ(Shell(Spool("cancel R " + id), &out), 0) << out;
  EXPECT_TRUE(WaitJob(id, "")) << JobLine(id);
}

// A parallel port has no status channel: its jobs are never gated, whatever
// state the printer is in, and the port reads ready.
TEST_F(ServiceGate, AParallelPortIsNeverGated) {
  const std::string fifo = (dir_ / "lpt1").string();
  sim_ = std::make_unique<SimProcess>(4, "file:" + fifo, (dir_ / "sim").string(),
                                      std::vector<std::string>{"--set", "cover-open=1", "--set", "paper-end=1"});
  std::string out;
  ASSERT_EQ(Shell(Spool("add-printer R --data KOLVM6Z.INI --port LPT1=" + fifo), &out), 0) << out;
  StartService();
  const std::string job = JobBytes(1400, 6);
  const std::string id = Print("lpt", job);
  ASSERT_TRUE(WaitJob(id, "")) << JobLine(id) << Logs();
  EXPECT_NE(PrintersLine("R").find("\tstatus=ready"), std::string::npos) << PrintersLine("R");
  // The printer itself takes the bytes in once it can print.
  ASSERT_TRUE(sim_->Control("set cover-open=0 paper-end=0"));
  const std::string fed = sim_->WaitJobData(job.size(), 30);
  EXPECT_TRUE(fed == job) << fed.size() << " bytes fed of " << job.size();
}

// A job deleted while the gate holds it sends nothing to the printer; the
// next job prints alone.
TEST_F(ServiceGate, AJobDeletedWhileHeldSendsNothing) {
  AddPrinter(Via::kUsb, 4, "KOLVM6Z.INI", 121);
  ASSERT_TRUE(sim_->Control("set cover-open=1"));
  const std::string id = Print("held", JobBytes(1100, 8));
  ASSERT_TRUE(WaitRefused(id)) << JobLine(id) << Logs();
  std::string out;
  ASSERT_EQ(Shell(Spool("cancel R " + id), &out), 0) << out;
  ASSERT_TRUE(WaitJob(id, "")) << JobLine(id);
  ASSERT_TRUE(sim_->Control("set cover-open=0"));
  const std::string job = JobBytes(1000, 9);
  const std::string next = Print("next", job);
  ASSERT_TRUE(WaitJob(next, "")) << JobLine(next) << Logs();
  const std::string fed = sim_->WaitJobData(job.size(), 30);
  EXPECT_TRUE(fed == job) << fed.size() << " bytes fed of " << job.size();
}

// A job past the gate that waits at its first write (a receipt job while the
// dual-station printer's slip station reports a jam): deleted there, it ends
// without a byte sent, and the next job prints alone.
TEST_F(ServiceGate, AJobDeletedInItsFirstWriteWaitSendsNothing) {
  AddPrinter(Via::kUsb, 8, "MQK4600.INI", 122);
  ASSERT_TRUE(sim_->Control("set slip-jam=1"));
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=paper-jam")) << PrintersLine("R");
  const std::string id = Print("waiting", JobBytes(1100, 10));
  ASSERT_TRUE(WaitJob(id, "Slip Paper Jam")) << JobLine(id) << Logs();
  std::string out;
  ASSERT_EQ(Shell(Spool("cancel R " + id), &out), 0) << out;
  ASSERT_TRUE(WaitJob(id, "")) << JobLine(id);
  ASSERT_TRUE(sim_->Control("set slip-jam=0"));
  const std::string job = JobBytes(1000, 11);
  const std::string next = Print("after", job);
  ASSERT_TRUE(WaitJob(next, "")) << JobLine(next) << Logs();
  const std::string fed = sim_->WaitJobData(job.size(), 30);
  EXPECT_TRUE(fed == job) << fed.size() << " bytes fed of " << job.size();
}

}  // namespace
