// The upper halves (bytes 127-255) of the OEM code pages 437 and 850 that
// resident-font text is converted to.
#pragma once

#include <windows.h>

#define OEM_HIGH_FIRST 127
#define OEM_HIGH_COUNT 129

extern const WCHAR kCodePage437High[OEM_HIGH_COUNT];
extern const WCHAR kCodePage850High[OEM_HIGH_COUNT];

// A character as resident-font text: its byte and code page (437 or 850), or
// a blank with code page 0 when neither page has it.
struct OemByte {
  BYTE byte;
  USHORT codePage;
};
OemByte UnicodeToOemByte(WCHAR c);
