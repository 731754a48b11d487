// Setting printers up through spool as a person does: the list in name
// order, names that would look alike refused, a port another printer prints
// to kept where it leads, `set-port` moving a printer, and a suggested
// command that can be pasted as it stands.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "programs.h"

namespace fs = std::filesystem;

namespace {

using programs::RunCommand;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    programs::FreshRoot("setup", &dir_, &root_);
    fs::create_directories(root_ / "C/output");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root '" + root_.string() + "' " + args;
  }
  int Add(const std::string& name, const std::string& port, std::string* out) const {
    return RunCommand(Spool("add-printer '" + name + "' --data KOLVM6Z.INI --monitor none --port '" + port + "'"), out);
  }
  // NAME<TAB>port=PORT of each line of `spool printers`.
  std::string Ports() const {
    std::string out, ports;
    EXPECT_EQ(RunCommand(Spool("printers"), &out), 0) << out;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      ports += line.substr(0, line.find('\t', line.find('\t') + 1)) + "\n";
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return ports;
  }
  fs::path dir_, root_;
};

TEST_F(Setup, PrintersAreListedByNameAndNamesWithOuterBlanksAreRefused) {
  std::string out;
  for (const char* name : {"zeta", "Alpha", "beta printer", "Gamma"})
    ASSERT_EQ(Add(name, "FILE:C:\\output\\x.prn", &out), 0) << out;
  EXPECT_EQ(Ports(),
            "Alpha\tport=FILE:C:\\output\\x.prn\nbeta printer\tport=FILE:C:\\output\\x.prn\n"
            "Gamma\tport=FILE:C:\\output\\x.prn\nzeta\tport=FILE:C:\\output\\x.prn\n");
  for (const char* name : {" Alpha", "Alpha ", " "}) {
    EXPECT_EQ(Add(name, "FILE:C:\\output\\x.prn", &out), 1) << name;
    EXPECT_EQ(out, "spool: \"" + std::string(name) + "\" is not a printer name: it starts or ends with a blank\n");
  }
}

// USB001 of one printer given another socket by a second add-printer would
// have moved the first printer onto it: refused, naming the printer and how
// to move it. The same socket is one device shared; set-port moves a
// printer, and a port only its own printer uses can be pointed elsewhere.
TEST_F(Setup, APortInUseKeepsItsDeviceAndSetPortMovesAPrinter) {
  const std::string a = (dir_ / "a.sock").string(), b = (dir_ / "b.sock").string(), c = (dir_ / "c.sock").string();
  std::string out;
  ASSERT_EQ(Add("First one", "USB001=" + a, &out), 0) << out;
  EXPECT_EQ(Add("Second", "USB001=" + b, &out), 1);
  EXPECT_EQ(out, "spool: port USB001 leads to " + a +
                     " for printer \"First one\": give this printer a port name of its own, or move \"First one\" "
                     "first (spool set-port 'First one' PORT)\n");
  EXPECT_EQ(Ports(), "First one\tport=USB001\n");
  ASSERT_EQ(Add("Second", "USB001=" + a, &out), 0) << out;
  ASSERT_EQ(RunCommand(Spool("set-port 'First one' USB002=" + b), &out), 0) << out;
  EXPECT_EQ(Ports(), "First one\tport=USB002\nSecond\tport=USB001\n");
  // Only Second prints to USB001 now: it may point it at another socket, a
  // third printer may not.
  EXPECT_EQ(Add("Third", "USB001=" + c, &out), 1);
  EXPECT_NE(out.find("for printer \"Second\""), std::string::npos) << out;
  ASSERT_EQ(RunCommand(Spool("set-port Second USB001=" + c), &out), 0) << out;
  EXPECT_EQ(RunCommand(Spool("set-port Second USB002=" + c), &out), 1);
  EXPECT_NE(out.find("for printer \"First one\""), std::string::npos) << out;
  ASSERT_EQ(Add("Third", "USB001=" + c, &out), 0) << out;
  EXPECT_EQ(RunCommand(Spool("set-port Nobody USB009=" + c), &out), 1);
  EXPECT_EQ(out, "spool: cannot open printer \"Nobody\" for changes: no such printer\n");
  EXPECT_EQ(RunCommand(Spool("set-port Second BOGUS"), &out), 1);
  EXPECT_NE(out.find("is not a port name"), std::string::npos) << out;
  EXPECT_EQ(RunCommand(Spool("set-port Second"), &out), 1);
  EXPECT_NE(out.find("set-port needs NAME and PORT"), std::string::npos) << out;
}

