// Bad input to every spool and printer-sim command: each is refused with one
// line that names the problem (a usage error: that line, then the usage) and
// a failing exit code, and nothing in the root or the output folders
// changes. FILE: ports given as host, relative or ".." paths land inside the
// root; a planted link out of it is refused.
#include <fcntl.h>
#include <signal.h>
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
  // The map's keys are full path strings. A regular file maps to its contents, a link to "-> " and
  // its target, a folder to "/", and anything else (a socket or a FIFO) to "?". Comparing two such
  // maps catches new, removed and rewritten entries, not just new names.
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    if (it->is_symlink()) {
      // A link is recorded by its target alone, so retargeting it shows as a changed value.
      tree[p.string()] = "-> " + fs::read_symlink(p).string();
      // The walk does not go through a link. A folder reached through a link, such as
      // C/output/link into host, is then recorded only once, under its own path.
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      // Contents are compared, not times, so a rewrite with the same bytes counts as no change.
      tree[p.string()] = Slurp(p);
    } else {
      // Sockets and FIFOs are compared by kind only, since their contents cannot be read.
      tree[p.string()] = it->is_directory() ? "/" : "?";
    }
  }
  return tree;
}

// The names in a folder.
std::vector<std::string> Names(const fs::path& folder) {
  // Only the folder's own entries are listed, with no recursion, as bare file names.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorted so that two listings of the same folder compare equal whatever order the directory
  // iterator gives.
  std::sort(names.begin(), names.end());
  return names;
}

// Wraps s in single quotes for a shell, turning each single quote inside it into '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'. Backslashes and $'...' in the
// commands then reach bash -c unchanged, as one argument.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each test gets a fresh root holding printer P on a FILE: port, plus inputs that are bad on
// purpose. Everything the test makes lies under dir_, which TearDown removes.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // FreshRoot sets dir_ and root_ through the pointers. The folder it returns is where data
    // files such as KOLVM6Z.INI are looked up.
    const fs::path driverDir = programs::FreshRoot("bad-input", &dir_, &root_);
    fs::create_directories(root_ / "C/output");
    fs::create_directories(dir_ / "host");
    // The empty printertype and the unclosed section header give the "BROKEN.INI does not compile"
    // row a data file that exists but is refused.
    std::ofstream(driverDir / "BROKEN.INI") << "[printer]\nprintertype=\n[nonsense\n";
    // A folder carrying a data file's name, for the "FOLDER.INI is not a file" row.
    fs::create_directories(driverDir / "FOLDER.INI");
    // A root with nothing installed, for the "holds no installed package" row.
    fs::create_directories(dir_ / "empty-root");
    std::ofstream(dir_ / "page.doc") << "page\ntext 0 0 x\n";
    // This file is 15 bytes: 2 before the text, 9 of text, the newline and 3 after. The devmode
    // --in row expects "(15 bytes)" in its refusal for this reason.
    std::ofstream(dir_ / "job.bin", std::ios::binary) << "\x1b@bad input\n\x1dV\x01";
    std::string out;
    // The doubled backslashes in the C++ literal become single ones inside the single-quoted shell
    // word. The port therefore names C:\output\P.prn, which lies below the root at C/output/P.prn.
    ASSERT_EQ(RunCommand(Spool("add-printer P --data KOLVM6Z.INI --port 'FILE:C:\\output\\P.prn' --monitor none"), &out), 0)
        << out;
    // Gives P's port file known contents. Any job that reached the port would change it, and both
    // the snapshot and the endless-source test would see that.
    std::ofstream(root_ / "C/output/P.prn") << "the last job";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds the command line for this fixture's root. The caller's arguments follow the root as
  // they are, with no quoting added.
  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }

  fs::path dir_, root_;
};

// Every refusal exits 1; a usage error goes on with the usage after its line.
constexpr bool kUsage = true, kRefused = false;

// One bad command and what its refusal must show.
struct Row {
  std::string args;  // after the program's name; @ROOT, @DIR, @SOCK and @SERVED are replaced
  // True for a usage error: its output must also hold the usage text, so its line count is not
  // checked.
  bool usage;
  std::string says;  // the first line holds this (@DIR replaced)
};

// The search starts again from the beginning after each replacement, so every occurrence is
// replaced. For example, "@DIR/a @DIR/b" with dir_ /t becomes "/t/a /t/b". A `to` containing
// `from` would be found again and again.
void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s->find(from)) != std::string::npos;) s->replace(at, from.size(), to);
}

