// Reading INI files. A file is UTF-16 (with its byte-order mark) or ANSI text
// (code page 1252); a name without a folder is looked for in the Windows
// directory. Section and key names match case-insensitively, the first match
// wins, and values lose their surrounding blanks and one pair of quotes.
#pragma once
#include "windef.h"

// lpAppName NULL: the section names, each NUL-terminated, then one more NUL;
// lpKeyName NULL: the key names of the section, likewise. A list that does not
// fit is cut, ends in two NULs and the answer is nSize - 2. A value (or the
// default, NULL meaning "") that does not fit is cut and the answer is
// nSize - 1. The default is returned as it stands, blanks included.
WINBASEAPI DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                                 LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
// The value as a decimal number with an optional sign (text after the digits
// is ignored, no digits give 0), or nDefault when the key is missing.
WINBASEAPI UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
