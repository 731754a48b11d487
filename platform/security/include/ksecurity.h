// The current-user model behind the token calls (platform-internal; the
// package never includes this).
//
// The process runs as one user, from the environment variable KOLV_USER:
//   admin           an administrator with an elevated token (the default)
//   admin-filtered  an administrator whose token is filtered (not elevated;
//                   its linked token is the elevated one)
//   user            a standard user
// An unknown value counts as "user", the least rights. A thread that called
// RevertToPrinterSelf acts as the spooler itself until it impersonates again.
#pragma once
#include <string>

#include "windef.h"

namespace kolv {

enum class UserKind { Admin, AdminFiltered, User, Spooler };

// The process's user (tests set it; it replaces KOLV_USER).
UserKind CurrentUser();
void SetCurrentUser(UserKind kind);
// "admin", "admin-filtered", "user"; false for another text.
bool ParseUserKind(const std::string& text, UserKind* kind);

// Who the calling thread acts as: the spooler after RevertToPrinterSelf or
// ActAsSpooler, else the process's user.
UserKind EffectiveUser();
// Makes the calling thread act as the spooler for good (the despooler's own
// threads, as the Windows spooler runs its port threads).
void ActAsSpooler();
// Makes the calling thread act as the given user (the spooler service serving
// a client's call with the client's identity).
void ActAsUser(UserKind kind);
// True when the calling thread holds administrator rights that are in force
// (elevated administrator or the spooler).
bool CallerIsAdministrator();
// The user's account name, as jobs record it.
std::u16string UserName(UserKind kind);

}  // namespace kolv
