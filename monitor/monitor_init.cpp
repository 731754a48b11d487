// The monitor's export: the function table the spooler calls, and the
// end-of-job time-out value the spooler keeps under the monitor's key.
#include "monitor.h"

namespace lmon {
namespace {

constexpr DWORD kEojTimeoutDefault = 60000;

MONITOREX g_monitorEx = {sizeof(MONITOR),
                         {nullptr, nullptr, OpenPortEx, StartDocPort, WritePort, ReadPort, EndDocPort, ClosePort,
                          nullptr, nullptr, nullptr, nullptr, GetPrinterDataFromPort, nullptr}};
static_assert(sizeof(MONITOR) == 112);

}  // namespace
}  // namespace lmon

extern "C" KOLV_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR pRegistryRoot) {
  if (lmon::IsBadText(pRegistryRoot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, pRegistryRoot, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, &disposition);
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return nullptr;
  }
  DWORD value = 0, type = 0, size = sizeof value;
  e = RegQueryValueExW(key, u"EOJTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  if (e != ERROR_SUCCESS) {
    value = lmon::kEojTimeoutDefault;
    e = RegSetValueExW(key, u"EOJTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return nullptr;
  }
  return &lmon::g_monitorEx;
}
