// Many `spool print` commands at once on a root whose service is not running
// yet, and a service stopped while a job waits: one of the commands starts
// the service and only that one says so, every job reaches its printer once
// and byte-exact (the simulators' captures), a queue plays in the order
// `spool jobs` lists it, and a job kept by a stopped service plays once a
// service runs again.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::Child;
using programs::RunCommand;
using programs::Slurp;

struct Result {
  int rc = -1;
  std::string out, err;
};

class ManyClients : public ::testing::Test {
 protected:
  void SetUp() override { programs::FreshRoot("many-clients", &dir_, &root_); }
  void TearDown() override {
    sims_.clear();
    StopService();
    fs::remove_all(dir_);
  }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }
  // The service a command started in the background, found by its lock file.
  pid_t ServicePid() const { return static_cast<pid_t>(std::atoi(Slurp(root_ / "spooler/service.lock").c_str())); }
  void StopService() {
    if (const pid_t pid = ServicePid(); pid > 0 && kill(pid, SIGTERM) == 0) {
      programs::WaitUntil([&] { return kill(pid, 0) != 0; }, 20000);
    }
  }
  // A printer without a language monitor on a simulator of its own that
  // keeps every byte it receives.
  void AddPrinter(const std::string& name, int host) {
    const std::string address = programs::LoopbackAddress(host);
    const fs::path out = dir_ / name;
    fs::create_directories(out);
    sims_[name] = std::make_unique<Child>(
        std::vector<std::string>{KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "tcp:" + address, "--out",
                                 out.string(), "--capture", (out / "capture.bin").string(), "--control",
                                 (out / "control.sock").string()},
        out.string() + ".log");
    ASSERT_TRUE(sims_[name]->WaitFor(":9100")) << sims_[name]->Output();
    std::string text;
    ASSERT_EQ(RunCommand(Spool("add-printer " + name + " --data KOLVM6Z.INI --port IP_" + address + " --monitor none"), &text), 0)
        << text;
  }
  std::string Capture(const std::string& printer) const { return Slurp(dir_ / printer / "capture.bin"); }
  std::string Control(const std::string& printer, const std::string& command) const {
    std::string text;
    EXPECT_EQ(RunCommand(std::string(KOLV_SIM_TOOL) + " ctl " + (dir_ / printer / "control.sock").string() + " " + command,
                         &text),
              0)
        << text;
    return text;
  }
  // A job of its own: a header naming it, bytes that print nothing (a
  // different length for each), a cut.
  fs::path MakeJob(const std::string& name, size_t padding) {
    std::string bytes = "\x1b@" + name + "\n";
    for (size_t i = 0; i < padding; ++i) bytes += "\x1b" "2";
    bytes += "\x1dV\x01";
    const fs::path p = dir_ / (name + ".bin");
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Runs each command line at once, each on a thread of its own.
  static std::vector<Result> AllAtOnce(const std::vector<std::string>& commands) {
    std::vector<Result> results(commands.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < commands.size(); ++i) {
      threads.emplace_back([&, i] { results[i].rc = RunCommand(commands[i], &results[i].out, &results[i].err); });
    }
    for (auto& t : threads) t.join();
    return results;
  }

  fs::path dir_, root_;
  std::map<std::string, std::unique_ptr<Child>> sims_;
};

