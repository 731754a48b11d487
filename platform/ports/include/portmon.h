// The system port monitors (local LPT/COM/FILE, USB, Standard TCP/IP) as the
// spooler reaches them. On Windows they are DLLs the spooler loads; here they
// live in the platform's ports library and are found by port name.
//
// Port names and what stands behind them:
//   FILE:         a host file named when the port is added (FILE:path)
//   LPTn          a file or FIFO under the root or on the host (a device path)
//   COMn          a pseudo-terminal (COMn=/dev/pts/N), raw mode
//   USBnnn        a Unix-domain socket to a USB device process (usbsock.h)
//   IP_a.b.c.d    raw TCP to a.b.c.d, port 9100 unless "IP_a.b.c.d:port" is given;
//                 the printer's address must be a loopback address
// A port is added once (KolvAddPort) and kept under the root, so that every
// process sees the same ports.
#pragma once

#include "winsplp.h"
#include "windef.h"

// Registers or replaces a port: name as above, device the host path (COM,
// USB, LPT, FILE) or empty for IP_ ports. FALSE with a last error for a name
// of no known kind or a bad device.
WINBASEAPI BOOL WINAPI KolvAddPort(LPCWSTR portName, LPCSTR device);
WINBASEAPI BOOL WINAPI KolvDeletePort(LPCWSTR portName);

// The table of the port monitor that owns the port (pfnOpenPort, pfnStartDocPort,
// pfnWritePort, pfnReadPort, pfnEndDocPort, pfnClosePort,
// pfnGetPrinterDataFromPort, pfnSetPortTimeOuts), or NULL with
// ERROR_UNKNOWN_PORT. The table lives as long as the process.
WINBASEAPI LPMONITOREX WINAPI KolvPortMonitorFor(LPCWSTR portName);

// The port monitor's Xcv data call, as XcvDataW reaches it: object is the port
// name of ",XcvPort name" or the monitor name of ",XcvMonitor name" ("Local
// Port", "Standard TCP/IP Port", "USB Monitor").
WINBASEAPI BOOL WINAPI KolvPortXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE inputData, DWORD cbInputData,
                                       PBYTE outputData, DWORD cbOutputData, PDWORD pcbOutputNeeded,
                                       PDWORD pdwStatus);
