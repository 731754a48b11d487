// The spooler service: one process per root that owns every printer's
// despooler (ports opened, monitors loaded and kept while the printer
// exists) and answers, over a Unix-domain socket under the root, the calls
// that must reach the port side. Client processes keep writing the store and
// the spool files themselves and tell the service what changed.
//
// Messages on the socket are a 32-bit length followed by fields, each a
// 32-bit length and its bytes; the first field names the request. Only
// processes of the service's own host user are served; each request carries
// the identity its caller acts as, which the service takes on while it runs
// the call.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "errhandlingapi.h"
#include "kregistry.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "kutf.h"
#include "service.h"
#include "spooler.h"
#include "winerror.h"

namespace kolv::spool {
namespace {

constexpr uint32_t kMaxMessage = 16u << 20;

std::atomic<bool> g_isService{false};

// What became of jobs the service finished (so a watcher learns whether a job
// that left the list was printed or cancelled). Bounded: oldest go first.
std::mutex g_changeLock;
std::condition_variable g_changeCv;
uint64_t g_changes = 0;
std::map<DWORD, std::string> g_outcomes;

// A client hears from the service at least this often while a call of its
// runs (the call's answer, or a "busy" beat sent meanwhile); after
// g_silenceMs without a word it takes the service for hung.
constexpr int kBeatMs = 1000;
std::atomic<int> g_silenceMs{15000};
// Once the service was found silent, this process's next calls wait only a
// few beats for it: a tool that makes several calls fails within the limit,
// not once per call; a service that answers again is waited for in full.
std::atomic<bool> g_foundSilent{false};

thread_local int t_lastLimitMs = 0;  // what this thread's last call waited at most

int SilenceMs() { return g_foundSilent ? std::min(g_silenceMs.load(), 3 * kBeatMs) : g_silenceMs.load(); }

// Writes all of data; waits at most timeoutMs for room each time (-1: no
// limit). *timedOut tells a peer that stopped reading from a lost one.
bool WriteFull(int fd, const void* data, size_t size, int timeoutMs = -1, bool* timedOut = nullptr) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      const int r = ::poll(&pfd, 1, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0 && timedOut != nullptr) *timedOut = true;
      if (r <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes; waits at most timeoutMs for each piece (-1: no
// limit).
bool ReadFull(int fd, void* data, size_t size, int timeoutMs, bool* timedOut = nullptr) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && timedOut != nullptr) *timedOut = true;
    if (r <= 0) return false;
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The socket's address. A root too deep for a socket name is reached
// through the descriptor of its store folder (*dirFd, closed by the caller).
bool ServiceAddress(sockaddr_un* sa, int* dirFd) {
  *dirFd = -1;
  const std::string dir = StorePath();
  if (dir.empty()) return false;
  *sa = {};
  sa->sun_family = AF_UNIX;
  std::string path = dir + "/service.sock";
  if (path.size() >= sizeof sa->sun_path) {
    *dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(*dirFd) + "/service.sock";
  }
  std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// -1 when no service listens. A service that takes no connections (its
// queue of them full) is waited for at most g_silenceMs: *silent then.
int ConnectService(bool* silent = nullptr) {
  if (silent != nullptr) *silent = false;
  // Without the socket file there is no service (a service that stops
  // removes it): one look at the name instead of a socket and a connect.
  const std::string dir = StorePath();
  struct stat st;
  if (dir.empty() || (::stat((dir + "/service.sock").c_str(), &st) != 0 && errno == ENOENT)) return -1;
  sockaddr_un sa;
  int dirFd;
  if (!ServiceAddress(&sa, &dirFd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SilenceMs());
  while (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      ::usleep(10000);
      continue;
    }
    if (errno == EAGAIN && silent != nullptr) *silent = true;
    ::close(fd);
    fd = -1;
  }
  if (dirFd >= 0) ::close(dirFd);
  return fd;
}

// How a call to the service went.
enum class Reply {
  NoService,  // none runs (or it took nothing of the request): the caller acts itself
  Answered,
  Lost,       // the service ended after it took the request, before its answer
  Silent,     // the service stopped answering (nothing from it for SilenceMs())
};

// One request and its answer on a connection of its own. The service beats
// while it works on the request, so a call may last as long as its work
// does (a printer command waiting on a slow printer) and still tells a hung
// service from a busy one. The service may read the registry to answer (a
// port it opens for the request): a batch of ours lets it go meanwhile.
Reply Call(const Fields& request, Fields* answer) {
  kolv::RegistryBatchPause pause;
  bool silent = false;
  const int limit = t_lastLimitMs = SilenceMs();
  const int fd = ConnectService(&silent);
  if (fd < 0) return silent ? Reply::Silent : Reply::NoService;
  Reply reply = Reply::NoService;
  if (SendFields(fd, request, limit, &silent)) {
    for (;;) {
      if (!ReceiveFields(fd, answer, limit, &silent)) {
        reply = silent ? Reply::Silent : Reply::Lost;
        break;
      }
      if (answer->size() == 1 && (*answer)[0] == "busy") continue;
      reply = Reply::Answered;
      break;
    }
  } else if (silent) {
    reply = Reply::Silent;
  }
  ::close(fd);
  if (reply == Reply::Silent || reply == Reply::Answered) g_foundSilent = reply == Reply::Silent;
  return reply;
}

// The one line a client's user sees for a service that took a call and gave
// no answer.
void SayNoAnswer(Reply reply, const char* verb) {
  const std::string_view v = verb;
  const char* what = v == "getdata" ? "a printer-data value" : v == "xcv" ? "a port's data" : v == "reopen" ? "a port to open again" : "a printer's change";
  if (reply == Reply::Silent) {
    std::fprintf(stderr, "spooler: the spool service of this root does not answer (nothing from it in %d s; asked for %s)\n",
                 (t_lastLimitMs + 999) / 1000, what);
  } else {
    std::fprintf(stderr, "spooler: the spool service of this root ended before it answered (asked for %s)\n", what);
  }
  std::fflush(stderr);
}

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }
std::string Num(DWORD v) { return std::to_string(v); }
DWORD ToDword(const std::string& s) { return static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 10)); }
std::string Bytes(const void* p, size_t n) { return n ? std::string(static_cast<const char*>(p), n) : std::string(); }
std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }

