// The printf-style formatter of the platform, with the Windows meanings for
// narrow and wide output:
//   %s %c   the function's own width: narrow in a narrow function, wide in a wide one
//   %S %C   the other width
//   %hs %hc narrow, %ls %lc %ws %wc wide, in either function
//   %d %i %u %x %X %o  int (32-bit); h short, hh char, l long (32-bit, as on
//           Windows), ll and I64 64-bit, I z t j pointer-sized
//   %p      pointer as 16 upper-case hexadecimal digits
// Flags - + space # 0, widths and precisions (also *). The 0 flag pads strings
// and characters too. A %c of 0 writes a zero character, which is counted.
// Strings of the other width are converted through the ANSI code page (1252),
// a character it lacks becoming '?'. Floating point and %n are not supported:
// such a format fails like any other bad format.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

#include "windef.h"

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif

// At most 1024 characters with the terminator; the count written without it.
WINBASEAPI int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);
WINBASEAPI int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
WINBASEAPI int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist);
WINBASEAPI int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);

// The secure forms: the result is always terminated. count _TRUNCATE writes
// what fits and answers -1 when that cut the output; a count below
// sizeOfBuffer writes at most count characters and answers -1 when the output
// was longer; output that does not fit sizeOfBuffer otherwise leaves an empty
// string and answers -1. A NULL buffer or format, or a zero size, answers -1.
WINBASEAPI int __cdecl _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format,
                                    va_list argptr);
WINBASEAPI int __cdecl _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...);
WINBASEAPI int __cdecl _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format,
                                     va_list argptr);
WINBASEAPI int __cdecl _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...);

// The older forms: at most count characters, terminated only when there was
// room; -1 when the output was longer than count. A NULL buffer with count 0
// answers the length the output needs.
WINBASEAPI int __cdecl _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr);
WINBASEAPI int __cdecl _snprintf(char* buffer, size_t count, const char* format, ...);
WINBASEAPI int __cdecl _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr);
WINBASEAPI int __cdecl _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

namespace kolv {
// Appends the formatted text to *out; false (nothing appended) for a bad format.
bool FormatV(std::string* out, const char* format, va_list args);
bool FormatV(std::u16string* out, const char16_t* format, va_list args);
// The formatted text, empty for a bad format.
std::string FormatA(const char* format, ...);
std::u16string FormatW(const char16_t* format, ...);
}  // namespace kolv
