// Serial-port time-outs (the record a port monitor's SetPortTimeOuts and the
// serial device control IOCTL_SERIAL_SET_TIMEOUTS carry).
#pragma once
#include "windef.h"

typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;
static_assert(sizeof(COMMTIMEOUTS) == 20);
