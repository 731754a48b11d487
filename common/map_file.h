// Read-only views of whole files; the view stays until UnmapViewOfFile.
#pragma once

#include "windows.h"

// size may be NULL. The file and mapping handles are closed before it returns.
BOOL MapFileReadOnly(LPCWSTR path, LPVOID* view, DWORD* size);
// The command generator's form: an ANSI path, the view or NULL; size may be
// NULL.
LPVOID MapFileReadOnlyA(LPCSTR path, DWORD* size = nullptr);
