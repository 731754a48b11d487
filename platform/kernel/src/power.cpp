// The machine's power supply, as the environment describes it.
#include <cstdlib>
#include <cstring>

#include "errhandlingapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* state = std::getenv("KOLV_POWER");
  if (state == nullptr || *state == 0) state = "ac";
  if (std::strcmp(state, "fail") == 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  *status = {};
  status->BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  status->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  if (std::strcmp(state, "battery") == 0) {
    status->ACLineStatus = AC_LINE_OFFLINE;
    status->BatteryFlag = 0;
    status->BatteryLifePercent = 50;
  } else if (std::strcmp(state, "ac") == 0) {
    status->ACLineStatus = AC_LINE_ONLINE;
    status->BatteryFlag = BATTERY_FLAG_NO_BATTERY;
    status->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  } else {
    status->ACLineStatus = AC_LINE_UNKNOWN;
    status->BatteryFlag = BATTERY_FLAG_UNKNOWN;
    status->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  }
  return TRUE;
}
