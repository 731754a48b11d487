// A temporary root with a test port monitor in place of the ports library.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kspooler.h"
#include "winspool.h"

namespace spooltest {

// Bytes that reached each "TEST..." port, and how its calls went.
struct PortLog {
  std::string bytes;
  int docs = 0;
  int opens = 0;
  int closes = 0;
  int blockedWrites = 0;  // writes waiting in Stall::Blocking now
};
PortLog PortState(const std::u16string& port);
// The next `n` StartDocPort calls of the test port monitor are refused.
void RefuseStarts(int n);
// WritePort takes at most this many bytes a call (0: all).
void LimitWrites(DWORD n);
// The next `n` WritePort calls fail as a port that lost its printer.
void FailWrites(int n);
// How WritePort to a port stalls: not at all, waiting until told otherwise,
// or taking nothing at once (a printer whose writes time out).
enum class Stall { No, Blocking, AtOnce };
void StallWrites(const std::u16string& port, Stall how);

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A driver (optionally with a language monitor) and a printer on a port.
  void AddTestPrinter(const std::u16string& name, const std::u16string& port, const std::u16string& monitor = u"");
  HANDLE Open(const std::u16string& name, ACCESS_MASK access = PRINTER_ACCESS_USE);
  // One RAW job; answers its id.
  DWORD Submit(const std::u16string& printer, const std::string& bytes);
  // Waits until the job has left the list (true) or failed (false, text).
  bool WaitPrinted(const std::u16string& printer, DWORD id, std::u16string* failure = nullptr);
  std::string root_;
};

std::string RandomBytes(size_t n, unsigned seed);

}  // namespace spooltest
