// The installed Quaver.exe over a root with the spool service running and
// printers without a language monitor on simulators over a pseudo-terminal,
// raw TCP and the USB socket: a person's typed lines and a script file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using montest::SimProcess;
constexpr int kAwaitSeconds = 60;

// A program with its standard input and output on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  void Send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(in_, l.data(), l.size()), ssize_t(l.size()));
  }
  // Reads lines until one is `want` (true), or the bound passes, or the output ends.
  bool Await(const std::string& want) { return AwaitLine(want, false); }
  bool AwaitPart(const std::string& part) { return AwaitLine(part, true); }
  bool AwaitLine(const std::string& want, bool part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAwaitSeconds);
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        seen_ += line + "\n";
        if (part ? line.find(want) != std::string::npos : line == want) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }
  // Ends the input and waits: the exit code, all output in *output.
  int Finish(std::string* output = nullptr) {
    close(in_);
    in_ = -1;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) buffer_.append(chunk, size_t(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    seen_ += buffer_;
    if (output) *output = seen_;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_, seen_;
};

int Shell(const std::string& command, std::string* output = nullptr) {
  std::string text;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  const int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

class QuaverRunTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/kolv-quaver-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    fs::create_directories(root_);
    std::string out;
    ASSERT_EQ(Shell(Spool() + " install", &out), 0) << out;
    service_ = std::make_unique<Child>(std::vector<std::string>{KOLV_SPOOL, "--root", root_, "service"});
    // Its first line says it runs.
    ASSERT_TRUE(service_->AwaitPart(" running (pid ")) << service_->Seen();
  }
  void TearDown() override {
    sims_.clear();
    service_.reset();
    fs::remove_all(dir_);
  }
  std::string Spool() const { return std::string(KOLV_SPOOL) + " --root " + Quote(root_); }
  std::string Quaver() const { return root_ + "/C/Program Files/Quaver/Quaver.exe"; }

  // A simulator on the transport ("com", "tcp", "usb") and a printer on it
  // without a language monitor.
  SimProcess& AddPrinter(const std::string& name, const std::string& data, int model, const std::string& kind) {
    const std::string out = dir_ + "/sim" + std::to_string(sims_.size());
    const std::string address = montest::LoopbackAddress(int(sims_.size()) + 11);
    const std::string transport = kind == "com" ? "pty" : kind == "tcp" ? "tcp:" + address : "usb:" + out + ".sock";
    sims_.push_back(std::make_unique<SimProcess>(model, transport, out));
    const std::string n = std::to_string(sims_.size());
    const std::string port = kind == "com" ? "COM" + n + "=" + sims_.back()->Where()
                             : kind == "tcp" ? "IP_" + address
                                             : "USB00" + n + "=" + out + ".sock";
    std::string output;
    EXPECT_EQ(Shell(Spool() + " add-printer " + Quote(name) + " --data " + data + " --port " + Quote(port) + " --monitor none", &output), 0)
        << output;
    return *sims_.back();
  }

  std::string dir_, root_;
  std::unique_ptr<Child> service_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
};

// The last answer the simulator's status log records, as the reply box shows it.
std::string LastAnswer(const SimProcess& sim) {
  const std::string log = sim.StatusLog();
  const size_t arrow = log.rfind("-> ");
  if (arrow == std::string::npos) return "?";
  const std::string hex = log.substr(arrow + 3, 2);
  char shown[8];
  std::snprintf(shown, sizeof shown, " %X ", unsigned(std::stoul(hex, nullptr, 16)));
  return shown;
}

