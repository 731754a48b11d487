// The spooler's calls into a printer's configuration module (driver_calls.cpp),
// each made with a handle of that printer; a module that is missing or lacks
// the entry is passed over.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "windef.h"

namespace kolv::spool {

// DrvPrinterEvent(event) for the printer.
void SendPrinterEvent(HANDLE printer, std::u16string_view name, int event);
// The driver's default DEVMODE for the printer (DrvConvertDevMode with
// CDM_DRIVER_DEFAULT); false when the module gives none.
bool DriverDefaultDevmode(HANDLE printer, std::u16string_view name, std::vector<BYTE>* devmode);
// DrvUpgradePrinter(1) for a printer whose driver was replaced.
// True when it succeeded or the module has no such entry.
bool UpgradePrinter(HANDLE printer, std::u16string_view name, std::u16string_view oldDirectory);
// DevQueryPrintEx for a job's DEVMODE: false with the driver's text when the
// job cannot print on this printer.
bool JobPassesCheck(HANDLE printer, std::u16string_view name, std::vector<BYTE>* devmode, std::u16string* message);

}  // namespace kolv::spool
