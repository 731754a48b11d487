// The status a printer's port reports, as a person sees it with the real
// spool program: the status column of `spool printers` and the lines of
// `spool watch`. The status, job texts and event-log entries are written
// into the root's store by this test (as the service's monitor writes them),
// or, with a printer simulator, learned by the monitor in the service.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <sys/wait.h>

#include "errhandlingapi.h"
#include "evntlog.h"
#include "kroot.h"
#include "kspooler.h"
#include "kutf.h"
#include "service_fixture.h"
#include "winspool.h"

namespace {

namespace fs = std::filesystem;
using montest::Background;
using montest::Shell;
using montest::SimProcess;

class ServiceStatus : public montest::MonitorService {
 protected:
  void SetUp() override {
    MonitorService::SetUp();
    // This process writes into the root's store as the service's monitor
    // does; it never plays a job itself.
    kolv::SpoolerPlaysJobsHere(false);
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  }
  void TearDown() override {
    kolv::SpoolerShutdown();
    MonitorService::TearDown();
  }
  // A printer without a language monitor: only this test sets its status.
  void AddFilePrinter(const std::string& name) {
    std::string out;
    ASSERT_EQ(Shell(Spool("add-printer " + name + " --data KOLVM6Z.INI --port FILE:C:\\" + name + ".prn --monitor none"),
                    &out),
              0)
        << out;
  }
  HANDLE OpenAdmin(const std::u16string& name) {
    std::u16string n = name;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(n.data(), &h, &all)) << GetLastError();
    return h;
  }
};

void SetStatus(HANDLE h, DWORD status) {
  PRINTER_INFO_6 info{status};
  ASSERT_TRUE(SetPrinterW(h, 6, reinterpret_cast<LPBYTE>(&info), 0)) << GetLastError();
}

