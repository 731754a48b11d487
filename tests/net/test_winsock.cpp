// The Winsock calls as the language monitor makes them: start-up, a UDP status
// exchange with select and its time-out, TCP to a raw port, addresses and
// local names, and the loopback-only rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kclock.h"
#include "kroot.h"
#include "peer.h"
#include "programs.h"
#include "winsock2.h"

namespace {

// A loopback address of this process's own.
std::string Address(int host) { return programs::LoopbackAddress(host, 26); }

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
  }
  void TearDown() override {
    kolv::ClockSetReal();
    EXPECT_EQ(WSACleanup(), 0);
  }

  static SOCKADDR_IN At(const char* address, USHORT port) {
    SOCKADDR_IN a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address);
    return a;
  }
  static const sockaddr* Sa(const SOCKADDR_IN& a) { return reinterpret_cast<const sockaddr*>(&a); }

  // A socket bound as the monitor binds its status link: any address, port 0.
  static SOCKET UdpLink() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    SOCKADDR_IN local = At("0.0.0.0", 0);
    EXPECT_EQ(bind(s, Sa(local), sizeof local), 0);
    return s;
  }
};

TEST(WinsockStartup, CallsBeforeStartupAndVersions) {
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  // The last cleanup closes what is left open.
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(WSACleanup(), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(WSACleanup(), 0);
}

// The status exchange: a 4-byte sequence header and a command, select for the
// reply, recv of at most 150 bytes.
TEST_F(Winsock, DatagramExchangeWithSelect) {
  peer::UdpEcho printer(Address(21).c_str(), 3000);
  SOCKET s = UdpLink();
  SOCKADDR_IN remote = At(Address(21).c_str(), 3000);
  const unsigned char request[] = {0x10, 0x00, 0x00, 0x07, 0x10, 0x04, 0x10};
  ASSERT_EQ(sendto(s, reinterpret_cast<const char*>(request), sizeof request, 0, Sa(remote), sizeof remote),
            static_cast<int>(sizeof request));
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  TIMEVAL wait{2, 0};
  ASSERT_EQ(select(0, &readSet, nullptr, nullptr, &wait), 1);
  EXPECT_TRUE(FD_ISSET(s, &readSet));
  char reply[150];
  SOCKADDR_IN from{};
  int fromLength = sizeof from;
  int n = recvfrom(s, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  ASSERT_EQ(n, 7);
  EXPECT_EQ(std::vector<unsigned char>(reply, reply + 7),
            (std::vector<unsigned char>{0x10, 0x00, 0x00, 0x07, 0x10, 0x04, 0x10}));
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr(Address(21).c_str()));
  EXPECT_EQ(ntohs(from.sin_port), 3000);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(Winsock, SelectTimeOutFollowsTheClock) {
  peer::UdpEcho silent(Address(22).c_str(), 3000);  // never sent to: no reply
  SOCKET s = UdpLink();
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  kolv::ClockSetScaled(1000);
  const auto start = std::chrono::steady_clock::now();
  const ULONGLONG virtualStart = kolv::ClockNowNs() / 1000000;
  TIMEVAL wait{30, 0};
  EXPECT_EQ(select(0, &readSet, nullptr, nullptr, &wait), 0);
  EXPECT_EQ(readSet.fd_count, 0u);
  EXPECT_GE(static_cast<ULONGLONG>(kolv::ClockNowNs() / 1000000) - virtualStart, 30000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  closesocket(s);
}

TEST_F(Winsock, ReceiveTimeOutAndOversizedDatagram) {
  peer::UdpEcho printer(Address(23).c_str(), 3000);
  SOCKET s = UdpLink();
  DWORD timeout = 200;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout), 0);
  char reply[8];
  EXPECT_EQ(recv(s, reply, sizeof reply, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

  SOCKADDR_IN remote = At(Address(23).c_str(), 3000);
  const char request[12] = {0, 0, 0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  ASSERT_EQ(sendto(s, request, sizeof request, 0, Sa(remote), sizeof remote), 12);
  EXPECT_EQ(recv(s, reply, sizeof reply, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(reply + 4, 4), "hgfe");  // the first part of the datagram
  closesocket(s);
}

TEST_F(Winsock, RawTcpToAPrinterPort) {
  peer::TcpSink printer(Address(24).c_str(), 9100, 5);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  SOCKADDR_IN remote = At(Address(24).c_str(), 9100);
  ASSERT_EQ(connect(s, Sa(remote), sizeof remote), 0);
  ASSERT_EQ(send(s, "\x1d\x49\x01\x10\x04", 5, 0), 5);
  char reply[512];
  int n = recv(s, reply, sizeof reply, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), "ack:5");
  closesocket(s);
  EXPECT_EQ(printer.Wait(), (std::vector<uint8_t>{0x1d, 0x49, 0x01, 0x10, 0x04}));

  SOCKET refused = socket(AF_INET, SOCK_STREAM, 0);
  SOCKADDR_IN nobody = At(Address(25).c_str(), 9100);
  EXPECT_EQ(connect(refused, Sa(nobody), sizeof nobody), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(refused);
}

TEST_F(Winsock, NothingLeavesTheLoopbackInterface) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  SOCKADDR_IN outside = At("192.0.2.1", 3000);
  EXPECT_EQ(sendto(s, "x", 1, 0, Sa(outside), sizeof outside), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
  EXPECT_EQ(bind(s, Sa(outside), sizeof outside), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
  SOCKET t = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(t, Sa(outside), sizeof outside), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
  closesocket(s);
  closesocket(t);
  EXPECT_EQ(closesocket(static_cast<SOCKET>(12345)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket(AF_INET, 3, 0), INVALID_SOCKET);
}

TEST(WinsockAddresses, InetAddrAndNtoa) {
  struct Case {
    const char* text;
    ULONG hostOrder;
  } cases[] = {
      {"127.0.0.1", 0x7F000001}, {"127.1", 0x7F000001},     {"0x7f.0.0.5", 0x7F000005},
      {"0177.0.0.1", 0x7F000001}, {"10.0.258", 0x0A000102}, {"255.255.255.254", 0xFFFFFFFE},
      {"256.1.1.1", INADDR_NONE}, {"1.2.3.4.5", INADDR_NONE}, {"", INADDR_NONE},
      {"1..2", INADDR_NONE},      {"abc", INADDR_NONE},       {"127.0.0.1 ", INADDR_NONE},
      {"08.1.1.1", INADDR_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ntohl(inet_addr(c.text)), c.hostOrder) << c.text;
  }
  in_addr a;
  a.s_addr = htonl(0x7F000105);
  EXPECT_STREQ(inet_ntoa(a), "127.0.1.5");
  EXPECT_EQ(htons(0x1234), 0x3412);
}

TEST_F(Winsock, LocalNamesOnly) {
  char pattern[] = "/tmp/kolv-net-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ASSERT_TRUE(KolvSetRoot(pattern));
  std::filesystem::create_directories(std::string(pattern) + "/C/Windows/System32/drivers/etc");
  std::ofstream(std::string(pattern) + "/C/Windows/System32/drivers/etc/hosts")
      << "# printers\n127.0.0.31  receipt-a  Receipt-Alias\n10.1.2.3 far-away\n";
  struct Case {
    const char* name;
    ULONG hostOrder;  // 0: not resolved
  } cases[] = {
      {"localhost", 0x7F000001}, {"LocalHost", 0x7F000001}, {"127.0.0.9", 0x7F000009}, {"RECEIPT-A", 0x7F00001F},
      {"receipt-alias", 0x7F00001F}, {"far-away", 0}, {"8.8.8.8", 0}, {"printer.example.com", 0},
  };
  for (const auto& c : cases) {
    hostent* h = gethostbyname(c.name);
    if (c.hostOrder == 0) {
      EXPECT_EQ(h, nullptr) << c.name;
      EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND) << c.name;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    in_addr a;
    std::memcpy(&a, h->h_addr, 4);
    EXPECT_EQ(ntohl(a.s_addr), c.hostOrder) << c.name;
    EXPECT_EQ(h->h_addr_list[1], nullptr);
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace
