// A module whose entry point (DllInitialize) refuses the attach.
#include "fixture_record.h"

extern "C" KOLV_EXPORT BOOL WINAPI DllInitialize(HINSTANCE module, DWORD reason, LPVOID) {
  RecordEntry(module, reason);
  return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
