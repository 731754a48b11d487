// Ports kept under the root: names and their monitors, bad names and devices,
// one table for several processes, and the Xcv data calls.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "kutf.h"

#include "errhandlingapi.h"
#include "fixture.h"
#include "winreg.h"

namespace {

using fixture::PortTest;

TEST_F(PortTest, NamesPickTheirMonitor) {
  const std::string file = root_ + "/out.prn";
  ASSERT_TRUE(KolvAddPort(u"LPT1", file.c_str()));
  ASSERT_TRUE(KolvAddPort(u"FILE:", file.c_str()));
  ASSERT_TRUE(KolvAddPort(u"USB001", (root_ + "/usb.sock").c_str()));
  ASSERT_TRUE(KolvAddPort(u"IP_127.0.0.41", ""));
  ASSERT_TRUE(KolvAddPort(u"COM3", "/dev/null"));
  LPMONITOREX local = KolvPortMonitorFor(u"LPT1");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->dwMonitorSize, sizeof(MONITOR));
  EXPECT_EQ(KolvPortMonitorFor(u"lpt1"), local);  // port names ignore case
  EXPECT_EQ(KolvPortMonitorFor(u"FILE:"), local);
  EXPECT_EQ(KolvPortMonitorFor(u"COM3"), local);
  LPMONITOREX usb = KolvPortMonitorFor(u"USB001");
  LPMONITOREX tcp = KolvPortMonitorFor(u"IP_127.0.0.41");
  ASSERT_NE(usb, nullptr);
  ASSERT_NE(tcp, nullptr);
  EXPECT_NE(usb, local);
  EXPECT_NE(tcp, local);
  for (LPMONITOREX t : {local, usb, tcp}) {
    const MONITOR& m = t->Monitor;
    EXPECT_TRUE(m.pfnOpenPort && m.pfnStartDocPort && m.pfnWritePort && m.pfnReadPort && m.pfnEndDocPort &&
                m.pfnClosePort && m.pfnGetPrinterDataFromPort && m.pfnSetPortTimeOuts);
  }
  // A monitor opens only its own ports.
  HANDLE h;
  EXPECT_FALSE(usb->Monitor.pfnOpenPort(const_cast<LPWSTR>(u"LPT1"), &h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));

