// Bad input to every spool and printer-sim command: each is refused with one
// line that names the problem (a usage error: that line, then the usage) and
// a failing exit code, and nothing in the root or the output folders
// changes. FILE: ports given as host, relative or ".." paths land inside the
// root; a planted link out of it is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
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

// Every file and folder below a folder, with the files' contents.
std::map<std::string, std::string> Tree(const fs::path& top) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    if (it->is_symlink()) {
      tree[p.string()] = "-> " + fs::read_symlink(p).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      tree[p.string()] = Slurp(p);
    } else {
      tree[p.string()] = it->is_directory() ? "/" : "?";
    }
  }
  return tree;
}

// The names in a folder.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path driverDir = programs::FreshRoot("bad-input", &dir_, &root_);
    fs::create_directories(root_ / "C/output");
    fs::create_directories(dir_ / "host");
    std::ofstream(driverDir / "BROKEN.INI") << "[printer]\nprintertype=\n[nonsense\n";
    fs::create_directories(driverDir / "FOLDER.INI");
    fs::create_directories(dir_ / "empty-root");
    std::ofstream(dir_ / "job.bin", std::ios::binary) << "\x1b@bad input\n\x1dV\x01";
    std::string out;
    ASSERT_EQ(RunCommand(Spool("add-printer P --data KOLVM6Z.INI --port 'FILE:C:\\output\\P.prn' --monitor none"), &out), 0)
        << out;
    std::ofstream(root_ / "C/output/P.prn") << "the last job";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }

  fs::path dir_, root_;
};

struct Row {
  std::string args;  // after the program's name; @ROOT, @DIR and @SOCK are replaced
  int rc;
  std::string says;  // the first line holds this (@DIR replaced)
};

void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s->find(from)) != std::string::npos;) s->replace(at, from.size(), to);
}

