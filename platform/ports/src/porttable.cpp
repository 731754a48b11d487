// The ports kept under the root: names, kinds and devices in the registry.
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "errhandlingapi.h"
#include "kresolve.h"
#include "kutf.h"
#include "port.h"
#include "usbsock.h"
#include "winerror.h"
#include "winreg.h"
#include "wstr.h"

namespace kolv::ports {
namespace {

// PortsKey appends a monitor name and "\Ports" to this path, so each monitor has its own key, and
// each port is a value in it: the value's name is the port name and its data is the device string.
constexpr char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
constexpr char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr char16_t kRetryValue[] = u"TransmissionRetryTimeout";
// Used when the retry value is missing, not REG_SZ, empty or not all digits.
constexpr DWORD kDefaultRetrySeconds = 90;
// SplitHost's port when the text has no ":port" part.
constexpr uint16_t kRawPort = 9100;

std::u16string PortsKey(MonitorId monitor) {
  return std::u16string(kMonitorsKey) + MonitorName(monitor) + u"\\Ports";
}

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WStrEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// "<prefix><digits>" with an optional trailing colon.
bool NumberedName(std::u16string_view name, std::u16string_view prefix) {
  if (!StartsNoCase(name, prefix)) {
    return false;
  }
  // One trailing colon is accepted, so "LPT1:" leaves "1" and passes, while "LPT:" leaves nothing
  // and fails at the empty check.
  name.remove_prefix(prefix.size());
  if (!name.empty() && name.back() == u':') {
    name.remove_suffix(1);
  }
  if (name.empty()) {
    return false;
  }
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') {
      return false;
    }
  }
  return true;
}

// "host" or "host:port"; the port 1..65535.
bool SplitHost(std::string_view text, std::string* host, uint16_t* port) {
  // The last colon splits the text, so earlier colons stay in the host. For "host:515" the result
  // is host "host" and port 515.
  size_t colon = text.rfind(':');
  *port = kRawPort;
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    // With at most five digits the value cannot overflow before the range check. "70000" passes
    // here but fails the 65535 bound, and "0" fails as well.
    if (digits.empty() || digits.size() > 5) {
      return false;
    }
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
      return false;
    }
    *port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  }
  // Rejects an empty host, as in ":9100".
  if (text.empty()) {
    return false;
  }
  *host = std::string(text);
  return true;
}

