// The USB port: bulk data both ways over the device socket, the vendor
// requests with their buffers, time-outs and an unplugged printer.
#include "errhandlingapi.h"
#include "fixture.h"
#include "peers.h"
#include "winsplp.h"

namespace {

using fixture::JobBytes;
using fixture::OpenPort;
using fixture::PortTest;

class UsbTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    path_ = root_ + "/usb001.sock";
    device_ = std::make_unique<peers::UsbDevice>(path_);
    ASSERT_TRUE(KolvAddPort(u"USB001", path_.c_str()));
  }
  void TearDown() override {
    device_.reset();
    PortTest::TearDown();
  }
  BOOL Vendor(OpenPort& port, DWORD control, std::vector<uint8_t> in, std::vector<uint8_t>* out, DWORD capacity,
              DWORD* returned) {
    out->assign(capacity, 0xAA);
    return port.m().pfnGetPrinterDataFromPort(port.h(), control, nullptr, reinterpret_cast<LPWSTR>(in.data()),
                                              static_cast<DWORD>(in.size()),
                                              capacity ? reinterpret_cast<LPWSTR>(out->data()) : nullptr, capacity,
                                              returned);
  }
  std::string path_;
  std::unique_ptr<peers::UsbDevice> device_;
};

TEST_F(UsbTest, BulkJobsArriveByteExactAndInOrder) {
  OpenPort port(u"USB001");
  ASSERT_TRUE(port.ok());
  std::vector<uint8_t> expected;
  unsigned seed = 31;
  for (size_t size : {size_t{1}, size_t{4096}, size_t{4097}, size_t{5 * 1024 * 1024 + 1}}) {
    auto job = JobBytes(size, seed++);
    ASSERT_TRUE(port.RunJob(job, 1 << 20)) << size;
    expected.insert(expected.end(), job.begin(), job.end());
  }
  EXPECT_EQ(device_->bulkOut.Wait(expected.size()), expected);
}

TEST_F(UsbTest, ReadPortTakesBufferedBulkIn) {
  OpenPort port(u"USB001");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  ASSERT_TRUE(port.SetTimeouts({0xFFFF, 200, 1000, 0, 2000}));
  ASSERT_TRUE(device_->WaitConnected());
  device_->SendBulkIn({'$', 1, 2});
  device_->SendBulkIn({3, 4});
  BOOL first = FALSE;
  EXPECT_EQ(port.Read(5, &first), (std::vector<uint8_t>{'$', 1, 2, 3, 4})) << GetLastError();
  EXPECT_TRUE(first);
  kolv::ClockSetScaled(20);
  const int64_t start = kolv::ClockNowNs();
  BOOL result = FALSE;
  EXPECT_TRUE(port.Read(4, &result).empty());  // nothing: after 200 * 4 + 1000 ms
  EXPECT_TRUE(result);
  EXPECT_GE((kolv::ClockNowNs() - start) / 1000000, 1800);
  ASSERT_TRUE(port.EndDoc());
}

TEST_F(UsbTest, VendorRequestsCarryTheirBuffers) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> seen;
  std::mutex seenLock;
  device_->answer = [&](uint8_t type, const std::vector<uint8_t>& input, uint32_t capacity,
                        std::vector<uint8_t>* reply) {
    std::lock_guard<std::mutex> guard(seenLock);
    seen.emplace_back(type, input);
    if (type == 'G' && input[2] == 0x27) {
      *reply = {0x00, 'K', 'O', 'L', 'V', '-', 'M', '4'};  // the model reply, shorter than asked
    } else if (type == 'G') {
      reply->assign(capacity + 10, 0x5A);  // a device answering more than asked
    }
    return true;
  };
  OpenPort port(u"USB001");
  ASSERT_TRUE(port.ok());
  std::vector<uint8_t> out;
  DWORD returned = 0;
  ASSERT_TRUE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04, 0x27}, &out, 17, &returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 8), "KOLV-M4");
  EXPECT_EQ(out[8], 0xAA);  // beyond the reply the buffer is untouched
  ASSERT_TRUE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x17, 0x01, 0x10}, &out, 8, &returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0x5A));
  ASSERT_TRUE(Vendor(port, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x18, 0x02, 0x01}, &out, 1, &returned));
  EXPECT_EQ(returned, 0u);
  ASSERT_TRUE(Vendor(port, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x1F, 0x36, 0x31, 0x02, 0xFF}, &out, 0, &returned));
  std::lock_guard<std::mutex> guard(seenLock);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], std::make_pair(uint8_t{'S'}, std::vector<uint8_t>{0x18, 0x02, 0x01}));
  EXPECT_EQ(seen[3].second, (std::vector<uint8_t>{0x1F, 0x36, 0x31, 0x02, 0xFF}));

  EXPECT_FALSE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04}, &out, 8, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Requests the device leaves unanswered time out, back to back; a late
