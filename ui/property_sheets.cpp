// The property-sheet entries the spooler's sheet host calls: the document
// sheet (also a DEVMODE query without a user interface) and the device sheet.
#include <errhandlingapi.h>
#include <winerror.h>

#include "sheet_context.h"

namespace {

constexpr LONG kFailed = -1;
constexpr LONG kOwnReason = -2;  // a reason the sheet answers itself
constexpr ULONG_PTR kDocumentIcon = 64082;  // icons of the common property-sheet UI
constexpr ULONG_PTR kDeviceIcon = 64062;

bool WantsOut(DWORD fMode) { return (fMode & (DM_UPDATE | DM_COPY)) != 0; }

// Copies the working DEVMODE out when the caller's buffer holds it.
bool HandOut(const SheetContext* c, DOCUMENTPROPERTYHEADER* h) {
  const DEVMODEW* model = NullOrSentinel(h->pdmIn) ? nullptr : h->pdmIn;
  if (h->cbOut < DevmodeOutSize(&c->devmode.dm, model)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return CopyDevmodeOut(&c->devmode.dm, model, h->pdmOut) != FALSE;
}

void FillHeader(LPARAM lParam, LPWSTR title, ULONG_PTR icon) {
  auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
  if (header == nullptr) return;
  header->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
  header->pTitle = title;
  header->hInst = moduleHandle;
  header->IconID = icon;
}

// The DEVMODE query of an application: no sheet, one context for the call.
LONG DocumentWithoutSheet(DOCUMENTPROPERTYHEADER* h) {
  if (h->fMode == 0 || h->pdmOut == nullptr) {
    h->cbOut = PRIVATE_DEVMODE_SIZE;
    return PRIVATE_DEVMODE_SIZE;
  }
  // A printer on a "NUL" port gets a DEVMODE without the private part filled.
  BOOL withPrivate = TRUE;
  if (PRINTER_INFO_2W* info = GetPrinterInfo2(h->hPrinter)) {
    const LPCWSTR port = info->pPortName;
    if (port != nullptr && port[0] == u'N' && port[1] == u'U' && port[2] == u'L') withPrivate = FALSE;
    GlobalFree(info);
  }
  SheetContext* c = CreateSheetContext(h->hPrinter, h->pdmIn, withPrivate);
  if (c == nullptr) return kFailed;
  const bool ok = !WantsOut(h->fMode) || HandOut(c, h);
  DestroySheetContext(c);
  if (!ok) return kFailed;
  h->cbOut = PRIVATE_DEVMODE_SIZE;
  return 1;
}

// INIT, GET_INFO_HEADER and DESTROY, the same for both sheets; SET_RESULT is
// each sheet's own (kOwnReason).
LONG CommonReason(PPROPSHEETUI_INFO info, LPARAM lParam, SheetContext* c, BOOL deviceSheet, LPWSTR title) {
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT:
      c->pfnComPropSheet = info->pfnComPropSheet;
      c->hComPropSheet = info->hComPropSheet;
      if (!AddPropertyPages(c, deviceSheet)) {
        DestroySheetContext(c);
        return kFailed;
      }
      info->UserData = reinterpret_cast<ULONG_PTR>(c);
      info->Result = 0;
      return 1;
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      FillHeader(lParam, title, deviceSheet ? kDeviceIcon : kDocumentIcon);
      return 1;
    case PROPSHEETUI_REASON_DESTROY:
      DestroySheetContext(c);
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT:
      return kOwnReason;
    default:
      return kFailed;
  }
}

}  // namespace

extern "C" KOLV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
  auto* h = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info != nullptr ? info->lParamInit : lParam);
  if (h == nullptr) return kFailed;
  if (info == nullptr) return DocumentWithoutSheet(h);

  SheetContext* c = info->Reason == PROPSHEETUI_REASON_INIT ? CreateSheetContext(h->hPrinter, h->pdmIn, TRUE)
                                                           : CheckedContext(info->UserData);
  if (c == nullptr) return kFailed;
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    c->mayChange = UserMayChangeSettings();
    c->fMode = h->fMode;
  }
  const LONG handled = CommonReason(info, lParam, c, FALSE, h->pszPrinterName);
  if (handled != kOwnReason) return handled;
  const auto* result = reinterpret_cast<const SETRESULT_INFO*>(lParam);
  if (result == nullptr) return kFailed;
  bool ok = true;
  if (result->Result == CPSUI_OK && WantsOut(h->fMode)) ok = h->pdmOut != nullptr && HandOut(c, h);
  info->Result = ULONG_PTR(result->Result);
  return ok ? 1 : kFailed;
}

extern "C" KOLV_EXPORT LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
  if (info == nullptr) return kFailed;
  auto* h = reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit);
  if (h == nullptr) return kFailed;
  SheetContext* c = info->Reason == PROPSHEETUI_REASON_INIT ? CreateSheetContext(h->hPrinter, nullptr, TRUE)
                                                           : CheckedContext(info->UserData);
  if (c == nullptr) return kFailed;
  if (info->Reason == PROPSHEETUI_REASON_INIT) c->mayChange = (h->Flags & DPS_NOPERMISSION) ? 0 : 1;
  const LONG handled = CommonReason(info, lParam, c, TRUE, h->pszPrinterName);
  if (handled != kOwnReason) return handled;
  const auto* result = reinterpret_cast<const SETRESULT_INFO*>(lParam);
  if (result == nullptr) return kFailed;
  // Written whatever the result; a failed write is reported to the host.
  const BOOL written = WriteSettingsBlock(c->printer, &c->settings);
  info->Result = ULONG_PTR(result->Result);
  return written ? 1 : kFailed;
}