// A dotted host must be a loopback address; a name is resolved when used.
bool HostAllowed(const std::string& host) {
  // Only text with exactly three dots is tried as an address. If it parses, only loopback is
  // allowed. If it does not parse, as with "a.b.c.d", the text falls through to the character
  // check.
  auto address = std::count(host.begin(), host.end(), '.') == 3 ? ParseInetAddress(host) : std::nullopt;
  if (address) {
    return IsLoopback(*address);
  }
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// Returns false so callers can write "return Fail(e)" or "ok || Fail(e)" and keep the last error
// set.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

// File, Lpt and Com all map to the local monitor. A name's kind therefore decides which key
// StorePort, LoadPort and RemovePort use.
MonitorId MonitorOf(PortKind kind) {
  switch (kind) {
    case PortKind::Tcp:
      return MonitorId::Tcp;
    case PortKind::Usb:
      return MonitorId::Usb;
    default:
      return MonitorId::Local;
  }
}

const char16_t* MonitorName(MonitorId monitor) {
  switch (monitor) {
    case MonitorId::Tcp:
      return u"Standard TCP/IP Port";
    case MonitorId::Usb:
      return u"USB Monitor";
    default:
      return u"Local Port";
  }
}

std::optional<PortKind> KindOfName(std::u16string_view name) {
  // "FILE:" followed by more text is a file port, and the next check accepts exactly "FILE:".
  // "FILE" without the colon matches no kind.
  if (name.size() > 5 && StartsNoCase(name, u"FILE:")) {
    return PortKind::File;
  }
  if (WStrEqualNoCase(name, u"FILE:")) {
    return PortKind::File;
  }
  if (NumberedName(name, u"LPT")) {
    return PortKind::Lpt;
  }
  if (NumberedName(name, u"COM")) {
    return PortKind::Com;
  }
  if (NumberedName(name, u"USB")) {
    return PortKind::Usb;
  }
  if (name.size() > 3 && StartsNoCase(name, u"IP_")) {
    return PortKind::Tcp;
  }
  return std::nullopt;
}

std::optional<PortConfig> MakeConfig(std::u16string_view name, const char* device) {
  // A name of MAX_PATH or more characters counts as an unknown port, like a name of no known kind.
  auto kind = name.size() < MAX_PATH ? KindOfName(name) : std::nullopt;
  if (!kind) {
    Fail(ERROR_UNKNOWN_PORT);
    return std::nullopt;
  }
  PortConfig config;
  config.name = std::u16string(name);
  config.kind = *kind;
  config.device = device ? device : "";
  // LoadPort cuts the stored string at its first NUL, so a device with an embedded NUL would not
  // load back whole.
  if (config.device.find('\0') != std::string::npos || config.device.size() >= 4096) {
    Fail(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  switch (*kind) {
    case PortKind::Tcp: {
      // A non-empty device string wins over the text taken from the name.
      std::string text = config.device.empty() ? Utf16ToUtf8(name.substr(3)) : config.device;
      if (!SplitHost(text, &config.host, &config.tcpPort) || !HostAllowed(config.host)) {
        Fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
      }
      break;
    }
    case PortKind::Com: {
      struct stat st;
      if (config.device.empty()) {
        Fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
      }
      // stat follows the path, so a link to a character device is accepted. A missing path or one
      // that is not a character device fails.
      if (::stat(config.device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        Fail(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
      }
      break;
    }
    case PortKind::Usb:
      // The control pipe's socket path is the longer one.
      if (config.device.empty() ||
          config.device.size() + sizeof kolv::usb::kUsbControlSuffix > sizeof(sockaddr_un::sun_path)) {
        Fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
      }
      break;
    // File and Lpt ports only need a non-empty device string.
    default:
      if (config.device.empty()) {
        Fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
      }
      break;
  }
  return config;
}

bool StorePort(const PortConfig& config) {
  HKEY key;
  // Creates the monitor's Ports key if it is missing. A value of the same name is overwritten, so
  // storing again replaces a port.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PortsKey(MonitorOf(config.kind)).c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return Fail(static_cast<DWORD>(status));
  }
  std::u16string device = Utf8ToUtf16(config.device);
  // The size is in bytes and includes the terminator: device "abc" is stored as 4 characters, 8
  // bytes.
  status = RegSetValueExW(key, config.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                          static_cast<DWORD>((device.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS || Fail(static_cast<DWORD>(status));
}

std::optional<PortConfig> LoadPort(std::u16string_view name) {
  // LoadPort skips the MAX_PATH limit and HostAllowed. For Tcp ports it only splits the stored
  // text again.
  auto kind = KindOfName(name);
  if (!kind) {
    Fail(ERROR_UNKNOWN_PORT);
    return std::nullopt;
  }
  HKEY key;
  std::u16string valueName(name);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PortsKey(MonitorOf(*kind)).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    Fail(ERROR_UNKNOWN_PORT);
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  std::u16string data;
  // The first query gets the type and byte size. The buffer then gets size/2 + 1 characters, so a
  // value stored without a terminator still ends in a zero from the resize.
  LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type == REG_SZ) {
    data.resize(size / sizeof(char16_t) + 1);
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  }
  RegCloseKey(key);
  // A value that exists but is not REG_SZ also ends here, because status stays success while the
  // type check fails.
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    Fail(ERROR_UNKNOWN_PORT);
    return std::nullopt;
  }
  // Trims to the first NUL, which drops the stored terminator and anything after it.
  data.resize(WStrLen(data.c_str()));
  PortConfig config;
  config.name = valueName;
  config.kind = *kind;
  config.device = Utf16ToUtf8(data);
  if (*kind == PortKind::Tcp) {
    std::string text = config.device.empty() ? Utf16ToUtf8(name.substr(3)) : config.device;
    if (!SplitHost(text, &config.host, &config.tcpPort)) {
      Fail(ERROR_UNKNOWN_PORT);
      return std::nullopt;
    }
  }
  return config;
}

bool RemovePort(std::u16string_view name) {
  auto kind = KindOfName(name);
  if (!kind) {
    return Fail(ERROR_UNKNOWN_PORT);
  }
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PortsKey(MonitorOf(*kind)).c_str(), 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return Fail(ERROR_UNKNOWN_PORT);
  }
  // Any delete failure, including a value that does not exist, is reported as ERROR_UNKNOWN_PORT.
  LSTATUS status = RegDeleteValueW(key, std::u16string(name).c_str());
  RegCloseKey(key);
  return status == ERROR_SUCCESS || Fail(ERROR_UNKNOWN_PORT);
}

DWORD TransmissionRetryTimeout() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWindowsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return kDefaultRetrySeconds;
  }
  char16_t text[16] = {};
  // Leaves room for the last character so the buffer stays terminated: at most 15 characters are
  // read. A longer value makes the query fail, and the default is returned.
  DWORD type = 0, size = sizeof text - sizeof(char16_t);
  LSTATUS status = RegQueryValueExW(key, kRetryValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || text[0] == 0) {
    return kDefaultRetrySeconds;
  }
  // With at most 15 digits the sum cannot overflow 64 bits.
  uint64_t seconds = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p < u'0' || *p > u'9') {
      return kDefaultRetrySeconds;
    }
    seconds = seconds * 10 + static_cast<unsigned>(*p - u'0');
  }
  // Clamps to 4294967 so the seconds times 1000 still fit a 32-bit DWORD. "5000000" reads back as
  // 4294967.
  return static_cast<DWORD>(std::min<uint64_t>(seconds, 0xFFFFFFFFu / 1000));
}

bool SetTransmissionRetryTimeout(std::u16string_view seconds) {
  // One to seven digits are accepted. "9999999" is stored as written, and TransmissionRetryTimeout
  // clamps it when read.
  if (seconds.empty() || seconds.size() > 7) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  for (char16_t c : seconds) {
    if (c < u'0' || c > u'9') {
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  HKEY key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWindowsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return Fail(static_cast<DWORD>(status));
  }
  std::u16string text(seconds);
  status = RegSetValueExW(key, kRetryValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS || Fail(static_cast<DWORD>(status));
}

// Copies under timeoutLock_ so a Timeouts call from another thread never sees a half-written
// struct.
void Port::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard<std::mutex> guard(timeoutLock_);
  timeouts_ = timeouts;
}

COMMTIMEOUTS Port::Timeouts() const {
  std::lock_guard<std::mutex> guard(timeoutLock_);
  return timeouts_;
}

// The base rejects every control code and sets returned to 0. UsbPort overrides this for its two
// vendor codes and hands other codes back here.
BOOL Port::Control(DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD* returned) {
  if (returned) {
    *returned = 0;
  }
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

}  // namespace kolv::ports
