// spool print-document NAME DOCUMENT [--set FIELD=VALUE]...: draws the
// document through GDI on a DC of the printer and waits until the job has
// been played.
#pragma once

#include <string>
#include <vector>

// args: NAME, DOCUMENT and the options. The exit code.
int PrintDocument(const std::vector<std::string>& args);

// The document format in full, for `print-document --help`.
extern const char kPrintDocumentFormat[];
