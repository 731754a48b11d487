// Threads and process identity. A thread handle is signalled when the thread
// ends; its exit code stays readable until the last handle is closed.
#pragma once
#include "windef.h"

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// dwStackSize is a minimum: a thread never gets less than the host's default
// stack. CREATE_SUSPENDED is not supported (NULL, ERROR_INVALID_PARAMETER).
WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId);
// Ends the calling thread with an exit code; the thread's C++ stack unwinds.
WINBASEAPI [[noreturn]] void WINAPI ExitThread(DWORD dwExitCode);
// STILL_ACTIVE while the thread runs.
WINBASEAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
WINBASEAPI DWORD WINAPI GetThreadId(HANDLE Thread);
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void);
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void);
// Pseudo-handles of the calling process and thread, as Windows answers them:
// (HANDLE)-1 and (HANDLE)-2, valid only in the caller and never closed.
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI HANDLE WINAPI GetCurrentThread(void);

// The C runtime's thread calls: 0 on failure (errno set, last error as for
// CreateThread), else a thread handle to be closed with CloseHandle.
WINBASEAPI uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size,
                                            unsigned(__stdcall* start_address)(void*), void* arglist,
                                            unsigned initflag, unsigned* thrdaddr);
WINBASEAPI [[noreturn]] void __cdecl _endthreadex(unsigned retval);
