// Network ports: recognising one and its printer's address through the
// TCP/IP port monitor's configuration, and the status datagrams spoken to
// the printer directly over UDP.
#include <cstdint>
#include <cstring>

#include "monitor.h"
#include "portmon.h"

namespace lmon {
namespace {

constexpr int kSendTries = 5;
constexpr DWORD kSendRetryPauseMs = 10;
constexpr DWORD kReplyPauseMs = 100;
constexpr int kReadTries = 5;
constexpr int kHeader = 4;

bool IsDottedAddress(const char* text) { return text[0] != 0 && inet_addr(text) != INADDR_NONE; }

void CopyAnsi(char* dst, size_t size, const WCHAR* src, size_t cch) {
  size_t length = 0;
  while (length < cch && src[length] != 0) ++length;
  cch = length;
  const int n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(cch), dst, static_cast<int>(size - 1), nullptr,
                                    nullptr);
  dst[n > 0 ? n : 0] = 0;
}

// The configured address of a Standard TCP/IP port; false when the port has
// no such configuration.
bool ReadConfiguredAddress(IniPort* port) {
  HANDLE xcv = OpenXcvPort(port);
  if (xcv == nullptr) return false;
  CONFIG_INFO_DATA_1 config{};
  config.dwVersion = 1;
  DWORD needed = 0, status = 0;
  // The size query answers ERROR_INSUFFICIENT_BUFFER with the size it needs.
  bool ok = XcvDataW(xcv, u"GetConfigInfo", reinterpret_cast<PBYTE>(&config), sizeof config, nullptr, 0, &needed,
                     &status) &&
            (status == ERROR_SUCCESS || status == ERROR_INSUFFICIENT_BUFFER);
  PORT_DATA_1 data{};
  ok = ok && XcvDataW(xcv, u"GetConfigInfo", reinterpret_cast<PBYTE>(&config), sizeof config,
                      reinterpret_cast<PBYTE>(&data), sizeof data, &needed, &status) &&
       status == ERROR_SUCCESS;
  if (ok) {
    char* address = port->lan->ipAddress;
    if (data.sztIPAddress[0] != 0) {
      CopyAnsi(address, sizeof port->lan->ipAddress, data.sztIPAddress, MAX_IPADDR_STR_LEN);
    } else if (data.sztHostAddress[0] != 0) {
      char host[MAX_NETWORKNAME_LEN * 2 + 1] = {};
      CopyAnsi(host, sizeof host, data.sztHostAddress, MAX_NETWORKNAME_LEN);
      ResolveHostName(host, address);
    }
  }
  ClosePrinter(xcv);
  return ok;
}

}  // namespace

void ResolveHostName(const char* host, char* dotted) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0) return;
  if (hostent* h = gethostbyname(host); h != nullptr && h->h_addr_list[0] != nullptr) {
    in_addr a;
    std::memcpy(&a, h->h_addr_list[0], sizeof a);
    lstrcpynA(dotted, inet_ntoa(a), 256);
  }
  WSACleanup();
}

int DetectLanPort(IniPort* port) {
  std::memset(port->lan, 0, LAN_LINK_SIZE);
  port->lan->udpSocket = INVALID_SOCKET;
  if (!ReadConfiguredAddress(port)) return 0;
  char* address = port->lan->ipAddress;
  if (address[0] != 0) return IsDottedAddress(address) ? 1 : 0;
  // No address configured: the port name may carry one ("a.b.c.d:port").
  char name[256] = {};
  CopyAnsi(name, sizeof name, port->portName, static_cast<size_t>(lstrlenW(port->portName)));
  char* colon = std::strchr(name, ':');
  if (colon == nullptr) return 0;
  *colon = 0;
  if (IsDottedAddress(name)) {
    lstrcpynA(address, name, sizeof port->lan->ipAddress);
    return 1;
  }
  if (std::strncmp(name, "FILE", 4) == 0) return 0;
  ResolveHostName(name, address);
  return IsDottedAddress(address) ? 1 : 0;
}

int OpenUdpLink(LanLink* link) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0) return 0;
  link->udpSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (link->udpSocket == INVALID_SOCKET) {
    WSACleanup();
    return 0;
  }
  link->localAddress.sin_family = AF_INET;
  link->localAddress.sin_port = 0;
  link->localAddress.sin_addr.s_addr = INADDR_ANY;
  if (bind(link->udpSocket, reinterpret_cast<sockaddr*>(&link->localAddress), sizeof link->localAddress) != 0) {
    closesocket(link->udpSocket);
    link->udpSocket = INVALID_SOCKET;
    WSACleanup();
    return 0;
  }
  FD_ZERO(&link->readSet);
  FD_SET(link->udpSocket, &link->readSet);
  link->remoteAddress.sin_family = AF_INET;
  link->remoteAddress.sin_port = htons(static_cast<USHORT>(link->dstPort));
  link->remoteAddress.sin_addr.s_addr = inet_addr(link->ipAddress);
  link->linkOpen = 1;
  return 1;
}

