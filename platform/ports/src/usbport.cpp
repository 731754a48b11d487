// The USB port monitor's ports: a Unix-domain stream socket to the device
// process (usbsock.h). A reader thread takes every frame the device sends:
// bulk-in bytes wait in a buffer for ReadPort, vendor replies go to the oldest
// request of their kind. Writers send whole frames one at a time, so job data
// and vendor requests interleave without corrupting the stream.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "commtimeouts.h"
#include "errhandlingapi.h"
#include "kclock.h"
#include "kpoll.h"
#include "port.h"
#include "usbsock.h"
#include "winerror.h"
#include "winsplp.h"

namespace kolv::ports {
namespace {

using namespace kolv::usb;

// A device that takes this long over one control request is not answering.
constexpr DWORD kVendorTimeoutMs = 5000;
// Job data goes out in frames of this size.
constexpr DWORD kBulkChunk = 4096;
// Once a frame has started it must end, or the stream is lost; a device that
// stops reading mid-frame for this long is taken as unplugged.
constexpr DWORD kFrameGraceMs = 5000;
// Input and reply sizes a request may carry (the payload's u32 comes first).
constexpr DWORD kMaxRequest = kUsbMaxPayload - 4;

// A request given up on this long ago is not answered any more (the device
// dropped it, or reset): it leaves the queue when the next one is sent, so
// that its place does not take the next request's answer.
constexpr int64_t kAbandonedAnswerNs = 50'000'000;

struct Request {
  bool abandoned = false;
  int64_t abandonedAt = 0;  // process clock, ns
  bool answered = false;
  bool failed = false;
  std::vector<uint8_t> reply;
};

enum class Sent { Done, NotStarted, Broken };

class UsbPort : public Port {
 public:
  using Port::Port;
  ~UsbPort() override { Shutdown(); }

  BOOL StartDoc() override {
    if (!Connect()) {
      return FALSE;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (inDoc_) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    inDoc_ = true;
    return TRUE;
  }

  BOOL EndDoc() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!inDoc_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    inDoc_ = false;
    return TRUE;
  }

  void Close() override { Shutdown(); }

  BOOL Write(const BYTE* data, DWORD size, DWORD* written) override {
    *written = 0;
    if (!Connect()) {
      return FALSE;
    }
    const int64_t deadline = WriteDeadline(Timeouts(), size);
    DWORD done = 0;
    while (done < size) {
      const DWORD chunk = std::min(kBulkChunk, size - done);
      Sent sent = SendFrame(kFrameBulkOut, nullptr, 0, data + done, chunk, deadline);
      if (sent == Sent::Broken) {
        *written = done;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
      }
      if (sent == Sent::NotStarted) {
        break;
      }
      done += chunk;
    }
    *written = done;
    if (done == 0 && size > 0) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    return TRUE;
  }

  BOOL Read(BYTE* buffer, DWORD size, DWORD* read) override {
    *read = 0;
    bool needDevice;
    {
      // Bytes buffered before an unplug are still there to read.
      std::lock_guard<std::mutex> guard(lock_);
      needDevice = bulkIn_.empty() && !connected_;
    }
    if (needDevice && !Connect()) {
      return FALSE;
    }
    BulkInSource source(*this);
    return ReadWithPlan(source, PlanRead(Timeouts(), size), buffer, size, read);
  }

  BOOL Control(DWORD controlId, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) override {
    if (controlId != IOCTL_USBPRINT_VENDOR_GET_COMMAND && controlId != IOCTL_USBPRINT_VENDOR_SET_COMMAND) {
      return Port::Control(controlId, in, inSize, out, outSize, returned);
    }
    if (returned) {
      *returned = 0;
    }
    if (!in || inSize < 3 || inSize > kMaxRequest || (!out && outSize > 0) || outSize > kMaxRequest) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (!Connect()) {
      return FALSE;
    }
    const bool get = controlId == IOCTL_USBPRINT_VENDOR_GET_COMMAND;
    auto request = std::make_shared<Request>();
    uint8_t capacity[4];
    for (int i = 0; i < 4; ++i) {
      capacity[i] = static_cast<uint8_t>(outSize >> (8 * i));
    }
    const int64_t deadline = ClockDeadline(kVendorTimeoutMs);
    {
      // The queue's order must be the order of the requests on the wire.
      std::lock_guard<std::mutex> send(sendLock_);
      {
        std::lock_guard<std::mutex> guard(lock_);
        auto& queue = get ? pendingGet_ : pendingSet_;
        const int64_t now = ClockNowNs();
        std::erase_if(queue, [now](const std::shared_ptr<Request>& r) {
          return r->abandoned && now - r->abandonedAt > kAbandonedAnswerNs;
        });
        queue.push_back(request);
      }
      Sent sent = SendFrameLocked(get ? kFrameVendorGet : kFrameVendorSet, capacity, 4, in, inSize, deadline);
      if (sent != Sent::Done) {
        std::lock_guard<std::mutex> guard(lock_);
        auto& queue = get ? pendingGet_ : pendingSet_;
        if (!queue.empty() && queue.back() == request) {
          queue.pop_back();
        }
        SetLastError(sent == Sent::Broken ? ERROR_DEVICE_NOT_CONNECTED : ERROR_TIMEOUT);
        return FALSE;
      }
    }
    std::unique_lock<std::mutex> guard(lock_);
    while (!request->answered && !request->failed) {
      if (!WaitChange(guard, deadline)) {
        break;
      }
    }
    if (request->failed) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    if (!request->answered) {
      request->abandoned = true;  // its late answer is dropped
      request->abandonedAt = ClockNowNs();
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(request->reply.size()));
    if (n > 0) {
      std::memcpy(out, request->reply.data(), n);
    }
    if (returned) {
      *returned = n;
    }
    return TRUE;
  }

 private:
  class BulkInSource : public ReadSource {
   public:
    explicit BulkInSource(UsbPort& port) : port_(port) {}
    int64_t TryRead(BYTE* buffer, DWORD size, bool*) override {
      std::lock_guard<std::mutex> guard(port_.lock_);
      if (port_.bulkIn_.empty() && !port_.connected_) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return -1;
      }
      const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(port_.bulkIn_.size()));
      std::copy_n(port_.bulkIn_.begin(), n, buffer);
      port_.bulkIn_.erase(port_.bulkIn_.begin(), port_.bulkIn_.begin() + n);
      return n;
    }
    int Wait(int64_t deadlineNs) override {
      std::unique_lock<std::mutex> guard(port_.lock_);
      while (port_.bulkIn_.empty() && port_.connected_) {
        if (!port_.WaitChange(guard, deadlineNs)) {
          return 0;
        }
      }
      return 1;
    }

   private:
    UsbPort& port_;
  };

  // Waits on the port's condition in short real slices against the process
  // clock; false once the deadline has passed.
  bool WaitChange(std::unique_lock<std::mutex>& guard, int64_t deadlineNs) {
    const int64_t now = ClockNowNs();
    if (now >= deadlineNs) {
      return false;
    }
    changed_.wait_for(guard, std::chrono::milliseconds(std::min<int64_t>(10, (deadlineNs - now) / 1000000 + 1)));
    return true;
  }

