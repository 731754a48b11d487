// One session's port: opened through the port monitor that serves it, used
// for short exchanges each in a document of its own.
#pragma once
#include <winsplp.h>

#include <mutex>
#include <string>
#include <vector>

namespace gruv {

struct PortSession {
  std::u16string printer;
  std::u16string port;
  bool usb = false;
  MONITOR calls{};
  HANDLE hPort = nullptr;
  HANDLE claim = nullptr;  // the printer's session file, opened without sharing
  std::mutex lock;  // one exchange at a time
};

// Opens the printer's port: GRUV_OK, or the code saying why not.
int OpenPrinterPort(const std::u16string& printer, PortSession* session);
void ClosePrinterPort(PortSession* session);

// Writes the bytes, then reads up to `want` reply bytes for at most
// timeoutMs; input left from earlier exchanges is dropped first. GRUV_OK,
// GRUV_ERR_SHORT_REPLY (*got says how many came) or GRUV_ERR_WRITE.
int Exchange(PortSession* s, const BYTE* bytes, DWORD length, BYTE* reply, DWORD want, DWORD timeoutMs, DWORD* got);

// A USB vendor request: GET with the bytes as input and up to `want` reply
// bytes, or SET when want is 0.
int VendorRequest(PortSession* s, const BYTE* bytes, DWORD length, BYTE* reply, DWORD want, DWORD* got);

// Whether a job of the printer is printing now.
bool JobPrinting(const std::u16string& printer);

}  // namespace gruv
