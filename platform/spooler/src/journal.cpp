// The journal of calls (for tests) and small helpers shared by the calls.
#include <cstdint>
#include <cstdio>
#include <deque>

#include "errhandlingapi.h"
#include "kfault.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "spooler.h"
#include "winerror.h"

namespace kolv {
namespace {
// Guards the entry deque and the limit together; Record takes it too, so a snapshot never sees a
// half-applied eviction and push.
std::mutex g_journalLock;
// Most entries kept. SIZE_MAX leaves the journal unbounded, and 0 makes Record drop every entry.
size_t g_journalLimit = SIZE_MAX;
std::deque<JournalEntry>& Entries() {
  // The deque is allocated and never deleted, so calls made while statics are being destroyed at
  // exit still find it.
  static auto* entries = new std::deque<JournalEntry>;  // used until exit
  return *entries;
}
}  // namespace

std::vector<JournalEntry> Journal() {
  std::lock_guard<std::mutex> guard(g_journalLock);
  // Copies under the lock, so the caller can walk the result while other threads keep recording.
  return std::vector<JournalEntry>(Entries().begin(), Entries().end());
}

void JournalSetLimit(size_t entries) {
  std::lock_guard<std::mutex> guard(g_journalLock);
  // Lowering the limit drops the oldest entries first. For example, five entries with a new limit
  // of 3 keep the last three.
  g_journalLimit = entries;
  while (Entries().size() > g_journalLimit) Entries().pop_front();
}

void JournalClear() {
  std::lock_guard<std::mutex> guard(g_journalLock);
  Entries().clear();
}

std::vector<JournalEntry> JournalOf(std::string_view call) {
  std::vector<JournalEntry> out;
  // Filters a private snapshot, so matching entries can be moved out of it.
  for (auto& e : Journal()) {
    if (e.call == call) out.push_back(std::move(e));
  }
  return out;
}

namespace spool {

void Record(const char* call, std::u16string_view printer, const std::string& detail, bool ok, DWORD error) {
  std::lock_guard<std::mutex> guard(g_journalLock);
  if (g_journalLimit == 0) return;
  // At the limit the oldest entry goes before the new one is added, so the size never exceeds the
  // limit. A successful entry always stores error 0.
  if (Entries().size() >= g_journalLimit) Entries().pop_front();
  Entries().push_back(JournalEntry{call, std::u16string(printer), detail, ok, ok ? 0 : error});
}

std::string Hex32(DWORD v) {
  char buf[16];
  // For example, 255 gives "0xFF". The 16-byte buffer holds "0x", eight hex digits and the
  // terminator.
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

BOOL Finish(const char* call, std::u16string_view printer, const std::string& detail, DWORD error) {
  Record(call, printer, detail, error == ERROR_SUCCESS, error);
  // Last error is set even on success, to ERROR_SUCCESS, after the call is journaled.
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

std::shared_ptr<PrinterHandle> LookupPrinter(HANDLE h, HandleKind kind) {
  auto object = std::dynamic_pointer_cast<PrinterHandle>(LookupHandle(h));
  // An unknown handle and a handle of the wrong kind fail alike, with ERROR_INVALID_HANDLE.
  if (!object || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

bool HasAdminRight(const PrinterHandle& h) {
  return (h.access & (PRINTER_ACCESS_ADMINISTER | SERVER_ACCESS_ADMINISTER)) != 0;
}

LPBYTE Packer::Take(size_t n, size_t align) {
  // Rounds end_ up to the alignment, then counts n bytes whether or not they fit. Once space runs
  // out it returns null but keeps counting, so end_ ends as the size needed. For example, end_ 5,
  // align 2 and n 4 give offset 6 and end_ 10.
  end_ = (end_ + align - 1) / align * align;
  LPBYTE at = nullptr;
  if (buf_ != nullptr && end_ + n <= size_) at = buf_ + end_;
  end_ += n;
  return at;
}

LPWSTR Packer::Text(std::u16string_view text, bool nullForEmpty) {
  if (nullForEmpty && text.empty()) return nullptr;
  // The size counts the terminator. With nullForEmpty an empty text reserves nothing.
  auto* at = reinterpret_cast<LPWSTR>(Take((text.size() + 1) * sizeof(WCHAR), alignof(WCHAR)));
  if (at != nullptr) {
    std::memcpy(at, text.data(), text.size() * sizeof(WCHAR));
    at[text.size()] = 0;
  }
  return at;
}

LPWSTR Packer::MultiText(const std::vector<std::u16string>& names) {
  std::u16string all;
  for (const auto& n : names) {
    all += n;
    all += u'\0';
  }
  // Each name gets its own NUL and Text adds one more, so {"a","b"} packs as a NUL b NUL NUL.
  return Text(all);
}

LPBYTE Packer::Bytes(const std::vector<BYTE>& bytes, size_t align) {
  if (bytes.empty()) return nullptr;
  LPBYTE at = Take(bytes.size(), align);
  if (at != nullptr) std::memcpy(at, bytes.data(), bytes.size());
  return at;
}

std::vector<BYTE> CopyDevmode(const DEVMODEW* dm) {
  if (dm == nullptr) return {};
  // The copy spans the public part (dmSize) plus the driver's private bytes after it. A dmSize too
  // small to reach past dmFields yields an empty copy.
  const size_t n = static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra;
  if (dm->dmSize < offsetof(DEVMODEW, dmFields) + 4) return {};
  const BYTE* p = reinterpret_cast<const BYTE*>(dm);
  return std::vector<BYTE>(p, p + n);
}

std::u16string MachineName() { return u"\\\\KOLV"; }

}  // namespace spool
}  // namespace kolv
