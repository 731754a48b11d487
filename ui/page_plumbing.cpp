// What ties a page window to its sheet's context and host.
#include <winuser.h>

#include "dialog_helpers.h"

// Stores the context from the page description in DWLP_USER even when it is null, so PageContext
// later returns null; marks the context as initialising and records the page window only for an
// index from 0 to SHEET_PAGE_SLOTS-1.
void InitPropertyPage(HWND page, const PROPSHEETPAGEW* psp, int pageIndex) {
  auto* c = reinterpret_cast<SheetContext*>(psp->lParam);
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  if (c == nullptr) return;
  c->initialising = 1;
  if (pageIndex >= 0 && pageIndex < SHEET_PAGE_SLOTS) c->pageWindows[pageIndex] = page;
}

SheetContext* PageContext(HWND window) {
  return reinterpret_cast<SheetContext*>(GetWindowLongPtrW(window, DWLP_USER));
}

BOOL IsPageInitialising(HWND window) {
  const SheetContext* c = PageContext(window);
  // A page without a context counts as still initialising.
  return c == nullptr ? TRUE : c->initialising;
}

void NotifyPageChanged(HWND page) {
  // The owner is tried first and then the parent.
  HWND target = GetWindow(page, GW_OWNER);
  if (target == nullptr) target = GetParent(page);
  if (target != nullptr) SendMessageW(target, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

void ApplyPageChanges(HWND page) {
  SheetContext* c = PageContext(page);
  if (c == nullptr) return;
  FixupDevmode(&c->devmode.dm, &c->settings, c->modelDesc, &c->customPapers, TRUE);
  // The DEVMODE is fixed up before OK is reported through the first page handle.
  c->pfnComPropSheet(c->hComPropSheet, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(c->pageHandles[0]), CPSUI_OK);
}

void EnableExtendedModeOnce(HWND window) {
  SheetContext* c = PageContext(window);
  // The flag set below makes every later call return here, so the message appears once.
  if (c == nullptr || (c->devmode.flagsB & DMB_EXTENDED_MODE) != 0) return;
  ShowMessage(window, 3, 1378, nullptr);
  c->devmode.flagsB |= DMB_EXTENDED_MODE;
}

// Returns the bitmap's own size, not the drawn size, and all zero when it cannot be loaded or
// queried.
RECT DrawResourceBitmap(HDC dc, HMODULE resources, UINT bitmapId, const RECT* rect) {
  RECT size{0, 0, 0, 0};
  HBITMAP bitmap = LoadBitmapW(resources, MAKEINTRESOURCEW(bitmapId));
  if (bitmap == nullptr) return size;
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof info, &info) == int(sizeof info)) {
    size.right = info.bmWidth;
    size.bottom = info.bmHeight;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Only right and bottom are read, so the rectangle's right and bottom act as width and height
    // from the origin.
    StretchBlt(dc, 0, 0, rect->right, rect->bottom, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    // The old bitmap goes back in before DeleteDC and DeleteObject, so the bitmap is not selected
    // when it is deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  DeleteObject(bitmap);
  return size;
}
