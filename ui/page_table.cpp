// The pages of both sheets, in the order the user sees them, and their adding
// to the host's sheet.
#include <heapapi.h>
#include <libloaderapi.h>

#include "sheet_context.h"

const PageTableRow PageTable[] = {
    {PAGE_KIND_DEVICE, 1001, 1, SettingsTreePageProc},
    {PAGE_KIND_DEVICE, 1002, 2, DeviceFontsPageProc},
    {PAGE_KIND_DEVICE, 1003, 3, UtilitiesPageProc},
    {PAGE_KIND_DEVICE, 1004, 4, VersionPageProc},
    {PAGE_KIND_DOCUMENT, 1005, 5, OptionsPageProc},
    {PAGE_KIND_DOCUMENT, 1006, 6, PaperPageProc},
    {PAGE_KIND_DOCUMENT, 1008, 8, OptionsTreePageProc},
    {PAGE_KIND_DOCUMENT, 1009, 9, DitherPageProc},
    {PAGE_KIND_DOCUMENT, 1010, 10, BarcodePageProc},
    {PAGE_KIND_DOCUMENT, 1011, 11, Code2DPageProc},
    {PAGE_KIND_DOCUMENT, 1004, 4, VersionPageProc},
    {0, 0, 0, nullptr},
};

namespace {

constexpr int kTitleCch = 32;

}  // namespace

BOOL AddPropertyPages(SheetContext* c, BOOL deviceSheet) {
  const int kind = deviceSheet ? PAGE_KIND_DEVICE : PAGE_KIND_DOCUMENT;
  int slot = 0;
  for (const PageTableRow* row = PageTable; row->kind != 0; ++row) {
    if (row->kind != kind) continue;
    if (slot >= SHEET_PAGE_SLOTS) return FALSE;
    // The host keeps the page description, title included, until the sheet
    // ends: the title lives on the context's heap.
    auto* title = static_cast<LPWSTR>(HeapAlloc(c->heap, HEAP_ZERO_MEMORY, kTitleCch * sizeof(WCHAR)));
    if (title == nullptr) return FALSE;
    LoadStringW(c->resourceLibrary, row->titleId, title, kTitleCch);
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.hInstance = c->resourceLibrary;
    page.pszTemplate = MAKEINTRESOURCEW(row->templateId);
    page.pfnDlgProc = row->procedure;
    page.lParam = reinterpret_cast<LPARAM>(c);
    page.pszTitle = title;
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (handle == nullptr) return FALSE;
    const LONG_PTR added =
        c->pfnComPropSheet(c->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE, reinterpret_cast<LPARAM>(handle), 0);
    if (added == 0) {
      DestroyPropertySheetPage(handle);  // the host did not take it
      return FALSE;
    }
    c->pageHandles[slot++] = reinterpret_cast<HANDLE>(added);
  }
  return TRUE;
}
