// The companion of the model-prefixed module; its entry point is DllEntryPoint.
#include "fixture_record.h"

extern "C" KOLV_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID) {
  RecordEntry(module, reason);
  return TRUE;
}

extern "C" KOLV_EXPORT int CmpAnswer(void) { return 42; }
