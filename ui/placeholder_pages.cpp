// Pages not built yet: each ties itself to the context and hands the DEVMODE
// back on apply, so both sheets open whole and OK still completes the job's
// settings. A page's own file replaces its line here.
#include "dialog_helpers.h"

namespace {

template <int PageIndex>
INT_PTR CALLBACK PlaceholderPage(HWND page, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), PageIndex);
      if (SheetContext* c = PageContext(page)) c->initialising = 0;
      return TRUE;
    }
    case WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
        ApplyPageChanges(page);
        NotifyPageChanged(page);
        return TRUE;
      }
      if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_SETACTIVE && PageIndex < PAGE_SETTINGS_TREE &&
          PageIndex != PAGE_OPTIONS_TREE) {
        optionsTreeItem = -1;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

INT_PTR CALLBACK OptionsTreePageProc(HWND h, UINT m, WPARAM w, LPARAM l) { return PlaceholderPage<PAGE_OPTIONS_TREE>(h, m, w, l); }
