// String security descriptors, reduced to what a host file mode can hold:
// private to the owner, or open.
#include <cstring>
#include <string>

#include "heapapi.h"
#include "ksddl.h"
#include "errhandlingapi.h"
#include "sddl.h"
#include "winerror.h"

namespace kolv {

const HostSecurity* HostSecurityOf(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
    return nullptr;
  }
  auto* sd = static_cast<const HostSecurity*>(attributes->lpSecurityDescriptor);
  return std::memcmp(sd->magic, kHostSecurityMagic, sizeof sd->magic) == 0 ? sd : nullptr;
}

}  // namespace kolv

namespace {

// One "(A;flags;rights;;;trustee)" ACE; true for a well-formed allow ACE.
bool ParseAce(const std::string& ace, bool* ownerOnly) {
  size_t fields[6];
  size_t n = 0, start = 0;
  for (size_t i = 0; i <= ace.size() && n < 6; ++i) {
    if (i == ace.size() || ace[i] == ';') {
      fields[n++] = start;
      start = i + 1;
    }
  }
  if (n != 6 || ace.compare(0, 2, "A;") != 0) {
    return false;
  }
  const std::string trustee = ace.substr(fields[5]);
  if (trustee != "OW" && trustee != "CO" && trustee != "SY") {
    *ownerOnly = false;
  }
  return true;
}

}  // namespace

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string s(text);
  if (s.compare(0, 2, "D:") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t i = 2;
  while (i < s.size() && s[i] != '(') ++i;  // P, AI ...: inheritance flags of the DACL
  bool ownerOnly = true;
  bool any = false;
  while (i < s.size()) {
    size_t close = s.find(')', i);
    if (s[i] != '(' || close == std::string::npos || !ParseAce(s.substr(i + 1, close - i - 1), &ownerOnly)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    any = true;
    i = close + 1;
  }
  auto* sd = static_cast<kolv::HostSecurity*>(GlobalAlloc(GPTR, sizeof(kolv::HostSecurity)));
  if (sd == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(sd->magic, kolv::kHostSecurityMagic, sizeof sd->magic);
  // An empty DACL grants nobody, which a host mode keeps as owner-only too.
  sd->ownerOnly = ownerOnly || !any;
  *descriptor = sd;
  if (size != nullptr) {
    *size = sizeof(kolv::HostSecurity);
  }
  return TRUE;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) { return GlobalFree(memory); }
