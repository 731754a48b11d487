// The Standard TCP/IP port: raw TCP to the printer's loopback address, one
// connection per job, the job's tail kept when the printer talks back.
#include "errhandlingapi.h"
#include "fixture.h"
#include "kutf.h"
#include "peers.h"
#include "programs.h"

namespace {

using fixture::JobBytes;
using fixture::OpenPort;
using fixture::PortTest;

// A loopback address of this process's own, and its port name.
std::string Address(int host) { return programs::LoopbackAddress(host, 25); }
std::u16string PortName(int host, const std::string& suffix = "") { return kolv::Utf8ToUtf16("IP_" + Address(host) + suffix); }

TEST_F(PortTest, TcpJobsArriveWholeOnePerConnection) {
  peers::TcpListener printer(Address(51).c_str(), 9100);
  ASSERT_TRUE(printer.ok());
  // The printer sends status at once; unread input must not reset the connection.
  printer.reply = "\x14\x00\x00\x0f";
  const std::u16string name = PortName(51);
  ASSERT_TRUE(KolvAddPort(name.c_str(), ""));
  OpenPort port(name.c_str());
  ASSERT_TRUE(port.ok());
  const size_t sizes[] = {1, 70000, 4 * 1024 * 1024 + 3};
  std::vector<std::vector<uint8_t>> jobs;
  for (size_t i = 0; i < 3; ++i) {
    jobs.push_back(JobBytes(sizes[i], static_cast<unsigned>(20 + i)));
    ASSERT_TRUE(port.RunJob(jobs.back())) << sizes[i];
  }
  EXPECT_EQ(printer.Jobs(3), jobs);
}

TEST_F(PortTest, TcpReadsThePrinterAndHonoursThePortNumber) {
  peers::TcpListener printer(Address(52).c_str(), 9105);
  ASSERT_TRUE(printer.ok());
  printer.reply = "ready";
  const std::u16string name = PortName(52, ":9105");
  ASSERT_TRUE(KolvAddPort(name.c_str(), ""));
  OpenPort port(name.c_str());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  ASSERT_TRUE(port.SetTimeouts({0xFFFF, 200, 1000, 0, 2000}));
  auto got = port.Read(5);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ready");
  ASSERT_TRUE(port.EndDoc());
}

TEST_F(PortTest, TcpWithoutAPrinterFailsTheDocument) {
  const std::u16string name = PortName(53);
  ASSERT_TRUE(KolvAddPort(name.c_str(), ""));
  OpenPort port(name.c_str());
  ASSERT_TRUE(port.ok());
  EXPECT_FALSE(port.StartDoc());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  DWORD written = 3;
  uint8_t byte = 1;
  EXPECT_FALSE(port.m().pfnWritePort(port.h(), &byte, 1, &written));
  EXPECT_EQ(written, 0u);
}

}  // namespace
