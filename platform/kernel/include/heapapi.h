// Heaps and global memory. A private heap owns every block allocated from it:
// HeapDestroy frees them all. Allocation can be made to fail on purpose for
// tests (kfault.h, site "alloc").
#pragma once
#include "windef.h"

// HeapCreate / HeapAlloc / HeapReAlloc / HeapFree flags
#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GROWABLE 0x00000002u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u
#define HEAP_CREATE_ENABLE_EXECUTE 0x00040000u

// GlobalAlloc flags
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE GMEM_SHARE
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#ifndef ERROR_DISCARDED
#define ERROR_DISCARDED 157L
#endif
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

// The process heap exists for the whole process and cannot be destroyed.
WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
// dwMaximumSize 0: the heap grows as needed; otherwise the blocks it holds
// together never exceed that many bytes.
WINBASEAPI HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
WINBASEAPI BOOL WINAPI HeapDestroy(HANDLE hHeap);
// NULL (last error ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had;
// HEAP_GENERATE_EXCEPTIONS raises nothing here.
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// The block may move unless HEAP_REALLOC_IN_PLACE_ONLY; then only shrinking
// (or keeping the size) succeeds. HEAP_ZERO_MEMORY zeroes the grown part.
WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
// lpMem NULL is accepted; a block of another heap or no block is refused.
WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// (SIZE_T)-1 when lpMem is not a block of the heap.
WINBASEAPI SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
// TRUE when hHeap is a live heap and lpMem (when not NULL) one of its blocks.
WINBASEAPI BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

// GMEM_FIXED answers the block's address; GMEM_MOVEABLE a handle that
// GlobalLock turns into the address.
WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// NULL on success; the handle itself (last error ERROR_INVALID_HANDLE) when it
// is not a global block.
WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
// Blocks the system allocates for its callers (security descriptors ...).
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);
WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// TRUE while the block stays locked (always for a fixed block); FALSE with
// NO_ERROR when this call unlocked it, FALSE with ERROR_NOT_LOCKED when it was
// not locked.
WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
// A fixed block, or a locked moveable one, moves only when uFlags has
// GMEM_MOVEABLE; otherwise it can only shrink in place.
WINBASEAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// The handle of a block from its address (for a fixed block, the address).
WINBASEAPI HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
