// The local port monitor: LPT on a file (jobs appended) and on a FIFO, FILE:
// (each job afresh), COM on a pseudo-terminal in raw mode with COMMTIMEOUTS.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "errhandlingapi.h"
#include "fixture.h"
#include "peers.h"
#include "winsplp.h"

namespace {

using fixture::JobBytes;
using fixture::OpenPort;
using fixture::PortTest;

const size_t kJobSizes[] = {1, 4095, 65539, 3 * 1024 * 1024 + 17};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PortTest, LptFileAppendsEveryJobInOrder) {
  const std::string path = root_ + "/lpt1.out";
  ASSERT_TRUE(KolvAddPort(u"LPT1", path.c_str()));
  OpenPort port(u"LPT1");
  ASSERT_TRUE(port.ok());
  std::vector<uint8_t> expected;
  unsigned seed = 1;
  for (size_t size : kJobSizes) {
    auto job = JobBytes(size, seed++);
    ASSERT_TRUE(port.RunJob(job, 10000)) << size;
    expected.insert(expected.end(), job.begin(), job.end());
  }
  EXPECT_EQ(FileBytes(path), expected);
  // No back channel: a read brings nothing, and outside a document fails.
  ASSERT_TRUE(port.StartDoc());
  BOOL result = FALSE;
  EXPECT_TRUE(port.Read(16, &result).empty());
  EXPECT_TRUE(result);
  ASSERT_TRUE(port.EndDoc());
  DWORD written = 5;
  uint8_t byte = 0;
  EXPECT_FALSE(port.m().pfnWritePort(port.h(), &byte, 1, &written));
  EXPECT_EQ(written, 0u);
}

TEST_F(PortTest, FilePortWritesEachJobAfreshUnderTheRoot) {
  ASSERT_TRUE(KolvAddPort(u"FILE:", "C:\\Spool\\receipt.prn"));
  std::filesystem::create_directories(root_ + "/C/Spool");
  OpenPort port(u"FILE:");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.RunJob(JobBytes(5000, 7)));
  auto second = JobBytes(300, 8);
  ASSERT_TRUE(port.RunJob(second));
  EXPECT_EQ(FileBytes(root_ + "/C/Spool/receipt.prn"), second);
}

TEST_F(PortTest, LptFifoCarriesAJobToItsReader) {
  const std::string path = root_ + "/lpt2.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_TRUE(KolvAddPort(u"LPT2", path.c_str()));
  auto job = JobBytes(2 * 1024 * 1024, 3);
  peers::Collector got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the port starts before its reader
    int fd = open(path.c_str(), O_RDONLY);
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      got.Add(buffer, static_cast<size_t>(n));
    }
    close(fd);
  });
  {
    OpenPort port(u"LPT2");
    ASSERT_TRUE(port.ok());
    EXPECT_TRUE(port.RunJob(job));
  }
  reader.join();
  EXPECT_EQ(got.Wait(job.size()), job);
}

TEST_F(PortTest, ComCarriesJobsBothWaysByteExact) {
  peers::Pty pty;
  ASSERT_TRUE(KolvAddPort(u"COM1", pty.Slave().c_str()));
  OpenPort port(u"COM1");
  ASSERT_TRUE(port.ok());
  std::vector<uint8_t> expected;
  unsigned seed = 11;
  for (size_t size : kJobSizes) {
    auto job = JobBytes(size, seed++);
    ASSERT_TRUE(port.RunJob(job)) << size;
    expected.insert(expected.end(), job.begin(), job.end());
  }
  EXPECT_EQ(pty.got.Wait(expected.size()), expected);

  // The printer's reply, every byte value as sent (raw mode).
  std::vector<uint8_t> reply;
  for (int i = 0; i < 256; ++i) {
    reply.push_back(static_cast<uint8_t>(i));
  }
  ASSERT_TRUE(port.StartDoc());
  ASSERT_TRUE(port.SetTimeouts({0xFFFF, 200, 1000, 0, 2000}));
  pty.Send(reply);
  EXPECT_EQ(port.Read(256), reply);
  ASSERT_TRUE(port.EndDoc());
}

