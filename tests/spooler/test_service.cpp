// The spool service end to end with the real programs: one service per root,
// jobs played in order over TCP and USB to the printer simulator, each
// receipt equal to an offline render of its own job, jobs kept and retried
// while the printer cannot be reached, cancel, a killed service, port-side
// values asked by two clients at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using programs::Child;
using programs::RunCommand;
using programs::Slurp;

class SpoolService : public ::testing::Test {
 protected:
  void SetUp() override {
    programs::FreshRoot("service", &dir_, &root_);
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(dir_);
  }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }
  void StartService() {
    // A log of its own per start: the last one's "running" must not count.
    service_ = std::make_unique<Child>(std::vector<std::string>{KOLV_SPOOL_TOOL, "--root", root_.string(), "service"},
                                       dir_ / ("service-" + std::to_string(++starts_) + ".log"));
    ASSERT_TRUE(service_->WaitFor("running")) << service_->Output();
  }
  std::unique_ptr<Child> StartSim(const std::string& transport, const fs::path& out) {
    fs::create_directories(out);
    auto sim = std::make_unique<Child>(
        std::vector<std::string>{KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", transport, "--out",
                                 out.string(), "--control", (out / "control.sock").string()},
        out.string() + ".log");
    EXPECT_TRUE(sim->WaitFor(transport.rfind("tcp:", 0) == 0 ? ":9100" : "/")) << sim->Output();
    return sim;
  }
  void AddPrinter(const std::string& name, const std::string& port) {
    std::string out;
    ASSERT_EQ(RunCommand(Spool("add-printer '" + name + "' --data KOLVM6Z.INI --port '" + port + "' --monitor none"), &out), 0)
        << out;
  }
  // A job of about 42 KB: its own text, settings that print nothing (so the
  // receipt stays short and quick to draw), more of its text, a cut.
  fs::path MakeJob(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "job %03d %s\n", n, n % 2 ? "ABCDEFGHIJ" : "klmnopqrst");
    std::string bytes = "\x1b@" + std::string(text);
    while (bytes.size() < 42 * 1024) bytes += "\x1b" "2";
    bytes += std::string(text) + "\x1bJ\x40\x1dV\x01";
    const fs::path p = dir_ / ("job" + std::to_string(n) + ".bin");
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The receipt picture printer-sim render makes of a job, as bytes.
  std::string Rendered(const fs::path& job) {
    const fs::path out = dir_ / ("render-" + job.stem().string());
    std::string text;
    EXPECT_EQ(RunCommand(std::string(KOLV_SIM_TOOL) + " render --model 4 " + job.string() + " --out " + out.string(), &text), 0)
        << text;
    return Slurp(out / "receipt-001.png");
  }
  // Receipts the simulator wrote, in order; waits (bounded) for `count`.
  std::vector<std::string> Receipts(const fs::path& out, size_t count) {
    std::vector<fs::path> files;
    const auto end = Clock::now() + std::chrono::seconds(count > 1 ? 120 : 60);
    while (Clock::now() < end) {
      files.clear();
      for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".png") files.push_back(e.path());
      if (files.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::sort(files.begin(), files.end());  // a picture takes its name only when whole
    std::vector<std::string> receipts;
    for (const auto& f : files) receipts.push_back(Slurp(f));
    return receipts;
  }
  fs::path dir_, root_;
  std::unique_ptr<Child> service_;
  int starts_ = 0;
};

TEST_F(SpoolService, OnePerRootAndStoppedCleanlyBySignals) {
  StartService();
  std::string out;
  EXPECT_EQ(RunCommand(Spool("service"), &out), 1);
  EXPECT_NE(out.find("a spool service runs for this root already"), std::string::npos) << out;
  EXPECT_EQ(service_->Stop(SIGTERM), 0) << service_->Output();
  StartService();  // the lock went with it
  EXPECT_EQ(service_->Stop(SIGINT), 0) << service_->Output();
}