void WriteEvent(const char16_t* source, WORD type, DWORD id) {
  HANDLE h = RegisterEventSourceW(nullptr, source);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(ReportEventW(h, type, 0, id, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(h);
}

TEST_F(ServiceStatus, PrintersShowTheStatusTheStoreHolds) {
  AddFilePrinter("F");
  AddFilePrinter("G");
  EXPECT_NE(PrintersLine("F").find("\tstatus=ready"), std::string::npos) << PrintersLine("F");
  HANDLE f = OpenAdmin(u"F"), g = OpenAdmin(u"G");
  SetStatus(f, PRINTER_STATUS_OFFLINE);
  SetStatus(g, PRINTER_STATUS_BUSY | PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_USER_INTERVENTION);
  ASSERT_TRUE(SetPrinterW(g, 0, nullptr, PRINTER_CONTROL_PAUSE));
  EXPECT_NE(PrintersLine("F").find("\tstatus=offline"), std::string::npos) << PrintersLine("F");
  const std::string line = PrintersLine("G");
  EXPECT_NE(line.find("\tstatus=busy,paper-out,user-intervention\tpaused"), std::string::npos) << line;
  ClosePrinter(f);
  ClosePrinter(g);
}

TEST_F(ServiceStatus, WatchPrintsEachChangeOfStatusJobTextAndMonitorEvent) {
  AddFilePrinter("F");
  StartService();
  std::string out;
  ASSERT_EQ(Shell(Spool("pause F"), &out), 0) << out;
  ASSERT_EQ(Shell(Spool("print F " + WriteJob("job", "receipt\n").string()), &out), 0) << out;
  const DWORD jobId = static_cast<DWORD>(std::stoul(out));
  const std::string job = "job\t" + std::to_string(jobId);
  HANDLE h = OpenAdmin(u"F");
  Background watch(Spool("watch F 6"));
  // Each change once, in order, from the state at the start.
  std::string expect = "status\tready\tpaused\n" + job + "\tqueued\t\n";
  ASSERT_TRUE(watch.WaitFor(expect)) << watch.Output();
  SetStatus(h, PRINTER_STATUS_DOOR_OPEN);
  expect += "status\tdoor-open\tpaused\n";
  EXPECT_TRUE(watch.WaitFor(expect)) << watch.Output();
  // The job's text and state, as the monitor sets them.
  std::vector<BYTE> buf(4096);
  DWORD need = 0;
  ASSERT_TRUE(GetJobW(h, jobId, 1, buf.data(), static_cast<DWORD>(buf.size()), &need));
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  std::u16string text = u"Door Open";
  info->pStatus = text.data();
  info->Status = JOB_STATUS_ERROR;
  ASSERT_TRUE(SetJobW(h, jobId, 1, buf.data(), 0));
  expect += job + "\terror\tDoor Open\n";
  EXPECT_TRUE(watch.WaitFor(expect)) << watch.Output();
  // The monitor's entries show; another source's do not.
  WriteEvent(u"Another source", EVENTLOG_ERROR_TYPE, 0xC0000001);
  WriteEvent(u"WindowsPrinterDriver", EVENTLOG_WARNING_TYPE, 0x80040003);
  expect += "event\twarning\t0x80040003\tcover-open\tthe cover is open\n";
  EXPECT_TRUE(watch.WaitFor(expect)) << watch.Output();
  SetStatus(h, 0);
  expect += "status\tready\tpaused\n";
  EXPECT_TRUE(watch.WaitFor(expect)) << watch.Output();
  ASSERT_EQ(Shell(Spool("cancel F " + std::to_string(jobId)), &out), 0) << out;
  expect += job + "\tgone\n";
  EXPECT_TRUE(watch.WaitFor(expect)) << watch.Output();
  EXPECT_EQ(watch.Wait(), 0) << watch.Output();
  const std::string all = watch.Output();
  EXPECT_EQ(all.substr(all.find("status\t")), expect);
  ClosePrinter(h);
}

// Through the monitor in the service: the status it learns from the
// printer simulator shows in `spool printers` and `spool watch`, and the
// event-log entries only once "AddEvent" has turned them on.
TEST_F(ServiceStatus, TheMonitorsStatusAndEventsShowInPrintersAndWatch) {
  SimProcess sim(4, "usb:" + (dir_ / "usb.sock").string(), (dir_ / "sim").string());
  AddUsbPrinter("R", "USB001", "KOLVM6Z.INI", sim);
  StartService();
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=ready")) << PrintersLine("R");
  ASSERT_TRUE(sim.Control("set cover-open=1"));
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=door-open")) << PrintersLine("R");
  {
    // Event logging is off: changes show, entries do not.
    Background watch(Spool("watch R 2"));
    ASSERT_TRUE(watch.WaitFor("status\tdoor-open\n")) << watch.Output();
    ASSERT_TRUE(sim.Control("set cover-open=0"));
    EXPECT_TRUE(watch.WaitFor("status\tready\n")) << watch.Output();
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.Output().find("event\t"), std::string::npos) << watch.Output();
  }
  Background watch(Spool("watch R 8 --add-event"));
  ASSERT_TRUE(watch.WaitFor("status\tready\n")) << watch.Output();
  ASSERT_TRUE(sim.Control("set cover-open=1"));
  EXPECT_TRUE(watch.WaitFor("event\twarning\t0x80040003\tcover-open\tthe cover is open\n")) << watch.Output();
  EXPECT_TRUE(watch.WaitFor("status\tdoor-open\n")) << watch.Output();
  ASSERT_TRUE(sim.Control("set cover-open=0"));
  EXPECT_TRUE(watch.WaitFor("event\tinformation\t0x40040004\tcover-closed\tthe cover is closed again\n")) << watch.Output();
  // A plain paper end is warned of once and its end is reported.
  ASSERT_TRUE(sim.Control("set paper-end=1"));
  EXPECT_TRUE(watch.WaitFor("event\twarning\t0x80040006\tpaper-end\tthe paper has run out\n")) << watch.Output();
  EXPECT_TRUE(watch.WaitFor("paper-out")) << watch.Output();
  ASSERT_TRUE(sim.Control("set paper-end=0"));
  EXPECT_TRUE(watch.WaitFor("event\tinformation\t0x40040007\tpaper-loaded\tpaper is there again\n")) << watch.Output();
  EXPECT_EQ(watch.Wait(), 0) << watch.Output();
  const std::string all = watch.Output();
  EXPECT_EQ(all.find("0x80040006"), all.rfind("0x80040006")) << all;
}

constexpr char kPause[] = "Pause slip station - please insert paper";
constexpr char kResume[] = "Resume slip station printing";
constexpr char kCompleted[] = "Printing Completed";
constexpr char kTimePasses[] = "(time passes)";
const std::string kSlipJob = "slip text\n";

// The texts of the watch's job lines, in order, repeats left out.
std::vector<std::string> JobTexts(const std::string& out) {
  std::vector<std::string> texts;
  for (size_t at = 0; (at = out.find("job\t", at)) != std::string::npos;) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end;
    const size_t tab = line.rfind('\t');
    if (std::count(line.begin(), line.end(), '\t') < 3) continue;
    const std::string text = line.substr(tab + 1);
    if (!text.empty() && (texts.empty() || texts.back() != text)) texts.push_back(text);
  }
  return texts;
}