TEST_F(BadInput, EveryCommandRefusesWithOneLineAndChangesNothing) {
  // A running simulator for the control commands.
  const fs::path simOut = dir_ / "sim";
  // The simulator's output folder. Everything below it is left out of the snapshot.
  fs::create_directories(simOut);
  // This simulator owns control.sock. The ctl rows talk to it, and the serve row that reuses @SOCK
  // must find the socket in use.
  Child running({KOLV_SIM_TOOL, "serve", "--model", "4", "--transport", "pty", "--out", simOut.string(), "--control",
             (simOut / "control.sock").string()},
            dir_ / "sim.log");
  // The simulator prints its terminal's /dev/ path once it serves. Waiting for that means the
  // socket exists before any row runs.
  ASSERT_TRUE(running.WaitFor("/dev/")) << running.Output();
  // A link from inside the root out to host. It is made before the first snapshot, so it is part
  // of "before". The FILE: and set-log rows that go through it must refuse, not write into host.
  fs::create_symlink(dir_ / "host", root_ / "C/output/link");

  // Every spool row that needs the root starts with this prefix. The rows without it test the
  // --root option itself.
  const std::string p = "--root @ROOT ";
  // The port is appended last, so each port row supplies only the port text.
  const std::string add = p + "add-printer N --data KOLVM6Z.INI --monitor none --port ";
  // Printer P exists from SetUp, hence "exists already" and the "has no job 77" rows. The $'...'
  // words rely on bash's ANSI-C quoting, and the expected messages show those characters escaped,
  // for example \x01 and \t. A 100-letter name is expected back cut to 77 letters followed by
  // "...".
  const std::vector<Row> spool = {
      {"", kUsage, "no arguments"},
      {"--root", kUsage, "--root needs a folder"},
      {"--root @ROOT", kUsage, "a command is required"},
      {p + "bogus", kUsage, "unknown command \"bogus\""},
      {"--root @DIR/nowhere printers", kRefused, "is not a folder"},
      {"--root @DIR/empty-root printers", kRefused, "holds no installed package"},
      {p + "printers extra", kUsage, "unexpected argument \"extra\""},
      {p + "install extra", kUsage, "unexpected argument \"extra\""},
      {p + "service extra", kUsage, "unexpected argument \"extra\""},
      {p + "service stop extra", kUsage, "unexpected argument \"extra\""},
      {p + "jobs", kUsage, "jobs needs NAME"},
      {p + "jobs P extra", kUsage, "unexpected argument \"extra\""},
      {p + "jobs NOPE", kRefused, "cannot open printer \"NOPE\": no such printer"},
      {p + "jobs $'NO\\x01\\nPE'", kRefused, "cannot open printer \"NO\\x01\\nPE\": no such printer"},
      {p + "print", kUsage, "print needs NAME and FILE"},
      {p + "print P @DIR/job.bin extra", kUsage, "unexpected argument \"extra\""},
      {p + "print P @DIR/job.bin --bogus", kUsage, "unknown option \"--bogus\""},
      {p + "print P @DIR/job.bin --timeout", kUsage, "--timeout needs SECONDS"},
      {p + "print P @DIR/job.bin --timeout 0", kUsage, "bad --timeout \"0\""},
      {p + "print P @DIR/job.bin --timeout 1x", kUsage, "bad --timeout \"1x\""},
      {p + "print NOPE @DIR/job.bin", kRefused, "cannot open printer \"NOPE\": no such printer"},
      {p + "print P @DIR/nothing.bin", kRefused, "cannot read @DIR/nothing.bin"},
      {p + "print P @DIR", kRefused, "is a folder, not a file to print"},
      {p + "cancel", kUsage, "cancel needs NAME and JOB"},
      {p + "cancel P 1 2", kUsage, "unexpected argument \"2\""},
      {p + "cancel P abc", kUsage, "not a job id: \"abc\""},
      {p + "cancel P 0", kUsage, "not a job id: \"0\""},
      {p + "cancel P -3", kUsage, "not a job id: \"-3\""},
      {p + "cancel P 99999999999", kUsage, "not a job id: \"99999999999\""},
      {p + "cancel P 77", kRefused, "printer \"P\" has no job 77"},
      {p + "cancel NOPE 1", kRefused, "cannot open printer \"NOPE\""},
      {p + "restart P", kUsage, "restart needs NAME and JOB"},
      {p + "restart P 77", kRefused, "printer \"P\" has no job 77"},
      {p + "pause", kUsage, "pause needs NAME"},
      {p + "pause P extra", kUsage, "unexpected argument \"extra\""},
      {p + "pause NOPE", kRefused, "cannot open printer \"NOPE\""},
      {p + "resume NOPE", kRefused, "cannot open printer \"NOPE\""},
      {p + "get-data P", kUsage, "get-data needs NAME and VALUE"},
      {p + "get-data P a b", kUsage, "unexpected argument \"b\""},
      {p + "get-data NOPE Value", kRefused, "cannot open printer \"NOPE\""},
      {p + "set-data P V", kUsage, "set-data needs NAME, VALUE and one typed value"},
      {p + "set-data P V --dword 1 x", kUsage, "unexpected argument \"x\""},
      {p + "set-data P V --dword x", kUsage, "not a 32-bit number: \"x\""},
      {p + "set-data P V --dword 4294967296", kUsage, "not a 32-bit number"},
      {p + "set-data P V --binary 0g", kUsage, "not hex: \"0g\""},
      {p + "set-data P V --binary 123", kUsage, "odd number of hex digits"},
      {p + "set-data P V --bogus 1", kUsage, "needs --dword, --sz or --binary, not \"--bogus\""},
      {p + "set-data NOPE V --dword 1", kRefused, "cannot open printer \"NOPE\" for changes"},
      {p + "add-printer", kUsage, "add-printer needs a NAME"},
      {p + "add-printer N", kUsage, "add-printer needs --data and --port"},
      {p + "add-printer N --data", kUsage, "--data needs a value"},
      {p + "add-printer N --data KOLVM6Z.INI --port 'FILE:C:\\o.prn' --bogus 1", kUsage, "unknown option \"--bogus\""},
      {p + "add-printer N --data KOLVM6Z.INI --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", kUsage, "--data is given twice"},
      {p + "add-printer P --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", kRefused, "printer \"P\" exists already"},
      {p + "add-printer 'N,1' --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", kRefused, "\"N,1\" is not a printer name"},
      {p + "add-printer $'N\\t1' --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", kRefused, "\"N\\t1\" is not a printer name"},
      {p + "add-printer '' --data KOLVM6Z.INI --port 'FILE:C:\\o.prn'", kRefused, "a printer needs a name"},
      {p + "add-printer N --data NONE.INI --port 'FILE:C:\\o.prn'", kRefused, "NONE.INI does not exist"},
      {p + "add-printer N --data BROKEN.INI --port 'FILE:C:\\o.prn'", kRefused, "BROKEN.INI does not compile"},
      {p + "add-printer N --data FOLDER.INI --port 'FILE:C:\\o.prn'", kRefused, "FOLDER.INI is not a file"},
      {p + "add-printer N --data @DIR/job.bin --port 'FILE:C:\\o.prn'", kRefused, "not a host path"},
      {p + "add-printer N --data KOLVM6Z.INI --port 'FILE:C:\\o.prn' --monitor NOPE.DLL", kRefused,
       "language monitor \"NOPE.DLL\" is not in the driver directory"},
      {p + "add-printer N --data KOLVM6Z.INI --port 'FILE:C:\\o.prn' --monitor '..\\x.DLL'", kRefused,
       "is not a file name of the driver directory"},
      {add + "IP_999.0.0.1", kRefused, "\"999.0.0.1\" is not an IPv4 address"},
      {add + "IP_127.0.0.1:0", kRefused, "the TCP port must be 1 to 65535"},
      {add + "IP_127.0.0.1:65536", kRefused, "the TCP port must be 1 to 65535"},
      {add + "IP_10.0.0.1", kRefused, "only loopback addresses"},
      {add + "USB001", kRefused, "USB ports name their socket"},
      {add + "USB001=@DIR/nowhere/usb.sock", kRefused, "the folder @DIR/nowhere does not exist"},
      {add + "COM1", kRefused, "COM ports name their terminal"},
      {add + "COM1=@DIR/job.bin", kRefused, "is not a terminal"},
      {add + "LPT1", kRefused, "LPT ports name their device"},
      {add + "FILE:", kRefused, "names no file"},
      {add + "'FILE:C:\\output'", kRefused, "names a folder, not a file"},
      {add + "'FILE:C:\\nowhere\\x.prn'", kRefused, "its folder does not exist"},
      {add + "'FILE:C:\\output\\a<b.prn'", kRefused, "not a valid Windows path"},
      {add + "'FILE:\\\\server\\share\\x.prn'", kRefused, "not a valid Windows path"},
      {add + "'FILE:C:\\output\\link\\x.prn'", kRefused, "the path leads out of the root"},
      {add + "BOGUS", kRefused, "is not a port name"},
      {p + "get-data P $'V\\x7f'", kRefused, "cannot read \"V\\x7F\""},
      {p + "get-data P V extra", kUsage, "unexpected argument \"extra\""},
      {p + "set-data P V --dword", kUsage, "set-data needs NAME, VALUE and one typed value"},
      {p + "set-data P V --dword -1", kUsage, "not a 32-bit number: \"-1\""},
      {p + "set-data P V --binary ' 1'", kUsage, "not hex"},
      {p + "set-data P V --binary +1", kUsage, "not hex"},
      {p + "caps", kUsage, "caps needs a printer name"},
      {p + "caps P extra", kUsage, "unexpected argument \"extra\""},
      {p + "caps P", kRefused, "the driver of \"P\" answers no capability query"},
      {p + "caps NOPE", kRefused, "cannot open printer \"NOPE\": no such printer"},
      {p + "caps $'NO\\tPE'", kRefused, "cannot open printer \"NO\\tPE\""},
      {p + "caps " + std::string(100, 'A'), kRefused, "cannot open printer \"" + std::string(77, 'A') + "...\": no such"},
      {p + "devmode", kUsage, "devmode needs a printer name"},
      {p + "devmode P --bogus", kUsage, "unexpected argument \"--bogus\""},
      {p + "devmode P --out", kUsage, "--out needs FILE"},
      {p + "devmode P --in @DIR/job.bin --in @DIR/job.bin", kUsage, "--in is given twice"},
      {p + "devmode P", kRefused, "the driver of \"P\" gives no DEVMODE size"},
      {p + "devmode NOPE", kRefused, "cannot open printer \"NOPE\": no such printer"},
      {p + "devmode P --in @DIR/nothing.bin", kRefused, "cannot read @DIR/nothing.bin"},
      {p + "devmode P --in @DIR", kRefused, "@DIR is a folder, not a file"},
      {p + "devmode P --in @DIR/job.bin", kRefused, "job.bin is not a whole DEVMODE (15 bytes)"},
      {p + "devmode P --out @DIR/host", kRefused, "@DIR/host is a folder, not a file"},
      {p + "devmode P --out @DIR/nowhere/dm.bin", kRefused, "the folder @DIR/nowhere does not exist"},
      {p + "delete-printer", kUsage, "delete-printer needs NAME"},
      {p + "delete-printer P extra", kUsage, "unexpected argument \"extra\""},
      {p + "delete-printer NOPE", kRefused, "cannot open printer \"NOPE\" for deletion: no such printer"},
      {p + "set-log", kUsage, "set-log needs NAME, MASK and COUNT"},
      {p + "set-log P 1 1 'C:\\' extra", kUsage, "set-log needs NAME, MASK and COUNT"},
      {p + "set-log P 64 1", kUsage, "MASK is a number 0-63"},
      {p + "set-log P -1 1", kUsage, "MASK is a number 0-63 (0x3F), not \"-1\""},
      {p + "set-log P 1 51", kUsage, "COUNT is a number 0-50"},
      {p + "set-log P 1 x", kUsage, "COUNT is a number 0-50, not \"x\""},
      {p + "set-log P 1 1 logs", kUsage, "not an absolute Windows path"},
      {p + "set-log P 1 1 'C:\\nowhere'", kUsage, "no such folder"},
      {p + "set-log P 1 1 'C:\\output\\P.prn'", kUsage, "not a folder"},
      {p + "set-log P 1 1 'C:\\output\\link'", kUsage, "no such folder"},
      {p + "set-log P 1 1 'C:\\a|b'", kUsage, "cannot hold control characters"},
      {p + "set-log NOPE 1 1", kRefused, "cannot open printer \"NOPE\" for changes: no such printer"},
      // print-document's options are its own; what it is given to open is looked at first.
      {p + "print-document", kRefused, "print-document needs NAME DOCUMENT"},
      {p + "print-document NOPE @DIR/job.bin", kRefused, "cannot open printer \"NOPE\": no such printer"},
      {p + "print-document P @DIR/nothing.txt", kRefused, "cannot read @DIR/nothing.txt"},
      {p + "print-document P @DIR", kRefused, "@DIR is a folder, not a file"},
      {p + "properties", kUsage, "properties needs a printer name"},
      {p + "properties NOPE", kRefused, "cannot open printer \"NOPE\": no such printer"},
      {p + "properties P --bogus", kUsage, "unknown option \"--bogus\""},
      {p + "properties P --script", kUsage, "--script needs a value"},
      {p + "properties P --devmode-out @DIR/dm.bin", kUsage, "--devmode-out needs --document"},
      {p + "properties P --script @DIR/nothing.txt", kRefused, "cannot read @DIR/nothing.txt"},
      {p + "properties P --script @DIR", kRefused, "@DIR is a folder, not a file"},
      {p + "properties P --document --devmode-out @DIR/nowhere/dm.bin", kRefused, "the folder @DIR/nowhere does not exist"},
      {p + "properties P --shot @DIR/nowhere", kRefused, "the folder @DIR/nowhere for pictures does not exist"},
      {p + "properties P --shot @DIR/job.bin", kRefused, "@DIR/job.bin is not a folder"},
      {p + "templates", kUsage, "templates needs --shot DIR"},
      {p + "templates --shot", kUsage, "templates needs --shot DIR"},
      {p + "templates --shot @DIR/job.bin", kRefused, "@DIR/job.bin is not a folder"},
      {p + "templates --shot @DIR/nowhere/shots", kRefused, "the folder @DIR/nowhere does not exist"},
  };
  // Appended after the stream file and any option, so each render row also shows that --out may
  // come last.
  const std::string out = " --out @DIR/render";
  // @SERVED becomes a separate folder per row (see below).
  const std::string serve = "serve --model 4 --out @SERVED ";
  // Rows for the simulator tool. Here the program's own usage errors exit 1 as well.
  const std::vector<Row> simRows = {
      {"", kUsage, "a command is required"},
      {"bogus", kUsage, "unknown command \"bogus\""},
      {"render", kUsage, "--model CODE is required"},
      {"render --model 4 @DIR/job.bin", kUsage, "--out DIR is required"},
      {"render --model 4" + out, kUsage, "the STREAM file is required"},
      {"render --model x @DIR/job.bin" + out, kUsage, "bad model code \"x\""},
      {"render --model 256 @DIR/job.bin" + out, kUsage, "bad model code \"256\""},
      {"render --model" , kUsage, "--model needs a value"},
      {"render --model 4 @DIR/job.bin extra" + out, kUsage, "unexpected argument \"extra\""},
      {"render --model 4 @DIR/job.bin --bogus" + out, kUsage, "unexpected argument \"--bogus\""},
      {"render --model 4 @DIR/job.bin --paper-width 1" + out, kUsage, "bad paper width \"1\""},
      {"render --model 4 @DIR/nothing.bin" + out, kRefused, "cannot read @DIR/nothing.bin"},
      {"render --model 4 @DIR" + out, kRefused, "is a folder, not a stream file"},
      {"render --model 4 @DIR/job.bin --out @DIR/job.bin/x", kRefused, "cannot make the output folder"},
      {"serve", kUsage, "--model CODE is required"},
      {serve, kUsage, "--transport T is required"},
      {serve + "--transport bogus", kUsage, "unknown transport \"bogus\""},
      {serve + "--transport tcp:10.0.0.1", kUsage, "the printer stays on the loopback network"},
      {serve + "--transport tcp:127.0.0.999", kUsage, "not an IPv4 address"},
      {serve + "--transport usb:", kUsage, "usb: needs a path"},
      {serve + "--transport usb:@DIR/nowhere/usb.sock", kRefused, "@DIR/nowhere/usb.sock"},
      {serve + "--transport pty --set bogus=1", kUsage, "unknown setting \"bogus\""},
      {serve + "--transport pty --set cover-open=7", kUsage, "bad value for cover-open"},
      {serve + "--transport pty --dstport 0", kUsage, "bad port \"0\" for --dstport"},
      {serve + "--transport pty --raw-port 65536", kUsage, "bad port \"65536\" for --raw-port"},
      {serve + "--transport pty --control @DIR/nowhere/c.sock", kRefused, "control socket @DIR/nowhere/c.sock"},
      {serve + "--transport pty --control @SOCK", kRefused, "is in use by a running simulator"},
      {serve + "--transport pty --capture @DIR/nowhere/c.bin", kRefused, "cannot write @DIR/nowhere/c.bin"},
      {"ctl", kUsage, "ctl needs SOCKET and a COMMAND"},
      {"ctl @SOCK", kUsage, "ctl needs SOCKET and a COMMAND"},
      {"ctl @DIR/nowhere.sock get", kRefused, "cannot reach the simulator at @DIR/nowhere.sock"},
      {"ctl @SOCK frobnicate", kRefused, "unknown command \"frobnicate\""},
      {"ctl @SOCK set", kRefused, "set needs KEY=VALUE"},
      {"ctl @SOCK set cover-open=7", kRefused, "bad value for cover-open"},
      {"ctl @SOCK set cover-open=1 bogus=1", kRefused, "unknown setting"},
  };

  // The simulator's own logs grow as it is asked, and the store's empty lock
  // files come with the first look at a printer's jobs or port; everything
  // else stays.
  const auto snapshot = [&] {
    // The snapshot is taken from dir_, the parent of every folder the rows may touch, including
    // host and empty-root.
    auto tree = Tree(dir_);
    std::erase_if(tree, [&](const auto& entry) {
      const std::string& path = entry.first;
      // Only lock files that are still empty are ignored. One that gained contents still counts as
      // a change.
      const bool lock = entry.second.empty() && (path.ends_with(".lock") || path.ends_with(".lockj") || path.ends_with(".play"));
      // rfind with position 0 is a starts-with test. Anything under the running simulator's
      // folder, and its log, is left out, since these grow as the ctl rows ask it.
      return lock || path.rfind(simOut.string(), 0) == 0 || path == (dir_ / "sim.log").string();
    });
    return tree;
  };
  // Taken after the simulator has started and the link is planted, so neither counts as a change.
  const auto before = snapshot();
  // One row's full command and its outcome. Row points into spool or simRows, which both outlive
  // results.
  struct Result {
    std::string command, out, err;
    int rc;
    const Row* row;
  };
  std::vector<Result> results;
  // Spool rows run first, then simulator rows. Every result's index is unique across both lists.
  const std::pair<std::string, const std::vector<Row>*> tools[] = {{KOLV_SPOOL_TOOL, &spool}, {KOLV_SIM_TOOL, &simRows}};
  for (const auto& [tool, rows] : tools) {
    for (const Row& row : *rows) {
      std::string args = row.args;
      // Simulators refused at once still make their output folder for a
      // moment (and take it away again): run side by side, each has its own.
      Replace(&args, "@SERVED", (dir_ / ("served" + std::to_string(results.size()))).string());
      Replace(&args, "@ROOT", root_.string());
      Replace(&args, "@SOCK", (simOut / "control.sock").string());
      Replace(&args, "@DIR", dir_.string());
      // rc 0 is a placeholder. A worker overwrites it before any check reads it.
      results.push_back({tool + " " + args, "", "", 0, &row});
    }
  }
  // Run a few at a time; none of them may change anything.
  std::mutex lock;
  // The next unclaimed index into results, shared by the workers and read and advanced only under
  // lock.
  size_t next = 0;
  std::vector<std::thread> workers;
  // Four workers run the rows concurrently. Rows that touch the same printer or socket may
  // therefore overlap, and each must still refuse without changing anything.
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          std::lock_guard<std::mutex> guard(lock);
          // A worker ends when every index has been claimed. Each Result is written by exactly one
          // thread, so its out, err and rc need no lock.
          if (next == results.size()) return;
          i = next++;
        }
        Result& r = results[i];
        // Run through bash -c so the $'...' words are expanded. Quoted keeps the whole command as
        // a single argument to bash.
        r.rc = RunCommand("bash -c " + Quoted(r.command), &r.out, &r.err);
      }
    });
  }
  // All workers must finish before any result is read.
  for (auto& t : workers) t.join();
  for (const Result& r : results) {
    // Every failed expectation below names the command it came from.
    SCOPED_TRACE(r.command);
    std::string says = r.row->says;
    Replace(&says, "@DIR", dir_.string());
    // A usage error and a plain refusal both exit 1.
    EXPECT_EQ(r.rc, 1) << r.err;
    // A refusal prints nothing on standard output.
    EXPECT_EQ(r.out, "");
    // If err holds no newline, find returns npos and substr takes all of err.
    const std::string first = r.err.substr(0, r.err.find('\n'));
    // The expected words may sit anywhere in the first line, after any program prefix.
    EXPECT_NE(first.find(says), std::string::npos) << r.err;
    const size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
    // A plain refusal is exactly one line. A usage error has its line followed by text that
    // mentions "usage" somewhere.
    if (!r.row->usage) EXPECT_EQ(lines, 1u) << r.err;
    else EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
  // Nothing in the root, the output folders or the host folder changed.
  const auto after = snapshot();
  // Compares the whole maps first. The loops below then name each differing path as new, gone or
  // changed.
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
  // Each case pairs a FILE: port with the place below the root where printing must land.
  struct Case {
    std::string port, lands;  // lands: below the root
  };
  // Each case resolves to a path under C/. "..\" past the drive stops at C:, so three ups from
  // C:\output give C/up.prn. A name without a drive goes under C/, and a leading "/" means C:\.
  // Mixed separators still reach C/output.
  const std::vector<Case> cases = {
      {"FILE:relative.prn", "C/relative.prn"},
      {"FILE:C:\\output\\..\\..\\..\\up.prn", "C/up.prn"},
      {"FILE:/output/slash.prn", "C/output/slash.prn"},
      {"FILE:C:/output\\mixed.prn", "C/output/mixed.prn"},
      {"FILE:..\\..\\dots.prn", "C/dots.prn"},
  };
  // The host folder and the working directory are recorded first. A port resolved as a host path
  // or against the process's working directory would show up as a change in them.
  const auto host = Tree(dir_ / "host");
  const auto cwd = Names(fs::current_path());
  // The exact bytes each printer's port file must hold afterwards.
  const std::string job = Slurp(dir_ / "job.bin");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // F1 to F5. The printers are never deleted, so every name must be new.
    const std::string name = "F" + std::to_string(++n);
    std::string out;
    // Quoted keeps the port's backslashes and dots as written.
    ASSERT_EQ(RunCommand(Spool("add-printer " + name + " --data KOLVM6Z.INI --monitor none --port " + Quoted(c.port)), &out), 0)
        << out;
    // --wait means the job has been written to its port before the port file is read.
    EXPECT_EQ(RunCommand(Spool("print " + name + " " + (dir_ / "job.bin").string() + " --wait --timeout 60"), &out), 0)
        << out;
    // Slurp of a missing file would not equal job, so a print that landed elsewhere fails here.
    EXPECT_EQ(Slurp(root_ / c.lands), job);
  }
  // Nothing may have been written into host or the working directory.
  EXPECT_TRUE(Tree(dir_ / "host") == host);
  EXPECT_TRUE(Names(fs::current_path()) == cwd);
}

