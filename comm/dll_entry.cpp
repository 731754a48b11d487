#include <windows.h>

namespace gruv {
void CloseAllSessions();
}

// Sessions still open when the library is let go close their ports.
extern "C" KOLV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) gruv::CloseAllSessions();
  return TRUE;
}
