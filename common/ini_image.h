// An INI file read whole through the profile API into one block: section and
// key nodes and all their text. Names match exactly and case-sensitively.
#pragma once

#include "windows.h"

struct IniNode {
  IniNode* next;
  LPWSTR name;
  union {
    IniNode* firstKey;  // section node
    LPWSTR value;       // key node
  };
  void* reserved;
};
static_assert(sizeof(IniNode) == 32);

struct IniImage {
  IniNode* firstSection;
  IniNode* currentSection;
  IniNode* currentKey;  // the key cursor of the current section
};

// NULL when the file cannot be read or does not fit its own size; free with
// FreeIniImage.
IniImage* ReadIniFile(LPCWSTR path);
void FreeIniImage(IniImage* image);
// Makes the section current and its first key the key cursor.
BOOL SelectSection(IniImage* image, LPCWSTR name);
// Searches the current section; the cursor moves to the key after the found one.
BOOL FindKey(IniImage* image, LPCWSTR name, LPCWSTR* value);