  ASSERT_TRUE(KolvDeletePort(u"LPT1"));
  EXPECT_EQ(KolvPortMonitorFor(u"LPT1"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  EXPECT_FALSE(local->Monitor.pfnOpenPort(const_cast<LPWSTR>(u"LPT1"), &h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  EXPECT_FALSE(KolvDeletePort(u"LPT1"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
}

TEST_F(PortTest, BadNamesAndDevicesAreRefused) {
  struct Case {
    const char16_t* name;
    const char* device;
    DWORD error;
  } cases[] = {
      {u"PRN", "x", ERROR_UNKNOWN_PORT},
      {u"LPT", "x", ERROR_UNKNOWN_PORT},
      {u"COMX", "x", ERROR_UNKNOWN_PORT},
      {u"LPT2", "", ERROR_INVALID_PARAMETER},
      {u"USB002", "", ERROR_INVALID_PARAMETER},
      {u"COM4", "/nonexistent/pts/9", ERROR_FILE_NOT_FOUND},
      {u"COM4", "/tmp", ERROR_FILE_NOT_FOUND},
      {u"IP_192.168.1.20", "", ERROR_INVALID_PARAMETER},   // a printer off this machine
      {u"IP_127.0.0.42", "10.0.0.7:9100", ERROR_INVALID_PARAMETER},
      {u"IP_127.0.0.42:0", "", ERROR_INVALID_PARAMETER},
      {u"IP_127.0.0.42:70000", "", ERROR_INVALID_PARAMETER},
      {u"IP_127.0.0.42", "bad host!", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(KolvAddPort(c.name, c.device)) << kolv::Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << kolv::Utf16ToUtf8(c.name);
  }
  EXPECT_EQ(KolvPortMonitorFor(u"NUL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
}

// The spool command line adds a port in one process; a test uses it in another.
TEST_F(PortTest, PortsAreSharedAcrossProcesses) {
  const std::string file = root_ + "/lpt5.out";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(KolvAddPort(u"LPT5", file.c_str()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fixture::OpenPort port(u"LPT5");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.RunJob({'o', 'k'}));
  EXPECT_EQ(std::filesystem::file_size(file), 2u);
}

// The Standard TCP/IP port's record, read at the documented offsets.
TEST_F(PortTest, GetConfigInfoAnswersPortData) {
  ASSERT_TRUE(KolvAddPort(u"IP_127.0.0.43", ""));
  ASSERT_TRUE(KolvAddPort(u"IP_receipt", "localhost:9101"));
  CONFIG_INFO_DATA_1 in{};
  in.dwVersion = 1;
  DWORD needed = 0, status = 0;
  ASSERT_TRUE(KolvPortXcvData(u",XcvPort IP_127.0.0.43", u"GetConfigInfo", reinterpret_cast<PBYTE>(&in), sizeof in,
                              nullptr, 0, &needed, &status));
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 964u);

  auto dword = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
  };
  auto text = [](const std::vector<uint8_t>& b, size_t at, size_t chars) {
    std::string s;
    for (size_t i = 0; i < chars && (b[at + 2 * i] | b[at + 2 * i + 1]); ++i) {
      s += static_cast<char>(b[at + 2 * i]);
    }
    return s;
  };
  std::vector<uint8_t> out(964, 0xEE);
  ASSERT_TRUE(KolvPortXcvData(u"IP_127.0.0.43", u"GetConfigInfo", reinterpret_cast<PBYTE>(&in), sizeof in,
                              out.data(), 964, &needed, &status));
  ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(text(out, 0, 64), "IP_127.0.0.43");
  EXPECT_EQ(dword(out, 128), 1u);    // dwVersion
  EXPECT_EQ(dword(out, 132), 1u);    // dwProtocol: raw
  EXPECT_EQ(dword(out, 136), 964u);  // cbSize
  EXPECT_EQ(text(out, 144, 49), "127.0.0.43");
  EXPECT_EQ(text(out, 378, 16), "127.0.0.43");
  EXPECT_EQ(dword(out, 952), 9100u);

  ASSERT_TRUE(KolvPortXcvData(u",XcvPort IP_receipt", u"GetConfigInfo", reinterpret_cast<PBYTE>(&in), sizeof in,
                              out.data(), 964, &needed, &status));
  ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(text(out, 144, 49), "localhost");  // a host name, no IP address
  EXPECT_EQ(text(out, 378, 16), "");
  EXPECT_EQ(dword(out, 952), 9101u);

  in.dwVersion = 2;
  ASSERT_TRUE(KolvPortXcvData(u"IP_127.0.0.43", u"GetConfigInfo", reinterpret_cast<PBYTE>(&in), sizeof in,
                              out.data(), 964, &needed, &status));
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ASSERT_TRUE(KolvPortXcvData(u"IP_127.0.0.43", u"NoSuchCommand", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(KolvPortXcvData(u",XcvPort IP_127.0.0.99", u"GetConfigInfo", reinterpret_cast<PBYTE>(&in),
                               sizeof in, out.data(), 964, &needed, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
}

TEST_F(PortTest, ConfigureLptPortCommandOkSetsTheRetryTimeOut) {
  const std::string fifo = root_ + "/lpt.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(KolvAddPort(u"LPT1", fifo.c_str()));
  DWORD needed = 0, status = 0;
  const char16_t seconds[] = u"2";
  ASSERT_TRUE(KolvPortXcvData(u",XcvPort LPT1", u"ConfigureLPTPortCommandOK",
                              reinterpret_cast<PBYTE>(const_cast<char16_t*>(seconds)), sizeof seconds, nullptr, 0,
                              &needed, &status));
  ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
  const char16_t bad[] = u"2s";
  ASSERT_TRUE(KolvPortXcvData(u",XcvMonitor Local Port", u"ConfigureLPTPortCommandOK",
                              reinterpret_cast<PBYTE>(const_cast<char16_t*>(bad)), sizeof bad, nullptr, 0, &needed,
                              &status));
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A FIFO nobody reads: the write gives up after 2 s of (scaled) time.
  fixture::OpenPort port(u"LPT1");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  kolv::ClockSetScaled(100);
  const int64_t start = kolv::ClockNowNs();
  uint8_t byte = 'x';
  DWORD written = 7;
  EXPECT_FALSE(port.m().pfnWritePort(port.h(), &byte, 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(written, 0u);
  const int64_t elapsedMs = (kolv::ClockNowNs() - start) / 1000000;
  EXPECT_GE(elapsedMs, 2000);
  EXPECT_LT(elapsedMs, 20000);
  EXPECT_TRUE(port.EndDoc());
}

}  // namespace
