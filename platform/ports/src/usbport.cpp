// The USB port monitor's ports: two Unix-domain stream sockets to the device
// process (usbsock.h), the bulk pipe and the control pipe. A reader thread
// takes every frame the device sends on either: bulk-in bytes wait in a buffer
// for ReadPort, vendor replies go to the oldest request of their kind. Each
// pipe sends whole frames one at a time under a lock of its own, so a vendor
// request never waits behind job data that a stalled device does not read.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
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
// Input and reply sizes a request may carry (the tag and capacity come first).
constexpr DWORD kMaxRequest = kUsbMaxPayload - kUsbTagSize - 4;

struct Request {
  uint32_t tag = 0;
  bool get = true;
  bool answered = false;
  bool failed = false;
  std::vector<uint8_t> reply;
};

enum class Sent { Done, NotStarted, Broken };
enum class Pipe { Bulk, Control };

// A connected socket to path, or -1 with errno set.
int ConnectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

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
      Sent sent = SendFrame(Pipe::Bulk, kFrameBulkOut, nullptr, 0, data + done, chunk, deadline);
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
    auto request = std::make_shared<Request>();
    request->get = controlId == IOCTL_USBPRINT_VENDOR_GET_COMMAND;
    uint8_t prefix[kUsbTagSize + 4];
    const int64_t deadline = ClockDeadline(kVendorTimeoutMs);
    {
      std::lock_guard<std::mutex> send(controlSendLock_);
      {
        std::lock_guard<std::mutex> guard(lock_);
        request->tag = ++lastTag_;
        pending_.push_back(request);
      }
      for (uint32_t i = 0; i < 4; ++i) {
        prefix[i] = static_cast<uint8_t>(request->tag >> (8 * i));
        prefix[kUsbTagSize + i] = static_cast<uint8_t>(outSize >> (8 * i));
      }
      Sent sent = SendFrameLocked(Pipe::Control, request->get ? kFrameVendorGet : kFrameVendorSet, prefix,
                                  sizeof prefix, in, inSize, deadline);
      if (sent != Sent::Done) {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase(pending_, request);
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
      std::erase(pending_, request);  // a late answer finds no request and is dropped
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

  // Both pipes, or neither. Connecting excludes every sender, so no frame is
  // sent on a descriptor being replaced.
  bool Connect() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (connected_) {
        return true;
      }
    }
    std::lock_guard<std::mutex> send(sendLock_);
    std::lock_guard<std::mutex> control(controlSendLock_);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (connected_) {
        return true;
      }
    }
    StopReader();
    const std::string& path = Config().device;
    int bulk = ConnectUnix(path);
    int error = errno;
    int ctl = -1;
    if (bulk >= 0) {
      ctl = ConnectUnix(path + kUsbControlSuffix);
      error = errno;
      if (ctl < 0) {
        ::close(bulk);
      }
    }
    if (ctl < 0) {
      const char* which = bulk >= 0 ? "USB control socket" : "USB socket";
      SetPortErrorText(std::string("no such device: ") +
                       (error == ENOENT ? std::string("the ") + which + " is missing"
                                        : std::string("nothing answers on the ") + which));
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    fd_ = bulk;
    controlFd_ = ctl;
    connected_ = true;
    stop_ = false;
    reader_ = std::thread([this, bulk, ctl] { ReadFrames(bulk, ctl); });
    return true;
  }

  // Called with both send locks held and the reader stopped or ending.
  void StopReader() {
    int fds[2];
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
      fds[0] = fd_;
      fds[1] = controlFd_;
    }
    for (int fd : fds) {
      if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    if (reader_.joinable()) {
      reader_.join();
    }
    for (int fd : fds) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    fd_ = -1;
    controlFd_ = -1;
    connected_ = false;
  }

  void Shutdown() {
    std::lock_guard<std::mutex> send(sendLock_);
    std::lock_guard<std::mutex> control(controlSendLock_);
    StopReader();
    std::lock_guard<std::mutex> guard(lock_);
    inDoc_ = false;
  }

  // The reader thread: frames of both pipes until the device goes away.
  void ReadFrames(int bulk, int control) {
    std::vector<uint8_t> in[2];
    uint8_t chunk[65536];
    bool gone = false;
    while (!gone) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) {
          break;
        }
      }
      pollfd p[2] = {{bulk, POLLIN, 0}, {control, POLLIN, 0}};
      int r = ::poll(p, 2, 100);
      if (r < 0 && errno != EINTR) {
        break;
      }
      for (int i = 0; i < 2 && r > 0 && !gone; ++i) {
        if (!p[i].revents) {
          continue;
        }
        ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          continue;
        }
        if (n <= 0) {
          gone = true;
          break;
        }
        in[i].insert(in[i].end(), chunk, chunk + n);
        gone = !TakeFrames(&in[i], i == 0 ? Pipe::Bulk : Pipe::Control);
      }
    }
    // Either pipe gone is the device gone: a sender blocked on the other
    // pipe must not wait out its time-out for it.
    ::shutdown(bulk, SHUT_RDWR);
    ::shutdown(control, SHUT_RDWR);
    Unplugged();
  }

  // Hands out every whole frame in `in`; false for a stream that breaks the format.
  bool TakeFrames(std::vector<uint8_t>* in, Pipe pipe) {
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
      if (pipe == Pipe::Bulk && h[0] == kFrameBulkIn) {
        bulkIn_.insert(bulkIn_.end(), payload, payload + length);
      } else if (pipe == Pipe::Control && (h[0] == kFrameVendorGetReply || h[0] == kFrameVendorSetReply)) {
        const bool get = h[0] == kFrameVendorGetReply;
        uint32_t tag = 0;
        for (uint32_t i = 0; i < kUsbTagSize && i < length; ++i) {
          tag |= static_cast<uint32_t>(payload[i]) << (8 * i);
        }
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const std::shared_ptr<Request>& r) {
          return r->tag == tag && r->get == get;
        });
        // An answer without its tag, or to a request given up on, is dropped.
        if (length >= kUsbTagSize && it != pending_.end()) {
          (*it)->reply.assign(payload + kUsbTagSize, payload + length);
          (*it)->answered = true;
          pending_.erase(it);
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
    for (auto& request : pending_) {
      request->failed = true;
    }
    pending_.clear();
    changed_.notify_all();
  }

  Sent SendFrame(Pipe pipe, uint8_t type, const uint8_t* prefix, DWORD prefixSize, const BYTE* data, DWORD size,
                 int64_t deadline) {
    std::lock_guard<std::mutex> send(pipe == Pipe::Bulk ? sendLock_ : controlSendLock_);
    return SendFrameLocked(pipe, type, prefix, prefixSize, data, size, deadline);
  }

  // Called with the pipe's send lock held.
  Sent SendFrameLocked(Pipe pipe, uint8_t type, const uint8_t* prefix, DWORD prefixSize, const BYTE* data,
                       DWORD size, int64_t deadline) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!connected_) {
        return Sent::Broken;
      }
      fd = pipe == Pipe::Bulk ? fd_ : controlFd_;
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

  // Outer, in this order: one frame at a time on each pipe; connecting takes both.
  std::mutex sendLock_;
  std::mutex controlSendLock_;
  std::mutex lock_;  // inner: the state below
  std::condition_variable changed_;
  int fd_ = -1;         // bulk pipe
  int controlFd_ = -1;  // control pipe
  bool connected_ = false;
  bool stop_ = false;
  bool inDoc_ = false;
  std::thread reader_;
  std::deque<uint8_t> bulkIn_;
  std::deque<std::shared_ptr<Request>> pending_;  // vendor requests awaiting their answers
  uint32_t lastTag_ = 0;
};

}  // namespace

std::shared_ptr<Port> NewUsbPort(const PortConfig& config) { return std::make_shared<UsbPort>(config); }

}  // namespace kolv::ports