  bool Connect() {
    std::lock_guard<std::mutex> send(sendLock_);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (connected_) {
        return true;
      }
    }
    StopReader();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, Config().device.c_str(), sizeof to.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      SetPortErrorText(errno == ENOENT ? "no such device: the USB socket is missing"
                                       : "no such device: nothing answers on the USB socket");
      if (fd >= 0) {
        ::close(fd);
      }
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    fd_ = fd;
    connected_ = true;
    stop_ = false;
    reader_ = std::thread([this, fd] { ReadFrames(fd); });
    return true;
  }

  // Called with sendLock_ held and the reader stopped or ending.
  void StopReader() {
    int fd;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
      fd = fd_;
    }
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
    }
    if (reader_.joinable()) {
      reader_.join();
    }
    if (fd >= 0) {
      ::close(fd);
    }
    std::lock_guard<std::mutex> guard(lock_);
    fd_ = -1;
    connected_ = false;
  }

  void Shutdown() {
    std::lock_guard<std::mutex> send(sendLock_);
    StopReader();
    std::lock_guard<std::mutex> guard(lock_);
    inDoc_ = false;
  }

  // The reader thread: frames until the device goes away.
  void ReadFrames(int fd) {
    std::vector<uint8_t> in;
    uint8_t chunk[65536];
    while (true) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) {
          break;
        }
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) {
        break;
      }
      if (r <= 0) {
        continue;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      in.insert(in.end(), chunk, chunk + n);
      if (!TakeFrames(&in)) {
        break;
      }
    }
    Unplugged();
  }

  // Hands out every whole frame in `in`; false for a stream that breaks the format.
  bool TakeFrames(std::vector<uint8_t>* in) {
    size_t at = 0;
    std::lock_guard<std::mutex> guard(lock_);
    while (in->size() - at >= kUsbHeaderSize) {
      const uint8_t* h = in->data() + at;
      const uint32_t length = static_cast<uint32_t>(h[1]) | static_cast<uint32_t>(h[2]) << 8 |
                              static_cast<uint32_t>(h[3]) << 16 | static_cast<uint32_t>(h[4]) << 24;
      if (length > kUsbMaxPayload) {
        return false;
      }
      if (in->size() - at - kUsbHeaderSize < length) {
        break;
      }
      const uint8_t* payload = h + kUsbHeaderSize;
      if (h[0] == kFrameBulkIn) {
        bulkIn_.insert(bulkIn_.end(), payload, payload + length);
      } else if (h[0] == kFrameVendorGetReply || h[0] == kFrameVendorSetReply) {
        auto& queue = h[0] == kFrameVendorGetReply ? pendingGet_ : pendingSet_;
        if (!queue.empty()) {
          auto request = queue.front();
          queue.pop_front();
          if (!request->abandoned) {
            request->reply.assign(payload, payload + length);
            request->answered = true;
          }
        }
      }
      // Other frame types carry nothing for the host; they are skipped.
      at += kUsbHeaderSize + length;
    }
    in->erase(in->begin(), in->begin() + static_cast<ptrdiff_t>(at));
    changed_.notify_all();
    return true;
  }

  void Unplugged() {
    std::lock_guard<std::mutex> guard(lock_);
    connected_ = false;
    for (auto* queue : {&pendingGet_, &pendingSet_}) {
      for (auto& request : *queue) {
        request->failed = true;
      }
      queue->clear();
    }
    changed_.notify_all();
  }

  Sent SendFrame(uint8_t type, const uint8_t* prefix, DWORD prefixSize, const BYTE* data, DWORD size,
                 int64_t deadline) {
    std::lock_guard<std::mutex> send(sendLock_);
    return SendFrameLocked(type, prefix, prefixSize, data, size, deadline);
  }

  Sent SendFrameLocked(uint8_t type, const uint8_t* prefix, DWORD prefixSize, const BYTE* data, DWORD size,
                       int64_t deadline) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!connected_) {
        return Sent::Broken;
      }
      fd = fd_;
    }
    std::vector<uint8_t> frame(kUsbHeaderSize + prefixSize + size);
    const uint32_t length = prefixSize + size;
    frame[0] = type;
    for (int i = 0; i < 4; ++i) {
      frame[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    if (prefixSize) {
      std::memcpy(frame.data() + kUsbHeaderSize, prefix, prefixSize);
    }
    if (size) {
      std::memcpy(frame.data() + kUsbHeaderSize + prefixSize, data, size);
    }
    size_t done = 0;
    int64_t limit = deadline;
    while (done < frame.size()) {
      ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        if (done == 0) {
          limit = ClockDeadline(kFrameGraceMs);
          limit = std::max(limit, deadline);
        }
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ::shutdown(fd, SHUT_RDWR);
        return Sent::Broken;
      }
      int r = WaitFd(fd, POLLOUT, limit);
      if (r == 0) {
        if (done == 0) {
          return Sent::NotStarted;
        }
        ::shutdown(fd, SHUT_RDWR);  // half a frame: the stream cannot go on
        return Sent::Broken;
      }
      if (r < 0) {
        ::shutdown(fd, SHUT_RDWR);
        return Sent::Broken;
      }
    }
    return Sent::Done;
  }

  std::mutex sendLock_;  // outer: one frame at a time, and connecting
  std::mutex lock_;      // inner: the state below
  std::condition_variable changed_;
  int fd_ = -1;
  bool connected_ = false;
  bool stop_ = false;
  bool inDoc_ = false;
  std::thread reader_;
  std::deque<uint8_t> bulkIn_;
  std::deque<std::shared_ptr<Request>> pendingGet_, pendingSet_;
};

}  // namespace

std::shared_ptr<Port> NewUsbPort(const PortConfig& config) { return std::make_shared<UsbPort>(config); }

}  // namespace kolv::ports