TEST_F(SpoolService, JobsOverTcpAndUsbEachPrintAsTheirOwnReceiptInOrder) {
  StartService();
  std::vector<fs::path> jobs;
  std::vector<std::string> rendered;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back(MakeJob(i));
    rendered.push_back(Rendered(jobs.back()));
    ASSERT_FALSE(rendered.back().empty());
  }
  struct Case {
    std::string transport, port;
  };
  const std::string socket = (dir_ / "usb.sock").string();
  const Case cases[] = {{"tcp:" + programs::LoopbackAddress(170), "IP_" + programs::LoopbackAddress(170)}, {"usb:" + socket, "USB001=" + socket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    const fs::path seqOut = dir_ / ("seq-" + c.port.substr(0, 3)), parOut = dir_ / ("par-" + c.port.substr(0, 3));
    AddPrinter("P " + c.port.substr(0, 3), c.port);
    {
      // One after another: the receipts in submission order.
      auto sim = StartSim(c.transport, seqOut);
      for (const auto& job : jobs) {
        std::string out;
        ASSERT_EQ(RunCommand(Spool("print 'P " + c.port.substr(0, 3) + "' " + job.string()), &out), 0) << out;
      }
      const auto receipts = Receipts(seqOut, jobs.size());
      ASSERT_EQ(receipts.size(), jobs.size());
      for (size_t i = 0; i < jobs.size(); ++i) EXPECT_TRUE(receipts[i] == rendered[i]) << "receipt " << i;
    }
    {
      // All at once: each receipt is one whole job.
      auto sim = StartSim(c.transport, parOut);
      std::vector<std::thread> clients;
      for (const auto& job : jobs) {
        clients.emplace_back([&, job] {
          std::string out;
          EXPECT_EQ(RunCommand(Spool("print 'P " + c.port.substr(0, 3) + "' " + job.string() + " --wait --timeout 180"), &out), 0)
              << out;
        });
      }
      for (auto& t : clients) t.join();
      const auto receipts = Receipts(parOut, jobs.size());
      EXPECT_TRUE(std::multiset<std::string>(receipts.begin(), receipts.end()) ==
                  std::multiset<std::string>(rendered.begin(), rendered.end()));
    }
  }
}

// A printer whose device went away and came back elsewhere (its simulator
// started again on another socket) is moved with set-port under its old
// port name: the running service's next job goes to the new device.
TEST_F(SpoolService, SetPortSendsTheNextJobToTheNewDevice) {
  StartService();
  const std::string first = (dir_ / "usb.sock").string(), second = (dir_ / "usb2.sock").string();
  AddPrinter("Moved", "USB001=" + first);
  const fs::path before = dir_ / "before", after = dir_ / "after";
  {
    auto sim = StartSim("usb:" + first, before);
    std::string out;
    ASSERT_EQ(RunCommand(Spool("print Moved " + MakeJob(1).string()), &out), 0) << out;
    ASSERT_EQ(Receipts(before, 1).size(), 1u) << sim->Output() << RunCommand(Spool("jobs Moved"), &out) << out;
  }
  auto sim = StartSim("usb:" + second, after);
  std::string out;
  ASSERT_EQ(RunCommand(Spool("set-port Moved USB001=" + second), &out), 0) << out;
  EXPECT_EQ(RunCommand(Spool("print Moved " + MakeJob(2).string() + " --wait --timeout 20"), &out), 0) << out;
  EXPECT_EQ(Receipts(after, 1).size(), 1u);
}