std::string Identity() { return Num(static_cast<DWORD>(EffectiveUser())); }

// --- the service side ---

struct Client {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  std::mutex sendLock;  // a message and a beat never interleave
};

bool SendTo(Client& c, const Fields& fields) {
  std::lock_guard<std::mutex> guard(c.sendLock);
  return SendFields(c.fd, fields);
}

// Beats to the client while its request is being worked on, from a thread
// of their own (the work may wait on a port for long).
class Beats {
 public:
  explicit Beats(Client& c) : client_(c), thread_([this] { Run(); }) {}
  ~Beats() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!cv_.wait_for(guard, std::chrono::milliseconds(kBeatMs), [&] { return done_; })) {
      guard.unlock();
      // A client that stopped reading (hours of beats fill its socket)
      // gets no more rather than holding this thread; its answer still goes
      // as any message does.
      bool sent = true;
      {
        std::unique_lock<std::mutex> send(client_.sendLock, std::try_to_lock);
        if (send.owns_lock()) sent = SendFields(client_.fd, {"busy"}, 0);
      }
      guard.lock();
      if (!sent) return;
    }
  }
  Client& client_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Server {
  int listener = -1;
  std::mutex lock;
  std::list<Client> clients;
  std::atomic<bool> stopping{false};
};

// The job's state as a watcher sees it: "queued|printing|paused|held|error
// STATUS TEXT", or "printed"/"cancelled"/"gone" once it has left the list.
std::string JobView(const std::u16string& printer, DWORD id) {
  std::vector<JobRec> jobs;
  if (LoadJobs(printer, &jobs) == ERROR_SUCCESS) {
    for (const auto& j : jobs) {
      if (j.id != id) continue;
      if (j.state == JobState::Done) return "printed";
      if (j.state == JobState::Failed) return "failed\t" + U8(j.statusText);
      const char* what = (j.status & JOB_STATUS_BLOCKED_DEVQ) ? "held"
                         : (j.status & JOB_STATUS_PAUSED) ? "paused"
                         : j.state == JobState::Printing ? "printing"
                         : j.state == JobState::Spooling ? "spooling"
                                                         : "queued";
      return std::string(what) + "\t" + U8(j.statusText);
    }
  }
  std::lock_guard<std::mutex> guard(g_changeLock);
  auto it = g_outcomes.find(id);
  return it != g_outcomes.end() ? it->second : "gone";
}

