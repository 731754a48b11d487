// Module entry: the module handle, the module-wide locks and the state a
// closed port leaves for its next opening.
#include <map>
#include <string>
#include <utility>

#include "monitor.h"

namespace lmon {

HINSTANCE g_module = nullptr;
CRITICAL_SECTION g_portListLock;
CRITICAL_SECTION g_logLock;
IniPort* g_portList = nullptr;

namespace {
// By port name: one port's flags never reach another port.
std::map<std::u16string, std::pair<DWORD, DWORD>>* g_savedState = nullptr;
bool g_attached = false;
}  // namespace

void MonitorProcessAttach(HINSTANCE module) {
  if (g_attached) return;
  g_attached = true;
  g_module = module;
  InitializeCriticalSection(&g_portListLock);
  InitializeCriticalSection(&g_logLock);
  g_savedState = new std::map<std::u16string, std::pair<DWORD, DWORD>>;
}

void MonitorProcessDetach() {
  if (!g_attached) return;
  g_attached = false;
  DeleteCriticalSection(&g_logLock);
  DeleteCriticalSection(&g_portListLock);
  delete g_savedState;
  g_savedState = nullptr;
}

void SavePortState(LPCWSTR portName, DWORD portStatus, DWORD statusWord) {
  (*g_savedState)[portName] = {portStatus, statusWord};
}

bool TakeSavedPortState(LPCWSTR portName, DWORD* portStatus, DWORD* statusWord) {
  auto it = g_savedState->find(portName);
  if (it == g_savedState->end()) return false;
  *portStatus = it->second.first;
  *statusWord = it->second.second;
  return true;
}

}  // namespace lmon

extern "C" KOLV_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) lmon::MonitorProcessAttach(module);
  if (reason == DLL_PROCESS_DETACH) lmon::MonitorProcessDetach();
  return TRUE;
}
