// Ports registered by a command that adds a printer, marked as that
// command's until its printer is added. A command killed in between (SIGKILL
// cannot be held) leaves its mark with no lock on it; the next command that
// registers a port, the service's start and the printer listing take such a
// port off the port monitors again, unless a printer prints to it or a living
// command claims it as well.
//
// A mark is a file under the store, "claims/<pid>-<n>.claim", holding one
// line: "fresh" or "kept" (whether the port was registered by the command
// itself), a blank and the port name percent-escaped. The command holds an
// exclusive flock on it while it lives; the file is made under another name
// and renamed into place once locked, so no mark is ever seen unlocked while
// its command still runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "kspooler.h"
#include "kutf.h"
#include "portmon.h"
#include "spooler.h"
#include "winerror.h"
#include "winspool.h"
#include "wstr.h"

// The ports library may be absent from a build: then no port is taken back.
#pragma weak KolvDeletePort

namespace kolv {
namespace {

std::string ClaimsDir() {
  const std::string store = spool::StoreDir();
  if (store.empty()) return {};
  const std::string dir = store + "/claims";
  mkdir(dir.c_str(), 0777);
  return dir;
}


struct Mark {
  std::string file;
  std::u16string port;
  bool fresh = false;
  bool alive = false;
};

bool ReadMark(int fd, Mark* mark) {
  char buf[1024];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return false;
  std::string line(buf, static_cast<size_t>(n));
  if (line.back() != '\n') return false;
  line.pop_back();
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  const std::string kind = line.substr(0, blank);
  if (kind != "fresh" && kind != "kept") return false;
  mark->fresh = kind == "fresh";
  return spool::Unescape(line.substr(blank + 1), &mark->port) && !mark->port.empty();
}

// Whether a printer of the store prints to the port (a printer may name
// several, comma-separated).
bool PrinterUses(std::u16string_view port) {
  for (const auto& entry : spool::ListPrinters()) {
    spool::PrinterRec rec;
    // A printer that cannot be read may print to it: keep the port.
    if (!entry.damage.empty() || spool::LoadPrinter(entry.name, &rec) != ERROR_SUCCESS) return true;
    std::u16string_view ports = rec.port;
    while (!ports.empty()) {
      const size_t comma = ports.find(u',');
      if (WStrEqualNoCase(ports.substr(0, comma), port)) return true;
      ports = comma == std::u16string_view::npos ? std::u16string_view() : ports.substr(comma + 1);
    }
  }
  return false;
}

// Every mark with whether its command lives; the lock of a dead one is
// taken (and kept in `held`) so that it is cleared once.
std::vector<Mark> ReadMarks(const std::string& dir, std::vector<int>* held) {
  std::vector<Mark> marks;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return marks;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Marks are made under the port lock that our caller holds: one still
    // being made belongs to a command that died.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) {
      unlink((dir + "/" + name).c_str());
      continue;
    }
    if (name.size() < 7 || name.compare(name.size() - 6, 6, ".claim") != 0) continue;
    Mark mark;
    mark.file = dir + "/" + name;
    const int fd = open(mark.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // cleared meanwhile
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    mark.alive = r != 0;
    const bool read = ReadMark(fd, &mark);
    if (mark.alive) {
      close(fd);
      if (read) marks.push_back(std::move(mark));
      continue;
    }
    held->push_back(fd);
    if (!read) {
      unlink(mark.file.c_str());  // a dead command's mark that says nothing
      continue;
    }
    marks.push_back(std::move(mark));
  }
  closedir(d);
  return marks;
}

// Clears the marks of dead commands, and the ports only they held; with the
// root's port lock held.
void ClearDeadMarks(const std::string& dir) {
  std::vector<int> held;
  const std::vector<Mark> marks = ReadMarks(dir, &held);
  for (const auto& m : marks) {
    if (m.alive) continue;
    bool claimed = false;
    for (const auto& other : marks) claimed = claimed || (other.alive && WStrEqualNoCase(other.port, m.port));
    // A living command that shares the port has taken over its freshness.
    if (m.fresh && !claimed && !PrinterUses(m.port) && &KolvDeletePort != nullptr) {
      const std::u16string name = m.port;
      if (KolvDeletePort(name.c_str())) {
        spool::Record("PortAbandoned", u"", Utf16ToUtf8(name) +
                                              ": registered by a command that ended before its printer was added",
                      true, 0);
      }
    }
    unlink(m.file.c_str());
  }
  for (int fd : held) close(fd);
}

std::atomic<unsigned> g_serial{0};

}  // namespace

PortRegistration::PortRegistration() {
  const std::string dir = ClaimsDir();
  if (dir.empty()) return;
  lockFd_ = open((dir + "/ports.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd_ < 0) return;
  while (flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  ClearDeadMarks(dir);
}

PortRegistration::~PortRegistration() { Unlock(); }

void PortRegistration::Unlock() {
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

bool PortRegistration::Claim(std::u16string_view port, bool registered, PortClaim* claim) {
  const std::string dir = ClaimsDir();
  if (dir.empty() || lockFd_ < 0) return false;
  // A port another living command registered stays fresh in our hands: it
  // goes when we both end without a printer on it.
  bool fresh = !registered;
  if (!fresh) {
    std::vector<int> held;
    for (const auto& m : ReadMarks(dir, &held)) fresh = fresh || (m.alive && m.fresh && WStrEqualNoCase(m.port, port));
    for (int fd : held) close(fd);
  }
  const std::string stem = dir + "/" + std::to_string(getpid()) + "-" + std::to_string(g_serial.fetch_add(1));
  const std::string tmp = stem + ".new";
  const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string line = std::string(fresh ? "fresh " : "kept ") + spool::Escape(port) + "\n";
  if (flock(fd, LOCK_EX) != 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      rename(tmp.c_str(), (stem + ".claim").c_str()) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  claim->Release();
  claim->fd_ = fd;
  claim->file_ = stem + ".claim";
  return true;
}

PortClaim::~PortClaim() { Release(); }

void PortClaim::Release() {
  if (fd_ < 0) return;
  unlink(file_.c_str());
  close(fd_);
  fd_ = -1;
}

void DropAbandonedPorts() {
  // A listing creates nothing: where no command ever claimed a port, there
  // is nothing to take back.
  const std::string store = spool::StorePath();
  struct stat st;
  if (store.empty() || stat((store + "/claims").c_str(), &st) != 0) return;
  PortRegistration registration;  // clears what dead commands left
}

}  // namespace kolv