// How often a text occurs in another.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ManyClients, TwentyAtOnceToOneQueueAndToSeveralPrinters) {
  const std::vector<std::string> spread = {"A", "B", "C", "D"};
  AddPrinter("Queue", 1);
  for (size_t i = 0; i < spread.size(); ++i) AddPrinter(spread[i], int(i) + 2);
  std::string text;
  ASSERT_EQ(RunCommand(Spool("pause Queue"), &text), 0) << text;  // starts no service
  ASSERT_EQ(ServicePid(), 0) << text;

  std::vector<std::string> commands;
  std::map<std::string, std::string> jobBytes;         // job name -> bytes
  std::map<std::string, std::vector<std::string>> to;  // printer -> its job names
  for (int i = 0; i < 20; ++i) {
    const std::string one = "queue-" + std::to_string(i), other = "spread-" + std::to_string(i);
    const std::string printer = spread[size_t(i) % spread.size()];
    const fs::path a = MakeJob(one, 500 + size_t(i) * 97), b = MakeJob(other, 800 + size_t(i) * 53);
    jobBytes[one] = Slurp(a);
    jobBytes[other] = Slurp(b);
    to["Queue"].push_back(one);
    to[printer].push_back(other);
    commands.push_back(Spool("print Queue " + a.string()));
    commands.push_back(Spool("print " + printer + " " + b.string() + " --wait --timeout 60"));
  }
  const auto results = AllAtOnce(commands);
  std::string errors;
  std::set<std::string> ids;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(commands[i]);
    EXPECT_EQ(results[i].rc, 0) << results[i].err;
    ids.insert(results[i].out);
    errors += results[i].err;
  }
  EXPECT_EQ(ids.size(), commands.size());
  // One command started the service; the others found it.
  EXPECT_EQ(Count(errors, "started the spool service"), 1u) << errors;
  ASSERT_GT(ServicePid(), 0);
  EXPECT_NE(errors.find("pid " + std::to_string(ServicePid()) + ","), std::string::npos) << errors;

  // Each of the spread printers got its five jobs, each once and whole.
  for (const std::string& printer : spread) {
    SCOPED_TRACE(printer);
    std::string capture = Capture(printer);
    for (const std::string& job : to[printer]) {
      EXPECT_EQ(Count(capture, job + "\n"), 1u) << job;
      const size_t at = capture.find(jobBytes[job]);
      ASSERT_NE(at, std::string::npos) << job;
      capture.erase(at, jobBytes[job].size());
    }
    EXPECT_EQ(capture, "");  // nothing else
  }

  // The held queue plays in the order it lists.
  ASSERT_EQ(Capture("Queue"), "");
  ASSERT_EQ(RunCommand(Spool("jobs Queue"), &text), 0) << text;
  std::string expected;
  std::istringstream lines(text);
  unsigned long lastId = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    // Ids follow the queue's order, whichever command started its job first.
    const unsigned long id = std::stoul(line.substr(0, tab));
    EXPECT_GT(id, lastId) << text;
    lastId = id;
    const std::string document = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    expected += jobBytes[document.substr(0, document.size() - 4)];  // "NAME.bin"
  }
  ASSERT_EQ(Count(text, "\n"), 20u) << text;
  ASSERT_EQ(RunCommand(Spool("resume Queue"), &text), 0) << text;
  EXPECT_TRUE(programs::WaitUntil([&] { return Capture("Queue").size() >= expected.size(); }));
  EXPECT_TRUE(Capture("Queue") == expected);
  EXPECT_TRUE(programs::WaitUntil([&] {
    RunCommand(Spool("jobs Queue"), &text);
    return text.empty();
  }));
}

// A service stopped (SIGTERM) while a job waits for a printer that is off
// keeps it queued; the service the next command starts plays
// it once the printer is there, once and whole.
TEST_F(ManyClients, AServiceStoppedWhileAJobWaitsKeepsItForTheNext) {
  const std::string address = programs::LoopbackAddress(7);
  std::string text, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Off --data KOLVM6Z.INI --port IP_" + address + " --monitor none"), &text), 0)
      << text;
  const fs::path job = MakeJob("waits", 3000);
  EXPECT_EQ(RunCommand(Spool("print Off " + job.string() + " --timeout 2"), &text, &err), 1) << err;
  EXPECT_NE(err.find("job 1: printing: cannot connect to " + address + ":9100"), std::string::npos) << err;
  EXPECT_NE(err.find("job 1 is still queued after 2 s; it stays queued"), std::string::npos) << err;
  StopService();
  ASSERT_EQ(RunCommand(Spool("jobs Off"), &text), 0) << text;
  EXPECT_EQ(text.rfind("1\twaits.bin\t", 0), 0u) << text;

  // The printer comes on; the next job's command starts a service, which
  // plays the kept job first.
  const fs::path out = dir_ / "Off";
  fs::create_directories(out);
  Child sim({KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "tcp:" + address, "--out", out.string(), "--capture",
             (out / "capture.bin").string()},
            dir_ / "Off.log");
  ASSERT_TRUE(sim.WaitFor(":9100")) << sim.Output();
  const fs::path next = MakeJob("next", 10);
  ASSERT_EQ(RunCommand(Spool("print Off " + next.string() + " --wait --timeout 60"), &text, &err), 0) << err;
  EXPECT_TRUE(Capture("Off") == Slurp(job) + Slurp(next)) << Capture("Off").size();
}

}  // namespace

