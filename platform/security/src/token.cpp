// Tokens over the current-user model. A token records whose it is and
// whether it is the elevated or the filtered half of an administrator.
#include <cstring>
#include <memory>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "heapapi.h"
#include "kfault.h"
#include "kobject.h"
#include "ksecurity.h"
#include "securitybaseapi.h"
#include "winerror.h"

namespace kolv {
void SetThreadUser(int kindOrMinusOne);
int ThreadUser();

namespace {

struct TokenObject : KernelObject {
  explicit TokenObject(UserKind k) : KernelObject(ObjectKind::Other), kind(k) {}
  UserKind kind;
  // The thread identity RevertToPrinterSelf replaced (-1: the process's user).
  int previousThreadUser = -1;
};

std::shared_ptr<TokenObject> LookupToken(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<TokenObject>(LookupHandle(handle));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return object;
}

HANDLE NewToken(UserKind kind) { return NewHandle(std::make_shared<TokenObject>(kind)); }

// A failure a test armed for one of the token calls.
bool Injected(std::string_view site) {
  if (!FaultCheck(site)) return false;
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

bool Elevated(UserKind kind) { return kind == UserKind::Admin || kind == UserKind::Spooler; }

// The Administrators SID: revision 1, two sub-authorities, NT authority.
constexpr BYTE kAdminsSid[16] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};

DWORD SidLength(const BYTE* sid) { return 8 + 4u * sid[1]; }

}  // namespace
}  // namespace kolv

using kolv::UserKind;

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD /*DesiredAccess*/, PHANDLE TokenHandle) {
  if (kolv::Injected(kolv::kFaultOpenProcessToken)) return FALSE;
  if (ProcessHandle != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (TokenHandle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *TokenHandle = kolv::NewToken(kolv::CurrentUser());
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
  if (kolv::Injected(kolv::kFaultGetTokenInformation)) return FALSE;
  auto token = kolv::LookupToken(TokenHandle);
  if (!token) {
    return FALSE;
  }
  DWORD need = 0;
  switch (TokenInformationClass) {
    case TokenElevation:
    case TokenElevationType:
      need = 4;
      break;
    case TokenLinkedToken:
      need = sizeof(TOKEN_LINKED_TOKEN);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (ReturnLength != nullptr) {
    *ReturnLength = need;
  }
  if (TokenInformation == nullptr || TokenInformationLength < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  switch (TokenInformationClass) {
    case TokenElevation:
      static_cast<TOKEN_ELEVATION*>(TokenInformation)->TokenIsElevated = kolv::Elevated(token->kind) ? 1 : 0;
      break;
    case TokenElevationType: {
      TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
      if (token->kind == UserKind::Admin) type = TokenElevationTypeFull;
      if (token->kind == UserKind::AdminFiltered) type = TokenElevationTypeLimited;
      *static_cast<TOKEN_ELEVATION_TYPE*>(TokenInformation) = type;
      break;
    }
    default: {
      // Only an administrator's two halves are linked.
      UserKind linked;
      if (token->kind == UserKind::Admin) {
        linked = UserKind::AdminFiltered;
      } else if (token->kind == UserKind::AdminFiltered) {
        linked = UserKind::Admin;
      } else {
        SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
        return FALSE;
      }
      static_cast<TOKEN_LINKED_TOKEN*>(TokenInformation)->LinkedToken = kolv::NewToken(linked);
      break;
    }
  }
  return TRUE;
}

BOOL WINAPI DuplicateToken(HANDLE ExistingTokenHandle, SECURITY_IMPERSONATION_LEVEL /*ImpersonationLevel*/,
                           PHANDLE DuplicateTokenHandle) {
  if (kolv::Injected(kolv::kFaultDuplicateToken)) return FALSE;
  auto token = kolv::LookupToken(ExistingTokenHandle);
  if (!token) {
    return FALSE;
  }
  if (DuplicateTokenHandle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *DuplicateTokenHandle = kolv::NewToken(token->kind);
  return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
  if (kolv::Injected(kolv::kFaultCheckTokenMembership)) return FALSE;
  if (IsMember == nullptr || !IsValidSid(SidToCheck)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UserKind kind;
  if (TokenHandle == nullptr) {
    kind = kolv::EffectiveUser();
  } else {
    auto token = kolv::LookupToken(TokenHandle);
    if (!token) {
      return FALSE;
    }
    kind = token->kind;
  }
  const BYTE* sid = static_cast<const BYTE*>(SidToCheck);
  const bool admins = std::memcmp(sid, kolv::kAdminsSid, sizeof kolv::kAdminsSid) == 0;
  // Every token holds the groups we do not model but Administrators; a
  // filtered token has that one for deny only.
  *IsMember = admins ? (kolv::Elevated(kind) ? TRUE : FALSE) : FALSE;
  return TRUE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                     PSID* pSid) {
  if (pIdentifierAuthority == nullptr || pSid == nullptr || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD sub[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  auto* sid = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 8 + 4u * nSubAuthorityCount));
  if (sid == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  sid[0] = 1;
  sid[1] = nSubAuthorityCount;
  std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
  std::memcpy(sid + 8, sub, 4u * nSubAuthorityCount);
  *pSid = sid;
  return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
  if (pSid != nullptr && !HeapFree(GetProcessHeap(), 0, pSid)) {
    return pSid;
  }
  return nullptr;
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid, DWORD* cbSid) {
  if (WellKnownSidType != WinBuiltinAdministratorsSid || DomainSid != nullptr || cbSid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD need = sizeof kolv::kAdminsSid;
  if (pSid == nullptr || *cbSid < need) {
    *cbSid = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pSid, kolv::kAdminsSid, need);
  *cbSid = need;
  return TRUE;
}

BOOL WINAPI IsValidSid(PSID pSid) {
  const BYTE* sid = static_cast<const BYTE*>(pSid);
  return sid != nullptr && sid[0] == 1 && sid[1] <= 15 ? TRUE : FALSE;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const BYTE* a = static_cast<const BYTE*>(pSid1);
  const BYTE* b = static_cast<const BYTE*>(pSid2);
  return kolv::SidLength(a) == kolv::SidLength(b) && std::memcmp(a, b, kolv::SidLength(a)) == 0 ? TRUE : FALSE;
}

DWORD WINAPI GetLengthSid(PSID pSid) { return IsValidSid(pSid) ? kolv::SidLength(static_cast<BYTE*>(pSid)) : 0; }

HANDLE WINAPI RevertToPrinterSelf(void) {
  auto token = std::make_shared<kolv::TokenObject>(kolv::EffectiveUser());
  token->previousThreadUser = kolv::ThreadUser();
  HANDLE handle = kolv::NewHandle(token);
  kolv::SetThreadUser(static_cast<int>(UserKind::Spooler));
  return handle;
}

BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken) {
  auto token = kolv::LookupToken(hToken);
  if (!token) {
    return FALSE;
  }
  kolv::SetThreadUser(token->previousThreadUser >= 0 ? token->previousThreadUser : -1);
  // A token that did not come from RevertToPrinterSelf names the user to act as.
  if (token->previousThreadUser < 0 && token->kind != kolv::CurrentUser()) {
    kolv::SetThreadUser(static_cast<int>(token->kind));
  }
  CloseHandle(hToken);
  return TRUE;
}
