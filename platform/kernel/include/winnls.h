// Code pages: conversions between multibyte text and UTF-16. The ANSI code page
// of this system is 1252 and the OEM code page 437.
#pragma once
#include "windef.h"
#include "winerror.h"

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

// MultiByteToWideChar flags
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

// WideCharToMultiByte flags
#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define MAX_DEFAULTCHAR 2
#define MAX_LEADBYTES 12

typedef struct _cpinfo {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

// cbMultiByte -1: the input ends at its terminating zero, which is converted too.
// cchWideChar 0: answers the number of WCHARs needed and writes nothing.
// 0 with last error ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS or ERROR_NO_UNICODE_TRANSLATION on failure.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar);
// A character the code page lacks becomes lpDefaultChar (default '?') and sets
// *lpUsedDefaultChar. Both must be NULL for CP_UTF8.
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar);

WINBASEAPI UINT WINAPI GetACP(void);
WINBASEAPI UINT WINAPI GetOEMCP(void);
WINBASEAPI BOOL WINAPI IsValidCodePage(UINT CodePage);
WINBASEAPI BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo);
// None of the supported code pages has lead bytes; code page 932 (Shift JIS)
// answers its lead bytes, and so does the ANSI code page after
// kolv::SetAnsiLeadBytes(932).
WINBASEAPI BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);
WINBASEAPI BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);

namespace kolv {
// The character a byte stands for in one of the single-byte code pages (437,
// 850, 1252, CP_ACP, CP_OEMCP); false for any other code page.
bool CodePageChar(UINT codePage, BYTE byte, WCHAR* ch);
// The byte that stands for a character in one of those code pages, exact
// matches only (no best fit); false when the code page lacks the character.
bool CodePageByte(UINT codePage, WCHAR ch, BYTE* byte);
// For tests of double-byte text: the ANSI code page answers IsDBCSLeadByte
// with the lead bytes of code page 932 (0x81-0x9F, 0xE0-0xFC), or, with 0,
// has none again. GetACP and the conversions stay with 1252. False for any
// other code page.
bool SetAnsiLeadBytes(UINT codePage);
}  // namespace kolv
