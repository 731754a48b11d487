/*
 * Stands in for the ports library with an in-process port monitor that records, per port name, the
 * bytes written and the counts of opens, document ends and closes. Control functions make it
 * refuse starts, cap or fail writes, or stall them. Lookup hands this monitor to the spooler for
 * ports whose names start with "TEST", once SetUp installs it. Monitor state sits behind g_lock,
 * because the test thread sets it while the spooler's threads call the monitor. SpoolTest makes a
 * fresh root per test; its helpers add a printer, submit a RAW job in uneven writes, and poll
 * until the job leaves the list or fails.
 */
#include "support.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "errhandlingapi.h"
#include "kroot.h"
#include "ksecurity.h"
#include "winerror.h"

namespace spooltest {
namespace {

// Guards every g_ variable below, and is the mutex that g_stallChanged waits with.
std::mutex g_lock;
// operator[] creates an empty PortLog on first use, so an unknown port reads as all zeros.
std::map<std::u16string, PortLog> g_ports;
int g_refuse = 0;
DWORD g_limit = 0;
int g_failWrites = 0;
// A port not in the map reads as Stall::No, the enum's first value.
std::map<std::u16string, Stall> g_stalls;
std::condition_variable g_stallChanged;

struct Handle {
  std::u16string port;
};

// Each open counts, even a repeat on the same port; the heap Handle lives until TClosePort.
BOOL WINAPI TOpenPort(LPWSTR name, PHANDLE h) {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_ports[name].opens;
  *h = new Handle{name};
  return TRUE;
}
BOOL WINAPI TStartDocPort(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Each refused start uses up one count; RefuseStarts(2) refuses two starts and accepts the
  // third.
  if (g_refuse > 0) {
    --g_refuse;
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  return TRUE;
}
BOOL WINAPI TWritePort(HANDLE h, LPBYTE buf, DWORD n, LPDWORD written) {
  std::unique_lock<std::mutex> guard(g_lock);
  const std::u16string& port = static_cast<Handle*>(h)->port;
  // The wait releases g_lock, so StallWrites can run, and wakes only once this port's stall is
  // lifted; blockedWrites lets a test see the write is parked.
  if (g_stalls[port] == Stall::Blocking) {
    ++g_ports[port].blockedWrites;
    g_stallChanged.wait(guard, [&] { return g_stalls[port] != Stall::Blocking; });
    --g_ports[port].blockedWrites;
  }
  // A stall ending in AtOnce, or one set beforehand, reports success with nothing taken; ending in
  // No falls through to a real write.
  if (g_stalls[port] != Stall::No) {
    *written = 0;
    return TRUE;
  }
  if (g_failWrites > 0) {
    --g_failWrites;
    *written = 0;
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // With a limit of 1000, a 4096-byte write takes 1000 and the caller must send the rest again.
  const DWORD take = g_limit != 0 && n > g_limit ? g_limit : n;
  g_ports[static_cast<Handle*>(h)->port].bytes.append(reinterpret_cast<const char*>(buf), take);
  *written = take;
  return TRUE;
}
BOOL WINAPI TReadPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  *read = 0;
  return TRUE;
}
BOOL WINAPI TEndDocPort(HANDLE h) {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_ports[static_cast<Handle*>(h)->port].docs;
  return TRUE;
}
BOOL WINAPI TClosePort(HANDLE h) {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_ports[static_cast<Handle*>(h)->port].closes;
  delete static_cast<Handle*>(h);
  return TRUE;
}

// Only OpenPort, StartDocPort, WritePort, ReadPort, EndDocPort and ClosePort are filled; every
// other MONITOR slot stays null.
MONITOREX g_monitor = {sizeof(MONITOR),
                       {nullptr, TOpenPort, nullptr, TStartDocPort, TWritePort, TReadPort, TEndDocPort, TClosePort,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// rfind from position 0 is a prefix test: "TEST1" matches, while "LPT1" gets null.
LPMONITOREX Lookup(LPCWSTR port) { return std::u16string(port).rfind(u"TEST", 0) == 0 ? &g_monitor : nullptr; }

}  // namespace

// Answers a copy taken under the lock, which the caller can read while the monitor keeps changing.
PortLog PortState(const std::u16string& port) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_ports[port];
}

void RefuseStarts(int n) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_refuse = n;
}

void LimitWrites(DWORD n) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_limit = n;
}

void FailWrites(int n) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_failWrites = n;
}

