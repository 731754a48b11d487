// NUL-terminated strings of the platform: UTF-16 (WCHAR) and ANSI (code page
// 1252) lengths, copies, comparisons and case mapping. Platform strings are
// u"" literals and these helpers, never wchar_t and the C library's wcs*.
#pragma once
#include <string>
#include <string_view>

#include "windef.h"

// NULL counts as the empty string.
WINBASEAPI int WINAPI lstrlenW(LPCWSTR lpString);
WINBASEAPI int WINAPI lstrlenA(LPCSTR lpString);
// NULL for a NULL argument.
WINBASEAPI LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
// Copies at most iMaxLength - 1 characters and always terminates the result;
// iMaxLength 0 writes nothing.
WINBASEAPI LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
WINBASEAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
WINBASEAPI LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
// -1, 0 or 1. Letters sort without regard to case first, then a lower-case
// letter before its upper-case form; NULL sorts before every string.
WINBASEAPI int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
WINBASEAPI int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

// In place; a pointer whose high word is zero carries one character in its
// low word and the converted character is returned the same way.
WINBASEAPI LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
WINBASEAPI LPWSTR WINAPI CharLowerW(LPWSTR lpsz);
WINBASEAPI LPSTR WINAPI CharUpperA(LPSTR lpsz);
WINBASEAPI LPSTR WINAPI CharLowerA(LPSTR lpsz);
WINBASEAPI DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
WINBASEAPI DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);

namespace kolv {
// Simple (one to one) case mapping of Latin, Greek and Cyrillic letters;
// every other character maps to itself.
WCHAR WCharUpper(WCHAR c);
WCHAR WCharLower(WCHAR c);
// 0 for NULL.
size_t WStrLen(const WCHAR* s);
// Copies src into dst, a buffer of cch WCHARs, and terminates it (when cch > 0).
// False when src had to be shortened to fit.
bool WStrCopy(WCHAR* dst, size_t cch, std::u16string_view src);
// Appends src to the string in dst; false when it had to be shortened (or dst
// holds no terminator within cch).
bool WStrAppend(WCHAR* dst, size_t cch, std::u16string_view src);
// The order of lstrcmpW and lstrcmpiW: -1, 0 or 1.
int WStrCompare(std::u16string_view a, std::u16string_view b);
int WStrCompareNoCase(std::u16string_view a, std::u16string_view b);
bool WStrEqualNoCase(std::u16string_view a, std::u16string_view b);
}  // namespace kolv
