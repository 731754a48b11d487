// The port monitors' function tables, their handles, the port list calls and
// the Xcv data calls.
#include "portmon.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "errhandlingapi.h"
#include "kobject.h"
#include "port.h"
#include "winerror.h"
#include "wstr.h"

namespace kolv::ports {

namespace {
thread_local std::string t_errorText;
}  // namespace

void SetPortErrorText(std::string text) { t_errorText = std::move(text); }

namespace {

std::shared_ptr<Port> PortOf(HANDLE handle) {
  auto object = handle && handle != INVALID_HANDLE_VALUE ? LookupHandle(handle) : nullptr;
  auto port = object && object->Kind() == ObjectKind::Other ? std::dynamic_pointer_cast<Port>(object) : nullptr;
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return port;
}

BOOL OpenFor(MonitorId monitor, LPWSTR name, PHANDLE handle) {
  if (!name || !handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto config = LoadPort(name);
  if (!config || MonitorOf(config->kind) != monitor) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  std::shared_ptr<Port> port;
  switch (config->kind) {
    case PortKind::Tcp:
      port = NewTcpPort(*config);
      break;
    case PortKind::Usb:
      port = NewUsbPort(*config);
      break;
    default:
      port = NewLocalPort(*config);
      break;
  }
  *handle = NewHandle(port);
  return TRUE;
}

BOOL WINAPI OpenLocal(LPWSTR name, PHANDLE handle) { return OpenFor(MonitorId::Local, name, handle); }
BOOL WINAPI OpenTcp(LPWSTR name, PHANDLE handle) { return OpenFor(MonitorId::Tcp, name, handle); }
BOOL WINAPI OpenUsb(LPWSTR name, PHANDLE handle) { return OpenFor(MonitorId::Usb, name, handle); }

BOOL WINAPI StartDoc(HANDLE hPort, LPWSTR, DWORD, DWORD, LPBYTE) {
  SetPortErrorText("");
  auto port = PortOf(hPort);
  return port ? port->StartDoc() : FALSE;
}

BOOL WINAPI WriteData(HANDLE hPort, LPBYTE buffer, DWORD size, LPDWORD written) {
  SetPortErrorText("");
  auto port = PortOf(hPort);
  if (!port) {
    return FALSE;
  }
  if (!written || (!buffer && size > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return port->Write(buffer, size, written);
}

BOOL WINAPI ReadData(HANDLE hPort, LPBYTE buffer, DWORD size, LPDWORD read) {
  auto port = PortOf(hPort);
  if (!port) {
    return FALSE;
  }
  if (!read || (!buffer && size > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return port->Read(buffer, size, read);
}

BOOL WINAPI EndDoc(HANDLE hPort) {
  auto port = PortOf(hPort);
  return port ? port->EndDoc() : FALSE;
}

BOOL WINAPI ClosePortEntry(HANDLE hPort) {
  auto port = PortOf(hPort);
  if (!port) {
    return FALSE;
  }
  ReleaseHandle(hPort);
  port->Close();
  return TRUE;
}

BOOL WINAPI GetDataFromPort(HANDLE hPort, DWORD controlId, LPWSTR, LPWSTR in, DWORD inSize, LPWSTR out,
                            DWORD outSize, LPDWORD returned) {
  auto port = PortOf(hPort);
  if (!port) {
    return FALSE;
  }
  if (controlId == 0) {
    // The system monitors keep no printer data of their own.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The text tells why a document could not start or be written: a failed
  // device request (a language monitor asking for status before its
  // StartDocPort refuses the job) must not stand in for it.
  std::string kept = t_errorText;
  const BOOL ok = port->Control(controlId, reinterpret_cast<const BYTE*>(in), inSize, reinterpret_cast<BYTE*>(out),
                                outSize, returned);
  const DWORD error = GetLastError();
  t_errorText = std::move(kept);
  SetLastError(error);
  return ok;
}

BOOL WINAPI SetTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS timeouts, DWORD) {
  auto port = PortOf(hPort);
  if (!port) {
    return FALSE;
  }
  if (!timeouts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  port->SetTimeouts(*timeouts);
  return TRUE;
}

MONITOREX MakeTable(BOOL(WINAPI* open)(LPWSTR, PHANDLE)) {
  MONITOREX table{};
  table.dwMonitorSize = sizeof(MONITOR);
  table.Monitor.pfnOpenPort = open;
  table.Monitor.pfnStartDocPort = StartDoc;
  table.Monitor.pfnWritePort = WriteData;
  table.Monitor.pfnReadPort = ReadData;
  table.Monitor.pfnEndDocPort = EndDoc;
  table.Monitor.pfnClosePort = ClosePortEntry;
  table.Monitor.pfnGetPrinterDataFromPort = GetDataFromPort;
  table.Monitor.pfnSetPortTimeOuts = SetTimeOuts;
  return table;
}

MONITOREX g_local = MakeTable(OpenLocal);
MONITOREX g_tcp = MakeTable(OpenTcp);
MONITOREX g_usb = MakeTable(OpenUsb);

LPMONITOREX TableOf(MonitorId monitor) {
  switch (monitor) {
    case MonitorId::Tcp:
      return &g_tcp;
    case MonitorId::Usb:
      return &g_usb;
    default:
      return &g_local;
  }
}

// The text of a wide string inside a buffer of `size` bytes, if it is terminated there.
std::optional<std::u16string_view> WideText(const BYTE* data, DWORD size) {
  if (!data) {
    return std::nullopt;
  }
  const size_t count = size / sizeof(char16_t);
  std::u16string text(count, u'\0');
  std::memcpy(text.data(), data, count * sizeof(char16_t));
  thread_local std::u16string held;
  const size_t end = text.find(u'\0');
  if (end == std::u16string::npos) {
    return std::nullopt;
  }
  held = text.substr(0, end);
  return std::u16string_view(held);
}

void CopyText(WCHAR* dst, size_t cch, std::u16string_view text) { WStrCopy(dst, cch, text); }

DWORD GetConfigInfo(const PortConfig& config, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                    DWORD* needed) {
  *needed = sizeof(PORT_DATA_1);
  if (!in || inSize < sizeof(CONFIG_INFO_DATA_1)) {
    return ERROR_INVALID_PARAMETER;
  }
  CONFIG_INFO_DATA_1 info;
  std::memcpy(&info, in, sizeof info);
  if (info.dwVersion != 1) {
    return ERROR_INVALID_LEVEL;
  }
  if (!out || outSize < sizeof(PORT_DATA_1)) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  PORT_DATA_1 data{};
  CopyText(data.sztPortName, MAX_PORTNAME_LEN, config.name);
  data.dwVersion = 1;
  data.dwProtocol = PROTOCOL_RAWTCP_TYPE;
  data.cbSize = sizeof(PORT_DATA_1);
  std::u16string host(config.host.begin(), config.host.end());
  CopyText(data.sztHostAddress, MAX_NETWORKNAME_LEN, host);
  if (std::count(config.host.begin(), config.host.end(), '.') == 3 &&
      config.host.find_first_not_of("0123456789.") == std::string::npos) {
    CopyText(data.sztIPAddress, MAX_IPADDR_STR_LEN, host);
  }
  data.dwPortNumber = config.tcpPort;
  std::memcpy(out, &data, sizeof data);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace kolv::ports

using namespace kolv::ports;

WINBASEAPI BOOL WINAPI KolvAddPort(LPCWSTR portName, LPCSTR device) {
  if (!portName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto config = MakeConfig(portName, device);
  return config && StorePort(*config) ? TRUE : FALSE;
}

WINBASEAPI BOOL WINAPI KolvDeletePort(LPCWSTR portName) {
  if (!portName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return RemovePort(portName) ? TRUE : FALSE;
}

WINBASEAPI LPMONITOREX WINAPI KolvPortMonitorFor(LPCWSTR portName) {
  auto config = portName ? LoadPort(portName) : std::nullopt;
  if (!config) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
  }
  return TableOf(MonitorOf(config->kind));
}

WINBASEAPI BOOL WINAPI KolvPortXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE inputData, DWORD cbInputData,
                                       PBYTE outputData, DWORD cbOutputData, PDWORD pcbOutputNeeded,
                                       PDWORD pdwStatus) {
  if (!object || !dataName || !pcbOutputNeeded || !pdwStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string_view name(object);
  bool portObject = true;
  if (name.substr(0, 9) == u",XcvPort ") {
    name.remove_prefix(9);
  } else if (name.substr(0, 12) == u",XcvMonitor ") {
    name.remove_prefix(12);
    portObject = false;
  }
  std::optional<MonitorId> monitor;
  std::optional<PortConfig> config;
  for (MonitorId m : {MonitorId::Local, MonitorId::Tcp, MonitorId::Usb}) {
    if (kolv::WStrEqualNoCase(name, MonitorName(m))) {
      monitor = m;
      portObject = false;
    }
  }
  if (portObject) {
    config = LoadPort(name);
    if (config) {
      monitor = MonitorOf(config->kind);
    }
  }
  if (!monitor) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  *pcbOutputNeeded = 0;
  std::u16string_view command(dataName);
  if (command == u"GetConfigInfo" && config && *monitor == MonitorId::Tcp) {
    *pdwStatus = GetConfigInfo(*config, inputData, cbInputData, outputData, cbOutputData, pcbOutputNeeded);
  } else if (command == u"ConfigureLPTPortCommandOK" && *monitor == MonitorId::Local) {
    auto seconds = WideText(inputData, cbInputData);
    *pdwStatus = seconds && SetTransmissionRetryTimeout(*seconds) ? ERROR_SUCCESS : GetLastError();
    if (!seconds) {
      *pdwStatus = ERROR_INVALID_PARAMETER;
    }
  } else {
    *pdwStatus = ERROR_INVALID_PARAMETER;
  }
  return TRUE;
}

const char* WINAPI KolvPortErrorText(void) { return kolv::ports::t_errorText.c_str(); }