namespace {

// A printer that takes nothing (its cover open, on a pseudo-terminal without
// a language monitor) blocks the job's port write until its time-out (90 s):
// a cancel answers at once and the job goes then, the next job prints once
// the cover is closed, and a service told to stop with a job blocked so ends
// at once and keeps that job for the next one.
TEST_F(ManyClients, ACancelOrStopEndsAWriteThePrinterDoesNotTake) {
  const fs::path out = dir_ / "Stuck";
  fs::create_directories(out);
  Child sim({KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "pty", "--out", out.string(), "--capture",
             (out / "capture.bin").string(), "--control", (out / "control.sock").string(), "--set", "cover-open=1"},
            dir_ / "Stuck.log");
  ASSERT_TRUE(sim.WaitFor("/dev/")) << sim.Output();
  const std::string log = sim.Output();
  const std::string pty = log.substr(0, log.find('\n'));
  std::string text, err;
  ASSERT_EQ(RunCommand(Spool("add-printer Stuck --data KOLVM6Z.INI --port COM1=" + pty + " --monitor none"), &text), 0)
      << text;
  const fs::path big = MakeJob("big", 100000), next = MakeJob("next", 10);
  const auto blocked = [&](const std::string& id) {
    // Printing, and the printer keeps no more than it took a moment ago.
    return programs::WaitUntil([&] {
      RunCommand(Spool("jobs Stuck"), &text);
      const size_t had = Capture("Stuck").size();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return text.rfind(id + "\tbig.bin\tprinting", 0) == 0 && Capture("Stuck").size() == had;
    }, 20000);
  };
  ASSERT_EQ(RunCommand(Spool("print Stuck " + big.string()), &text), 0) << text;
  ASSERT_TRUE(blocked("1")) << text;
  ASSERT_EQ(RunCommand(Spool("cancel Stuck 1"), &text), 0) << text;
  EXPECT_TRUE(programs::WaitUntil([&] {
    RunCommand(Spool("jobs Stuck"), &text);
    return text.empty();
  }, 10000)) << text;

  // Stopped with a job blocked: the service ends well before the write's
  // time-out, and the job stays queued.
  ASSERT_EQ(RunCommand(Spool("print Stuck " + big.string()), &text), 0) << text;
  ASSERT_TRUE(blocked("2")) << text;
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  kill(service, SIGTERM);
  EXPECT_TRUE(programs::WaitUntil([&] { return kill(service, 0) != 0; }, 10000));
  ASSERT_EQ(RunCommand(Spool("jobs Stuck"), &text), 0) << text;
  EXPECT_EQ(text.rfind("2\tbig.bin\tqueued", 0), 0u) << text;
  ASSERT_EQ(RunCommand(Spool("cancel Stuck 2"), &text), 0) << text;

  // The cover closed, the next job prints whole after what the printer had.
  Control("Stuck", "set cover-open=0");
  ASSERT_EQ(RunCommand(Spool("print Stuck " + next.string() + " --wait --timeout 60"), &text, &err), 0) << err;
  const std::string capture = Capture("Stuck"), tail = Slurp(next);
  ASSERT_GE(capture.size(), tail.size());
  EXPECT_TRUE(capture.substr(capture.size() - tail.size()) == tail);
}

}  // namespace