// True when `want` appears in `got` in order (other texts between).
bool InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t i = 0;
  for (const auto& g : got) {
    if (i < want.size() && g == want[i]) ++i;
  }
  return i == want.size();
}

class SlipStation : public ServiceStatus {
 protected:
  // The printer's default DEVMODE at 72 dpi down the page: its jobs are
  // slip jobs.
  void MakeSlipPrinter(const std::u16string& name) {
    HANDLE h = OpenAdmin(name);
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    ASSERT_NE(info->pDevMode, nullptr);
    info->pDevMode->dmYResolution = 72;
    ASSERT_TRUE(SetPrinterW(h, 2, buf.data(), 0)) << GetLastError();
    ClosePrinter(h);
  }
  // Plays the timeline: each step's settings, then a wait until the watch
  // shows the step's text (or the time passes); kTimePasses lets a few
  // status polls pass (the job's first write, a pause seen twice).
  void Play(SimProcess& sim, Background& watch, const std::vector<std::pair<std::string, std::string>>& steps) {
    for (const auto& [settings, text] : steps) {
      const size_t from = watch.Output().size();
      std::istringstream words(settings);
      for (std::string w; words >> w;) ASSERT_TRUE(sim.Control("set " + w)) << w;
      if (text == kTimePasses) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
      } else if (!text.empty()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
          const auto texts = JobTexts(watch.Output().substr(from));
          if (std::find(texts.begin(), texts.end(), text) != texts.end()) break;
          if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "no \"" << text << "\" after " << settings << ": " << watch.Output();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    }
  }
};

TEST_F(SlipStation, ASlipJobOnUsbShowsPauseResumeAndCompleted) {
  SimProcess sim(8, "usb:" + (dir_ / "usb.sock").string(), (dir_ / "sim").string(), {"--set", "slip-insert=1"});
  AddUsbPrinter("S", "USB001", "MQK4600.INI", sim);
  MakeSlipPrinter(u"S");
  StartService();
  Background watch(Spool("watch S 16"));
  std::string out;
  ASSERT_EQ(Shell(Spool("print S " + WriteJob("slip", kSlipJob).string()), &out), 0) << out;
  Play(sim, watch,
       {
           {"", kPause},                                         // waiting for a slip
           {"slip-tof=1 slip-bof=1 slip-printing=1", kTimePasses},  // taken: the job is written
           {"slip-tof=0 slip-bof=0", kPause},                    // the slip waits in the station
           {"slip-tof=1 slip-bof=1", kResume},
           {"slip-printing=0", kCompleted},                      // the slip has left
           {"slip-insert=0 slip-tof=0 slip-bof=0", ""},
       });
  ASSERT_TRUE(watch.WaitFor("\tgone\n")) << watch.Output();
  const auto texts = JobTexts(watch.Output());
  EXPECT_TRUE(InOrder(texts, {kPause, kResume, kCompleted})) << watch.Output();
}

TEST_F(SlipStation, ASlipJobOnComShowsPauseResumeAndCompleted) {
  SimProcess sim(8, "pty", (dir_ / "sim").string(), {"--set", "slip-insert=1", "--set", "slip-tof=1"});
  std::string out;
  ASSERT_EQ(Shell(Spool("add-printer S --data MQK4600.INI --port COM1=" + sim.Where()), &out), 0) << out;
  MakeSlipPrinter(u"S");
  StartService();
  Background watch(Spool("watch S 16"));
  ASSERT_EQ(Shell(Spool("print S " + WriteJob("slip", kSlipJob).string()), &out), 0) << out;
  Play(sim, watch,
       {
           {"", kPause},               // the slip is not at the bottom sensor yet
           {"slip-bof=1", kTimePasses},  // taken: the job is written
           {"slip-bof=0", kPause},
           {"", kTimePasses},            // the pause seen again: resume is due when it ends
           {"slip-bof=1", kResume},
           // Out of the top sensor, still at the bottom one: the job waits
           // on, showing that it is done.
           {"slip-insert=0 slip-tof=0", kCompleted},
           {"slip-bof=0", ""},
       });
  ASSERT_TRUE(watch.WaitFor("\tgone\n")) << watch.Output();
  EXPECT_TRUE(InOrder(JobTexts(watch.Output()), {kPause, kResume, kCompleted})) << watch.Output();
}

