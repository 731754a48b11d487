// Peers of the port kinds, on the host's own calls: a pseudo-terminal whose
// master end a thread reads, a TCP listener that keeps each connection's bytes,
// and a USB device process stand-in that speaks the frames of usbsock.h.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

// Collects bytes from a thread until told to stop; Wait(n) returns once n arrived.
class Collector {
 public:
  void Add(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    bytes_.insert(bytes_.end(), data, data + size);
    changed_.notify_all();
  }
  std::vector<uint8_t> Wait(size_t size, int seconds = 60) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return bytes_.size() >= size; });
    return bytes_;
  }
  size_t Size() {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint8_t> bytes_;
};

// A pseudo-terminal: the port opens the slave; the test reads and writes the master.
class Pty {
 public:
  explicit Pty(bool reading = true) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = ptsname(master_);
    termios tio;
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
    // Holding the slave open keeps the line up between the port's opens.
    keep_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    if (reading) {
      StartReading();
    }
  }
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) {
      reader_.join();
    }
    close(keep_);
    close(master_);
  }
  void StartReading() {
    reader_ = std::thread([this] {
      uint8_t buffer[65536];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          ssize_t n = read(master_, buffer, sizeof buffer);
          if (n > 0) {
            got.Add(buffer, static_cast<size_t>(n));
          }
        }
      }
    });
  }
  void Send(const std::vector<uint8_t>& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }
  const std::string& Slave() const { return slave_; }
  Collector got;

 private:
  int master_, keep_;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Accepts connections one after another and keeps each one's bytes.
class TcpListener {
 public:
  TcpListener(const char* address, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
          continue;
        }
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) {
          continue;
        }
        if (reply.size()) {
          (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        std::vector<uint8_t> job;
        uint8_t buffer[65536];
        ssize_t n;
        while ((n = recv(c, buffer, sizeof buffer, 0)) > 0) {
          job.insert(job.end(), buffer, buffer + n);
          if (slowMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
          }
        }
        close(c);
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
        changed_.notify_all();
      }
    });
  }
  ~TcpListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  std::vector<std::vector<uint8_t>> Jobs(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(60), [&] { return jobs_.size() >= count; });
    return jobs_;
  }
  std::string reply;  // sent to each connection at once
  int slowMs = 0;

 private:
  int fd_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> jobs_;
};