// Both printers on simulators over one transport, and a person typing at the program.
void TypedSession(QuaverRunTest* t, const std::string& kind, const std::vector<std::string>& options) {
  SimProcess& m6 = t->AddPrinter("KOLV-M6Z Printer", "KOLVM6Z.INI", 4, kind);
  SimProcess& m4 = t->AddPrinter("KOLV-M4Z Printer", "KOLVM4Z.INI", 5, kind);
  std::vector<std::string> args = {t->Quaver(), "--root", t->root_};
  args.insert(args.end(), options.begin(), options.end());
  Child q(args);
  const bool usb = kind == "usb";
  ASSERT_TRUE(q.Await("[1021] \"Output Message\"")) << q.Seen();
  q.Send("choose 1001 KOLV-M6Z Printer");
  q.Send("click 1004");
  ASSERT_TRUE(q.Await("[1021] \"Open Success!\"")) << q.Seen();
  q.Send("click 1011");
  ASSERT_TRUE(q.Await("[1003] \"Online\"")) << q.Seen();
  // Conditions pile up; the later one's text replaces the earlier's.
  for (auto [setting, text] : {std::pair{"offline", "Offline"}, {"cover-open", "Cover Open"}, {"paper-end", "Paper Out"},
                               {"paper-end-jam", "Paper Jam"}}) {
    ASSERT_TRUE(m6.Control(std::string("set ") + setting + "=1"));
    q.Send("click 1011");
    EXPECT_TRUE(q.Await(std::string("[1003] \"") + text + "\"")) << q.Seen();
  }
  ASSERT_TRUE(m6.Control("set offline=0 cover-open=0 paper-end=0 paper-end-jam=0"));

  q.Send("type 1008 10 04 01");
  q.Send("type 1020 \\b1");
  q.Send("click 1007");
  ASSERT_TRUE(q.Await("[1021] \"SendBatchCommand Success!\"")) << q.Seen();
  EXPECT_TRUE(q.Await("[1000] \"" + LastAnswer(m6) + "\"")) << q.Seen();

  // Exactly the two bytes reach the printer (the monitor's status polls go on
  // beside them).
  const std::string before = montest::JobData(m6.Capture());
  q.Send("click 1019");
  q.Send("type 1008 1B 40");
  q.Send("type 1020 \\b0");
  q.Send("click 1007");
  ASSERT_TRUE(q.Await("[1021] \"SendBatchCommand Success!\"")) << q.Seen();
  EXPECT_EQ(m6.WaitJobData(before.size() + 2), before + "\x1b\x40");

  // A late answer (1.5 s past the 2 s reply time, a margin a loaded machine
  // keeps): fewer bytes than expected still counts for batch commands.
  ASSERT_TRUE(m6.Control("set late-ms=3500"));
  q.Send("click 1019");
  q.Send("type 1008 10 04 01");
  q.Send("type 1020 \\b1");
  q.Send("click 1007");
  ASSERT_TRUE(q.Await("[1021] \"SendBatchCommand Success!\"")) << q.Seen();
  EXPECT_TRUE(q.Await("[1000] \" \"")) << q.Seen();
  ASSERT_TRUE(m6.Control("set late-ms=0"));

  q.Send("type 1013 17 01 10");
  q.Send("type 1015 \\b8");
  q.Send("click 1012");
  if (usb) {
    EXPECT_TRUE(q.Await("[1021] \"SendRealTimeCommand Success!\"")) << q.Seen();
    EXPECT_TRUE(q.Await("[1000] \"12 12 12 12 0 0 0 0 \"")) << q.Seen();
  } else {
    EXPECT_TRUE(q.Await("[1021] \"SendRealTimeCommand Failed!\"")) << q.Seen();
  }
  q.Send("click 1005");
  EXPECT_TRUE(q.Await("[1021] \"Close Success!\"")) << q.Seen();
  EXPECT_TRUE(q.Await("[1003] \"Status\"")) << q.Seen();
  // A disabled control is refused and the person goes on.
  q.Send("click 1011");
  EXPECT_TRUE(q.AwaitPart(": click 1011: control 1011 \"Get Status\" is disabled")) << q.Seen();

  q.Send("choose 1001 KOLV-M4Z Printer");
  q.Send("click 1004");
  EXPECT_TRUE(q.Await("[1021] \"Open Success!\"")) << q.Seen();
  ASSERT_TRUE(m4.Control("set cover-open=1"));
  q.Send("click 1011");
  EXPECT_TRUE(q.Await("[1003] \"Cover Open\"")) << q.Seen();
  std::string output;
  EXPECT_EQ(q.Finish(&output), 0) << output;
}

TEST_F(QuaverRunTest, TypedLinesOverAPseudoTerminal) { TypedSession(this, "com", {}); }
TEST_F(QuaverRunTest, TypedLinesOverTcp) { TypedSession(this, "tcp", {"--script", "-"}); }
TEST_F(QuaverRunTest, TypedLinesOverUsb) { TypedSession(this, "usb", {}); }