// A source that never ends (a device that always reads, a pipe whose writer
// keeps writing) is cut off at the job limit: the print fails saying so, and
// neither a job nor any of its bytes is left.
TEST_F(BadInput, AnEndlessSourceIsCutOffAtTheJobLimit) {
  // Once the print stops reading, the writer's write fails instead of the signal ending the whole
  // test process.
  signal(SIGPIPE, SIG_IGN);  // the writer learns of the cut-off from its write
  const fs::path fifo = dir_ / "endless";
  // A FIFO whose writer never stops stands in for a pipe that never ends.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // Blocks until a reader opens the FIFO, which happens only in the loop's second round.
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string chunk(65536, 'x');
    // Writes 64 KiB chunks until a write fails, which happens once the print has closed its end.
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
  });
  // /dev/zero never ends and needs no writer. The FIFO is read second, which frees the writer from
  // its blocked open.
  for (const std::string& source : {std::string("/dev/zero"), fifo.string()}) {
    SCOPED_TRACE(source);
    std::string out, err;
    // Exit 1, with the cut-off named on stderr.
    EXPECT_EQ(RunCommand(Spool("print P " + source), &out, &err), 1) << err;
    EXPECT_NE(err.find(source + " holds more than a job may (64 MB); the job is cancelled"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    // No job of either source is left on P's list.
    ASSERT_EQ(RunCommand(Spool("jobs P"), &out), 0);
    EXPECT_EQ(out, "");
  }
  // The writer can end only after its reader has closed, so this join shows the FIFO print stopped
  // reading.
  writer.join();
  // Not one byte of either source reached P's port.
  EXPECT_EQ(Slurp(root_ / "C/output/P.prn"), "the last job");
}

// A command of the language monitor that fails (here "Status" on a FILE:
// port, which has no way back) gives no bytes: a failure naming the code it
// left, not an empty line and success; a stored value that is empty is read.
TEST_F(BadInput, AFailedPortSideCommandIsAFailure) {
  // A separate root filled by install, whose printers include KOLVM6Z.
  const fs::path installed = dir_ / "installed";
  const std::string spool = std::string(KOLV_SPOOL_TOOL) + " --root " + installed.string() + " ";
  std::string out, err;
  ASSERT_EQ(RunCommand(spool + "install", &out), 0) << out;
  // "Status" needs the port side, which a FILE: port cannot answer. The command must exit 1 with
  // nothing printed.
  EXPECT_EQ(RunCommand(spool + "get-data KOLVM6Z Status", &out, &err), 1) << err;
  EXPECT_EQ(out, "");
  // The whole message is pinned, including the ReturnValue left by the monitor's last failed
  // command and the explanation printed beside it.
  EXPECT_EQ(err, "spool: the port side of \"KOLVM6Z\" gave no bytes for \"Status\"; the language monitor's last failed "
                 "command left ReturnValue 7 (the printer is offline, did not answer in time, or is not connected)\n");
  // An empty --binary value is stored, not refused.
  ASSERT_EQ(RunCommand(spool + "set-data KOLVM6Z Empty --binary ''", &out), 0) << out;
  EXPECT_EQ(RunCommand(spool + "get-data KOLVM6Z Empty", &out, &err), 0) << err;
  // An empty stored value is read as success, printed as just a newline.
  EXPECT_EQ(out, "\n");
}

// A value that is not stored, asked of a printer without a language monitor
// while another process holds its port: no such value, not a busy port (only
// a language monitor keeps values on the port side).
TEST_F(BadInput, AValueNoMonitorKeepsIsNotThereEvenWhileThePortIsHeld) {
  fs::path play;
  // Printer P's own file in spooler/printers is found by its "name P" line. The port lock file
  // shares that file's stem, with the extension .play.
  for (const auto& e : fs::directory_iterator(root_ / "spooler/printers")) {
    if (e.path().extension() == ".prn" && Slurp(e.path()).find("\nname P\n") != std::string::npos)
      play = fs::path(e.path()).replace_extension(".play");
  }
  // Stops here if no printer file names P.
  ASSERT_FALSE(play.empty());
  std::string out, err;
  // flock runs get-data while holding a lock on P's .play file. For a printer without a monitor,
  // the answer must not depend on that lock.
  EXPECT_EQ(RunCommand("flock " + Quoted(play.string()) + " " + Spool("get-data P Anything"), &out, &err), 1);
  // The reply is "no such value", not a complaint that the port is busy.
  EXPECT_EQ(err, "spool: cannot read \"Anything\": no such value or file\n");
}

}  // namespace

// A --set value the driver refuses ends before any job, with one line that
// points at the values rather than an empty error code.
TEST_F(BadInput, ADevmodeTheDriverRefusesIsOneLine) {
  std::string out, err;
  // pagesPerSheet=3 is a --set value the driver refuses. The command must exit 1 before any job is
  // made.
  EXPECT_EQ(RunCommand(Spool("print-document P " + (dir_ / "page.doc").string() + " --set pagesPerSheet=3"), &out, &err), 1);
  // Earlier lines on stderr are allowed. From "spool: cannot" to the end, err must be exactly this
  // one line.
  EXPECT_EQ(err.substr(err.find("spool: cannot")), "spool: cannot create a DC for P: the driver refuses the DEVMODE the --set values made\n");
  EXPECT_EQ(RunCommand(Spool("jobs P"), &out), 0);
  // No line of the job listing holds "job", so no job was made.
  EXPECT_EQ(out.find("job"), std::string::npos) << out;
}
