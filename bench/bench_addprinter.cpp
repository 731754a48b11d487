// What `spool add-printer` costs as a root fills up: one printer more on a
// root of 100 printers (ours) against one more on a root of 10 (the anchor),
// each timed as a user runs the command and deleted again afterwards, so both
// roots keep their size. The two alternate, round after round; medians.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pair.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmall = 10, kLarge = 100, kRounds = 7;
constexpr char kData[] = "KOLVM6Z.INI";

// Runs the spool program on the root with the arguments; false when it failed.
bool Spool(const std::string& root, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<std::string> all = {KOLV_SPOOL_TOOL, "--root", root};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> AddArgs(const std::string& name) {
  return {"add-printer", name, "--data", kData, "--port", "FILE:C:\\output\\" + name + ".prn"};
}

int CountPrinters(const std::string& root) {
  const std::string command = std::string(KOLV_SPOOL_TOOL) + " --root '" + root + "' printers";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
  return pclose(p) == 0 ? lines : -1;
}

// A root with `count` printers: the installed ones and more of one model.
bool MakeRoot(const std::string& root, int count) {
  fs::remove_all(root);
  if (!Spool(root, {"install"})) return false;
  int have = CountPrinters(root);
  if (have < 0 || have > count) return false;
  for (int i = 1; have < count; ++i, ++have)
    if (!Spool(root, AddArgs("P" + std::to_string(i)))) return false;
  return CountPrinters(root) == count;
}

// Seconds for one add-printer on the root; the printer goes again after.
double TimedAdd(const std::string& root, bool* ok) {
  const auto t0 = std::chrono::steady_clock::now();
  *ok = Spool(root, AddArgs("Timed")) && *ok;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *ok = Spool(root, {"delete-printer", "Timed"}) && *ok;
  return s;
}

}  // namespace

int main() {
  const std::string base = (fs::temp_directory_path() / ("kolv-bench-addprinter-" + std::to_string(getpid()))).string();
  const std::string small = base + "-10", large = base + "-100";
  const auto t0 = std::chrono::steady_clock::now();
  if (!MakeRoot(small, kSmall) || !MakeRoot(large, kLarge)) {
    std::fprintf(stderr, "bench_addprinter: cannot make the roots of %d and %d printers\n", kSmall, kLarge);
    fs::remove_all(small);
    fs::remove_all(large);
    return 1;
  }
  const double setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bool ok = true;
  TimedAdd(small, &ok);  // the page cache warm for both
  TimedAdd(large, &ok);
  std::vector<double> ours, anchor;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2) {
      anchor.push_back(TimedAdd(small, &ok));
      ours.push_back(TimedAdd(large, &ok));
    } else {
      ours.push_back(TimedAdd(large, &ok));
      anchor.push_back(TimedAdd(small, &ok));
    }
  }
  const bool sizesKept = CountPrinters(small) == kSmall && CountPrinters(large) == kLarge;
  fs::remove_all(small);
  fs::remove_all(large);
  if (!ok || !sizesKept) {
    std::fprintf(stderr, "bench_addprinter: an add-printer or delete-printer failed\n");
    return 1;
  }
  std::printf("add-printer, median of %d (roots made in %.1f s)\n", kRounds, setup);
  PrintPair("add-printer at 100 printers", {benchpair::Median(ours), benchpair::Median(anchor)}, "at 10", 2.0);
  return 0;
}
