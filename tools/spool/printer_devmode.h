// The DEVMODE a printer is added with: the driver's defaults for its data
// file, as the graphics driver and the printer interface would make them.
#pragma once
#include <string>
#include <vector>

#include "windef.h"

namespace spooltool {

// False when the data file cannot be read or compiled.
bool DataFileDevmode(const std::u16string& dataFile, const std::u16string& printerName, std::vector<BYTE>* devmode);

}  // namespace spooltool
