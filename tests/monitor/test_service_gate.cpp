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

// An address of this process's own: each test runs in a process of its own,
// beside the other test programs' and other builds' runs.
std::string GateAddress(int host) {
  const int pid = static_cast<int>(getpid());
  return "127." + std::to_string(30 + pid / 250 % 200) + "." + std::to_string(pid % 250 + 1) + "." +
         std::to_string(host);
}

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
    const std::string address = GateAddress(host);
    const std::string transport = via == Via::kUsb   ? "usb:" + (dir_ / "usb.sock").string()
                                  : via == Via::kCom ? "pty"
                                                     : "tcp:" + address;
    sim_ = std::make_unique<SimProcess>(model, transport, (dir_ / "sim").string());
    const std::string port = via == Via::kUsb   ? "USB001=" + sim_->Where()
                             : via == Via::kCom ? "COM1=" + sim_->Where()
                                                : "IP_" + address;
    std::string out;
    ASSERT_EQ(Shell(Spool("add-printer R --data " + data + " --port " + port), &out), 0) << out;
    StartService();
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
  bool WaitJob(const std::string& id, const std::string& text, int seconds = 20) {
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
    sim_.reset();  // before its folder goes
    MonitorService::TearDown();
  }

  std::unique_ptr<SimProcess> sim_;
};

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
      ASSERT_TRUE(WaitJob(id, "opening port")) << state << ": not refused: " << JobLine(id) << Logs();
      EXPECT_TRUE(WaitPrinters("R", std::string("\tstatus=") + status)) << state << ": " << PrintersLine("R");
      EXPECT_EQ(Fed(), expected) << state << ": bytes reached a blocked printer";
      ASSERT_TRUE(sim_->Control(std::string("set ") + state + "=0")) << state;
      ASSERT_TRUE(WaitJob(id, "")) << state << ": not printed once cleared: " << JobLine(id) << Logs();
      expected += job;
      EXPECT_EQ(sim_->WaitJobData(expected.size(), 10), expected) << state;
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

// A printer that does not answer (on USB each request waits out its time-out).
TEST_P(ServiceGateTable, SilenceHoldsTheJobUntilThePrinterAnswers) { CheckStates({{"no-answer", "offline"}}); }

INSTANTIATE_TEST_SUITE_P(Transports, ServiceGateTable,
                         ::testing::Values(GateCase{Via::kUsb, 4, "KOLVM6Z.INI"}, GateCase{Via::kCom, 4, "KOLVM6Z.INI"},
                                           GateCase{Via::kLan, 4, "KOLVM6Z.INI"}, GateCase{Via::kUsb, 9, "MQQG770.INI"},
                                           GateCase{Via::kCom, 9, "MQQG770.INI"}, GateCase{Via::kLan, 9, "MQQG770.INI"},
                                           GateCase{Via::kUsb, 10, "MQQG790.INI"},
                                           GateCase{Via::kCom, 10, "MQQG790.INI"},
                                           GateCase{Via::kLan, 10, "MQQG790.INI"}),
                         Name);

// The other models of the vendor-request family: each one's model check and
// decoding on every transport, with states read from two of its status bytes.
class ServiceGateModels : public ServiceGateTable {};

TEST_P(ServiceGateModels, CoverAndJamHoldTheJobUntilCleared) {
  CheckStates({{"cover-open", "door-open"}, {"paper-jam", "paper-jam"}});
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
  const std::string job = JobBytes(3 * 1024 * 1024, 7);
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
  ASSERT_TRUE(WaitJob(id, "", 30)) << JobLine(id);
  EXPECT_TRUE(sim_->WaitJobData(job.size(), 10) == job);
  // As the watch saw it: "Door Open" in error, then the text gone while it printed.
  ASSERT_TRUE(watch.WaitFor(line + "gone\n")) << watch.Output();
  watch.Stop();
  const std::string seen = watch.Output();
  const size_t door = seen.find(line + "error,printing\tDoor Open\n");
  ASSERT_NE(door, std::string::npos) << seen;
  EXPECT_NE(seen.find(line + "printing\t\n", door), std::string::npos) << seen;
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

}  // namespace