bool Ended(const std::string& view) {
  return view == "printed" || view == "cancelled" || view == "gone" || view.rfind("failed", 0) == 0;
}

bool PeerGone(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;  // a watcher sends nothing more: readable means closed
}

void Watch(Server& server, Client& c, const std::u16string& printer, DWORD id) {
  std::string last;
  uint64_t seen = 0;
  while (!server.stopping) {
    {
      std::lock_guard<std::mutex> guard(g_changeLock);
      seen = g_changes;
    }
    const std::string view = JobView(printer, id);
    if (view != last) {
      if (!SendTo(c, {"job", view})) return;
      last = view;
    }
    if (Ended(view) || PeerGone(c.fd)) return;
    std::unique_lock<std::mutex> guard(g_changeLock);
    // Changes come from the despooler here and from clients' notes; the
    // time-out only bounds how long a change made without a note may go
    // unseen.
    g_changeCv.wait_for(guard, std::chrono::seconds(1), [&] { return g_changes != seen || server.stopping; });
  }
}

Fields Serve(Server& server, Client& c, const Fields& request) {
  const std::string& verb = request[0];
  if (verb == "changed" && request.size() == 2) {
    // A job or the printer changed in a client's store writes.
    const std::u16string printer = W(request[1]);
    PrinterRec rec;
    if (LoadPrinter(printer, &rec) == ERROR_SUCCESS) WakeDespooler(printer);
    else StopDespooler(printer);
    NoteJobChange();
    return {"ok"};
  }
  if (verb == "reopen" && request.size() == 2) {
    // The printer's port changed or the printer went: close what is open.
    const std::u16string printer = W(request[1]);
    StopDespooler(printer);
    PrinterRec rec;
    if (LoadPrinter(printer, &rec) == ERROR_SUCCESS) EnsureDespooler(printer);
    NoteJobChange();
    return {"ok"};
  }
  if (verb == "watch" && request.size() == 3) {
    Watch(server, c, W(request[1]), ToDword(request[2]));
    return {};
  }
  if (verb == "getdata" && request.size() == 5) {
    ActAsUser(static_cast<UserKind>(ToDword(request[1])));
    std::u16string name = W(request[3]);
    const DWORD size = std::min<DWORD>(ToDword(request[4]), kMaxMessage / 2);
    std::vector<BYTE> data(size);
    DWORD type = 0, needed = 0;
    const DWORD e = PortGetPrinterData(W(request[2]), name.data(), &type, data.data(), size, &needed);
    return {"ok", Num(e), Num(type), Num(needed), Bytes(data.data(), e == ERROR_SUCCESS ? std::min(needed, size) : 0)};
  }
  if (verb == "xcv" && request.size() == 6) {
    ActAsUser(static_cast<UserKind>(ToDword(request[1])));
    std::u16string object = W(request[2]), dataName = W(request[3]);
    std::string input = request[4];
    const DWORD size = std::min<DWORD>(ToDword(request[5]), kMaxMessage / 2);
    std::vector<BYTE> out(size);
    DWORD needed = 0, status = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = PortXcvData(object.c_str(), dataName.c_str(), reinterpret_cast<PBYTE>(input.data()),
                                static_cast<DWORD>(input.size()), size ? out.data() : nullptr, size, &needed, &status);
    const DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    return {"ok", Num(ok), Num(e), Num(needed), Num(status), Bytes(out.data(), ok ? std::min(needed, size) : 0)};
  }
  return {"error", "unknown request"};
}

