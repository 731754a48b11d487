// Control socket server and client.
#include "state_control.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <sstream>

#include "status_bytes.h"
#include "transport_common.h"

namespace sim {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un* sa, std::string* error) {
  *sa = {};
  sa->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa->sun_path) {
    *error = "bad control socket path: \"" + path + "\"";
    return false;
  }
  std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool SendText(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ControlServer::ControlServer(int fd, std::string path, StateStore& store, int modelCode, Hooks hooks)
    : fd_(fd), path_(std::move(path)), store_(store), model_(modelCode), hooks_(std::move(hooks)) {}

ControlServer::~ControlServer() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::unique_ptr<ControlServer> ControlServer::Open(const std::string& path, StateStore& store, int modelCode,
                                                   Hooks hooks, std::string* error) {
  sockaddr_un sa;
  if (!MakeAddress(path, &sa, error)) return nullptr;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return nullptr;
    }
    if (SocketAnswers(path)) {
      *error = "control socket " + path + " is in use by a running simulator";
      return nullptr;
    }
    ::unlink(path.c_str());  // left behind by a simulator that ended
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
    *error = "control socket " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ControlServer>(new ControlServer(fd, path, store, modelCode, std::move(hooks)));
}

std::vector<std::string> ControlServer::Execute(const std::string& line) {
  std::vector<std::string> words = Words(line);
  std::vector<std::string> out;
  if (words.empty()) return {"error: empty command"};
  const std::string& verb = words[0];
  if (verb == "set") {
    std::string error;
    if (words.size() < 2) return {"error: set needs KEY=VALUE"};
    if (!store_.Apply(std::vector<std::string>(words.begin() + 1, words.end()), &error)) return {"error: " + error};
    return {"ok"};
  }
  if (verb == "get") {
    Settings s = store_.Snapshot();
    out = DescribeSettings(s);
    StatusBytes b = BuildStatusBytes(s, model_);
    std::string status = "status=";
    char hex[4];
    for (size_t i = 0; i < b.size(); ++i) {
      std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", b[i]);
      status += hex;
    }
    out.push_back(status);
    Counters c = store_.CountersSnapshot();
    out.push_back("drawer-kicks=" + std::to_string(c.drawerKicks));
    out.push_back("self-tests=" + std::to_string(c.selfTests));
    out.push_back("resets=" + std::to_string(c.resets));
    out.push_back("paper-low-trigger=" + std::to_string(c.paperLowTrigger));
    out.push_back("answers=" + std::to_string(c.answers));
    out.push_back("unanswered=" + std::to_string(c.unanswered));
    out.push_back(std::string("resetting=") + (store_.Resetting() ? "1" : "0"));
    if (hooks_.images) {
      for (const std::string& image : hooks_.images()) out.push_back("image=" + image);
    }
    out.push_back("ok");
    return out;
  }
  if (verb == "stop") {
    if (hooks_.stop) hooks_.stop();
    return {"ok"};
  }
  return {"error: unknown command \"" + verb + "\" (set, get, stop)"};
}

void ControlServer::Run(int stopFd) {
  struct Client {
    int fd;
    std::string buffer;
  };
  std::list<Client> clients;
  std::vector<pollfd> fds;
  while (true) {
    fds.assign({{stopFd, POLLIN, 0}, {fd_, POLLIN, 0}});
    for (Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients.push_back({c, {}});
    }
    auto it = clients.begin();
    for (size_t i = 2; i < fds.size(); ++i) {
      auto current = it++;
      if (!fds[i].revents) continue;
      char buffer[1024];
      ssize_t got = ::recv(current->fd, buffer, sizeof buffer, 0);
      bool alive = got > 0 || (got < 0 && errno == EINTR);
      if (got > 0) current->buffer.append(buffer, static_cast<size_t>(got));
      size_t eol;
      while (alive && (eol = current->buffer.find('\n')) != std::string::npos) {
        std::string line = current->buffer.substr(0, eol);
        current->buffer.erase(0, eol + 1);
        std::string answer;
        for (const std::string& l : Execute(line)) answer += l + "\n";
        alive = SendText(current->fd, answer);
      }
      if (!alive || current->buffer.size() > 65536) {
        ::close(current->fd);
        clients.erase(current);
      }
    }
  }
  for (Client& c : clients) ::close(c.fd);
}

bool ControlRequest(const std::string& path, const std::string& line, std::vector<std::string>* answer,
                    std::string* error) {
  sockaddr_un sa;
  if (!MakeAddress(path, &sa, error)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *error = "cannot reach the simulator at " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool ok = SendText(fd, line + "\n");
  std::string buffer;
  answer->clear();
  while (ok) {
    size_t eol = buffer.find('\n');
    if (eol == std::string::npos) {
      char chunk[1024];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      buffer.append(chunk, static_cast<size_t>(got));
      continue;
    }
    std::string l = buffer.substr(0, eol);
    buffer.erase(0, eol + 1);
    answer->push_back(l);
    if (l == "ok" || l.starts_with("error:")) {
      ::close(fd);
      return true;
    }
  }
  ::close(fd);
  *error = "the simulator closed the control connection without an answer";
  return false;
}

}  // namespace sim
