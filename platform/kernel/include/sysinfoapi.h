// Time: tick counts, the wall clock and conversions between FILETIME (100-ns
// intervals since 1601-01-01 UTC) and SYSTEMTIME. Everything here follows the
// process clock, which tests may scale or step (kclock.h).
#pragma once
#include "windef.h"

// Milliseconds since an arbitrary start; the 32-bit count wraps after 49.7 days.
WINBASEAPI DWORD WINAPI GetTickCount(void);
WINBASEAPI ULONGLONG WINAPI GetTickCount64(void);

WINBASEAPI void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
// The host's time zone.
WINBASEAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
WINBASEAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// FALSE (ERROR_INVALID_PARAMETER) for a value above 0x7FFFFFFFFFFFFFFF.
WINBASEAPI BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// FALSE (ERROR_INVALID_PARAMETER) for a field out of range (years 1601 to
// 30827); wDayOfWeek is ignored.
WINBASEAPI BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Applies the time zone's current offset from UTC (daylight saving time as it
// is now, not as it was at that time).
WINBASEAPI BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);

// A counter of 10,000,000 per second on the process clock.
WINBASEAPI BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
WINBASEAPI BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// Power: ACLineStatus AC_LINE_OFFLINE (battery), AC_LINE_ONLINE or
// AC_LINE_UNKNOWN. The machine's state is KOLV_POWER: "ac" (the default),
// "battery", "unknown", or "fail" for a call that fails.
#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_UNKNOWN 0xFF
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu

typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12);

WINBASEAPI BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);

// The Windows version: 10.0 build 19045 unless set (kversion.h, or
// KOLV_WINVER="major.minor" in the environment).
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;
static_assert(sizeof(OSVERSIONINFOW) == 276);
#define VER_PLATFORM_WIN32_NT 2
// FALSE (ERROR_INSUFFICIENT_BUFFER) when dwOSVersionInfoSize is smaller than the record.
WINBASEAPI BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
