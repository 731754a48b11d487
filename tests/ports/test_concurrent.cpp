// Several jobs to several ports at once: each port's jobs arrive whole and in
// order, while the USB port also answers vendor requests between its frames.
#include <fstream>
#include <memory>
#include <iterator>

#include "fixture.h"
#include "kutf.h"
#include "peers.h"
#include "programs.h"
#include "winsplp.h"

namespace {

using fixture::JobBytes;
using fixture::OpenPort;
using fixture::PortTest;

TEST_F(PortTest, JobsToSeveralPortsAtOnceArriveWholeAndInOrder) {
  peers::Pty pty;
  const std::string address = programs::LoopbackAddress(61, 25);
  const std::u16string tcp = kolv::Utf8ToUtf16("IP_" + address);
  peers::TcpListener printer(address.c_str(), 9100);
  ASSERT_TRUE(printer.ok());
  peers::UsbDevice usb(root_ + "/usb.sock");
  usb.answer = [](uint8_t, const std::vector<uint8_t>& in, uint32_t, std::vector<uint8_t>* reply) {
    *reply = in;
    return true;
  };
  const std::string lpt = root_ + "/lpt3.out";
  ASSERT_TRUE(KolvAddPort(u"LPT3", lpt.c_str()));
  ASSERT_TRUE(KolvAddPort(u"COM5", pty.Slave().c_str()));
  ASSERT_TRUE(KolvAddPort(tcp.c_str(), ""));
  ASSERT_TRUE(KolvAddPort(u"USB002", (root_ + "/usb.sock").c_str()));

  const char16_t* names[] = {u"LPT3", u"COM5", tcp.c_str(), u"USB002"};
  const size_t sizes[] = {1, 300001, 2 * 1024 * 1024};
  std::vector<std::vector<std::vector<uint8_t>>> jobs(4);
  for (unsigned p = 0; p < 4; ++p) {
    for (unsigned j = 0; j < 3; ++j) {
      jobs[p].push_back(JobBytes(sizes[j], 100 * p + j));
    }
  }
  std::vector<std::unique_ptr<OpenPort>> ports;
  for (const char16_t* name : names) {
    ports.push_back(std::make_unique<OpenPort>(name));
    ASSERT_TRUE(ports.back()->ok());
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (unsigned p = 0; p < 4; ++p) {
    threads.emplace_back([&, p] {
      for (const auto& job : jobs[p]) {
        if (!ports[p]->RunJob(job, 32768)) {
          ++failures;
        }
      }
    });
  }
  // The status thread's vendor requests on the same USB port while its job runs.
  std::thread status([&] {
    OpenPort& port = *ports[3];
    for (int i = 0; i < 50; ++i) {
      uint8_t request[3] = {0x17, 0x01, static_cast<uint8_t>(i)};
      uint8_t reply[8] = {};
      DWORD returned = 0;
      if (!port.m().pfnGetPrinterDataFromPort(port.h(), IOCTL_USBPRINT_VENDOR_GET_COMMAND, nullptr,
                                              reinterpret_cast<LPWSTR>(request), 3, reinterpret_cast<LPWSTR>(reply),
                                              8, &returned) ||
          returned != 3 || reply[2] != i) {
        ++failures;
      }
    }
  });
  for (auto& t : threads) {
    t.join();
  }
  status.join();
  ASSERT_EQ(failures, 0);
  ports.clear();

  auto joined = [](const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  };
  std::ifstream in(lpt, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), joined(jobs[0]));
  EXPECT_EQ(pty.got.Wait(joined(jobs[1]).size()), joined(jobs[1]));
  EXPECT_EQ(printer.Jobs(3), jobs[2]);
  EXPECT_EQ(usb.bulkOut.Wait(joined(jobs[3]).size()), joined(jobs[3]));
}

}  // namespace
