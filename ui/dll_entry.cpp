#include <windows.h>

// Module entry point: nothing to set up or tear down per process.
extern "C" KOLV_EXPORT BOOL WINAPI DllInitialize(HINSTANCE module, DWORD reason, LPVOID reserved) { return TRUE; }
