// The printer interface's module state and the small services that its
// entries, sheets and pages share: the model-description cache, driver
// information, companion paths, the printer-data writers and the DEVMODEs
// handed out.
#pragma once

#include <compstui.h>
#include <winddiui.h>
#include <windows.h>
#include <winspool.h>

#include "custom_paper.h"
#include "model_desc.h"
#include "paper.h"
#include "private_devmode.h"
#include "settings_block.h"

// Module state, one copy per process.
extern HINSTANCE moduleHandle;    // kept at process attach
extern CRITICAL_SECTION modelLock;  // guards the cache; initialised from attach to detach
extern int optionsTreeItem;       // the options tree's current place, -1 for none

// The exports.
extern "C" {
KOLV_EXPORT BOOL WINAPI DllInitialize(HINSTANCE module, DWORD reason, LPVOID reserved);
KOLV_EXPORT DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap, PVOID pOutput,
                                               PDEVMODEW pDevMode);
KOLV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
KOLV_EXPORT LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
KOLV_EXPORT BOOL WINAPI DevQueryPrintEx(PDEVQUERYPRINT_INFO pDQPInfo);
KOLV_EXPORT BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                          DWORD fMode);
KOLV_EXPORT BOOL WINAPI DrvUpgradePrinter(DWORD Level, LPBYTE pDriverUpgradeInfo);
KOLV_EXPORT BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags, LPARAM lParam);
KOLV_EXPORT BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam);
}

// The description of the printer's data file, shared while its data file is
// the same; every AcquireModelDesc is paired with a ReleaseModelDesc.
ModelDesc* AcquireModelDesc(HANDLE printer);
void ReleaseModelDesc(ModelDesc* desc);

// GlobalAlloc'd DRIVER_INFO_2W or _3W (level 2 or 3), or NULL; the caller frees it.
LPBYTE GetDriverInfo(HANDLE printer, DWORD level);
// <folder of module><first 7 characters of its file name><suffix> in a buffer
// of MAX_PATH characters; 0 when the module's path is empty.
BOOL CompanionPath(HMODULE module, LPWSTR buffer, LPCWSTR suffix);
HMODULE LoadResourceLibrary();
// The driver's help file, or the companion ".HLP", allocated on heap.
LPWSTR GetHelpPath(HANDLE printer, HANDLE heap);
// "PrinterDataSize" then "PrinterData"; 1 when both were written.
BOOL WriteSettingsBlock(HANDLE printer, const SettingsBlock* block);
// "CustomPaper": the list's records back to back, links zero.
BOOL WriteCustomPaperList(HANDLE printer, const CustomPaperList* list);
void CopyName32(LPWSTR dst, LPCWSTR src);
// The DEVMODE the capability queries answer from: the defaults merged with
// the printer's own DEVMODE.
BOOL BuildCapsDevmode(DEVMODEW* devmode, LPCWSTR deviceName, const SettingsBlock* settings, const ModelDesc* desc,
                      HANDLE printer, const CustomPaperList* customPapers);
// Copies a DEVMODE out in the layout of model (the caller's input DEVMODE, or
// NULL for the source's own).
BOOL CopyDevmodeOut(const DEVMODEW* src, const DEVMODEW* model, DEVMODEW* dst);
// The bytes CopyDevmodeOut writes for these arguments.
DWORD DevmodeOutSize(const DEVMODEW* src, const DEVMODEW* model);
