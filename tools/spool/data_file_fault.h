// Why a data file does not compile, and why a printer's driver cannot serve.
#pragma once
#include <string>

#include "windef.h"

namespace spoolcli {

// Where the data file stops compiling ("line 12, [paper] A4=...: not a
// list of 12 numbers"), "" when no key is found at fault.
std::string DataFileFault(const std::u16string& dataFile);
// "data file NAME does not compile: WHERE", "" when it compiles.
std::string DataFileProblemText(const std::u16string& dataFile);
// What of a printer's driver is missing or broken ("its data file ... does
// not compile: ...", "its resource library ... is missing"), "" when nothing
// is found.
std::string DriverProblem(HANDLE printer);

}  // namespace spoolcli
