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
// timeoutMs bounds each wait for room (-1: none); *timedOut tells a peer
// that stopped reading from a lost connection.
bool SendFields(int fd, const Fields& fields, int timeoutMs = -1, bool* timedOut = nullptr);
// timeoutMs -1 waits for the message as long as it takes. *timedOut (when
// given) tells a message that did not start in time from a lost connection.
bool ReceiveFields(int fd, Fields* fields, int timeoutMs, bool* timedOut = nullptr);

// This process is the service of its root.
bool IsService();
// Another process is the service of this root and answers.
bool ServiceAnswers();

// Tells the service that a printer's jobs or settings changed ("changed"),
// or that its port must be opened again ("reopen"). False when no service
// runs, or it ended before it answered (the caller then plays the jobs
// itself); true also when it stopped answering (said on stderr: it still
// holds its printers).
bool TellService(const char* verb, std::u16string_view printer);
// The port-side calls made in the service with this thread's identity;
// false when no service runs. A service that took the call and ended before
// its answer fails it with RPC_S_CALL_FAILED, one silent for the silence
// limit with RPC_S_SERVER_UNAVAILABLE (either said on stderr).
bool ServiceGetPrinterData(std::u16string_view printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                           LPDWORD needed, DWORD* error);
bool ServiceXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed,
                    PDWORD status, BOOL* result);

// How long a client waits without a word from the service (its answer or a
// beat, sent every second while it works on the call) before it takes the
// service for hung: 15 s. Tests shorten it.
void SetServiceSilenceLimit(int ms);
int ServiceSilenceLimit();

// In the service: a job changed (wakes the watchers), or was finished.
void NoteJobChange();
void NoteJobOutcome(DWORD id, const char* outcome);

}  // namespace kolv::spool