// add-printer killed (SIGKILL, which it cannot hold off) the moment its
// port shows in the registry, and at a spread of moments over its run:
// whatever it had done, the next add-printer, listing or service start takes
// back a port that no printer got, and the same printer can be added again
// on the same port.
TEST_F(Setup, AKilledAddPrinterLeavesNoPortBehind) {
  std::string out;
  const auto registered = [&](const std::string& port) {
    return programs::Slurp(root_ / "kolv-registry.txt").find("\"" + port + "\" ") != std::string::npos;
  };
  // Looked for often: the printer follows its port within milliseconds.
  const auto untilRegistered = [&](const std::string& port) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!registered(port) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  const auto addArgs = [&](const std::string& port) {
    return std::vector<std::string>{KOLV_SPOOL_TOOL, "--root", root_.string(), "add-printer", "Killed", "--data",
                                    "KOLVM6Z.INI", "--monitor", "none", "--port", port};
  };
  // How long a whole add takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Add("Killed", "IP_" + programs::LoopbackAddress(1, 28), &out), 0) << out;
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(RunCommand(Spool("delete-printer Killed"), &out), 0) << out;
  enum Trigger { kAddPrinter, kListing, kServiceStart };
  constexpr int kOnRegistration = 3, kRounds = kOnRegistration + 40;
  int orphans = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string port = "IP_" + programs::LoopbackAddress(2 + round, 28);
    const Trigger trigger = round < kOnRegistration ? Trigger(round) : round % 2 == 0 ? kAddPrinter : kListing;
    {
      programs::Child add(addArgs(port), dir_ / "add.log");
      if (round < kOnRegistration) {
        untilRegistered(port);
      } else {
        std::this_thread::sleep_for(whole * (round - kOnRegistration) / 30);
      }
      add.Stop(SIGKILL);
    }
    const bool left = registered(port);
    bool stays = false;
    if (trigger == kAddPrinter) {
      ASSERT_EQ(Add("Other", "FILE:C:\\output\\other.prn", &out), 0) << out;
      stays = registered(port);
      ASSERT_EQ(RunCommand(Spool("delete-printer Other"), &out), 0) << out;
    } else if (trigger == kServiceStart) {
      programs::Child service({KOLV_SPOOL_TOOL, "--root", root_.string(), "service"}, dir_ / "service.log");
      ASSERT_TRUE(service.WaitFor("running (pid ")) << service.Output();
      stays = registered(port);
    }
    const bool added = Ports().find("Killed\tport=" + port + "\n") != std::string::npos;
    if (trigger == kListing) stays = registered(port);
    EXPECT_EQ(stays, added) << "a port no printer prints to is left registered";
    orphans += left && !added;
    if (added) {
      ASSERT_EQ(RunCommand(Spool("delete-printer Killed"), &out), 0) << out;
    }
    ASSERT_EQ(Add("Killed", port, &out), 0) << out;
    EXPECT_NE(Ports().find("Killed\tport=" + port + "\n"), std::string::npos);
    ASSERT_EQ(RunCommand(Spool("delete-printer Killed"), &out), 0) << out;
  }
  std::printf("%d of %d kills left a port without its printer, each taken back\n", orphans, kRounds);

  // set-port registers the port it moves a printer to in the same way.
  ASSERT_EQ(Add("Mover", "FILE:C:\\output\\mover.prn", &out), 0) << out;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("set-port round " + std::to_string(round));
    const std::string port = "IP_" + programs::LoopbackAddress(100 + round, 28);
    {
      programs::Child move({KOLV_SPOOL_TOOL, "--root", root_.string(), "set-port", "Mover", port}, dir_ / "move.log");
      untilRegistered(port);
      move.Stop(SIGKILL);
    }
    const bool moved = Ports().find("Mover\tport=" + port + "\n") != std::string::npos;
    EXPECT_EQ(registered(port), moved) << "a port no printer prints to is left registered";
  }
}

// The command a message suggests runs as pasted into a shell.
TEST_F(Setup, ASuggestedCommandQuotesWordsWithBlanks) {
  const fs::path empty = dir_ / "an empty root";
  fs::create_directories(empty);
  std::string out;
  EXPECT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root '" + empty.string() + "' printers", &out), 1);
  const std::string suggested = "(spool --root '" + empty.string() + "' install)";
  EXPECT_NE(out.find(suggested), std::string::npos) << out;
}

// Help needs no root: "spool help CMD" and "spool CMD --help" print that
// command's usage; an unknown one is refused.
TEST_F(Setup, HelpPerCommandNeedsNoRoot) {
  const std::string spool = KOLV_SPOOL_TOOL;
  std::string out, err;
  for (const std::string args : {"help set-port", "set-port --help", "--root /nowhere help set-port"}) {
    EXPECT_EQ(RunCommand(spool + " " + args, &out, &err), 0) << args << err;
    EXPECT_EQ(out.rfind("usage: spool --root DIR COMMAND ...\n  set-port NAME PORT ", 0), 0u) << args << out;
    EXPECT_EQ(out.find("add-printer NAME"), std::string::npos) << out;
  }
  EXPECT_EQ(RunCommand(spool + " help properties", &out), 0);
  for (const char* page : {"1 Printer\n", "Device Fonts", "7 Version", "controls (prints each visible control"})
    EXPECT_NE(out.find(page), std::string::npos) << page << "\n" << out;
  EXPECT_EQ(RunCommand(spool + " help", &out), 0);
  EXPECT_NE(out.find("  watch NAME SECONDS"), std::string::npos) << out;
  EXPECT_EQ(RunCommand(spool + " help bogus", &out, &err), 1);
  EXPECT_EQ(err.rfind("spool: unknown command \"bogus\"\n", 0), 0u) << err;
}

}  // namespace
