// The language monitor's records, module state and the calls between its
// pieces (job path, transports, status, reports, commands, log). Internal to
// the monitor DLL.
#pragma once

#include <cstddef>

#include "windows.h"
#include "winsock2.h"
#include "winspool.h"
#include "winsplp.h"

namespace lmon {

// ---- Port record ------------------------------------------------------------

#define INIPORT_SIGNATURE 0x4F50u

// PortStatus bits.
#define PS_JOB_OPEN 0x1u           // a job (or a command's mini document) is open
#define PS_POLL_SUSPENDED 0x100u   // COM polling suspended while properties show
#define PS_EVENT_LOG 0x400u        // event-log entries on
#define PS_STOP_REQUEST 0x10000u   // the status thread is asked to stop
#define PS_THREAD_LEFT 0x40000u    // the status thread has left its loop

// Port kinds.
#define PORT_KIND_USB 0
#define PORT_KIND_LPT 1
#define PORT_KIND_COM 2
#define PORT_KIND_LAN 3
#define PORT_KIND_OTHER 4

// JobNode flags.
#define JOB_STARTED 0x1u    // started at the port monitor
#define JOB_PRINTABLE 0x2u  // the first write has passed the printable wait

// Status word bits the job path reads.
#define SW_BUSY 0x1u
#define SW_PAPER_OUT 0x2u
#define SW_DOOR_OPEN 0x4u
#define SW_CUTTER 0x8u
#define SW_STOPPED 0x10u
#define SW_HEAD_TEMP 0x20u
#define SW_PAPER_JAM 0x100u
#define SW_SLIP_INSERT 0x400u
#define SW_SLIP_800 0x800u
#define SW_SLIP_1000 0x1000u
#define SW_SLIP_2000 0x2000u
#define SW_SLIP_JAM 0x4000u
#define SW_CARRIAGE_JAM 0x8000u
#define SW_SHUTTER_JAM 0x10000u
#define SW_IMPACT_TEMP 0x20000u
#define SW_NO_REPLY 0x10000000u

#define SLIP_Y_RESOLUTION 72
#define DEFAULT_Y_RESOLUTION 203

struct JobNode {
  JobNode* next;
  LPWSTR printerName;
  HANDLE hPrinter;  // opened for this job, default access
  DWORD jobId;
  DWORD flags;
  DWORD lastWord;  // the status word last reported for this job
};
#define JOB_NODE_SIZE 48
static_assert(sizeof(JobNode) <= JOB_NODE_SIZE);

struct LanLink {
  DWORD linkOpen;
  DWORD sequence;
  SOCKET udpSocket;
  char ipAddress[256];
  DWORD bidiError;
  DWORD dstPort;
  DWORD lanWaitTime;
  fd_set readSet;
  sockaddr_in localAddress;
  sockaddr_in remoteAddress;
};
#define LAN_LINK_SIZE 848
static_assert(sizeof(LanLink) <= LAN_LINK_SIZE);

// The slip-station report state of one port.
struct SlipState {
  DWORD pollCount;
  BOOL paused;
  BOOL resumePending;
  BOOL printing;
  BOOL completed;
};

// ---- Log state of one port (log_files.cpp) ------------------------------------

// The set names of a port's logs: the monitor's own, the graphics driver's,
// the printer interface's and their combined log.
enum LogSet { LOG_SET_LMON, LOG_SET_GI, LOG_SET_UI, LOG_SET_GIUI, LOG_SET_COUNT };
#define LOG_NAME_CCH 520

// Kept per port, so that two ports logging at once never write into each
// other's file or share a day header.
struct LogState {
  HANDLE file;  // the monitor log, open between refreshes; NULL when closed
  WCHAR names[LOG_SET_COUNT][LOG_NAME_CCH];
  WORD headerDay;  // date of the last day header; 0 when forgotten
  WORD headerMonth;
  DWORD refreshingThread;  // the thread fetching the settings, 0 when none
};

struct IniPort {
  DWORD signature;
  IniPort* next;
  LPWSTR portName;
  LPWSTR printerName;
  MONITOR portMonitor;
  DWORD PortStatus;
  DWORD lastSpoolerStatus;  // (DWORD)-1 when none was sent
  JobNode* jobs;            // newest first
  HANDLE PortHandle;
  DWORD jobId;
  LONG portKind;
  DWORD threadId;
  HANDLE hPrinter;
  DWORD cycleTime;
  DWORD delayTime;
  DWORD waitTime;
  DWORD sendTimeout;
  LanLink* lan;
  DWORD logMask;
  DWORD logFileLimit;
  WCHAR logDirectory[292];
  BYTE StatusBytes[16];
  DWORD StatusWord;
  DWORD previousWord;
  BYTE modelCode;
  BYTE resetSent;
  HANDLE hThread;

