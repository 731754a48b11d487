// The version page (template 4), last page of both sheets: which printer
// the driver serves and the driver's version, into the template's formats.
#include <wformat.h>

#include "device_pages.h"

namespace {

constexpr const char* kVersionText = "3.23.1.0";

const char* ModelText(WORD printerType) {
  switch (printerType) {
    case 5: return "KOLV-M4Z Printer";
    case 7:
    case 9:
    case 10: return "MARROWS QUILLET Single Station Printer";
    case 8: return "MARROWS QUILLET Dual Station Printer";
    default: return "KOLV-M6Z Printer";
  }
}

// The static's own text is the format; the result, cut to 259 characters,
// takes its place.
void FormatStatic(HWND page, int id, const char* model, const char* version) {
  char format[262] = {0}, text[260] = {0};
  GetDlgItemTextA(page, id, format, 262);
  _snprintf_s(text, sizeof text, _TRUNCATE, format, model, version);
  SetDlgItemTextA(page, id, text);
}

}  // namespace

INT_PTR CALLBACK VersionPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), PAGE_VERSION);
      SheetContext* c = PageContext(page);
      if (c == nullptr) return 0;
      const char* model = ModelText(c->settings.printerType);
      FormatStatic(page, 365, model, "");
      FormatStatic(page, 379, model, kVersionText);
      c->initialising = 0;
      return 0;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr == nullptr) return 0;
      if (hdr->code == PSN_SETACTIVE) optionsTreeItem = -1;
      if (hdr->code == PSN_APPLY) {
        ApplyPageChanges(page);
        NotifyPageChanged(page);
      }
      return 0;
    }
  }
  return 0;
}
