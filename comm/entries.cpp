// The five entries and the session table: a handle is only ever a key of the
// table, so a closed or made-up handle is refused rather than followed.
#include <map>
#include <memory>

#include "gruvcomm.h"
#include "kspooler.h"
#include "port_session.h"

namespace {

constexpr DWORD kOpenAnswerMs = 1000;
constexpr DWORD kStatusAnswerMs = 1000;
constexpr DWORD kReplyMs = 2000;

std::mutex g_tableLock;
std::map<ULONG_PTR, std::shared_ptr<gruv::PortSession>> g_sessions;
ULONG_PTR g_nextHandle = 0x47525600;

std::shared_ptr<gruv::PortSession> Find(HANDLE session) {
  std::lock_guard<std::mutex> guard(g_tableLock);
  auto it = g_sessions.find(reinterpret_cast<ULONG_PTR>(session));
  return it == g_sessions.end() ? nullptr : it->second;
}

// The checks both command exchanges make; GRUV_OK when the call may go on.
int CheckExchange(int length, const BYTE* command, const int* count, const BYTE* reply, int reserved) {
  if (reserved != 0 || length < 0 || length > GRUV_MAX_COMMAND || (length > 0 && !command) || !count || *count < 0 ||
      (*count > 0 && !reply))
    return GRUV_ERR_BAD_ARGUMENT;
  return GRUV_OK;
}

// A job must neither be playing nor start while the session talks to the
// printer: the port is held for the whole call.
bool PortFree(const std::u16string& printer, kolv::PortHold* hold) {
  return hold->TryAcquire(printer) && !gruv::JobPrinting(printer);
}

}  // namespace

namespace gruv {
void CloseAllSessions() {
  std::map<ULONG_PTR, std::shared_ptr<PortSession>> sessions;
  {
    std::lock_guard<std::mutex> guard(g_tableLock);
    sessions.swap(g_sessions);
  }
  for (auto& [handle, s] : sessions) {
    std::lock_guard<std::mutex> busy(s->lock);
    ClosePrinterPort(s.get());
  }
}
}  // namespace gruv

extern "C" KOLV_EXPORT int WINAPI GRUVOpen(LPCWSTR printerName, HANDLE* session) {
  if (!printerName || !session) return GRUV_ERR_BAD_ARGUMENT;
  *session = nullptr;
  auto s = std::make_shared<gruv::PortSession>();
  int result = gruv::OpenPrinterPort(printerName, s.get());
  kolv::PortHold hold;
  if (result == GRUV_OK && !PortFree(s->printer, &hold)) result = GRUV_ERR_JOB_PRINTING;
  if (result == GRUV_OK) {
    // The printer must answer a status request before the session counts.
    const BYTE request[] = {0x10, 0x04, 0x01};
    BYTE answer = 0;
    DWORD got = 0;
    if (gruv::Exchange(s.get(), request, sizeof request, &answer, 1, kOpenAnswerMs, &got) != GRUV_OK)
      result = GRUV_ERR_NO_ANSWER;
  }
  if (result != GRUV_OK) {
    gruv::ClosePrinterPort(s.get());
    return result;
  }
  std::lock_guard<std::mutex> guard(g_tableLock);
  const ULONG_PTR handle = g_nextHandle++;
  g_sessions[handle] = std::move(s);
  *session = reinterpret_cast<HANDLE>(handle);
  return GRUV_OK;
}

extern "C" KOLV_EXPORT int WINAPI GRUVClose(HANDLE session) {
  std::shared_ptr<gruv::PortSession> s;
  {
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto it = g_sessions.find(reinterpret_cast<ULONG_PTR>(session));
    if (it == g_sessions.end()) return GRUV_ERR_BAD_SESSION;
    s = std::move(it->second);
    g_sessions.erase(it);
  }
  std::lock_guard<std::mutex> busy(s->lock);  // an exchange under way ends first
  gruv::ClosePrinterPort(s.get());
  return GRUV_OK;
}

extern "C" KOLV_EXPORT int WINAPI GRUVGetStatus(HANDLE session, BYTE* status) {
  if (!status) return GRUV_ERR_BAD_ARGUMENT;
  auto s = Find(session);
  if (!s) return GRUV_ERR_BAD_SESSION;
  std::lock_guard<std::mutex> busy(s->lock);
  kolv::PortHold hold;
  if (!PortFree(s->printer, &hold)) return GRUV_ERR_JOB_PRINTING;
  // Bytes 0-3 answer DLE EOT 1-4, byte 8 DLE 19h 11h; an answer that does
  // not come leaves its byte 0, but the first must come.
  BYTE block[16] = {};
  static const BYTE kRequests[5][3] = {{0x10, 0x04, 0x01}, {0x10, 0x04, 0x02}, {0x10, 0x04, 0x03},
                                       {0x10, 0x04, 0x04}, {0x10, 0x19, 0x11}};
  static const int kSlots[5] = {0, 1, 2, 3, 8};
  for (int i = 0; i < 5; ++i) {
    DWORD got = 0;
    const int r = gruv::Exchange(s.get(), kRequests[i], 3, &block[kSlots[i]], 1, kStatusAnswerMs, &got);
    if (r == GRUV_ERR_WRITE) return GRUV_ERR_WRITE;
    if (i == 0 && got == 0) return GRUV_ERR_NO_ANSWER;
  }
  std::copy(block, block + 16, status);
  return GRUV_OK;
}

extern "C" KOLV_EXPORT int WINAPI GRUVTxRx(HANDLE session, int length, const BYTE* command, int* count, BYTE* reply,
                                           int reserved) {
  if (int bad = CheckExchange(length, command, count, reply, reserved)) return bad;
  const DWORD want = DWORD(*count);
  *count = 0;
  auto s = Find(session);
  if (!s) return GRUV_ERR_BAD_SESSION;
  std::lock_guard<std::mutex> busy(s->lock);
  kolv::PortHold hold;
  if (!PortFree(s->printer, &hold)) return GRUV_ERR_JOB_PRINTING;
  DWORD got = 0;
  const int r = gruv::Exchange(s.get(), command, DWORD(length), reply, want, kReplyMs, &got);
  *count = int(got);
  return r;
}

extern "C" KOLV_EXPORT int WINAPI GRUVCtrlTxRx(HANDLE session, int length, const BYTE* command, int* count,
                                               BYTE* reply, int reserved) {
  // A vendor request names itself in its first three bytes.
  if (int bad = CheckExchange(length, command, count, reply, reserved)) return bad;
  if (length < 3) return GRUV_ERR_BAD_ARGUMENT;
  const DWORD want = DWORD(*count);
  *count = 0;
  auto s = Find(session);
  if (!s) return GRUV_ERR_BAD_SESSION;
  if (!s->usb) return GRUV_ERR_NOT_USB;
  std::lock_guard<std::mutex> busy(s->lock);
  kolv::PortHold hold;
  if (!PortFree(s->printer, &hold)) return GRUV_ERR_JOB_PRINTING;
  DWORD got = 0;
  const int r = gruv::VendorRequest(s.get(), command, DWORD(length), reply, want, &got);
  *count = int(got);
  return r;
}