TEST_F(SpoolService, AnUnreachablePrinterKeepsTheJobWithItsCauseUntilItAppears) {
  StartService();
  AddPrinter("Late", "IP_" + programs::LoopbackAddress(171));
  const fs::path job = MakeJob(1);
  const fs::path out = dir_ / "late";
  std::string printed, errors;
  int rc = -1;
  const auto submitted = Clock::now();
  std::thread client([&] { rc = RunCommand(Spool("print Late " + job.string() + " --wait --timeout 60"), &printed, &errors); });
  // The cause shows in the job's status text while it waits.
  bool shown = false;
  while (!shown && Clock::now() - submitted < std::chrono::seconds(30)) {
    std::string list;
    RunCommand(Spool("jobs Late"), &list);
    shown = list.find("cannot connect to " + programs::LoopbackAddress(171) + ":9100: connection refused") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(shown);
  auto sim = StartSim("tcp:" + programs::LoopbackAddress(171), out);
  client.join();
  EXPECT_EQ(rc, 0) << errors;
  EXPECT_NE(errors.find("cannot connect to " + programs::LoopbackAddress(171) + ":9100: connection refused"), std::string::npos) << errors;
  EXPECT_NE(errors.find("printed"), std::string::npos) << errors;
  const auto receipts = Receipts(out, 1);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_TRUE(receipts[0] == Rendered(job));

  // A job that waits can be cancelled: nothing reaches the printer.
  sim->Stop(SIGTERM);
  std::string id;
  ASSERT_EQ(RunCommand(Spool("print Late " + job.string()), &id), 0) << id;
  id = id.substr(id.find_last_of('\n', id.size() - 2) + 1);
  id.erase(id.find_last_not_of("\n") + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(RunCommand(Spool("cancel Late " + id), &printed), 0) << printed;
  std::string list;
  for (int i = 0; i < 100 && (RunCommand(Spool("jobs Late"), &list), !list.empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(list, "");
  const fs::path after = dir_ / "late-after";
  sim = StartSim("tcp:" + programs::LoopbackAddress(171), after);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Slurp(after / "status.log").find("connected"), std::string::npos);
  EXPECT_EQ(Receipts(after, 0).size(), 0u);
}

TEST_F(SpoolService, QueuedJobsPlayOnceAfterTheServiceWasKilled) {
  StartService();
  AddPrinter("Held", "IP_" + programs::LoopbackAddress(172));
  const fs::path out = dir_ / "held";
  auto sim = StartSim("tcp:" + programs::LoopbackAddress(172), out);
  std::string text;
  ASSERT_EQ(RunCommand(Spool("pause Held"), &text), 0) << text;
  std::vector<fs::path> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(MakeJob(10 + i));
    ASSERT_EQ(RunCommand(Spool("print Held " + jobs.back().string()), &text), 0) << text;
  }
  service_->Stop(SIGKILL);
  StartService();
  ASSERT_EQ(RunCommand(Spool("resume Held"), &text), 0) << text;
  const auto receipts = Receipts(out, 3);
  ASSERT_EQ(receipts.size(), 3u);
  for (size_t i = 0; i < jobs.size(); ++i) EXPECT_TRUE(receipts[i] == Rendered(jobs[i])) << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Receipts(out, 3).size(), 3u);  // none twice
}

TEST_F(SpoolService, TwoClientsAskThePortSideAtOnce) {
  StartService();
  AddPrinter("Asked", "IP_" + programs::LoopbackAddress(173));
  std::string a, b;
  int ra = -1, rb = -1;
  std::thread first([&] { ra = RunCommand(Spool("get-data Asked PortValue"), &a); });
  std::thread second([&] { rb = RunCommand(Spool("get-data Asked PortValue"), &b); });
  first.join();
  second.join();
  // The port side has no such value; what matters is that neither is told
  // the port is busy.
  for (const std::string* answer : {&a, &b}) {
    EXPECT_NE(answer->find("no such value"), std::string::npos) << *answer;
    EXPECT_EQ(answer->find("busy"), std::string::npos) << *answer;
  }
  EXPECT_EQ(ra, 1);
  EXPECT_EQ(rb, 1);
}

// The service beats while a call of a client's lasts (here a watch of a job
// on a paused printer), so that the client can tell a busy service from a
// hung one. The client is a raw connection speaking the socket's framing.
TEST_F(SpoolService, ALongCallHearsTheServiceBeat) {
  StartService();
  AddPrinter("Paused", "IP_" + programs::LoopbackAddress(174));
  std::string text;
  ASSERT_EQ(RunCommand(Spool("pause Paused"), &text), 0) << text;
  ASSERT_EQ(RunCommand(Spool("print Paused " + MakeJob(1).string()), &text), 0) << text;
  std::string id = text.substr(text.find_last_of('\n', text.size() - 2) + 1);
  id.erase(id.find_last_not_of('\n') + 1);

  const std::string path = (root_ / "spooler" / "service.sock").string();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof sa.sun_path) << path;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  // A message: its 32-bit length, then each field's 32-bit length and bytes.
  std::string body;
  for (const std::string& f : {std::string("watch"), std::string("Paused"), id}) {
    const uint32_t n = static_cast<uint32_t>(f.size());
    body.append(reinterpret_cast<const char*>(&n), 4) += f;
  }
  const uint32_t total = static_cast<uint32_t>(body.size());
  body.insert(0, reinterpret_cast<const char*>(&total), 4);
  ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  // Reads one message's first field (bounded: a silent service fails).
  auto next = [&]() -> std::string {
    std::string got;
    uint32_t want = 0;
    bool haveLength = false;
    char buf[4096];
    while (!haveLength || got.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return "(silent for 30 s)";
      const ssize_t n = ::read(fd, buf, haveLength ? std::min<size_t>(sizeof buf, want - got.size()) : 4 - got.size());
      if (n <= 0) return "(closed)";
      got.append(buf, static_cast<size_t>(n));
      if (!haveLength && got.size() == 4) {
        std::memcpy(&want, got.data(), 4);
        got.clear();
        haveLength = true;
      }
    }
    uint32_t first = 0;
    std::memcpy(&first, got.data(), 4);
    return got.substr(4, first);
  };
  EXPECT_EQ(next(), "job");  // the job's state as it stands
  EXPECT_EQ(next(), "busy");
  EXPECT_EQ(next(), "busy");
  ::close(fd);
}

}  // namespace
