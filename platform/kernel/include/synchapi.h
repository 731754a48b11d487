// Waits, events, critical sections and Sleep. Every time-out follows the
// process clock (kclock.h), so tests can scale or step it.
#pragma once
#include "windef.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 258L
#endif
#define MAXIMUM_WAIT_OBJECTS 64

// A critical section is embedded by its users, so its size is fixed. It holds
// a recursive lock: the owning thread may enter it again and leaves it as many
// times. Entering one that was never initialised, or leaving one that the
// calling thread does not own, ends the process with a message.
typedef struct _RTL_CRITICAL_SECTION {
  alignas(8) unsigned char LockStorage[48];
  DWORD OwningThread;
  LONG RecursionCount;
  DWORD Magic;
  DWORD Reserved;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
static_assert(sizeof(CRITICAL_SECTION) == 64);

WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Events are unnamed here: a name gives NULL with ERROR_NOT_SUPPORTED.
WINBASEAPI HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName);
// SetEvent on an auto-reset event releases one waiter (or stays signalled
// until one comes); on a manual-reset event every waiter until ResetEvent.
WINBASEAPI BOOL WINAPI SetEvent(HANDLE hEvent);
WINBASEAPI BOOL WINAPI ResetEvent(HANDLE hEvent);

// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// bWaitAll FALSE: WAIT_OBJECT_0 + the lowest index of a signalled object, and
// only that object is consumed. TRUE: waits until all are signalled at once
// and consumes them together; the array may not hold a handle twice.
WINBASEAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);

// Sleep(0) gives up the rest of the time slice.
WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds);
