// The spooler's own services for tests and the spool command line
// (platform-internal; the package never includes this).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "winsplp.h"
#include "windef.h"

namespace kolv {

// Failure sites (kfault.h) that the spooler checks.
inline constexpr std::string_view kFaultWritePrinter = "WritePrinter";  // WritePrinter fails (ERROR_WRITE_FAULT)
inline constexpr std::string_view kFaultAccess = "access";              // a right is refused (ERROR_ACCESS_DENIED)
// GetPrinterW finds the printer gone, as after a deletion by another process
// (ERROR_INVALID_PRINTER_NAME).
inline constexpr std::string_view kFaultGetPrinter = "GetPrinter";

// One call the spooler received, or one call it made into a monitor
// ("StartDocPort", "WritePort", "EndDocPort" ...). detail holds the
// arguments that matter, e.g. "level=6 status=0x80".
struct JournalEntry {
  std::string call;
  std::u16string printer;
  std::string detail;
  bool ok = false;
  DWORD error = 0;  // last error (or the answered code) of a failed call
};
std::vector<JournalEntry> Journal();
void JournalClear();
// Keeps only the newest entries (0: none); unbounded unless set. A program
// that runs for long, such as the service, sets a small limit.
void JournalSetLimit(size_t entries);
// Entries of one call name.
std::vector<JournalEntry> JournalOf(std::string_view call);

// A printer's configuration module (its DRIVER_INFO_2 pConfigFile), loaded
// once per process and kept, as the Windows client side keeps it; NULL with
// the last error when the printer has none or it cannot be loaded.
HMODULE LoadConfigModule(HANDLE printer);
// The common property-sheet host that DocumentPropertiesW prompts through
// (the user library puts its CommonPropertySheetUIW here when it loads).
using SheetHost = LONG(WINAPI*)(HWND owner, FARPROC sheetFunction, LPARAM lParam, LPDWORD result);
void SetSheetHost(SheetHost host);

// Tests put their own port monitor in place of the ports library: lookup(port)
// answers the table for a port name (NULL: no such port).
using PortMonitorLookup = LPMONITOREX (*)(LPCWSTR portName);
using PortXcvHandler = BOOL (*)(LPCWSTR object, LPCWSTR dataName, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut,
                                PDWORD needed, PDWORD status);
void SetPortMonitorLookup(PortMonitorLookup lookup);  // NULL: the ports library
void SetPortXcvHandler(PortXcvHandler handler);       // NULL: the ports library

// Time the despooler waits before it offers a refused job to StartDocPort
// again (process clock).
inline constexpr DWORD kStartDocRetryMs = 2000;

// Whether this process plays jobs itself when no service runs for its root
// (by default it does). A command line whose service plays them says no, so
// that a short-lived command never starts a job it would leave half-played.
void SpoolerPlaysJobsHere(bool plays);

// A printer's port in use for one document, across processes: the despooler
// holds it while it plays a job, and a program that talks to the printer
// outside any job (the test program's communication library) for each
// exchange, so that a job never starts in the middle of one, nor an exchange
// in the middle of a job. Acquire waits; TryAcquire gives up at once.
class PortHold {
 public:
  PortHold() = default;
  ~PortHold() { Release(); }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
  bool Acquire(std::u16string_view printer);
  bool TryAcquire(std::u16string_view printer);
  void Release();

 private:
  bool Take(std::u16string_view printer, bool wait);
  int fd_ = -1;
};

// Stops this process's despoolers: a job being played is finished first,
// every open port is closed (ClosePort) and the printers are let go, so that
// another process may play their jobs.
void SpoolerShutdown();
// While held, no despooler starts in this process (a shutdown holds it for
// its own length): a caller that closes the ports before other work ends
// holds it across both.
void SpoolerHoldStarts(bool hold);

// The spooler service of the current root (see the spool command's
// `service`): runs in the calling thread until stopFd becomes readable.
// False with *error when another service holds the root or the socket
// cannot be made.
// ready runs once the service holds the root and listens.
bool RunSpoolService(int stopFd, std::string* error, const std::function<void()>& ready = nullptr);
// Whether this process is, or can reach, the service of the current root.
bool SpoolServiceRunning();
// What became of a job this process played once it left the list
// ("printed", "cancelled"; "" when this process did not end it).
std::string SpoolJobOutcome(DWORD jobId);
// Follows a job through the service: onChange gets each new state
// ("spooling", "queued", "printing", "paused", "failed", "printed",
// "cancelled", "gone") with the job's status text. Answers 0 when printed,
// 1 when it ended otherwise, 2 when timeoutMs (-1: none) passed first, -1
// when the service cannot be reached or went away, 3 when it stopped
// answering (nothing from it for 15 s, where it beats every second).
int WatchSpoolJob(std::u16string_view printer, DWORD jobId, int timeoutMs,
                  const std::function<void(const std::string& state, const std::string& text)>& onChange);

// The text of a Win32 error code in words ("access denied" ...); codes
// without one are "unexpected error (code N)".
std::string Win32ErrorText(DWORD error);

// A port a command registers for the printer it adds is marked as that
// command's until the printer is added (PortClaim), so that a command killed
// in between leaves no port behind: the port goes again at the next
// registration, service start or printer listing, unless a printer prints to
// it or a living command claims it too.
class PortClaim {
 public:
  PortClaim() = default;
  ~PortClaim();  // Release
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  // The printer is added (or the port taken back): the mark goes.
  void Release();

 private:
  friend class PortRegistration;
  int fd_ = -1;
  std::string file_;
};

// The root's port lock, held from before a port is registered until its
// claim is made; taking it clears what dead commands left.
class PortRegistration {
 public:
  PortRegistration();
  ~PortRegistration();  // Unlock
  PortRegistration(const PortRegistration&) = delete;
  PortRegistration& operator=(const PortRegistration&) = delete;
  // Marks `port` as the caller's; `registered`: the port was there before
  // (then it is taken back only if a living command had registered it).
  // False when no mark can be made (no root, a store that cannot be
  // written).
  bool Claim(std::u16string_view port, bool registered, PortClaim* claim);
  void Unlock();

 private:
  int lockFd_ = -1;
};

// Takes back the ports that commands which died had registered.
void DropAbandonedPorts();

// The printer's port is closed and opened again where its jobs are played,
// here and in the root's service, as when the printer is given another port:
// for a port name that now leads to another device.
void ReopenPrinterPort(std::u16string_view printer);

// The printers in the store, also those whose store file is damaged.
struct StoredPrinter {
  std::u16string name;
  bool damaged = false;
  std::string file;   // host path of the printer's store file
  std::string error;  // what is wrong with a damaged one
};
std::vector<StoredPrinter> StoredPrinters();

// Event-log records as written (oldest first).
struct EventRecord {
  std::u16string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};
std::vector<EventRecord> EventLogRecords();

}  // namespace kolv
