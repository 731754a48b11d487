// The printer-communication library of the command test program: a session
// with one printer of the spooler, reached through its port, for status
// requests and command exchanges outside print jobs.
//
//   GRUVOpen(printer, &session)            the printer answers DLE EOT 1 within 1 s
//   GRUVClose(session)
//   GRUVGetStatus(session, status[16])     bytes 0-3: DLE EOT 1-4, byte 8: DLE 19h 11h
//   GRUVTxRx(session, length, bytes, &count, reply, 0)      bytes written, reply read
//   GRUVCtrlTxRx(session, length, bytes, &count, reply, 0)  USB vendor GET (SET for count 0)
//
// Every entry answers one of the codes below. count goes in as the size of
// reply and comes back as the number of bytes read; nothing is written past it.
#pragma once
#include <windows.h>

#define GRUV_OK 0
#define GRUV_ERR_NO_PRINTER 1      // no such printer
#define GRUV_ERR_NO_PORT 2         // the port cannot be opened, or has no back channel (FILE, LPT)
#define GRUV_ERR_NOT_USB 3         // control exchanges need a USB port
#define GRUV_ERR_NO_ANSWER 4       // the printer did not answer
#define GRUV_ERR_WRITE 5           // the bytes could not be written
#define GRUV_ERR_BAD_SESSION 6     // no such session (closed or never opened)
#define GRUV_ERR_SHORT_REPLY 7     // fewer reply bytes came than asked; count says how many
#define GRUV_ERR_PORT_HELD 8       // the spooler's side holds the port (a language monitor serves it)
#define GRUV_ERR_CONTROL 9         // the device refused or did not answer the control request
#define GRUV_ERR_IN_USE 10         // another session (of any process) has the printer open
#define GRUV_ERR_JOB_PRINTING 11   // a job prints on the printer now
#define GRUV_ERR_BAD_ARGUMENT 16   // NULL, a negative or oversized length, a reserved argument not 0

// The longest command one exchange sends.
#define GRUV_MAX_COMMAND (1 << 20)

typedef int(WINAPI* PFN_GRUVOpen)(LPCWSTR printerName, HANDLE* session);
typedef int(WINAPI* PFN_GRUVClose)(HANDLE session);
typedef int(WINAPI* PFN_GRUVGetStatus)(HANDLE session, BYTE* status);
typedef int(WINAPI* PFN_GRUVTxRx)(HANDLE session, int length, const BYTE* command, int* count, BYTE* reply,
                                   int reserved);