void ServeClient(Server& server, Client& c) {
  Fields request;
  while (!server.stopping && ReceiveFields(c.fd, &request, -1) && !request.empty()) {
    Fields answer;
    {
      Beats beats(c);
      answer = Serve(server, c, request);
    }
    ActAsSpooler();
    if (answer.empty() || !SendTo(c, answer)) break;
  }
  ::shutdown(c.fd, SHUT_RDWR);
}

// Same host user only: the identity a request names is believed because it
// comes from a process that could act as that user anyway.
bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Joins the connections that have ended (all of them, after shutting them
// down, when the service stops).
void ReapClients(Server& server, bool all) {
  std::list<Client> ended;
  {
    std::lock_guard<std::mutex> guard(server.lock);
    for (auto it = server.clients.begin(); it != server.clients.end();) {
      auto current = it++;
      if (all) ::shutdown(current->fd, SHUT_RDWR);
      if (all || current->done) ended.splice(ended.end(), server.clients, current);
    }
  }
  for (auto& c : ended) {
    c.thread.join();
    ::close(c.fd);
  }
}

}  // namespace

bool SendFields(int fd, const Fields& fields, int timeoutMs, bool* timedOut) {
  std::string body;
  for (const auto& f : fields) {
    const uint32_t n = static_cast<uint32_t>(f.size());
    body.append(reinterpret_cast<const char*>(&n), 4);
    body += f;
  }
  const uint32_t total = static_cast<uint32_t>(body.size());
  body.insert(0, reinterpret_cast<const char*>(&total), 4);
  return WriteFull(fd, body.data(), body.size(), timeoutMs, timedOut);
}

bool ReceiveFields(int fd, Fields* fields, int timeoutMs, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  uint32_t total = 0;
  if (!ReadFull(fd, &total, 4, timeoutMs, timedOut) || total > kMaxMessage) return false;
  std::string body(total, '\0');
  if (!ReadFull(fd, body.data(), total, 5000)) return false;
  fields->clear();
  size_t at = 0;
  while (at < body.size()) {
    uint32_t n = 0;
    if (body.size() - at < 4) return false;
    std::memcpy(&n, body.data() + at, 4);
    at += 4;
    if (body.size() - at < n) return false;
    fields->push_back(body.substr(at, n));
    at += n;
  }
  return true;
}

bool IsService() { return g_isService.load(); }