// A script file with pictures: a model-9 printer's id, the About box, and a
// printer on a file port, which has no way back.
TEST_F(QuaverRunTest, ScriptWithPicturesModelNineAndAFilePort) {
  AddPrinter("KOLV-M4Z Printer", "KOLVM4Z.INI", 9, "com");
  std::string output;
  ASSERT_EQ(Shell(Spool() + " add-printer 'KOLV-M6Z Printer' --data KOLVM6Z.INI --port 'FILE:C:\\output\\m6z.prn' --monitor none", &output), 0)
      << output;
  const std::string script = dir_ + "/actions.txt", shots = dir_ + "/shots";
  fs::create_directories(shots);
  std::ofstream(script) << "dialog 102\n"
                           "click 1004\n"
                           "expect 1021 Open Success!\n"
                           "type 1008 1D 49 01\n"
                           "type 1020 \\b1\n"
                           "click 1007\n"
                           "expect 1000 \" 24 \"\n"
                           "sysmenu About Quaver...\n"
                           "dialog 100\n"
                           "ok\n"
                           "choose 1001 KOLV-M6Z Printer\n"
                           "click 1004\n"
                           "expect 1021 Open Failed!\n"
                           "expect disabled 1007\n";
  EXPECT_EQ(Shell(Quote(Quaver()) + " --root " + Quote(root_) + " --script " + Quote(script) + " --shot " + Quote(shots),
                &output),
            0)
      << output;
  for (const char* picture : {"/Quaver.png", "/About_Quaver.png"}) {
    std::ifstream png(shots + picture, std::ios::binary);
    char head[8] = {};
    png.read(head, 8);
    EXPECT_EQ(std::string(head, 8), "\x89PNG\r\n\x1a\n") << picture;
  }
}

// A bad start is refused with a line naming the problem and exit code 1,
// as the package's other programs refuse.
TEST_F(QuaverRunTest, BadStartsSayWhyInOneLine) {
  const std::string q = Quote(Quaver()), root = " --root " + Quote(root_);
  const struct {
    std::string command, says;
  } rows[] = {
      {q + " --bogus", "Quaver: unknown option \"--bogus\""},
      {q + " extra", "Quaver: unknown option \"extra\""},
      {q + " --root", "Quaver: --root needs a value"},
      {"env -u KOLV_ROOT " + q, "Quaver: no root: give --root DIR or set KOLV_ROOT"},
      {q + " --root " + Quote(dir_ + "/none"), "is not a folder"},
      {q + root + " --script " + Quote(dir_ + "/none.txt"), "Quaver: cannot read the script"},
      {q + root + " --script " + Quote(dir_), "is a folder, not a file"},
      {q + root + " --shot " + Quote(dir_ + "/none"), "Quaver: the shot folder"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    std::string output;
    EXPECT_EQ(Shell(row.command + " < /dev/null", &output), 1) << output;
    EXPECT_NE(output.substr(0, output.find('\n')).find(row.says), std::string::npos) << output;
    EXPECT_NE(output.find("(Quaver.exe --help for usage)"), std::string::npos) << output;
    EXPECT_EQ(output.find("[1021]"), std::string::npos) << output;  // no dialog
  }
  // A script that ends while the dialog is open closes it: no fault.
  std::ofstream(dir_ + "/short.txt") << "dialog 102\nclick 1004\n";
  std::string output;
  EXPECT_EQ(Shell(q + root + " --script " + Quote(dir_ + "/short.txt"), &output), 0) << output;
  EXPECT_NE(output.find("[1021] \"Open Failed!\""), std::string::npos) << output;  // no such printer here
}

// Lines typed (here from a script given on standard input): a refused line
// is named by its number among them and the run goes on; the script's own
// lines for the dialogs that open are not refused.
TEST_F(QuaverRunTest, TypedLinesAreNumberedAsTyped) {
  std::ofstream(dir_ + "/typed.txt") << "dialog 102\nbogus 1\nsysmenu About Quaver...\ndialog 100\nok\n"
                                        "click 9999\nclick 1004\n";
  std::string output;
  EXPECT_EQ(Shell(Quote(Quaver()) + " --root " + Quote(root_) + " < " + Quote(dir_ + "/typed.txt"), &output), 0)
      << output;
  EXPECT_NE(output.find("Quaver: line 2: bogus 1: unknown action\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Quaver: line 6: click 9999: no control 9999"), std::string::npos) << output;
  EXPECT_EQ(output.find("no dialog is opening"), std::string::npos) << output;
  EXPECT_NE(output.find("dialog 100 \"About Quaver\" is open"), std::string::npos) << output;
  EXPECT_NE(output.find("[1021] \"Open Failed!\""), std::string::npos) << output;
}

}  // namespace