// An application's slip document: the DEVMODE it made its DC with (72 dpi,
// the slip paper) goes with the job, while the printer's default stays at
// 203 dpi; the job is gated on the slip states, shows the slip texts and
// ends once the slip is out.
TEST_F(SlipStation, AnApplicationsSlipDocumentIsASlipJob) {
  SimProcess sim(8, "usb:" + (dir_ / "usb.sock").string(), (dir_ / "sim").string(),
                 {"--set", "slip-insert=1", "--set", "slip-jam=1"});
  AddUsbPrinter("S", "USB001", "MQK4600.INI", sim);
  StartService();
  Background watch(Spool("watch S 60"));
  Background print(Spool("print-document S " KOLV_SOURCE_DIR "/tools/spool/samples/slip.doc"
                         " --set dmYResolution=72 --set dmPrintQuality=139 --set dmPaperSize=660 2>&1"));
  auto jobs = [&] {
    std::string list;
    Shell(Spool("jobs S"), &list);
    return list;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (jobs().find("opening port") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(jobs().find("opening port"), std::string::npos) << jobs() << print.Output();
  EXPECT_EQ(montest::JobData(sim.Capture()), "");
  Play(sim, watch,
       {
           {"slip-jam=0", kPause},
           {"slip-tof=1 slip-bof=1 slip-printing=1", kTimePasses},
           {"slip-tof=0 slip-bof=0", kPause},
           {"slip-tof=1 slip-bof=1", kResume},
           {"slip-printing=0", kCompleted},
           {"slip-insert=0 slip-tof=0 slip-bof=0", ""},
       });
  ASSERT_TRUE(print.WaitFor(": printed\n", 60)) << print.Output() << watch.Output();
  EXPECT_TRUE(InOrder(JobTexts(watch.Output()), {kPause, kResume, kCompleted})) << watch.Output();
  EXPECT_FALSE(montest::JobData(sim.Capture()).empty());
  HANDLE h = OpenAdmin(u"S");
  DWORD need = 0;
  GetPrinterW(h, 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pDevMode->dmYResolution, 203);
  ClosePrinter(h);
}

// A FILE: port cannot tell the slip station's state: an application's slip
// document there prints at once, its bytes as the driver made them (the
// same document through a printer without the monitor), and shows no pause.
TEST_F(SlipStation, ASlipDocumentOnAFilePortPrintsWithoutWaiting) {
  std::string out;
  ASSERT_EQ(Shell(Spool("add-printer M --data MQK4600.INI --port FILE:C:\\M.prn"), &out), 0) << out;
  ASSERT_EQ(Shell(Spool("add-printer N --data MQK4600.INI --port FILE:C:\\N.prn --monitor none"), &out), 0) << out;
  StartService();
  Background watch(Spool("watch M 30"));
  const std::string slip = " " KOLV_SOURCE_DIR
                           "/tools/spool/samples/slip.doc --set dmYResolution=72 --set dmPrintQuality=139"
                           " --set dmPaperSize=660 2>&1";
  for (const char* printer : {"M", "N"}) {
    Background print(Spool(std::string("print-document ") + printer + slip));
    ASSERT_TRUE(print.WaitFor(": printed\n", 30)) << printer << ": " << print.Output() << watch.Output();
    EXPECT_EQ(print.Wait(), 0) << print.Output();
  }
  const auto read = [&](const char* name) {
    std::ifstream f(root_ / "C" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string viaMonitor = read("M.prn");
  EXPECT_GT(viaMonitor.size(), 1000u);
  EXPECT_TRUE(viaMonitor == read("N.prn")) << viaMonitor.size() << " vs " << read("N.prn").size();
  const auto texts = JobTexts(watch.Output());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), kPause), texts.end()) << watch.Output();
}

// `service stop` while a slip job waits at the printer for its slip: the
// wait ends, the service stops within a bound, nothing of the job was sent
// and the job stays queued for the next service.
TEST_F(SlipStation, ServiceStopEndsAHeldSlipJob) {
  SimProcess sim(8, "usb:" + (dir_ / "usb.sock").string(), (dir_ / "sim").string(), {"--set", "slip-insert=1"});
  AddUsbPrinter("S", "USB001", "MQK4600.INI", sim);
  StartService();
  Background watch(Spool("watch S 60"));
  Background print(Spool("print-document S " KOLV_SOURCE_DIR "/tools/spool/samples/slip.doc"
                         " --set dmYResolution=72 --set dmPrintQuality=139 --set dmPaperSize=660 2>&1"));
  ASSERT_TRUE(watch.WaitFor(kPause, 30)) << watch.Output() << print.Output();
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  EXPECT_EQ(Shell(Spool("service stop"), &out), 0) << out;
  int status = 0;
  EXPECT_EQ(waitpid(service_, &status, 0), service_);
  service_ = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(montest::JobData(sim.Capture()), "");
  ASSERT_EQ(Shell(Spool("jobs S"), &out), 0) << out;
  EXPECT_NE(out.find("slip"), std::string::npos) << out;
}

// A slip jam holds a slip job at the gate; cleared, the job prints whole
// and ends once the slip is taken out.
TEST_F(SlipStation, ASlipJamHoldsASlipJobOnComUntilCleared) {
  SimProcess sim(8, "pty", (dir_ / "sim").string(),
                 {"--set", "slip-insert=1", "--set", "slip-tof=1", "--set", "slip-bof=1", "--set", "slip-jam=1"});
  std::string out;
  ASSERT_EQ(Shell(Spool("add-printer S --data MQK4600.INI --port COM1=" + sim.Where()), &out), 0) << out;
  MakeSlipPrinter(u"S");
  StartService();
  ASSERT_EQ(Shell(Spool("print S " + WriteJob("slip", kSlipJob).string()), &out), 0) << out;
  auto jobs = [&] {
    std::string list;
    Shell(Spool("jobs S"), &list);
    return list;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (jobs().find("opening port") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(jobs().find("opening port"), std::string::npos) << jobs();
  EXPECT_EQ(montest::JobData(sim.Capture()), "");
  ASSERT_TRUE(sim.Control("set slip-jam=0"));
  EXPECT_EQ(sim.WaitJobData(kSlipJob.size(), 30), kSlipJob);
  for (const char* w : {"slip-insert=0", "slip-tof=0", "slip-bof=0"}) ASSERT_TRUE(sim.Control(std::string("set ") + w));
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (jobs().find("\tbytes=") != std::string::npos && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(jobs().find("\tbytes="), std::string::npos) << jobs();
  EXPECT_EQ(montest::JobData(sim.Capture()), kSlipJob);
}

TEST_F(ServiceStatus, WatchRefusesBadInputInOneLine) {
  AddFilePrinter("F");
  const struct {
    std::string args;
    int code;
    std::string message;
    bool oneLine;
  } cases[] = {
      {"watch NOPE 3", 1, "spool: cannot open printer \"NOPE\"", true},
      {"watch F 0", 1, "spool: bad SECONDS \"0\" (1 to 86400)", true},
      {"watch F -2", 1, "spool: bad SECONDS \"-2\"", true},
      {"watch F x", 1, "spool: bad SECONDS \"x\"", true},
      {"watch F 3x", 1, "spool: bad SECONDS \"3x\"", true},
      {"watch F 86401", 1, "spool: bad SECONDS \"86401\"", true},
      {"watch F 99999999999999999999", 1, "spool: bad SECONDS", true},
      {"watch F ''", 1, "spool: bad SECONDS \"\"", true},
      // Usage errors: the line, then the usage.
      {"watch F", 1, "spool: watch needs NAME and SECONDS", false},
      {"watch F 3 4", 1, "spool: unexpected argument \"4\"", false},
      {"watch F 3 --add", 1, "spool: unknown option \"--add\"", false},
  };
  for (const auto& c : cases) {
    std::string out;
    const int code = Shell(Spool(c.args), &out);
    EXPECT_EQ(code, c.code) << c.args << ": " << out;
    EXPECT_EQ(out.rfind(c.message, 0), 0u) << c.args << ": " << out;
    if (c.oneLine) {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.args << ": " << out;
    }
  }
  // Nothing was started for them.
  EXPECT_FALSE(fs::exists(root_ / "spooler" / "service.log"));
}

}  // namespace
