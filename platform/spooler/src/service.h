// The spooler service's socket, for the despooler and the calls that reach
// the port side: in a client process they are passed to the service of the
// root when one runs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "windef.h"

namespace kolv::spool {

using Fields = std::vector<std::string>;
bool SendFields(int fd, const Fields& fields);
// timeoutMs -1 waits for the message as long as it takes. *timedOut (when
// given) tells a message that did not start in time from a lost connection.
bool ReceiveFields(int fd, Fields* fields, int timeoutMs, bool* timedOut = nullptr);

// This process is the service of its root.
bool IsService();
// Another process is the service of this root and answers.
bool ServiceAnswers();

// Tells the service that a printer's jobs or settings changed ("changed"),
// or that its port must be opened again ("reopen"). False when no service
// answers (the caller then plays the jobs itself).
bool TellService(const char* verb, std::u16string_view printer);
// The port-side calls made in the service with this thread's identity;
// false when no service answers.
bool ServiceGetPrinterData(std::u16string_view printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                           LPDWORD needed, DWORD* error);
bool ServiceXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed,
                    PDWORD status, BOOL* result);

// In the service: a job changed (wakes the watchers), or was finished.
void NoteJobChange();
void NoteJobOutcome(DWORD id, const char* outcome);

}  // namespace kolv::spool