// Reads as Windows computes them from the record, on a scaled clock.
TEST_F(PortTest, ComReadTimeOutsFollowTheRecord) {
  peers::Pty pty;
  ASSERT_TRUE(KolvAddPort(u"COM2", pty.Slave().c_str()));
  OpenPort port(u"COM2");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  kolv::ClockSetScaled(20);
  auto elapsedMs = [](int64_t start) { return (kolv::ClockNowNs() - start) / 1000000; };

  // The status poll's record: what is there at once, else up to 300 ms for the first byte.
  COMMTIMEOUTS poll = {0xFFFFFFFF, 0xFFFFFFFF, 300, 0, 2000};
  ASSERT_TRUE(port.SetTimeouts(poll));
  int64_t start = kolv::ClockNowNs();
  BOOL result = FALSE;
  EXPECT_TRUE(port.Read(18, &result).empty());
  EXPECT_TRUE(result);
  EXPECT_GE(elapsedMs(start), 300);
  // Bytes that come are returned as they come, not at the record's time-out:
  // with a time-out of a minute (3 s of real time) a loaded machine's late
  // delivery still tells the two apart.
  poll.ReadTotalTimeoutConstant = 60000;
  ASSERT_TRUE(port.SetTimeouts(poll));
  pty.Send({0x10, 0x19});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start = kolv::ClockNowNs();
  EXPECT_EQ(port.Read(18), (std::vector<uint8_t>{0x10, 0x19}));
  EXPECT_LT(elapsedMs(start), 30000);

  // Set through the serial device control: 200 ms per byte plus 1000 ms in all.
  COMMTIMEOUTS command = {0xFFFF, 200, 1000, 0, 2000};
  DWORD returned = 9;
  ASSERT_TRUE(port.m().pfnGetPrinterDataFromPort(port.h(), IOCTL_SERIAL_SET_TIMEOUTS, nullptr,
                                                 reinterpret_cast<LPWSTR>(&command), sizeof command, nullptr, 0,
                                                 &returned));
  EXPECT_EQ(returned, 0u);
  pty.Send({1, 2});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start = kolv::ClockNowNs();
  EXPECT_EQ(port.Read(3), (std::vector<uint8_t>{1, 2}));  // short: after 200 * 3 + 1000 ms
  EXPECT_GE(elapsedMs(start), 1600);
  ASSERT_TRUE(port.EndDoc());
}

// A purge of the receive side drops what the printer sent before it, and
// only that.
TEST_F(PortTest, ComPurgeDropsWhatWasReceivedBeforeIt) {
  peers::Pty pty;
  ASSERT_TRUE(KolvAddPort(u"COM5", pty.Slave().c_str()));
  OpenPort port(u"COM5");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  ASSERT_TRUE(port.SetTimeouts({0xFFFFFFFF, 0xFFFFFFFF, 3000, 0, 2000}));
  pty.Send({1, 2, 3});
  // Until the line holds them (another descriptor of the line sees its queue).
  const int line = ::open(pty.Slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(line, 0);
  int queued = 0;
  for (int i = 0; i < 5000 && queued < 3; ++i) {
    ASSERT_EQ(::ioctl(line, FIONREAD, &queued), 0);
    if (queued < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(line);
  ASSERT_EQ(queued, 3);
  ULONG mask = SERIAL_PURGE_RXCLEAR;
  DWORD returned = 9;
  ASSERT_TRUE(port.m().pfnGetPrinterDataFromPort(port.h(), IOCTL_SERIAL_PURGE, nullptr,
                                                 reinterpret_cast<LPWSTR>(&mask), sizeof mask, nullptr, 0,
                                                 &returned));
  EXPECT_EQ(returned, 0u);
  pty.Send({9});
  EXPECT_EQ(port.Read(18), (std::vector<uint8_t>{9}));
  // A mask too short to hold its bits is refused.
  EXPECT_FALSE(port.m().pfnGetPrinterDataFromPort(port.h(), IOCTL_SERIAL_PURGE, nullptr,
                                                  reinterpret_cast<LPWSTR>(&mask), 2, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(port.EndDoc());
}

// A reader that stops taking bytes: a write with progress returns what went,
// the next one with none fails with ERROR_TIMEOUT.
TEST_F(PortTest, ComWriteTimeOutReturnsWhatWasWritten) {
  peers::Pty pty(false);
  ASSERT_TRUE(KolvAddPort(u"COM3", pty.Slave().c_str()));
  OpenPort port(u"COM3");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  ASSERT_TRUE(port.SetTimeouts({0xFFFFFFFF, 0, 0, 0, 500}));
  kolv::ClockSetScaled(20);
  auto job = JobBytes(4 * 1024 * 1024, 5);
  DWORD written = 0;
  EXPECT_TRUE(port.m().pfnWritePort(port.h(), job.data(), static_cast<DWORD>(job.size()), &written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, job.size());
  DWORD again = 99;
  EXPECT_FALSE(port.m().pfnWritePort(port.h(), job.data() + written, 4096, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(again, 0u);
  pty.StartReading();
  ASSERT_TRUE(port.EndDoc());
  EXPECT_EQ(pty.got.Wait(written), std::vector<uint8_t>(job.begin(), job.begin() + written));
}

TEST_F(PortTest, OpenAndDeviceControlErrors) {
  OpenPort missing(u"COM9");
  EXPECT_FALSE(missing.ok());
  peers::Pty pty;
  ASSERT_TRUE(KolvAddPort(u"COM4", pty.Slave().c_str()));
  OpenPort port(u"COM4");
  ASSERT_TRUE(port.ok());
  uint8_t request[3] = {0x19, 0x04, 0x27};
  uint8_t reply[17];
  DWORD returned = 5;
  EXPECT_FALSE(port.m().pfnGetPrinterDataFromPort(port.h(), IOCTL_USBPRINT_VENDOR_GET_COMMAND, nullptr,
                                                  reinterpret_cast<LPWSTR>(request), 3,
                                                  reinterpret_cast<LPWSTR>(reply), sizeof reply, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(returned, 0u);
  COMMTIMEOUTS t{};
  EXPECT_FALSE(port.m().pfnGetPrinterDataFromPort(port.h(), IOCTL_SERIAL_SET_TIMEOUTS, nullptr,
                                                  reinterpret_cast<LPWSTR>(&t), 4, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(port.m().pfnStartDocPort(reinterpret_cast<HANDLE>(0x1234), nullptr, 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
