// The path of a companion module: the calling module's folder, the first 7
// characters of its file name (the model prefix) and a suffix.
#pragma once

#include "windows.h"

// out holds cch characters; FALSE when the path does not fit.
BOOL CompanionPath(LPCWSTR modulePath, LPCWSTR suffix, LPWSTR out, int cch);
