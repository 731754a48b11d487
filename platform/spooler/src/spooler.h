// Shared by the spooler's sources: printer handles, the journal, the packing
// of records into a caller's buffer, and the despooler's entry points.
#pragma once
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kobject.h"
#include "store.h"
#include "winspool.h"
#include "winsplp.h"

namespace kolv::spool {

enum class HandleKind { Printer, Xcv };

struct PrinterHandle : KernelObject {
  PrinterHandle() : KernelObject(ObjectKind::Other) {}
  HandleKind kind = HandleKind::Printer;
  std::u16string name;       // printer name as stored, or the Xcv object
  ACCESS_MASK access = 0;    // rights granted
  std::vector<BYTE> devmode; // the handle's DEVMODE for new jobs (empty: the printer's)
  std::u16string datatype;
  std::mutex lock;           // the document below
  DWORD jobId = 0;           // open document
  int spoolFd = -1;
  DWORD written = 0;
  bool pageOpen = false;
};

// The handle's object (ERROR_INVALID_HANDLE when it is none).
std::shared_ptr<PrinterHandle> LookupPrinter(HANDLE h, HandleKind kind = HandleKind::Printer);

// Journal helpers.
void Record(const char* call, std::u16string_view printer, const std::string& detail, bool ok, DWORD error);
std::string Hex32(DWORD v);

// Sets the last error and answers FALSE; ERROR_SUCCESS answers TRUE.
BOOL Finish(const char* call, std::u16string_view printer, const std::string& detail, DWORD error);

bool HasAdminRight(const PrinterHandle& h);

// Lays out fixed records at the start of a caller's buffer and their strings
// and DEVMODEs after them. A first pass with no buffer counts the size.
class Packer {
 public:
  Packer(LPBYTE buffer, DWORD size, size_t fixedBytes) : buf_(buffer), size_(size), end_(fixedBytes) {}
  // A copy of the text (NULL for none when `nullForEmpty` and it is empty).
  LPWSTR Text(std::u16string_view text, bool nullForEmpty = false);
  // Text followed by one more NUL (a list of names).
  LPWSTR MultiText(const std::vector<std::u16string>& names);
  LPBYTE Bytes(const std::vector<BYTE>& bytes, size_t align = 8);
  DWORD Needed() const { return static_cast<DWORD>(end_); }
  bool Fits() const { return buf_ != nullptr && end_ <= size_; }

 private:
  LPBYTE Take(size_t n, size_t align);
  LPBYTE buf_;
  size_t size_;
  size_t end_;
};

// Copies what the caller's DEVMODE holds (its dmSize + dmDriverExtra bytes).
std::vector<BYTE> CopyDevmode(const DEVMODEW* dm);

// Takes off the list the jobs left spooling by a writer that is gone (a
// process killed in the middle of its document): their bytes are partial, so
// they are never played. Call under the list's lock (in UpdateJobs); answers
// whether any went. A live writer's job, however slow, stays.
bool DropAbandonedJobs(std::u16string_view printer, std::vector<JobRec>& jobs);
// LoadJobs, with the jobs of writers that are gone taken off first.
DWORD LoadLiveJobs(std::u16string_view printer, std::vector<JobRec>* jobs);

// The despooler.
void WakeDespooler(std::u16string_view printer);       // a job is ready, or the printer changed
void EnsureDespooler(std::u16string_view printer);     // the printer was opened in this process
void StopDespooler(std::u16string_view printer);       // the printer goes: ClosePort
void StopOrReopenDespooler(std::u16string_view printer);  // the same, also in the root's service
// Asks the printer's port side (monitor or port monitor) for a value that is
// not stored. Answers an error code as GetPrinterDataW does.
DWORD PortGetPrinterData(std::u16string_view printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                         LPDWORD needed);
// The port monitor of a port (the test hook or the ports library).
LPMONITOREX PortMonitorFor(LPCWSTR port);
BOOL PortXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed,
                 PDWORD status);

std::u16string MachineName();

// A text as the store's files write it: UTF-8 with blanks, controls, bytes
// past ASCII and '%' as %xx; "%" alone stands for the empty text.
std::string Escape(std::u16string_view text);
bool Unescape(const std::string& text, std::u16string* out);

}  // namespace kolv::spool
