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
// A port is added once (KolvAddPort) and kept under the root (in the registry,
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor>\Ports), so
// that every process sees the same ports. Names compare without regard to case.
//
// Monitors: "Local Port" (LPT, COM, FILE:), "Standard TCP/IP Port" (IP_),
// "USB Monitor" (USB). Time-outs follow the port's COMMTIMEOUTS as Windows
// computes them (SetPortTimeOuts; IOCTL_SERIAL_SET_TIMEOUTS on COM ports). A
// write that makes some progress before its time-out returns TRUE with what was
// written; one that makes none fails with ERROR_TIMEOUT and 0 written. LPT
// writes also take their time-out from the transmission-retry time-out
// ("ConfigureLPTPortCommandOK") at each StartDocPort.
#pragma once

#include "winsplp.h"
#include "windef.h"

// Registers or replaces a port: name as above, device the host path (COM,
// USB, LPT, FILE; a path "X:\..." is a Windows path under the root) or, for
// IP_ ports, empty or the printer's host address ("host" or "host:port", a
// loopback address or a local name) in place of the one in the name. FALSE with
// ERROR_UNKNOWN_PORT for a name of no known kind, ERROR_INVALID_PARAMETER for a
// bad device or an address outside 127.0.0.0/8, ERROR_FILE_NOT_FOUND for a COM
// device that is not a terminal.
WINBASEAPI BOOL WINAPI KolvAddPort(LPCWSTR portName, LPCSTR device);
// FALSE with ERROR_UNKNOWN_PORT when the port was not added.
WINBASEAPI BOOL WINAPI KolvDeletePort(LPCWSTR portName);

// The table of the port monitor that owns the port (pfnOpenPort, pfnStartDocPort,
// pfnWritePort, pfnReadPort, pfnEndDocPort, pfnClosePort,
// pfnGetPrinterDataFromPort, pfnSetPortTimeOuts), or NULL with
// ERROR_UNKNOWN_PORT. The table lives as long as the process.
WINBASEAPI LPMONITOREX WINAPI KolvPortMonitorFor(LPCWSTR portName);

// Why the calling thread's last failed StartDocPort or WritePort failed, in
// words ("cannot connect to 127.0.0.1:9100: connection refused"), or "" when
// the failure left no cause. Each failing call replaces it.
WINBASEAPI const char* WINAPI KolvPortErrorText(void);

// The port monitor's Xcv data call, as XcvDataW reaches it: object is the port
// name of ",XcvPort name" or the monitor name of ",XcvMonitor name" ("Local
// Port", "Standard TCP/IP Port", "USB Monitor"); the whole ",Xcv..." text is
// accepted as well. TRUE when the object exists, with the call's own result in
// *pdwStatus: "GetConfigInfo" on a Standard TCP/IP port (input
// CONFIG_INFO_DATA_1 version 1, output PORT_DATA_1, ERROR_INSUFFICIENT_BUFFER
// and the size needed for a smaller output) and "ConfigureLPTPortCommandOK" on
// the local port monitor or any of its ports (input: the time-out in seconds as
// decimal wide text with its terminating zero). Other names:
// ERROR_INVALID_PARAMETER.
WINBASEAPI BOOL WINAPI KolvPortXcvData(LPCWSTR object, LPCWSTR dataName, PBYTE inputData, DWORD cbInputData,
                                       PBYTE outputData, DWORD cbOutputData, PDWORD pcbOutputNeeded,
                                       PDWORD pdwStatus);

// The Standard TCP/IP port monitor's configuration records.
#define MAX_PORTNAME_LEN 64
#define MAX_NETWORKNAME_LEN 49
#define MAX_SNMP_COMMUNITY_STR_LEN 33
#define MAX_QUEUENAME_LEN 33
#define MAX_IPADDR_STR_LEN 16
#define RESERVED_BYTE_ARRAY_SIZE 540
#define PROTOCOL_RAWTCP_TYPE 1
#define PROTOCOL_LPR_TYPE 2

typedef struct _CONFIG_INFO_DATA_1 {
  BYTE Reserved[128];
  DWORD dwVersion;
} CONFIG_INFO_DATA_1, *PCONFIG_INFO_DATA_1;

typedef struct _PORT_DATA_1 {
  WCHAR sztPortName[MAX_PORTNAME_LEN];
  DWORD dwVersion;
  DWORD dwProtocol;
  DWORD cbSize;
  DWORD dwReserved;
  WCHAR sztHostAddress[MAX_NETWORKNAME_LEN];
  WCHAR sztSNMPCommunity[MAX_SNMP_COMMUNITY_STR_LEN];
  DWORD dwDoubleSpool;
  WCHAR sztQueue[MAX_QUEUENAME_LEN];
  WCHAR sztIPAddress[MAX_IPADDR_STR_LEN];
  BYTE Reserved[RESERVED_BYTE_ARRAY_SIZE];
  DWORD dwPortNumber;
  DWORD dwSNMPEnabled;
  DWORD dwSNMPDevIndex;
} PORT_DATA_1, *PPORT_DATA_1;

static_assert(sizeof(CONFIG_INFO_DATA_1) == 132);
static_assert(sizeof(PORT_DATA_1) == 964);
static_assert(offsetof(PORT_DATA_1, dwVersion) == 128 && offsetof(PORT_DATA_1, sztHostAddress) == 144);
static_assert(offsetof(PORT_DATA_1, dwDoubleSpool) == 308 && offsetof(PORT_DATA_1, sztQueue) == 312);
static_assert(offsetof(PORT_DATA_1, sztIPAddress) == 378 && offsetof(PORT_DATA_1, Reserved) == 410);
static_assert(offsetof(PORT_DATA_1, dwPortNumber) == 952 && offsetof(PORT_DATA_1, dwSNMPDevIndex) == 960);
