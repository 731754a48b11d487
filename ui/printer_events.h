// Bringing a printer's stored settings and forms up to this version, and the
// spooler's printer and driver events (printer_events.cpp).
#pragma once

#include <windows.h>

#include "model_desc.h"

// Deletes the user forms named after the printer's papers that an older
// version of the driver added, when its printer data "Forms" says it did.
void RemoveDriverForms(HANDLE printer, const ModelDesc* desc);
// Stores the printer's settings block in this version's layout (a block of
// an older version is carried over, none stored gives the defaults); 0 when a
// stored block could not be read or no block could be had.
BOOL UpgradeSettingsBlock(HANDLE printer, const ModelDesc* desc);