TEST_F(BadInput, EveryCommandRefusesWithOneLineAndChangesNothing) {
  // A running simulator for the control commands.
  const fs::path simOut = dir_ / "sim";
  fs::create_directories(simOut);
  Child running({KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "pty", "--out", simOut.string(), "--control",
             (simOut / "control.sock").string()},
            dir_ / "sim.log");
  ASSERT_TRUE(running.WaitFor("/dev/")) << running.Output();
  fs::create_symlink(dir_ / "host", root_ / "C/output/link");

  const std::string p = "--root @ROOT ";
  const std::string add = p + "add-printer N --data KOLVM6Z.INI --monitor none --port ";
  const std::vector<Row> spool = {
      {"", 2, "no arguments"},
      {"--root", 2, "--root needs a folder"},
      {"--root @ROOT", 2, "a command is required"},
      {p + "bogus", 2, "unknown command \"bogus\""},
      {"--root @DIR/nowhere printers", 1, "is not a folder"},
      {"--root @DIR/empty-root printers", 1, "holds no installed package"},
      {p + "printers extra", 2, "unexpected argument \"extra\""},
      {p + "install extra", 2, "unexpected argument \"extra\""},
      {p + "service extra", 2, "unexpected argument \"extra\""},
      {p + "jobs", 2, "jobs needs NAME"},
      {p + "jobs P extra", 2, "unexpected argument \"extra\""},
      {p + "jobs NOPE", 1, "cannot open printer \"NOPE\": no such printer"},
      {p + "jobs $'NO\\x01\\nPE'", 1, "cannot open printer \"NO\\x01\\nPE\": no such printer"},
      {p + "print", 2, "print needs NAME and FILE"},
      {p + "print P @DIR/job.bin extra", 2, "unexpected argument \"extra\""},
      {p + "print P @DIR/job.bin --bogus", 2, "unknown option \"--bogus\""},
      {p + "print P @DIR/job.bin --timeout", 2, "--timeout needs SECONDS"},
      {p + "print P @DIR/job.bin --timeout 0", 2, "bad --timeout \"0\""},
      {p + "print P @DIR/job.bin --timeout 1x", 2, "bad --timeout \"1x\""},
      {p + "print NOPE @DIR/job.bin", 1, "cannot open printer \"NOPE\": no such printer"},
      {p + "print P @DIR/nothing.bin", 1, "cannot read @DIR/nothing.bin"},
      {p + "print P @DIR", 1, "is a folder, not a file to print"},
      {p + "cancel", 2, "cancel needs NAME and JOB"},
      {p + "cancel P 1 2", 2, "unexpected argument \"2\""},
      {p + "cancel P abc", 2, "not a job id: \"abc\""},
      {p + "cancel P 0", 2, "not a job id: \"0\""},
      {p + "cancel P -3", 2, "not a job id: \"-3\""},
      {p + "cancel P 99999999999", 2, "not a job id: \"99999999999\""},
      {p + "cancel P 77", 1, "printer \"P\" has no job 77"},
      {p + "cancel NOPE 1", 1, "cannot open printer \"NOPE\""},
      {p + "restart P", 2, "restart needs NAME and JOB"},
      {p + "restart P 77", 1, "printer \"P\" has no job 77"},
      {p + "pause", 2, "pause needs NAME"},
      {p + "pause P extra", 2, "unexpected argument \"extra\""},
      {p + "pause NOPE", 1, "cannot open printer \"NOPE\""},
      {p + "resume NOPE", 1, "cannot open printer \"NOPE\""},
      {p + "get-data P", 2, "get-data needs NAME and VALUE"},
      {p + "get-data P a b", 2, "unexpected argument \"b\""},
      {p + "get-data NOPE Value", 1, "cannot open printer \"NOPE\""},
      {p + "set-data P V", 2, "set-data needs NAME, VALUE and one typed value"},
      {p + "set-data P V --dword 1 x", 2, "unexpected argument \"x\""},
      {p + "set-data P V --dword x", 2, "not a 32-bit number: \"x\""},
      {p + "set-data P V --dword 4294967296", 2, "not a 32-bit number"},
      {p + "set-data P V --binary 0g", 2, "not hex: \"0g\""},
      {p + "set-data P V --binary 123", 2, "odd number of hex digits"},
      {p + "set-data P V --bogus 1", 2, "needs --dword, --sz or --binary, not \"--bogus\""},
      {p + "set-data NOPE V --dword 1", 1, "cannot open printer \"NOPE\" for changes"},
      {p + "add-printer", 2, "add-printer needs a NAME"},
      {p + "add-printer N", 2, "add-printer needs --data and --port"},
      {p + "add-printer N --data", 2, "--data needs a value"},
      {p + "add-printer N --data KOLVM6Z.INI --port 'FILE:C:\\o.prn' --bogus 1", 2, "unknown option \"--bogus\""},
      {p + "add-printer N --data KOLVM6Z.INI --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", 2, "--data is given twice"},
      {p + "add-printer P --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", 1, "printer \"P\" exists already"},
      {p + "add-printer 'N,1' --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", 1, "\"N,1\" is not a printer name"},
      {p + "add-printer $'N\\t1' --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", 1, "\"N\\t1\" is not a printer name"},
      {p + "add-printer '' --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", 1, "a printer needs a name"},
      {p + "add-printer N --data NONE.INI --port 'FILE:C:\\o.prn'", 1, "NONE.INI does not exist"},
      {p + "add-printer N --data BROKEN.INI --port 'FILE:C:\\o.prn'", 1, "BROKEN.INI does not compile"},
      {p + "add-printer N --data FOLDER.INI --port 'FILE:C:\\o.prn'", 1, "FOLDER.INI is not a file"},
      {p + "add-printer N --data @DIR/job.bin --port 'FILE:C:\\o.prn'", 1, "not a host path"},
      {p + "add-printer N --data KOLVM6Z.INI --port 'FILE:C:\\o.prn' --monitor NOPE.DLL", 1,
       "language monitor \"NOPE.DLL\" is not in the driver directory"},
      {p + "add-printer N --data KOLVM6Z.INI --port 'FILE:C:\\o.prn' --monitor '..\\x.DLL'", 1,
       "is not a file name of the driver directory"},
      {add + "IP_999.0.0.1", 1, "\"999.0.0.1\" is not an IPv4 address"},
      {add + "IP_127.0.0.1:0", 1, "the TCP port must be 1 to 65535"},
      {add + "IP_127.0.0.1:65536", 1, "the TCP port must be 1 to 65535"},
      {add + "IP_10.0.0.1", 1, "only loopback addresses"},
      {add + "USB001", 1, "USB ports name their socket"},
      {add + "USB001=@DIR/nowhere/usb.sock", 1, "the folder @DIR/nowhere does not exist"},
      {add + "COM1", 1, "COM ports name their terminal"},
      {add + "COM1=@DIR/job.bin", 1, "is not a terminal"},
      {add + "LPT1", 1, "LPT ports name their device"},
      {add + "FILE:", 1, "names no file"},
      {add + "'FILE:C:\\output'", 1, "names a folder, not a file"},
      {add + "'FILE:C:\\nowhere\\x.prn'", 1, "its folder does not exist"},
      {add + "'FILE:C:\\output\\a<b.prn'", 1, "not a valid Windows path"},
      {add + "'FILE:\\\\server\\share\\x.prn'", 1, "not a valid Windows path"},
      {add + "'FILE:C:\\output\\link\\x.prn'", 1, "the path leads out of the root"},
      {add + "BOGUS", 1, "is not a port name"},
      // Commands of their own files: refused with one line.
      {p + "print-document", 1, "print-document needs NAME DOCUMENT"},
      {p + "print-document P @DIR/nothing.txt", 1, "cannot read @DIR/nothing.txt"},
      {p + "properties", 1, "properties needs a printer name"},
      {p + "properties NOPE", 1, "NOPE"},
      {p + "templates", 1, "templates needs --shot DIR"},
  };
  const std::string out = " --out @DIR/render";
  const std::string serve = "serve --model 4 --out @DIR/served ";
  const std::vector<Row> simRows = {
      {"", 2, "a command is required"},
      {"bogus", 2, "unknown command \"bogus\""},
      {"render", 2, "--model CODE is required"},
      {"render --model 4 @DIR/job.bin", 2, "--out DIR is required"},
      {"render --model 4" + out, 2, "the STREAM file is required"},
      {"render --model x @DIR/job.bin" + out, 2, "bad model code \"x\""},
      {"render --model 256 @DIR/job.bin" + out, 2, "bad model code \"256\""},
      {"render --model" , 2, "--model needs a value"},
      {"render --model 4 @DIR/job.bin extra" + out, 2, "unexpected argument \"extra\""},
      {"render --model 4 @DIR/job.bin --bogus" + out, 2, "unexpected argument \"--bogus\""},
      {"render --model 4 @DIR/job.bin --paper-width 1" + out, 2, "bad paper width \"1\""},
      {"render --model 4 @DIR/nothing.bin" + out, 1, "cannot read @DIR/nothing.bin"},
      {"render --model 4 @DIR" + out, 1, "is a folder, not a stream file"},
      {"render --model 4 @DIR/job.bin --out @DIR/job.bin/x", 1, "cannot make the output folder"},
      {"serve", 2, "--model CODE is required"},
      {serve, 2, "--transport T is required"},
      {serve + "--transport bogus", 2, "unknown transport \"bogus\""},
      {serve + "--transport tcp:10.0.0.1", 2, "the printer stays on the loopback network"},
      {serve + "--transport tcp:127.0.0.999", 2, "not an IPv4 address"},
      {serve + "--transport usb:", 2, "usb: needs a path"},
      {serve + "--transport usb:@DIR/nowhere/usb.sock", 1, "@DIR/nowhere/usb.sock"},
      {serve + "--transport pty --set bogus=1", 2, "unknown setting \"bogus\""},
      {serve + "--transport pty --set cover-open=7", 2, "bad value for cover-open"},
      {serve + "--transport pty --dstport 0", 2, "bad port \"0\" for --dstport"},
      {serve + "--transport pty --raw-port 65536", 2, "bad port \"65536\" for --raw-port"},
      {serve + "--transport pty --control @DIR/nowhere/c.sock", 1, "control socket @DIR/nowhere/c.sock"},
      {serve + "--transport pty --control @SOCK", 1, "is in use by a running simulator"},
      {serve + "--transport pty --capture @DIR/nowhere/c.bin", 1, "cannot write @DIR/nowhere/c.bin"},
      {"ctl", 2, "ctl needs SOCKET and a COMMAND"},
      {"ctl @SOCK", 2, "ctl needs SOCKET and a COMMAND"},
      {"ctl @DIR/nowhere.sock get", 1, "cannot reach the simulator at @DIR/nowhere.sock"},
      {"ctl @SOCK frobnicate", 1, "unknown command \"frobnicate\""},
      {"ctl @SOCK set", 1, "set needs KEY=VALUE"},
      {"ctl @SOCK set cover-open=7", 1, "bad value for cover-open"},
      {"ctl @SOCK set cover-open=1 bogus=1", 1, "unknown setting"},
  };

  // The simulator's own logs grow as it is asked, and the store's empty lock
  // files come with the first look at a printer's jobs; everything else stays.
  const auto snapshot = [&] {
    auto tree = Tree(dir_);
    std::erase_if(tree, [&](const auto& entry) {
      const std::string& path = entry.first;
      const bool lock = entry.second.empty() && (path.ends_with(".lock") || path.ends_with(".lockj"));
      return lock || path.rfind(simOut.string(), 0) == 0 || path == (dir_ / "sim.log").string();
    });
    return tree;
  };
  const auto before = snapshot();
  struct Result {
    std::string command, out, err;
    int rc;
    const Row* row;
  };
  std::vector<Result> results;
  const std::pair<std::string, const std::vector<Row>*> tools[] = {{KOLV_SPOOL_TOOL, &spool}, {KOLV_SIM_TOOL, &simRows}};
  for (const auto& [tool, rows] : tools) {
    for (const Row& row : *rows) {
      std::string args = row.args;
      Replace(&args, "@ROOT", root_.string());
      Replace(&args, "@SOCK", (simOut / "control.sock").string());
      Replace(&args, "@DIR", dir_.string());
      results.push_back({tool + " " + args, "", "", 0, &row});
    }
  }
  // Run a few at a time; none of them may change anything.
  std::mutex lock;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          std::lock_guard<std::mutex> guard(lock);
          if (next == results.size()) return;
          i = next++;
        }
        Result& r = results[i];
        r.rc = RunCommand("bash -c " + Quoted(r.command), &r.out, &r.err);
      }
    });
  }
  for (auto& t : workers) t.join();
  for (const Result& r : results) {
    SCOPED_TRACE(r.command);
    std::string says = r.row->says;
    Replace(&says, "@DIR", dir_.string());
    EXPECT_EQ(r.rc, r.row->rc) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(first.find(says), std::string::npos) << r.err;
    const size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
    if (r.rc == 1) EXPECT_EQ(lines, 1u) << r.err;  // usage errors go on with the usage
    else EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
  // Nothing in the root, the output folders or the host folder changed.
  const auto after = snapshot();
  EXPECT_TRUE(before == after);
  for (const auto& [path, content] : after) {
    if (!before.count(path)) ADD_FAILURE() << "new: " << path;
  }
  for (const auto& [path, content] : before) {
    auto it = after.find(path);
    if (it == after.end()) ADD_FAILURE() << "gone: " << path;
    else if (it->second != content) ADD_FAILURE() << "changed: " << path;
  }
}

