// Modules and their resources.
//
// Modules are ELF shared objects under Windows file names. LoadLibraryW maps
// the Windows path onto the root (kroot.h; the file name is matched without
// regard to case), counts references, and calls the module's entry point on
// the first load and the last FreeLibrary: the first of DllMain,
// DllEntryPoint and DllInitialize that the module itself exports, as
//   BOOL WINAPI Entry(HINSTANCE module, DWORD reason, LPVOID reserved).
// Modules still loaded when the process ends get no detach call. Thread
// attach and detach are not reported.
//
// Resources. A module carries its resources in one table that it exports as
//   extern "C" KOLV_EXPORT const KOLV_RESOURCE_TABLE* KolvResourceTable(void);
// (a program does so with -Wl,--export-dynamic-symbol=KolvResourceTable).
// Each entry gives a type and a name (an integer id made with
// MAKEINTRESOURCEW, or a string, which is matched without regard to case;
// "#123" stands for id 123) and the bytes of the resource, which stay where
// the module put them:
// - RT_STRING: one string per entry, named by its string id (not by a block
//   of sixteen, as in a Windows image); the data is UTF-16 text without a
//   terminator (KOLV_RES_STRING below drops the literal's terminator).
// - RT_DIALOG: a dialog template (DLGTEMPLATE or DLGTEMPLATEEX, as stored in
//   a Windows image). RT_BITMAP: a packed DIB (BITMAPINFOHEADER, colour
//   table, bits; no file header). Any other type: bytes that its user reads.
#pragma once
#include "windef.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// LoadLibraryExW flags
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_VERSION MAKEINTRESOURCEW(16)

typedef struct _KOLV_RESOURCE {
  LPCWSTR type;
  LPCWSTR name;
  const void* data;
  DWORD size;  // bytes
} KOLV_RESOURCE;

typedef struct _KOLV_RESOURCE_TABLE {
  DWORD count;
  const KOLV_RESOURCE* entries;
} KOLV_RESOURCE_TABLE;

typedef const KOLV_RESOURCE_TABLE*(WINAPI* KOLV_RESOURCE_TABLE_PROC)(void);
#define KOLV_RESOURCE_TABLE_EXPORT "KolvResourceTable"
#define KOLV_RES_STRING(id, text) \
  { RT_STRING, MAKEINTRESOURCEW(id), text, static_cast<DWORD>(sizeof(text) - sizeof(WCHAR)) }

// A bare file name (no directory) is searched for as: a module already loaded
// under that file name, the main program's directory (when it lies under the
// root), C:\Windows\System32; ".DLL" is added when the name has no extension.
// NULL with ERROR_MOD_NOT_FOUND when there is no such file, ERROR_BAD_EXE_FORMAT
// when it is not a module, ERROR_DLL_INIT_FAILED when its entry point refuses
// the attach (it then gets the detach call and is unloaded).
WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// hFile must be NULL. DONT_RESOLVE_DLL_REFERENCES and the data-file flags load
// without calling the entry point; a later plain load of the same module
// calls it then.
WINBASEAPI HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Only what the module itself exports; names only (no ordinals).
// ERROR_PROC_NOT_FOUND otherwise.
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The Windows path the module was loaded from (the main program: its Windows
// path when it lies under the root, else its host path). A path longer than
// the buffer is cut to nSize - 1 characters and a terminator; the answer is
// then nSize with ERROR_INSUFFICIENT_BUFFER.
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// NULL: the main program. Otherwise a loaded module by file name or full
// Windows path, without taking a reference.
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
WINBASEAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// hModule NULL: the main program. NULL with ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such resource.
WINBASEAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
// The resource's bytes, read-only, valid while the module stays loaded.
WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData);
WINBASEAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Nothing to free: resources live in their module.
WINBASEAPI BOOL WINAPI FreeResource(HGLOBAL hResData);

// cchBufferMax 0: *(LPWSTR*)lpBuffer receives a read-only pointer to the
// string in the module (not terminated) and the answer is its length.
// Otherwise at most cchBufferMax - 1 characters are copied, then a
// terminator; the answer is the number copied. 0 when there is no such string
// (a given buffer then holds an empty string).
WINBASEAPI int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// The string in the ANSI code page, cut to cchBufferMax - 1 bytes.
WINBASEAPI int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
