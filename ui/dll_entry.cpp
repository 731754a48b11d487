// Module entry: the module handle and the lock of the model-description cache
// live from process attach to detach.
#include "model_cache.h"
#include "ui_module.h"

HINSTANCE moduleHandle = nullptr;
CRITICAL_SECTION modelLock;
int optionsTreeItem = -1;

extern "C" KOLV_EXPORT BOOL WINAPI DllInitialize(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    moduleHandle = module;
    InitializeCriticalSection(&modelLock);
    ModelCacheAttach();
  } else if (reason == DLL_PROCESS_DETACH) {
    ModelCacheDetach();
    DeleteCriticalSection(&modelLock);
  }
  return TRUE;
}