// FILE: ports name Windows paths: a host path, a relative one and ".." stay
// inside the root, and printing through them writes there only.
TEST_F(BadInput, FilePortsLandInsideTheRoot) {
  struct Case {
    std::string port, lands;  // lands: below the root
  };
  const std::vector<Case> cases = {
      {"FILE:relative.prn", "C/relative.prn"},
      {"FILE:C:\\output\\..\\..\\..\\up.prn", "C/up.prn"},
      {"FILE:/output/slash.prn", "C/output/slash.prn"},
      {"FILE:C:/output\\mixed.prn", "C/output/mixed.prn"},
      {"FILE:..\\..\\dots.prn", "C/dots.prn"},
  };
  const auto host = Tree(dir_ / "host");
  const auto cwd = Names(fs::current_path());
  const std::string job = Slurp(dir_ / "job.bin");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const std::string name = "F" + std::to_string(++n);
    std::string out;
    ASSERT_EQ(RunCommand(Spool("add-printer " + name + " --data KOLVM6Z.INI --monitor none --port " + Quoted(c.port)), &out), 0)
        << out;
    EXPECT_EQ(RunCommand(Spool("print " + name + " " + (dir_ / "job.bin").string() + " --wait --timeout 60"), &out), 0)
        << out;
    EXPECT_EQ(Slurp(root_ / c.lands), job);
  }
  EXPECT_TRUE(Tree(dir_ / "host") == host);
  EXPECT_TRUE(Names(fs::current_path()) == cwd);
}

}  // namespace