void CloseUdpLink(LanLink* link) {
  if (!link->linkOpen) return;
  closesocket(link->udpSocket);
  link->udpSocket = INVALID_SOCKET;
  link->linkOpen = 0;
  WSACleanup();
}

int UdpSendRcvProc(IniPort* port, LanLink* link, int row, BYTE* reply, int replySize) {
  const LanCommand& command = g_lanCommands[row];
  BYTE request[LAN_DATAGRAM_SIZE];
  bool sent = false;
  for (int attempt = 0; attempt < kSendTries && !sent; ++attempt) {
    std::memset(request, 0, sizeof request);
    const DWORD sequence = link->sequence++;
    request[0] = static_cast<BYTE>(sequence >> 24);
    request[1] = static_cast<BYTE>(sequence >> 16);
    request[2] = static_cast<BYTE>(sequence >> 8);
    request[3] = static_cast<BYTE>(sequence);
    if (command.kind >= 0) request[0] = static_cast<BYTE>(command.kind);
    std::memcpy(request + kHeader, command.bytes, command.length);
    const int length = static_cast<int>(kHeader + command.length);
    sent = sendto(link->udpSocket, reinterpret_cast<const char*>(request), length, 0,
                  reinterpret_cast<const sockaddr*>(&link->remoteAddress), sizeof link->remoteAddress) == length;
    if (!sent) Sleep(kSendRetryPauseMs);
  }
  if (!sent) {
    WriteLog(port, LOG_ERR | 0x403, "UdpSendRcvProc Failed to send seqence no %x\n", request[3]);
    return -1;
  }
  if (command.replyLength == 0) return 0;

  Sleep(kReplyPauseMs);
  BYTE answer[LAN_DATAGRAM_SIZE];
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    fd_set ready = link->readSet;
    TIMEVAL wait{static_cast<LONG>(link->lanWaitTime / 1000), static_cast<LONG>((link->lanWaitTime % 1000) * 1000)};
    std::memset(answer, 0, sizeof answer);
    auto timedOut = [&] {
      WriteLog(port, LOG_ERR | 0x404, "UdpSendRcvProc rcv TIMEOUT seqence no (%x,%x)!!\n", request[3], answer[3]);
      WriteLog(port, LOG_ERR | 0x405, "UdpSendRcvProc Exit with error seqence no (%x,%x)!!\n", request[3], answer[3]);
      return -1;
    };
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0 || !FD_ISSET(link->udpSocket, &ready)) return timedOut();
    const int n = recv(link->udpSocket, reinterpret_cast<char*>(answer), sizeof answer, 0);
    if (n <= 0) {
      if (n == 0 || WSAGetLastError() == WSAEWOULDBLOCK) return timedOut();
      WriteLog(port, LOG_ERR | 0x406, "UdpSendRcvProc rcv error seqence no (%x,%x)!!\n", request[3], answer[3]);
      WriteLog(port, LOG_ERR | 0x405, "UdpSendRcvProc Exit with error seqence no (%x,%x)!!\n", request[3], answer[3]);
      return -1;
    }
    const bool header = n >= kHeader && std::memcmp(answer, request, kHeader) == 0;
    if (header && (command.match == 0 || (n > kHeader && answer[kHeader] == request[command.match]))) {
      const int kept = n < replySize ? n : replySize;
      std::memcpy(reply, answer, static_cast<size_t>(kept));
      return kept;
    }
    WriteLog(port, LOG_WAR | 0x407,
             "UdpSendRcvProc not seqence no (%02x %02x %02x %02x %02x , %02x %02x %02x %02x %02x)!!\n", request[0],
             request[1], request[2], request[3], request[4], answer[0], answer[1], answer[2], answer[3], answer[4]);
    // Later than our request when it is ahead modulo 256; 0x80 apart counts
    // as behind, so a stale reply never reads as a newer one at the wrap.
    if (static_cast<int8_t>(static_cast<BYTE>(answer[3] - request[3])) > 0) {
      WriteLog(port, LOG_ERR | 0x405, "UdpSendRcvProc Exit with error seqence no (%x,%x)!!\n", request[3], answer[3]);
      return -2;
    }
  }
  return 0;
}

}  // namespace lmon