void StallWrites(const std::u16string& port, Stall how) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_stalls[port] = how;
  }
  g_stallChanged.notify_all();
}

// The same seed gives the same bytes; tests reuse the job size as its seed.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void SpoolTest::SetUp() {
  char tmpl[] = "/tmp/kolv-spool-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  // The driver directory marks the root as one with a package installed.
  std::filesystem::create_directories(root_ + "/C/Windows/System32/spool/drivers/x64/3");
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  kolv::SetPortMonitorLookup(Lookup);
  kolv::JournalClear();
  // These globals outlive a test, so settings left by an earlier one are cleared here.
  std::lock_guard<std::mutex> guard(g_lock);
  g_ports.clear();
  g_refuse = 0;
  g_limit = 0;
  g_failWrites = 0;
  g_stalls.clear();
}

// The spooler stops before its port lookup and root are taken away.
void SpoolTest::TearDown() {
  kolv::SpoolerShutdown();
  kolv::SetPortMonitorLookup(nullptr);
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  std::filesystem::remove_all(root_);
}

void SpoolTest::AddTestPrinter(const std::u16string& name, const std::u16string& port, const std::u16string& monitor) {
  // The driver is named after the printer, so each printer gets its own, while the file paths are
  // always the KOLVM4Z ones.
  std::u16string driver = u"Driver " + name, path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM4ZGI.DLL";
  std::u16string data = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM4Z.INI";
  std::u16string ui = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVM4ZUI.DLL", mon = monitor;
  // An empty monitor name becomes null, meaning no language monitor.
  DRIVER_INFO_3W info{3, driver.data(), nullptr, path.data(), data.data(), ui.data(), nullptr, nullptr,
                      mon.empty() ? nullptr : mon.data(), nullptr};
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
  std::u16string n = name, p = port;
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = n.data();
  pi.pPortName = p.data();
  pi.pDriverName = driver.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
  ASSERT_NE(h, nullptr) << GetLastError();
  ClosePrinter(h);
}

// EXPECT rather than ASSERT, so a failed open answers null and the test carries on.
HANDLE SpoolTest::Open(const std::u16string& name, ACCESS_MASK access) {
  std::u16string n = name;
  PRINTER_DEFAULTSW d{nullptr, nullptr, access};
  HANDLE h = nullptr;
  EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d)) << GetLastError();
  return h;
}

DWORD SpoolTest::Submit(const std::u16string& printer, const std::string& bytes) {
  HANDLE h = Open(printer);
  std::u16string doc = u"test document";
  DOC_INFO_1W di{doc.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
  EXPECT_NE(id, 0u);
  // Several writes of uneven size, as a driver makes them.
  size_t at = 0, step = 1;
  // Write sizes follow step = step * 7 + 13: 1, 20, 153, 1084, 7601 bytes, and so on; a 3-byte job
  // goes as 1 and then 2.
  while (at < bytes.size()) {
    const size_t n = std::min(step, bytes.size() - at);
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(bytes.data() + at), static_cast<DWORD>(n), &written));
    EXPECT_EQ(written, n);
    at += n;
    step = step * 7 + 13;
  }
  EXPECT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);
  return id;
}

bool SpoolTest::WaitPrinted(const std::u16string& printer, DWORD id, std::u16string* failure) {
  HANDLE h = Open(printer);
  std::vector<BYTE> buf(4096);
  bool printed = false;
  // At most 6000 polls 10 ms apart, about one minute.
  for (int i = 0; i < 6000; ++i) {
    DWORD need = 0;
    if (!GetJobW(h, id, 1, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
      // ERROR_INVALID_PARAMETER is read as the job having left the list; any other error answers
      // false.
      printed = GetLastError() == ERROR_INVALID_PARAMETER;
      break;
    }
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buf.data());
    // An error flag while still printing keeps the wait going; once printing stops, the job counts
    // as failed and its status text is handed back.
    if ((info->Status & JOB_STATUS_ERROR) && !(info->Status & JOB_STATUS_PRINTING)) {
      if (failure != nullptr && info->pStatus != nullptr) *failure = info->pStatus;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ClosePrinter(h);
  // On timeout this answers false and leaves failure untouched.
  return printed;
}

}  // namespace spooltest