  // Per port, so that one port's job never waits on another's: the lock
  // order within a port is end-of-document, write, printer I/O, report,
  // then the global port list, then status.
  CRITICAL_SECTION endDocLock;
  CRITICAL_SECTION writeLock;
  CRITICAL_SECTION printerIoLock;
  // What a status report uses: the head job node (kept while it is
  // reported) and the slip state. Apart from the printer I/O lock, which a
  // poll holds through its exchanges with the printer, so that a job that
  // starts or ends does not wait for a poll.
  CRITICAL_SECTION reportLock;
  CRITICAL_SECTION statusLock;
  BOOL ioHeldForJob;          // printerIoLock held from StartDocPort to EndDocPort
  BOOL channelOpen;           // a DI_CHANNEL document is open at the port monitor
  LONG lastJobYResolution;    // dmYResolution of the job last looked up
  SlipState slip;
  BOOL threadOwnsRecord;      // ClosePort gave up waiting: the thread frees it
  BOOL polled;                // the printer was asked at least once (under statusLock)
  LogState log;
  // The nine printer-data status values as this port last wrote them, so a
  // 100 ms poll rewrites them only when one changes.
  DWORD statusValues[9];
  BOOL statusValuesWritten;
  // Printer-data calls under way on the record (under g_portListLock).
  // ClosePort sets closing: new calls are refused, the waits of those under
  // way end, and the port is closed once none is left.
  LONG callsInFlight;
  BOOL closing;
};

// ---- Module state ------------------------------------------------------------

extern HINSTANCE g_module;
extern CRITICAL_SECTION g_portListLock;  // the port list, job lists, jobId
extern CRITICAL_SECTION g_logLock;       // the shared log file
extern IniPort* g_portList;

// Called by the DLL entry (and by tests that link the monitor's objects).
void MonitorProcessAttach(HINSTANCE module);
void MonitorProcessDetach();

// The flag word and status word a closed port leaves for its next opening,
// kept by port name (under g_portListLock).
void SavePortState(LPCWSTR portName, DWORD portStatus, DWORD statusWord);
bool TakeSavedPortState(LPCWSTR portName, DWORD* portStatus, DWORD* statusWord);

// ---- Port records and the job path --------------------------------------------

LPVOID AllocZeroed(SIZE_T bytes);
void FreeMemory(LPVOID p);
LPWSTR DuplicateString(LPCWSTR text);
bool IsBadPointer(const void* p);            // NULL or -1
bool IsBadText(LPCWSTR text);                // NULL, -1 or empty
IniPort* CreatePortEntry(LPWSTR portName, LPWSTR printerName);
void DestroyIniPort(IniPort* port);          // with g_portListLock held
BOOL IsValidIniPort(IniPort* port);
// A printer-data call on a port record: false (ERROR_INVALID_HANDLE) for a
// record that is not in the port list or is being closed, which is then not
// touched. Every true is matched by LeavePortCall.
bool EnterPortCall(IniPort* port);
void LeavePortCall(IniPort* port);
// The port is being closed: a command's wait ends now.
bool PortClosing(IniPort* port);

BOOL WINAPI OpenPortEx(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, LPMONITOR pMonitor);
BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
BOOL WINAPI EndDocPort(HANDLE hPort);
BOOL WINAPI ClosePort(HANDLE hPort);

BOOL StartJob(IniPort* port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
// `failure` (when given) receives the port monitor's error when its EndDocPort failed, else 0.
int CommonEndDocPort(IniPort* port, DWORD* failure = nullptr);
void RemoveJob(IniPort* port, DWORD jobId);
void FreeJobNode(JobNode* node);
LONG LookupJobResolution(IniPort* port, HANDLE hPrinter, DWORD jobId);
// The model code of a DEVMODE that carries the driver's private part, else 0.
BYTE ModelCodeOf(const DEVMODEW* dm);
bool IsSlipJob(const IniPort* port);
bool UsesJobIoLock(const IniPort* port);  // model codes 9, 10 and COM ports

JOB_INFO_1W* ReadJobInfo(HANDLE hPrinter, DWORD jobId);
int IsJobGone(HANDLE hPrinter, DWORD jobId);
BOOL SetPrinterStatusAsSpooler(PRINTER_INFO_6* info, LPWSTR printerName);
BOOL SetJobInfoAsSpooler(JOB_INFO_1W* info, DWORD jobId, LPWSTR printerName);

// ---- Transports and timing ----------------------------------------------------

struct LanCommand {
  BYTE bytes[5];
  DWORD length;
  DWORD replyLength;  // 0: no reply is awaited
  DWORD match;        // request byte that reply byte 4 must equal (0: none)
  int kind;           // replaces request byte 0; -1: none
};
#define LAN_COMMAND_COUNT 17
extern const LanCommand g_lanCommands[LAN_COMMAND_COUNT];
#define LAN_ROW_PRINTER_STATUS 0
#define LAN_ROW_MODEL 14
#define LAN_ROW_PAPER 15

#define LAN_DATAGRAM_SIZE 150
#define LAN_BIDI_ERROR 102

void LoadTimingSettings(IniPort* port);
void MySetTimeout(IniPort* port);
BOOL SetLptTimeout(IniPort* port);
// The port's Xcv interface (",XcvPort <port>"), opened for administration.
HANDLE OpenXcvPort(IniPort* port);
int DetectLanPort(IniPort* port);
void ResolveHostName(const char* host, char* dotted);  // dotted: 256 chars
int OpenUdpLink(LanLink* link);
void CloseUdpLink(LanLink* link);
int UdpSendRcvProc(IniPort* port, LanLink* link, int row, BYTE* reply, int replySize);

// ---- Status, reports, commands and the log -------------------------------------

// The record's printer handle, read and first set under statusLock.
HANDLE PrinterHandleOf(IniPort* port);
bool PublishPrinterHandle(IniPort* port, HANDLE h);
int CreateStatusThread(IniPort* port);
DWORD GetPrinterStatus(HANDLE hPrinter, IniPort* port, int fromJob);
int WaitUntilPrintable(IniPort* port);

// ---- Status queries (status_query*.cpp) and decoding (status_decode.cpp) --------
// Each query fills StatusBytes and answers 1 when the printer answered, 0
// when not; none decodes.
int QueryStatus(HANDLE hPrinter, IniPort* port);
int QueryStatusUsbVendor(IniPort* port);
int QueryStatusSerial(IniPort* port);
int QueryStatusLan(IniPort* port);
int QueryStatusEscPos(IniPort* port, BYTE modelCode);
// True when the model reply names the model of this model code at `at`.
bool ModelTextMatches(const BYTE* reply, DWORD length, DWORD at, BYTE modelCode);
DWORD DecodeStatus(IniPort* port);
DWORD DecodeStatusBytes(const BYTE* statusBytes, BYTE modelCode);
// StatusBytes under the status lock.
void CopyStatusBytes(IniPort* port, BYTE* out);
void StoreStatusBytes(IniPort* port, const BYTE* bytes);
// A USB vendor request through the port monitor. The status query makes it
// outside the status lock (readers of the word are not held by a silent
// printer); the commands take that lock around theirs.
BOOL VendorRequest(IniPort* port, DWORD control, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                   DWORD* returned);

// ---- Status reports (status_report.cpp) ------------------------------------------
// The word reaches the spooler as printer status (on change), the current
// job's status text and state, and the slip-station texts. Takes the port's
// reportLock itself (the job list changes under it), so never call it with
// statusLock or g_portListLock held.
BOOL ReportStatus(HANDLE hPrinter, IniPort* port, DWORD word);
// Event-log entries for a change of the status bytes against the word
// before it; called with statusLock held when event logging is on.
void ReportStatusEvents(IniPort* port, DWORD previousWord);
// One entry of the source "WindowsPrinterDriver" (no strings, no data).
void WriteEventLogEntry(WORD type, DWORD eventId);
// The nine "status_..." printer-data values from StatusWord: 1 when all are
// written (or stand as this port last wrote them), 0 at the first failure.
DWORD WriteStatusValues(HANDLE hPrinter, IniPort* port);
// Joins part to text (STATUS_TEXT_CCH wide characters) with " - "; a part
// that would not fit is left out whole (FALSE).
BOOL JoinStatusText(LPWSTR text, LPCWSTR part);
#define STATUS_TEXT_CCH 64

// Event ids GetPrinterStatus writes itself when the printer stops or starts
// answering.
#define EVENT_PRINTER_NO_REPLY 0x80040002u
#define EVENT_PRINTER_REPLIES 0x00040001u

// The monitor's string table (monitor_strings.cpp).
#define IDS_BUSY 101
#define IDS_OUT_OF_PAPER 102
#define IDS_DOOR_OPEN 103
#define IDS_CUTTER_ERROR 104
#define IDS_PRINTING_STOPPED 105
#define IDS_HEAD_TEMP 106
#define IDS_POWER_SUPPLY 107
#define IDS_HEAD_NOT_CONNECTED 108
#define IDS_OFFLINE 109
#define IDS_USER_INTERVENTION 110
#define IDS_PAPER_JAM 111
#define IDS_SLIP_PAPER_JAM 112
#define IDS_CARRIAGE_JAM 113
#define IDS_SHUTTER_JAM 114
#define IDS_IMPACT_HEAD_TEMP 115
#define IDS_SLIP_PAUSE 116
#define IDS_SLIP_RESUME 117
#define IDS_SLIP_COMPLETED 118

BOOL WINAPI GetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                   DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned);
// ---- Printer-data commands (port_data.cpp) ---------------------------------------
// 1 when the printer's driver-data value was read into destination (size
// bytes; a larger value counts as missing), else 0.
DWORD ReadDriverData(IniPort* port, LPWSTR valueName, void* destination, DWORD size);
// The inputs of "TxRx" (time-out and Rx size when asked): 0, or 16 for
// missing input or an unreadable command file; *tx is GlobalFree'd by the caller.
DWORD ReadTxRxInput(IniPort* port, DWORD* timeout, DWORD* txSize, BYTE** tx, DWORD* rxSize, DWORD* type);
DWORD APIStartDoc(IniPort* port);  // 0, or 16 when the port monitor refuses
DWORD APIEndDoc(IniPort* port);
BOOL ApiSendData(IniPort* port, const BYTE* bytes, DWORD length);
// 0 when all bytes came, 6 for some, 7 for none within the time-out.
DWORD ApiRcvData(IniPort* port, BYTE* buffer, DWORD length, DWORD* count, DWORD timeoutMs);
DWORD SendResetCommand(IniPort* port, BYTE type);  // 0, or 7 when the printer is not connected

// The status thread's last act: it clears threadId and, when ClosePort gave
// up waiting for it, frees the record.
void ReleaseOrphanedPort(IniPort* port);

// Log codes: the top four bits are the level.
#define LOG_FATAL 0x1000u
#define LOG_ERR 0x2000u
#define LOG_WAR 0x3000u
#define LOG_INF 0x4000u
#define LOG_TRACE 0x5000u
#define LOG_DATA 0x6000u
#define LOG_STS 0x7000u
// ---- Log files (log_files.cpp) --------------------------------------------------
// Messages use narrow formats with the platform's meanings (%s narrow, %ls
// wide); lines are written as UTF-8.
void WriteLog(IniPort* port, WORD code, const char* format, ...);
void WriteLogHex(IniPort* port, WORD code, const BYTE* bytes, DWORD count);
// A formatted message (format given) or a data block (length not 0); the
// result of the line write for a data block, else 0.
int WriteLog(IniPort* port, WORD code, const BYTE* data, DWORD length, const char* format, ...);
void CloseLogFile(IniPort* port);

#define LOG_FILE_LIMIT 1024000u
#define LOG_SCAN_NONE 255  // ScanLogSet: no file of the set exists
#define LOG_SCAN_MAX 50

// One older file of a log set: numbered (name_N.log) or time-stamped.
struct LogFileEntry {
  DWORD present;
  SYSTEMTIME time;  // time-stamped files; day of week and milliseconds stay 0
  DWORD number;     // numbered files; 0 for a time-stamped one
};

int GetLogFileSetting(IniPort* port);
void MakeLogNames(IniPort* port);
int WriteLogLine(IniPort* port, WORD code, LPCWSTR text);
int ScanLogSet(IniPort* port, LogFileEntry* entries, LPCWSTR name);
int PruneOldest(IniPort* port, int count, int toDelete, LogFileEntry* entries, LPCWSTR name);
int RotateFullLog(IniPort* port);
int PruneLogSet(IniPort* port, LPCWSTR name);
void ParseTimestamp(LPCWSTR suffix, SYSTEMTIME* time);
void DeleteCombinedLogs(IniPort* port);

}  // namespace lmon
