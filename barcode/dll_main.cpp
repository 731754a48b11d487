#include <windef.h>

// The library has no per-process state to set up: every reason succeeds.
extern "C" KOLV_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) { return TRUE; }