// A USB printer: listens on the bulk and control sockets, keeps bulk-out
// bytes, answers vendor requests with `answer` (nothing when it returns false).
// `pauseReading` stops the bulk pipe only, as a stalled printer does.
class UsbDevice {
 public:
  using Answer = std::function<bool(uint8_t type, const std::vector<uint8_t>& input, uint32_t capacity,
                                    std::vector<uint8_t>* reply)>;
  explicit UsbDevice(std::string path) : path_(std::move(path)) {
    for (int i = 0; i < 2; ++i) {
      pipes_[i].path = i == 0 ? path_ : path_ + ".ctl";
      pipes_[i].listener = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, pipes_[i].path.c_str(), sizeof a.sun_path - 1);
      unlink(pipes_[i].path.c_str());
      bind(pipes_[i].listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listen(pipes_[i].listener, 4);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~UsbDevice() { Unplug(); }
  // Closes the connections and stops listening.
  void Unplug() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (Pipe& p : pipes_) {
      if (p.listener >= 0) {
        close(p.listener);
        p.listener = -1;
        unlink(p.path.c_str());
      }
    }
  }
  void SendBulkIn(const std::vector<uint8_t>& bytes) { SendFrame('R', bytes); }
  // Bulk-in frames go on the bulk pipe, vendor answers on the control pipe.
  void SendFrame(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{type};
    for (int i = 0; i < 4; ++i) {
      frame.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> guard(sendLock_);
    const int conn = pipes_[type == 'R' ? 0 : 1].conn;
    for (size_t done = 0; done < frame.size();) {
      ssize_t n = send(conn, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
  // An answer to the request of this tag.
  void SendAnswer(uint8_t type, uint32_t tag, const std::vector<uint8_t>& reply) {
    std::vector<uint8_t> payload;
    for (int i = 0; i < 4; ++i) {
      payload.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    }
    payload.insert(payload.end(), reply.begin(), reply.end());
    SendFrame(type, payload);
  }
  // The port has connected and the device took both connections.
  bool WaitConnected() {
    for (int i = 0; i < 1000 && (pipes_[0].conn < 0 || pipes_[1].conn < 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pipes_[0].conn >= 0 && pipes_[1].conn >= 0;
  }
  Collector bulkOut;
  std::atomic<int> requests{0};
  std::atomic<uint32_t> lastTag{0};  // of the last vendor request
  Answer answer = [](uint8_t, const std::vector<uint8_t>&, uint32_t, std::vector<uint8_t>*) { return true; };
  std::atomic<bool> pauseReading{false};

 private:
  struct Pipe {
    std::string path;
    int listener = -1;
    std::atomic<int> conn{-1};
    std::vector<uint8_t> in;
  };
  void Serve() {
    while (!stop_) {
      pollfd p[2];
      for (int i = 0; i < 2; ++i) {
        Pipe& pipe = pipes_[i];
        const bool paused = i == 0 && pauseReading;
        p[i] = pipe.conn < 0 ? pollfd{pipe.listener, POLLIN, 0}
                             : pollfd{pipe.conn, static_cast<short>(paused ? 0 : POLLIN), 0};
      }
      if (poll(p, 2, 20) <= 0) {
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        Pipe& pipe = pipes_[i];
        if (!(p[i].revents & POLLIN)) {
          continue;
        }
        if (pipe.conn < 0) {
          pipe.conn = accept(pipe.listener, nullptr, nullptr);
          continue;
        }
        uint8_t buffer[65536];
        ssize_t n = recv(pipe.conn, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close(pipe.conn);
          pipe.conn = -1;
          pipe.in.clear();
          continue;
        }
        pipe.in.insert(pipe.in.end(), buffer, buffer + n);
        while (pipe.in.size() >= 5) {
          const uint8_t type = pipe.in[0];
          const uint32_t length =
              pipe.in[1] | pipe.in[2] << 8 | pipe.in[3] << 16 | static_cast<uint32_t>(pipe.in[4]) << 24;
          if (pipe.in.size() < 5 + length) {
            break;
          }
          std::vector<uint8_t> payload(pipe.in.begin() + 5, pipe.in.begin() + 5 + length);
          pipe.in.erase(pipe.in.begin(), pipe.in.begin() + 5 + length);
          Handle(i == 1, type, payload);
        }
      }
    }
    for (Pipe& pipe : pipes_) {
      if (pipe.conn >= 0) {
        close(pipe.conn);
        pipe.conn = -1;
      }
    }
  }
  void Handle(bool control, uint8_t type, const std::vector<uint8_t>& payload) {
    if (!control) {
      if (type == 'W') {
        bulkOut.Add(payload.data(), payload.size());
      }
      return;
    }
    if ((type != 'G' && type != 'S') || payload.size() < 8) {
      return;
    }
    auto u32 = [&](size_t at) {
      return payload[at] | payload[at + 1] << 8 | payload[at + 2] << 16 | static_cast<uint32_t>(payload[at + 3]) << 24;
    };
    const uint32_t tag = u32(0);
    lastTag = tag;
    ++requests;
    std::vector<uint8_t> input(payload.begin() + 8, payload.end()), reply;
    if (answer(type, input, u32(4), &reply)) {
      SendAnswer(type == 'G' ? 'g' : 's', tag, reply);
    }
  }
  std::string path_;
  Pipe pipes_[2];  // bulk, control
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex sendLock_;
};

}  // namespace peers
