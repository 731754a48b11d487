// Tokens of the current-user model, as the printer interface asks them.
#include <gtest/gtest.h>

#include "handleapi.h"
#include "ksecurity.h"
#include "securitybaseapi.h"
#include "winerror.h"
#include "errhandlingapi.h"

namespace {

using kolv::UserKind;

PSID Admins() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid));
  return sid;
}

TEST(SpoolerSecurity, TokensTellElevationLinkedTokenAndMembership) {
  struct Case {
    UserKind user;
    DWORD elevated;
    TOKEN_ELEVATION_TYPE type;
    bool member;         // CheckTokenMembership with no token
    bool linked;         // has a linked token
    bool linkedMember;   // the linked token is a member
  } cases[] = {
      {UserKind::Admin, 1, TokenElevationTypeFull, true, true, false},
      {UserKind::AdminFiltered, 0, TokenElevationTypeLimited, false, true, true},
      {UserKind::User, 0, TokenElevationTypeDefault, false, false, false},
  };
  PSID admins = Admins();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.user));
    kolv::SetCurrentUser(c.user);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(INVALID_HANDLE_VALUE, TOKEN_QUERY | TOKEN_DUPLICATE, &token));
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &elevation, 2, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    EXPECT_EQ(elevation.TokenIsElevated, c.elevated);
    TOKEN_ELEVATION_TYPE type{};
    ASSERT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
    EXPECT_EQ(type, c.type);
    BOOL member = -1;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(member != FALSE, c.member);
    TOKEN_LINKED_TOKEN linked{};
    EXPECT_EQ(GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size) != FALSE, c.linked);
    if (c.linked) {
      ASSERT_TRUE(CheckTokenMembership(linked.LinkedToken, admins, &member));
      EXPECT_EQ(member != FALSE, c.linkedMember);
      CloseHandle(linked.LinkedToken);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
    }
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateToken(token, SecurityIdentification, &dup));
    ASSERT_TRUE(CheckTokenMembership(dup, admins, &member));
    EXPECT_EQ(member != FALSE, c.member);
    CloseHandle(dup);
    CloseHandle(token);
  }
  EXPECT_EQ(FreeSid(admins), nullptr);
  kolv::SetCurrentUser(UserKind::Admin);
}

TEST(SpoolerSecurity, WellKnownAdministratorsSidEqualsTheBuiltOne) {
  BYTE buf[SECURITY_MAX_SID_SIZE];
  DWORD size = 4;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buf, &size));
  EXPECT_EQ(size, 16u);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buf, &size));
  PSID built = Admins();
  EXPECT_TRUE(EqualSid(buf, built));
  FreeSid(built);
}

TEST(SpoolerSecurity, RevertAndImpersonateSwitchTheThreadOnly) {
  kolv::SetCurrentUser(UserKind::User);
  PSID admins = Admins();
  BOOL member = TRUE;
  HANDLE token = RevertToPrinterSelf();
  ASSERT_NE(token, nullptr);
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_TRUE(member);
  EXPECT_TRUE(kolv::CallerIsAdministrator());
  ASSERT_TRUE(ImpersonatePrinterClient(token));
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_FALSE(member);
  EXPECT_FALSE(ImpersonatePrinterClient(token));  // the token was closed
  FreeSid(admins);
  kolv::SetCurrentUser(UserKind::Admin);
}

}  // namespace
