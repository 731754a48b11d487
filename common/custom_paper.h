// The printer's user-defined papers, stored back to back in the printer data
// "CustomPaper", and the in-memory list of them.
#pragma once

#include <cstddef>

#include "windows.h"

#define CUSTOM_PAPER_RECORD_SIZE 104u
#define CUSTOM_PAPER_FIRST_CODE 700
#define CUSTOM_PAPER_NAME_CCH 32

struct CustomPaperRecord {
  WCHAR name[CUSTOM_PAPER_NAME_CCH];
  LONG width;  // 0.1 mm
  LONG length;
  BYTE reserved72[16];
  WORD paperCode;  // 700 or above, unique within the list
  WORD reserved90;
  BYTE slip;  // 1: slip-station paper (printer-type code 8)
  BYTE reserved93[3];
  CustomPaperRecord* next;  // 0 when stored
};
static_assert(sizeof(CustomPaperRecord) == CUSTOM_PAPER_RECORD_SIZE);
static_assert(offsetof(CustomPaperRecord, width) == 64 && offsetof(CustomPaperRecord, length) == 68);
static_assert(offsetof(CustomPaperRecord, paperCode) == 88 && offsetof(CustomPaperRecord, slip) == 92);
static_assert(offsetof(CustomPaperRecord, next) == 96);

// Each record is its own GMEM_FIXED block of 104 bytes.
struct CustomPaperList {
  WORD reserved;
  WORD count;
  CustomPaperRecord* first;
};

// 1 when the value was read (the list then holds its records in stored order),
// else 0 with an empty list. A value whose size is not a whole number of
// records is treated as absent.
BOOL ReadCustomPaperList(HANDLE printer, LPVOID ignored, CustomPaperList* list);
// Frees every record and empties the list; NULL or -1 is ignored.
void FreeCustomPaperList(CustomPaperList* list);
