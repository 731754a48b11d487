// The process's user and the identity each thread acts as.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "ksecurity.h"

namespace kolv {
namespace {

std::once_flag g_envOnce;
std::atomic<int> g_user{static_cast<int>(UserKind::Admin)};
// -1: the thread acts as the process's user; otherwise a UserKind.
thread_local int t_override = -1;

void ReadEnvironment() {
  const char* text = std::getenv("KOLV_USER");
  UserKind kind = UserKind::Admin;
  if (text != nullptr && *text != '\0' && !ParseUserKind(text, &kind)) {
    kind = UserKind::User;
  }
  g_user.store(static_cast<int>(kind));
}

}  // namespace

bool ParseUserKind(const std::string& text, UserKind* kind) {
  if (text == "admin") {
    *kind = UserKind::Admin;
  } else if (text == "admin-filtered") {
    *kind = UserKind::AdminFiltered;
  } else if (text == "user") {
    *kind = UserKind::User;
  } else {
    return false;
  }
  return true;
}

UserKind CurrentUser() {
  std::call_once(g_envOnce, ReadEnvironment);
  return static_cast<UserKind>(g_user.load());
}

void SetCurrentUser(UserKind kind) {
  std::call_once(g_envOnce, ReadEnvironment);
  g_user.store(static_cast<int>(kind));
}

UserKind EffectiveUser() { return t_override >= 0 ? static_cast<UserKind>(t_override) : CurrentUser(); }

void ActAsSpooler() { t_override = static_cast<int>(UserKind::Spooler); }
void ActAsUser(UserKind kind) { t_override = static_cast<int>(kind); }

// Used by the token calls to switch a thread's identity.
void SetThreadUser(int kindOrMinusOne) { t_override = kindOrMinusOne; }
int ThreadUser() { return t_override; }

bool CallerIsAdministrator() {
  const UserKind kind = EffectiveUser();
  return kind == UserKind::Admin || kind == UserKind::Spooler;
}

std::u16string UserName(UserKind kind) {
  switch (kind) {
    case UserKind::Admin:
    case UserKind::AdminFiltered:
      return u"Administrator";
    case UserKind::User:
      return u"User";
    case UserKind::Spooler:
      return u"SYSTEM";
  }
  return u"User";
}

}  // namespace kolv
