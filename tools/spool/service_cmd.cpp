// spool service: the root's spooler service in the foreground, and its start
// in the background by the commands that need it.
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "commands.h"
#include "kspooler.h"

namespace spoolcli {
namespace {

// The pid the running service wrote into its lock file (0: none readable).
pid_t RunningServicePid(const Context& context) {
  char text[32] = {};
  const int fd = ::open((context.root + "/spooler/service.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  ::close(fd);
  return n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
}

// A service holds the root's lock from before it answers until after its
// last job's play has ended: one that is stopping answers no more but still
// holds it, and no other can start until it lets go.
bool ServiceLockHeld(const Context& context) {
  const int fd = ::open((context.root + "/spooler/service.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Waits (bounded) while a service that no longer answers holds the lock.
bool WaitWhileStopping(const Context& context, int ms) {
  for (int waited = 0; ServiceLockHeld(context) && !kolv::SpoolServiceRunning(); waited += 50) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Whether the process is still there (a zombie has ended: it holds nothing).
bool ProcessAlive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return errno != ENOENT;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* paren = read ? std::strrchr(line, ')') : nullptr;
  return paren == nullptr || paren[1] == 0 || paren[2] != 'Z';
}

// Waits (bounded) until the service's process has ended and let go of the root.
bool WaitUntilEnded(const Context& context, pid_t pid, int ms) {
  for (int waited = 0; ProcessAlive(pid) || ServiceLockHeld(context); waited += 50) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Held while a command starts or stops the root's service: commands started
// at once take turns, so that one of them starts it and the others find it
// running, and none starts one while another is being stopped.
class StartLock {
 public:
  explicit StartLock(const Context& context)
      : fd_(::open((context.root + "/spooler/service-start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

 private:
  int fd_;
};

int StartService(const Context& context, const std::string& log);

int g_stopFd = -1;
// Said at once when the stop is asked for: a job being written to a printer
// that takes nothing ends only at its port's time-out.
std::string g_stoppingLine;
volatile sig_atomic_t g_stopAsked = 0;

void OnSignal(int) {
  const uint64_t one = 1;
  ssize_t ignored = ::write(g_stopFd, &one, sizeof one);
  if (!g_stopAsked) {
    g_stopAsked = 1;
    ignored = ::write(1, g_stoppingLine.data(), g_stoppingLine.size());
  }
  (void)ignored;
}

// Asks the root's running service to stop (as SIGTERM does) and waits until
// it has: a service started in the background by another command has no
// terminal of its own to stop it from.
int StopService(const Context& context) {
  const pid_t pid = kolv::SpoolServiceRunning() ? RunningServicePid(context) : 0;
  if (pid <= 0) {
    std::printf("no spool service runs for %s\n", context.root.c_str());
    return 0;
  }
  // Commands that would start a service meanwhile wait until this one has
  // let go of the root (a probe of its lock must not race their start).
  StartLock startLock(context);
  if (::kill(pid, SIGTERM) != 0) return Fail("cannot stop the spool service (pid " + std::to_string(pid) + "): " + std::strerror(errno));
  std::fprintf(stderr, "spool: waiting for the spool service (pid %d) to stop: the jobs being played end first\n",
               static_cast<int>(pid));
  constexpr int kWaitMs = 30000;
  if (!WaitUntilEnded(context, pid, kWaitMs))
    return Fail("the spool service (pid " + std::to_string(pid) + ") has not stopped after 30 s");
  std::printf("spool service for %s stopped\n", context.root.c_str());
  return 0;
}

int Service(const Context& context, const Args& args) {
  const bool stop = !args.empty() && args[0] == "stop";
  if (args.size() > (stop ? 1u : 0u)) return UsageError("service", "unexpected argument \"" + Escaped(args[stop]) + "\"");
  if (stop) return StopService(context);
  g_stopFd = ::eventfd(0, EFD_CLOEXEC);
  g_stoppingLine = "spool service for " + context.root + " stopping: the jobs being played end first\n";
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  const auto ready = [&] {
    std::printf("spool service for %s running (pid %d)\n", context.root.c_str(), static_cast<int>(::getpid()));
    std::fflush(stdout);
  };
  if (!kolv::RunSpoolService(g_stopFd, &error, ready)) return Fail(error);
  std::printf("spool service for %s stopped\n", context.root.c_str());
  return 0;
}

const bool kServiceAdded = AddCommand({"service",
                                "service [stop]              run the root's spooler service in the foreground until\n"
                                "                              SIGTERM or SIGINT: it plays every printer's jobs and\n"
                                "                              holds their ports; commands that need it start one;\n"
                                "                              stop: stop the one running and wait until it has\n",
                                Service});

}  // namespace


bool EnsureService(const Context& context) {
  if (kolv::SpoolServiceRunning()) return true;
  StartLock startLock(context);
  const std::string log = context.root + "/spooler/service.log";
  for (int attempt = 0;; ++attempt) {
    if (kolv::SpoolServiceRunning()) return true;
    if (ServiceLockHeld(context)) {
      // One that is starting answers within moments, one that is stopping
      // lets go once its plays end: only a longer wait is said.
      if (!WaitWhileStopping(context, 1000)) {
        std::fprintf(stderr, "spool: waiting for the spool service (pid %d) that holds the root to answer or end\n",
                     static_cast<int>(RunningServicePid(context)));
        if (WaitWhileStopping(context, 30000)) continue;
        Fail("the spool service that holds the root neither answers nor ends after 30 s (see " + log + ")");
        return false;
      }
      continue;
    }
    const int started = StartService(context, log);
    // A service that began to stop as ours started holds the root: wait for it, then start again.
    if (started < 0 && attempt < 3) continue;
    if (started < 0) Fail("the spool service did not start: another holds the root (see " + log + ")");
    return started > 0;
  }
}

namespace {

// Starts a service in the background: 1 when one answers, 0 when it failed
// (said), -1 when ours found another holding the root.
int StartService(const Context& context, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    Fail("cannot start the spool service");
    return 0;
  }
  if (pid == 0) {
    // Detached from the caller's session and terminal; its output goes to
    // the log under the root.
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl("/proc/self/exe", "spool", "--root", context.root.c_str(), "service", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Bounded: the service answers within moments or has failed (its reason
  // is in the log).
  for (int i = 0; i < 100; ++i) {
    if (kolv::SpoolServiceRunning()) {
      // A service started by hand at the same moment may be the one that
      // runs: only ours is announced.
      if (RunningServicePid(context) == pid)
        std::fprintf(stderr, "spool: started the spool service for %s in the background (pid %d, log %s)\n",
                     context.root.c_str(), static_cast<int>(pid), log.c_str());
      ::waitpid(pid, nullptr, WNOHANG);
      return 1;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // One started by hand at the same moment holds the root, or one
      // that is stopping still does.
      if (kolv::SpoolServiceRunning()) return 1;
      if (ServiceLockHeld(context)) return -1;
      Fail("the spool service did not start (see " + log + ")");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Fail("the spool service did not answer within 5 s (see " + log + ")");
  return 0;
}

}  // namespace
}  // namespace spoolcli
