// The service's memory over many jobs: four printers, two of them network
// printers that never answer (their status threads poll all the while), and
// small jobs on the other two. What the service holds after the first
// hundred jobs is what it holds after the rest, give or take a few MB.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "service_fixture.h"

namespace {

using montest::MonitorService;
using montest::Shell;

constexpr int kJobs = 400;

// The resident size of a process, in KB.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ServiceEndurance : public MonitorService {
 protected:
  // Waits (bounded) until the printer's queue is empty.
  bool Drained(const std::string& name, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::string out;
      Shell(Spool("jobs " + name), &out);
      if (out.find('\t') == std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

TEST_F(ServiceEndurance, MemoryStaysFlatOverManyJobs) {
  std::string out;
  for (const char* name : {"P1", "P2"}) {
    ASSERT_EQ(Shell(Spool(std::string("add-printer ") + name + " --data KOLVM6Z.INI --port FILE:C:\\" + name +
                          ".prn --monitor none"),
                    &out),
              0)
        << out;
  }
  for (int host : {41, 42}) {
    ASSERT_EQ(Shell(Spool("add-printer L" + std::to_string(host) + " --data KOLVM6Z.INI --port IP_" +
                          montest::ServiceAddress(host)),
                    &out),
              0)
        << out;
  }
  StartService();
  const std::string job = WriteJob("job.bin", std::string(2000, 'x')).string();
  long afterFirst = 0;
  for (int j = 0; j < kJobs; ++j) {
    ASSERT_EQ(Shell(Spool(std::string("print ") + (j % 2 ? "P2 " : "P1 ") + job), &out), 0) << out;
    if (j + 1 == 100) {
      ASSERT_TRUE(Drained("P1") && Drained("P2"));
      afterFirst = ResidentKb(service_);
    }
  }
  ASSERT_TRUE(Drained("P1") && Drained("P2"));
  const long after = ResidentKb(service_);
  ASSERT_GT(afterFirst, 0);
  std::printf("service resident: %ld KB after 100 jobs, %ld KB after %d\n", afterFirst, after, kJobs);
  EXPECT_LT(after - afterFirst, 10 * 1024) << "KB after 100 jobs: " << afterFirst << ", after " << kJobs << ": " << after;
}

}  // namespace
