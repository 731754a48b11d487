// The values of a data file: comma-separated signed decimal number lists, and
// "LIST,n" naming a section of items with n the default item.
#pragma once

#include "windows.h"

// Fills numbers[0 .. count-1] (fields that are missing or hold other characters
// leave their number untouched); FALSE only when the last field parsed held a
// character other than a digit or blank.
BOOL ParseNumberList(LONG* numbers, int count, LPCWSTR text);
// n for a value that is exactly "LIST", a comma and a number n, else -1.
int ListDefault(LPCWSTR value);
// As ListDefault, but tells a list from a value that is none, so that a
// negative default (LIST,-1) is still a list.
BOOL ParseListValue(LPCWSTR value, LONG* defaultIndex);