bool ServiceAnswers() {
  if (IsService()) return false;
  const int fd = ConnectService();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void NoteJobChange() {
  {
    std::lock_guard<std::mutex> guard(g_changeLock);
    ++g_changes;
  }
  g_changeCv.notify_all();
}

void NoteJobOutcome(DWORD id, const char* outcome) {
  {
    std::lock_guard<std::mutex> guard(g_changeLock);
    g_outcomes[id] = outcome;
    while (g_outcomes.size() > 4096) g_outcomes.erase(g_outcomes.begin());
    ++g_changes;
  }
  g_changeCv.notify_all();
}

bool TellService(const char* verb, std::u16string_view printer) {
  if (IsService()) return false;
  Fields answer;
  const Reply reply = Call({verb, U8(printer)}, &answer);
  if (reply == Reply::Answered || reply == Reply::NoService) return reply == Reply::Answered;
  SayNoAnswer(reply, verb);
  // A service that ended lets its printers go: this process plays as with
  // none. One that hangs still holds them: playing here too could play a
  // job twice.
  return reply == Reply::Silent;
}

// The error a port-side call answers when the service took it and gave no
// answer.
DWORD NoAnswerError(Reply reply) { return reply == Reply::Silent ? RPC_S_SERVER_UNAVAILABLE : RPC_S_CALL_FAILED; }

bool ServiceGetPrinterData(std::u16string_view printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                           LPDWORD needed, DWORD* error) {
  if (IsService()) return false;
  Fields answer;
  const Reply reply = Call({"getdata", Identity(), U8(printer), U8(valueName), Num(data ? size : 0)}, &answer);
  if (reply == Reply::NoService) return false;
  if (reply != Reply::Answered) {
    SayNoAnswer(reply, "getdata");
    *error = NoAnswerError(reply);
    *needed = 0;
    return true;
  }
  if (answer.size() != 5 || answer[0] != "ok") {
    *error = ERROR_GEN_FAILURE;
    return true;
  }
  *error = ToDword(answer[1]);
  if (type != nullptr) *type = ToDword(answer[2]);
  *needed = ToDword(answer[3]);
  if (data != nullptr) std::memcpy(data, answer[4].data(), std::min<size_t>(answer[4].size(), size));
  return true;
}

bool ServiceXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed,
                    PDWORD status, BOOL* result) {
  if (IsService()) return false;
  Fields answer;
  const Reply reply =
      Call({"xcv", Identity(), U8(object), U8(dataName), Bytes(in, in ? cbIn : 0), Num(out ? cbOut : 0)}, &answer);
  if (reply == Reply::NoService) return false;
  if (reply != Reply::Answered) {
    SayNoAnswer(reply, "xcv");
    *result = FALSE;
    *needed = 0;
    *status = NoAnswerError(reply);
    SetLastError(NoAnswerError(reply));
    return true;
  }
  if (answer.size() != 6 || answer[0] != "ok") {
    *result = FALSE;
    SetLastError(ERROR_GEN_FAILURE);
    return true;
  }
  *result = ToDword(answer[1]) ? TRUE : FALSE;
  *needed = ToDword(answer[3]);
  *status = ToDword(answer[4]);
  if (out != nullptr) std::memcpy(out, answer[5].data(), std::min<size_t>(answer[5].size(), cbOut));
  SetLastError(ToDword(answer[2]));
  return true;
}

void SetServiceSilenceLimit(int ms) {
  g_silenceMs = ms;
  g_foundSilent = false;
}
int ServiceSilenceLimit() { return g_silenceMs.load(); }

}  // namespace kolv::spool

namespace kolv {

using namespace spool;

bool SpoolServiceRunning() { return IsService() || ServiceAnswers(); }

std::string SpoolJobOutcome(DWORD jobId) {
  std::lock_guard<std::mutex> guard(g_changeLock);
  auto it = g_outcomes.find(jobId);
  return it != g_outcomes.end() ? it->second : "";
}

int WatchSpoolJob(std::u16string_view printer, DWORD jobId, int timeoutMs,
                  const std::function<void(const std::string& state, const std::string& text)>& onChange) {
  bool silent = false;
  const int fd = ConnectService(&silent);
  if (fd < 0) {
    if (silent) g_foundSilent = true;
    return silent ? 3 : -1;
  }
  int result = -1;
  if (SendFields(fd, {"watch", U8(printer), std::to_string(jobId)}, SilenceMs(), &silent)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int left = -1;
      if (timeoutMs >= 0) {
        const auto rest = deadline - std::chrono::steady_clock::now();
        if (rest <= std::chrono::steady_clock::duration::zero()) {
          result = 2;
          break;
        }
        left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(rest).count());
      }
      // The service beats while it watches: silence this long is a hung
      // service, not a job that takes its time.
      const int silence = SilenceMs();
      const bool bySilence = left < 0 || left > silence;
      Fields event;
      bool timedOut = false;
      if (!ReceiveFields(fd, &event, bySilence ? silence : left, &timedOut)) {
        // Only a wait that ran out is a time-out; a closed or broken
        // connection is the service lost.
        result = !timedOut ? -1 : bySilence ? 3 : 2;
        break;
      }
      g_foundSilent = false;
      if (event.size() == 1 && event[0] == "busy") continue;
      if (event.size() != 2 || event[0] != "job") break;
      const size_t tab = event[1].find('\t');
      const std::string state = event[1].substr(0, tab);
      const std::string text = tab == std::string::npos ? "" : event[1].substr(tab + 1);
      onChange(state, text);
      if (state == "printed") {
        result = 0;
        break;
      }
      // A job its driver refused is held until it is deleted: no use waiting.
      if (state == "cancelled" || state == "gone" || state == "failed" || state == "held") {
        result = 1;
        break;
      }
    }
  } else if (silent) {
    result = 3;
  }
  if (result == 3) g_foundSilent = true;
  ::close(fd);
  return result;
}