// answer to one of them must not be taken for a later request's, and the
// next request is answered as it should be.
TEST_F(UsbTest, UnansweredRequestsTimeOutAndTheirLateAnswersAreDropped) {
  std::atomic<int> calls{0};
  device_->answer = [&](uint8_t, const std::vector<uint8_t>&, uint32_t, std::vector<uint8_t>* reply) {
    if (calls++ < 2) {
      return false;
    }
    *reply = {0x42};
    return true;
  };
  OpenPort port(u"USB001");
  ASSERT_TRUE(port.ok());
  kolv::ClockSetScaled(50);
  std::vector<uint8_t> out;
  DWORD returned = 0;
  EXPECT_FALSE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04, 0x11}, &out, 8, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  const uint32_t first = device_->lastTag;
  EXPECT_FALSE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04, 0x11}, &out, 8, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  kolv::ClockSetReal();
  device_->SendAnswer('g', first, {0x99});  // the first request's answer, too late
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04, 0x11}, &out, 8, &returned)) << i;
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(out[0], 0x42);
  }
}

TEST_F(UsbTest, UnpluggedPrinterIsNotConnected) {
  OpenPort port(u"USB001");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.RunJob({1, 2, 3}));
  device_->bulkOut.Wait(3);
  device_->SendBulkIn({7});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  device_->Unplug();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(port.Read(1), std::vector<uint8_t>{7});  // what came before the unplug is still there
  BOOL result = TRUE;
  port.Read(1, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  std::vector<uint8_t> out;
  DWORD returned = 0;
  EXPECT_FALSE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04, 0x27}, &out, 17, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  DWORD written = 9;
  uint8_t byte = 0;
  EXPECT_FALSE(port.m().pfnWritePort(port.h(), &byte, 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(port.StartDoc());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

  // Plugged in again: the port finds the device by itself.
  device_ = std::make_unique<peers::UsbDevice>(path_);
  ASSERT_TRUE(port.RunJob({9, 8}));
  EXPECT_EQ(device_->bulkOut.Wait(2), (std::vector<uint8_t>{9, 8}));
}

// A device that stops reading: no progress within the time-out fails the
// write with nothing written, so the monitor retries; vendor requests go on
// the control pipe and are answered meanwhile, also while a write is blocked.
TEST_F(UsbTest, StalledDeviceTimesOutWrites) {
  OpenPort port(u"USB001");
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.StartDoc());
  ASSERT_TRUE(port.SetTimeouts({0xFFFFFFFF, 0, 0, 0, 300}));
  device_->pauseReading = true;
  auto job = JobBytes(8 * 1024 * 1024, 9);
  DWORD written = 0;
  EXPECT_TRUE(port.m().pfnWritePort(port.h(), job.data(), static_cast<DWORD>(job.size()), &written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, job.size());
  DWORD again = 5;
  EXPECT_FALSE(port.m().pfnWritePort(port.h(), job.data() + written, 4096, &again));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(again, 0u);
  std::vector<uint8_t> out;
  DWORD returned = 0;
  std::thread blocked([&] {
    DWORD n = 0;
    port.m().pfnWritePort(port.h(), job.data() + written, 4096, &n);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the write waits for room meanwhile
  EXPECT_TRUE(Vendor(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x19, 0x04, 0x11}, &out, 8, &returned))
      << GetLastError();
  blocked.join();
  device_->pauseReading = false;
  // The rest goes out under a time-out that a slow reader still meets.
  ASSERT_TRUE(port.SetTimeouts({0xFFFFFFFF, 0, 0, 0, 60000}));
  ASSERT_TRUE(port.WriteAll(std::vector<uint8_t>(job.begin() + written, job.end())));
  ASSERT_TRUE(port.EndDoc());
  EXPECT_EQ(device_->bulkOut.Wait(job.size()), job);
}

}  // namespace
