// One open port of a port monitor, behind the HANDLE its OpenPort gives back.
#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "commapi.h"
#include "kobject.h"
#include "windef.h"

namespace kolv::ports {

enum class PortKind { Lpt, File, Com, Tcp, Usb };
enum class MonitorId { Local, Tcp, Usb };

// A port as it is kept under the root.
struct PortConfig {
  std::u16string name;
  PortKind kind = PortKind::Lpt;
  std::string device;     // host path (LPT, FILE, COM, USB); for TCP the host address text
  std::string host;       // TCP: the printer's host (dotted address or local name)
  uint16_t tcpPort = 0;   // TCP: the raw port
};

MonitorId MonitorOf(PortKind kind);
const char16_t* MonitorName(MonitorId monitor);

// The kind a port name stands for, or nothing.
std::optional<PortKind> KindOfName(std::u16string_view name);
// The port's configuration under the root (last error ERROR_UNKNOWN_PORT when
// it was not added).
std::optional<PortConfig> LoadPort(std::u16string_view name);
bool StorePort(const PortConfig& config);
bool RemovePort(std::u16string_view name);
// Builds a configuration from KolvAddPort's arguments (last error set on failure).
std::optional<PortConfig> MakeConfig(std::u16string_view name, const char* device);

// Sets KolvPortErrorText for this thread.
void SetPortErrorText(std::string text);
// "Connection refused" -> "connection refused", for a cause inside a sentence.
inline std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The local port monitor's transmission-retry time-out in seconds (90 unless set).
DWORD TransmissionRetryTimeout();
bool SetTransmissionRetryTimeout(std::u16string_view seconds);

// Every entry sets the last error when it fails.
class Port : public KernelObject {
 public:
  explicit Port(PortConfig config) : KernelObject(ObjectKind::Other), config_(std::move(config)) {}

  const PortConfig& Config() const { return config_; }
  MonitorId Monitor() const { return MonitorOf(config_.kind); }

  virtual BOOL StartDoc() = 0;
  virtual BOOL Write(const BYTE* data, DWORD size, DWORD* written) = 0;
  virtual BOOL Read(BYTE* buffer, DWORD size, DWORD* read) = 0;
  virtual BOOL EndDoc() = 0;
  virtual void Close() = 0;
  // GetPrinterDataFromPort with a ControlID (a device control).
  virtual BOOL Control(DWORD controlId, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned);

  void SetTimeouts(const COMMTIMEOUTS& timeouts);
  COMMTIMEOUTS Timeouts() const;

 protected:
  // Until the monitor sets its own: reads return what is there, writes give up
  // after the default transmission-retry time-out.
  static constexpr COMMTIMEOUTS kDefaultTimeouts = {0xFFFFFFFFu, 0, 0, 0, 90000};

 private:
  PortConfig config_;
  mutable std::mutex timeoutLock_;
  COMMTIMEOUTS timeouts_ = kDefaultTimeouts;
};

std::shared_ptr<Port> NewLocalPort(const PortConfig& config);
std::shared_ptr<Port> NewTcpPort(const PortConfig& config);
std::shared_ptr<Port> NewUsbPort(const PortConfig& config);

}  // namespace kolv::ports