bool RunSpoolService(int stopFd, std::string* error, const std::function<void()>& ready) {
  const std::string dir = StoreDir();
  if (dir.empty()) {
    *error = "no root is set";
    return false;
  }
  // One service per root: the lock file names the one that runs.
  const std::string lockPath = dir + "/service.lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd < 0) {
    *error = "cannot open " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    // A service that has just taken the lock writes its pid a moment later:
    // until then the file is empty or names the one before it, which has ended.
    std::string running;
    for (int i = 0; i < 40; ++i) {
      char pid[32] = {};
      const ssize_t n = ::pread(lockFd, pid, sizeof pid - 1, 0);
      running = n > 0 ? std::string(pid, static_cast<size_t>(n)) : "";
      running.erase(std::remove(running.begin(), running.end(), '\n'), running.end());
      const int named = std::atoi(running.c_str());
      if (named > 0 && (::kill(named, 0) == 0 || errno == EPERM)) break;
      running.clear();
      ::usleep(25000);
    }
    *error = "a spool service runs for this root already" + (running.empty() ? "" : " (pid " + running + ")");
    ::close(lockFd);
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lockFd, 0) != 0 || ::pwrite(lockFd, pid.data(), pid.size(), 0) < 0) {
    // The pid is only for the message a second start gives.
  }
  sockaddr_un sa;
  int dirFd;
  Server server;
  if (!ServiceAddress(&sa, &dirFd)) {
    *error = "no store folder";
    ::close(lockFd);
    return false;
  }
  ::unlink(sa.sun_path);  // left by a service that was killed; we hold the lock
  server.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server.listener < 0 || ::bind(server.listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(server.listener, 128) != 0) {
    *error = std::string("cannot listen on the service socket: ") + std::strerror(errno);
    if (server.listener >= 0) ::close(server.listener);
    if (dirFd >= 0) ::close(dirFd);
    ::close(lockFd);
    return false;
  }
  g_isService = true;
  ActAsSpooler();
  // Ports left by a printer command killed before its printer was added.
  DropAbandonedPorts();
  // Every printer's despooler, its port opened as soon as it starts.
  for (const auto& p : ListPrinters()) {
    if (p.damage.empty() && !p.name.empty()) EnsureDespooler(p.name);
  }
  if (ready) ready();
  struct stat rootStat {};
  ::stat(dir.c_str(), &rootStat);
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {server.listener, POLLIN, 0}};
    const int r = ::poll(fds, 2, 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[0].revents) break;
    // A root that was removed (or replaced) has nothing left to serve.
    struct stat now {};
    if (::stat(dir.c_str(), &now) != 0 || now.st_ino != rootStat.st_ino) break;
    if (r == 0 || !(fds[1].revents & POLLIN)) continue;
    const int fd = ::accept4(server.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!SameUser(fd)) {
      ::close(fd);
      continue;
    }
    ReapClients(server, false);
    std::lock_guard<std::mutex> guard(server.lock);
    Client& c = server.clients.emplace_back();
    c.fd = fd;
    c.thread = std::thread([&server, &c] {
      ActAsSpooler();
      ServeClient(server, c);
      c.done = true;
    });
  }
  server.stopping = true;
  NoteJobChange();
  ::close(server.listener);
  ::unlink(sa.sun_path);
  if (dirFd >= 0) ::close(dirFd);
  // The ports close first: a printer-data call under way on a client's
  // thread (a command waiting on a silent printer) ends with its port, and
  // its client gets the answer. Then the clients go; until they have, no
  // despooler starts again (nor does a closing port's printer data open it).
  SpoolerHoldStarts(true);
  SpoolerShutdown();
  ReapClients(server, true);
  SpoolerHoldStarts(false);
  g_isService = false;
  ::close(lockFd);
  return true;
}

}  // namespace kolv
