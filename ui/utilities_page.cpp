// The device sheet's utilities page (template 3): the doors to the log
// settings and the character command table, both written at once.
#include "device_pages.h"

INT_PTR CALLBACK UtilitiesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), PAGE_UTILITIES);
      SheetContext* c = PageContext(page);
      if (c == nullptr) return 0;
      // When mayChange is zero, the listed controls are disabled, both buttons included.
      if (c->mayChange == 0) {
        for (int id : {223, 224, 383, 384, 385, 386, 387, 388}) EnableWindow(GetDlgItem(page, id), FALSE);
      }
      // Cleared only after setup, when initialisation has finished.
      c->initialising = 0;
      return 0;
    }
    case WM_COMMAND: {
      SheetContext* c = PageContext(page);
      if (c == nullptr || HIWORD(wParam) != BN_CLICKED) return 0;
      const LPARAM context = reinterpret_cast<LPARAM>(c);
      // Both dialogs are modal, taken from the resource library, and receive the sheet context as
      // their init parameter.
      if (LOWORD(wParam) == 223) {
        DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(17), page, LogSettingsDlgProc, context);
      } else if (LOWORD(wParam) == 224) {
        DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(18), page, CharCommandTableDlgProc, context);
      }
      return 0;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      // On PSN_APPLY, ApplyPageChanges runs and is followed by NotifyPageChanged.
      if (hdr != nullptr && hdr->code == PSN_APPLY) {
        ApplyPageChanges(page);
        NotifyPageChanged(page);
      }
      return 0;
    }
  }
  return 0;
}
