// The fixed keyword table: one row per section of a compiled description, in
// tree order, each with the converter that turns a number list into a record.
#pragma once

#include "windows.h"

// Writes the record data from byte 16 of the item and answers the record size.
typedef int (*KeywordConverter)(BYTE* item, const LONG* numbers, LPCWSTR text);

struct KeywordRow {
  LPCWSTR keyword;  // section name and key of "printer"
  DWORD id;
  KeywordConverter convert;
  WORD recordSize;  // 16-byte item header included
  WORD numberCount;
  WORD rawText;  // the converter takes the value text instead of numbers
};

// Ends with a row whose keyword is empty and whose id is 0xFFFFFFFF.
extern const KeywordRow KeywordTable[];
constexpr int kKeywordRowCount = 22;

// The row of a section id, or NULL.
const KeywordRow* FindKeywordRow(DWORD id);

int ConvertDriver(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertDevice(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertRange3(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertWords3(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertWord1(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertPaper(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertPixel(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertFont(BYTE* item, const LONG* numbers, LPCWSTR text);
int ConvertBarcode(BYTE* item, const LONG* numbers, LPCWSTR text);
