// The spool service over a long run: four printers (two network printers
// that never answer, whose status threads poll all the while, and two file
// printers), left idle, then given many small jobs. Prints the service's
// resident memory along the way; fails when the run's growth after the first
// hundred jobs passes the bound.
//
//   bench_endurance                         a short run (make bench)
//   bench_endurance --idle 600 --jobs 2000  the full run
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kBoundKb = 10 * 1024;
constexpr int kFirstJobs = 100;

struct Options {
  int idleSeconds = 10;
  int jobs = 300;
  int sampleSeconds = 60;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int* v) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != 0 || n < 0 || n > 100000000) return false;
      *v = static_cast<int>(n);
      return true;
    };
    if (a == "--quick") {
      o->idleSeconds = 10;
      o->jobs = 300;
    } else if (a == "--idle") {
      if (!number(&o->idleSeconds)) return false;
    } else if (a == "--jobs") {
      if (!number(&o->jobs)) return false;
    } else if (a == "--sample") {
      if (!number(&o->sampleSeconds) || o->sampleSeconds == 0) return false;
    } else {
      return false;
    }
  }
  return o->jobs >= kFirstJobs;
}

int Shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback address of this process's own, so that runs side by side do
// not share printers.
std::string Address(int host) {
  const int pid = static_cast<int>(getpid());
  return "127." + std::to_string(30 + pid / 250 % 200) + "." + std::to_string(pid % 250 + 1) + "." +
         std::to_string(host);
}

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class Run {
 public:
  Run() {
    dir_ = fs::temp_directory_path() / ("kolv-bench-endurance-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    root_ = dir_ / "root";
  }
  ~Run() {
    if (service_ > 0) {
      Shell(Spool("service stop"));
      kill(service_, SIGTERM);
      int status = 0;
      waitpid(service_, &status, 0);
    }
    fs::remove_all(dir_);
  }

  std::string Spool(const std::string& args) const {
    return std::string(KOLV_SPOOL_TOOL) + " --root " + root_.string() + " " + args;
  }

  // The built package and its data files, as `spool install` lays them out.
  bool Install() {
    std::error_code e;
    const fs::path drivers = root_ / "C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(drivers, e);
    for (const auto& f : fs::directory_iterator(KOLV_DRIVERS_DIR, e)) fs::copy_file(f.path(), drivers / f.path().filename(), e);
    fs::copy_file(drivers / "KOLVM6ZBrcd.DLL", drivers / "KOLVM4ZBrcd.DLL", e);
    for (const auto& f : fs::directory_iterator(fs::path(KOLV_SOURCE_DIR) / "data", e)) {
      fs::copy_file(f.path(), drivers / f.path().filename(), e);
    }
    return !e;
  }

  bool AddPrinters() {
    std::string out;
    for (const char* name : {"P1", "P2"}) {
      if (Shell(Spool(std::string("add-printer ") + name + " --data KOLVM6Z.INI --port FILE:C:\\" + name +
                      ".prn --monitor none"),
                &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return false;
      }
    }
    for (int host : {41, 42}) {
      if (Shell(Spool("add-printer L" + std::to_string(host) + " --data KOLVM6Z.INI --port IP_" + Address(host)),
                &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return false;
      }
    }
    return true;
  }

  bool StartService() {
    service_ = fork();
    if (service_ == 0) {
      const std::string log = (dir_ / "service.log").string();
      if (freopen(log.c_str(), "w", stdout) == nullptr || freopen(log.c_str(), "a", stderr) == nullptr) _exit(127);
      execl(KOLV_SPOOL_TOOL, KOLV_SPOOL_TOOL, "--root", root_.c_str(), "service", nullptr);
      _exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      std::ifstream in(dir_ / "service.log");
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("running") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits (bounded) until the printer's queue is empty.
  bool Drained(const std::string& name, int seconds = 300) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::string out;
      Shell(Spool("jobs " + name), &out);
      if (out.find('\t') == std::string::npos) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  fs::path WriteJob(const std::string& bytes) const {
    const fs::path p = dir_ / "job.bin";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  pid_t Service() const { return service_; }

 private:
  fs::path dir_, root_;
  pid_t service_ = -1;
};

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: bench_endurance [--quick] [--idle SECONDS] [--jobs N (at least %d)] [--sample SECONDS]\n",
                 kFirstJobs);
    return 2;
  }
  Run run;
  if (!run.Install() || !run.AddPrinters()) {
    std::fprintf(stderr, "the root cannot be set up\n");
    return 1;
  }
  if (!run.StartService()) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  const auto start = Clock::now();
  const long atStart = ResidentKb(run.Service());
  std::printf("service with 4 printers (2 silent network printers): %ld KB at start\n", atStart);
  std::fflush(stdout);
  // Idle: only the status threads run.
  for (int waited = 0; waited < o.idleSeconds;) {
    const int step = std::min(o.sampleSeconds, o.idleSeconds - waited);
    std::this_thread::sleep_for(std::chrono::seconds(step));
    waited += step;
    std::printf("  idle %4d s: %ld KB\n", waited, ResidentKb(run.Service()));
    std::fflush(stdout);
  }
  const long afterIdle = ResidentKb(run.Service());
  const std::string job = run.WriteJob(std::string(2000, 'x')).string();
  long afterFirst = 0;
  const auto jobsStart = Clock::now();
  for (int j = 0; j < o.jobs; ++j) {
    std::string out;
    if (Shell(run.Spool(std::string("print ") + (j % 2 ? "P2 " : "P1 ") + job), &out) != 0) {
      std::fprintf(stderr, "job %d: %s", j + 1, out.c_str());
      return 1;
    }
    const bool first = j + 1 == kFirstJobs;
    if (first || (j + 1) % 500 == 0) {
      if (!run.Drained("P1") || !run.Drained("P2")) {
        std::fprintf(stderr, "the queues did not drain\n");
        return 1;
      }
      const long kb = ResidentKb(run.Service());
      if (first) afterFirst = kb;
      std::printf("  %5d jobs: %ld KB (%.0f s)\n", j + 1, kb, Since(jobsStart));
      std::fflush(stdout);
    }
  }
  if (!run.Drained("P1") || !run.Drained("P2")) {
    std::fprintf(stderr, "the queues did not drain\n");
    return 1;
  }
  const long after = ResidentKb(run.Service());
  const long growth = after - afterFirst;
  std::printf("resident: %ld KB at start, %ld KB after %d s idle, %ld KB after %d jobs, %ld KB after %d jobs\n",
              atStart, afterIdle, o.idleSeconds, afterFirst, kFirstJobs, after, o.jobs);
  std::printf("growth after the first %d jobs: %+ld KB (bound %ld KB); jobs took %.0f s, the run %.0f s\n", kFirstJobs,
              growth, kBoundKb, Since(jobsStart), Since(start));
  return growth <= kBoundKb ? 0 : 1;
}
