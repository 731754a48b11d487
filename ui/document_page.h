// The frame the options, paper and dithering pages share: creation, the
// sheet's notifications and destruction, around each page's own filling,
// showing and reading. Each page keeps a busy flag while it fills its
// controls, so that filling does not mark the sheet changed.
#pragma once

#include "dialog_helpers.h"

struct DocumentPage {
  int pageIndex;
  bool* busy;
  void (*fill)(HWND page, SheetContext* c);
  void (*show)(HWND page, SheetContext* c);
  // Controls into the DEVMODE; `apply` on PSN_APPLY, else on PSN_KILLACTIVE.
  void (*read)(HWND page, SheetContext* c, bool apply);
  void (*command)(HWND page, SheetContext* c, int id, int code);
  void (*draw)(HWND page, SheetContext* c, const DRAWITEMSTRUCT* dis);
};

// The page's dialog procedure; it answers 0 for every message.
inline INT_PTR DocumentPageProc(const DocumentPage& p, HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      *p.busy = true;
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), p.pageIndex);
      if (SheetContext* c = PageContext(page)) {
        p.fill(page, c);
        p.show(page, c);
        c->initialising = 0;
      }
      *p.busy = false;
      return 0;
    }
    case WM_DESTROY: *p.busy = true; return 0;
  }
  SheetContext* c = PageContext(page);
  if (c == nullptr) return 0;
  switch (message) {
    case WM_NOTIFY: {
      const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
      if (code == PSN_SETACTIVE) {
        optionsTreeItem = -1;
        *p.busy = true;
        p.show(page, c);
        *p.busy = false;
      } else if (code == PSN_KILLACTIVE || code == PSN_APPLY) {
        if (!IsPageInitialising(page)) p.read(page, c, code == PSN_APPLY);
        if (code == PSN_APPLY) {
          ApplyPageChanges(page);
          NotifyPageChanged(page);
        }
      }
      break;
    }
    case WM_COMMAND: p.command(page, c, LOWORD(wParam), HIWORD(wParam)); break;
    case WM_DRAWITEM: p.draw(page, c, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); break;
    case WM_VSCROLL: SpinEditScroll(page, wParam, reinterpret_cast<HWND>(lParam)); break;
  }
  return 0;
}

// A control change the user made marks the sheet changed; filling does not.
inline void MarkChanged(bool busy, HWND page) {
  if (!busy) NotifyPageChanged(page);
}

inline void Redraw(HWND page, int id) { InvalidateRect(GetDlgItem(page, id), nullptr, TRUE); }
