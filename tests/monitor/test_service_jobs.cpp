// The language monitor in the spool service, driven with the real programs:
// `spool print` through the service and the model's monitor reaches the
// printer simulator byte-exact.
#include <fstream>
#include <string>

#include "service_fixture.h"

namespace {

using montest::MonitorService;
using montest::Shell;
using montest::SimProcess;

using montest::JobBytes;

TEST_F(MonitorService, SpoolPrintGoesThroughTheServiceAndTheModelsMonitor) {
  SimProcess sim(4, "usb:" + (dir_ / "usb.sock").string(), (dir_ / "sim").string());
  AddUsbPrinter("R", "USB001", "KOLVM6Z.INI", sim);
  std::string out;
  ASSERT_EQ(Shell(Spool("printers"), &out), 0) << out;
  EXPECT_NE(out.find("monitor=KOLVM6ZLMN.DLL"), std::string::npos) << out;
  StartService();
  std::string expected;
  for (int j = 0; j < 3; ++j) {
    const std::string job = JobBytes(j == 1 ? 700000 : 5000 + j, j + 1);
    expected += job;
    ASSERT_EQ(Shell(Spool("print R " + WriteJob("job" + std::to_string(j), job).string() + " --wait --timeout 60"), &out),
              0)
        << out;
  }
  const std::string got = sim.WaitCapture(expected.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  // The port was opened through the monitor, in the service.
  std::ifstream in(dir_ / "service.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

}  // namespace
