// A printer-data exchange with a printer that stops answering, in the spool
// service, with the longest time-out a client can set: the printer is not
// held for everyone else. A network printer's status is still polled while
// the exchange waits, a job sent meanwhile waits (it never mixes into the
// exchange) and prints later, and `service stop` ends the exchange and the
// service at once rather than at the monitor's bound of a minute.
#include "service_fixture.h"

namespace {

using montest::Background;
using montest::Shell;
using montest::Via;

class ServiceWaits : public montest::ServiceOnSim {};

TEST_P(ServiceWaits, AnUnansweredExchangeHoldsNothingAndEndsAtServiceStop) {
  const Via via = GetParam();
  AddPrinter(via, 50 + static_cast<int>(via));
  std::string out;

  // DLE EOT 1, one byte awaited for as long as a DWORD allows.
  std::ofstream(root_ / "C" / "cmd.bin", std::ios::binary) << std::string("\x10\x04\x01", 3);
  SetData("TxRx_Input_Tx_Name", "--sz", "C:\\cmd.bin");
  SetData("TxRx_Input_Tx_Size", "--dword", "3");
  SetData("TxRx_Type", "--dword", "0");
  SetData("TxRx_Input_Rx_Size", "--dword", "1");
  SetData("TxRx_Input_TimeOut", "--dword", "4294967295");
  SetData("ReturnValue", "--dword", "0");
  ASSERT_TRUE(sim_->Control("set no-answer=1"));
  Background exchange(Spool("get-data R TxRx"));

  if (via == Via::kLan) {
    // Other clients see the printer go silent while the exchange waits.
    EXPECT_TRUE(WaitPrinters("R", "\tstatus=offline")) << PrintersLine("R");
    EXPECT_EQ(exchange.Output(), "") << "the exchange ended early";
  } else {
    // The exchange is under way once the printer has its bytes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim_->Capture().find(std::string("\x10\x04\x01", 3)) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string job = "job sent while the exchange waits\n";
  ASSERT_EQ(Shell(Spool("print R " + WriteJob("job.bin", job).string()), &out), 0) << out;
  // The port refuses the job while the exchange has it; the job waits.
  const auto refused = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string jobs;
  while (Shell(Spool("jobs R"), &jobs), jobs.find("opening port") == std::string::npos &&
                                            std::chrono::steady_clock::now() < refused) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(jobs.find("opening port"), std::string::npos) << jobs;
  EXPECT_EQ(montest::JobData(sim_->Capture()).find(job), std::string::npos) << "the job came into the exchange";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Shell(Spool("service stop"), &out), 0) << out;
  int status = 0;
  EXPECT_EQ(waitpid(service_, &status, 0), service_);
  service_ = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(exchange.Wait(), 1) << exchange.Output();
  EXPECT_NE(exchange.Output().find("ReturnValue 7"), std::string::npos) << exchange.Output();

  // The printer answers again: the job waiting in the queue prints whole.
  ASSERT_TRUE(sim_->Control("set no-answer=0"));
  StartService();
  EXPECT_EQ(montest::JobData(sim_->WaitJobData(job.size(), 30)), job);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceWaits, ::testing::Values(Via::kUsb, Via::kCom, Via::kLan),
                         montest::ViaParamName);

}  // namespace
