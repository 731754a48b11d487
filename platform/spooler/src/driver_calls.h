// The spooler's calls into a driver's configuration module (driver_calls.cpp).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace kolv::spool {

// DrvPrinterEvent(event) for a printer of the driver.
void SendPrinterEvent(const DriverRec& driver, std::u16string_view printer, int event);
// DrvDriverEvent(event) with the driver's DRIVER_INFO_2.
void SendDriverEvent(const DriverRec& driver, DWORD event);
// The driver's default DEVMODE for the printer (DrvConvertDevMode with
// CDM_DRIVER_DEFAULT); false when the module gives none.
bool DriverDefaultDevmode(const DriverRec& driver, std::u16string_view printer, std::vector<BYTE>* devmode);
// DrvUpgradePrinter(1) for a printer whose driver was replaced.
void UpgradePrinter(const DriverRec& driver, std::u16string_view printer, std::u16string_view oldDirectory);
// DevQueryPrintEx for a job's DEVMODE: false with the driver's text when the
// job cannot print on this printer.
bool JobPassesCheck(const DriverRec& driver, HANDLE printer, std::u16string_view printerName,
                    std::vector<BYTE>* devmode, std::u16string* message);

}  // namespace kolv::spool
