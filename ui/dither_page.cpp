// The document sheet's dithering page: how pictures become dots, with a
// preview of each way.
#include "document_page.h"

namespace {

constexpr int kDitherCombo = 368, kPreview = 315, kRestore = 355;
// The entries in list order (their item data is the index) and the
// DEVMODE dither type of each; any other type shows as the first.
constexpr DWORD kDitherTypes[4] = {257, 258, 5, 260};
constexpr UINT kFirstName = 1349;

bool ditherPageBusy = false;

void Fill(HWND page, SheetContext* c) {
  SendDlgItemMessageW(page, kDitherCombo, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 4; ++i) {
    WCHAR name[100] = {0};
    LoadStringW(c->resourceLibrary, kFirstName + UINT(i), name, 100);
    const LRESULT at = SendDlgItemMessageW(page, kDitherCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (at >= 0) SendDlgItemMessageW(page, kDitherCombo, CB_SETITEMDATA, WPARAM(at), i);
  }
}

void Show(HWND page, SheetContext* c) {
  int data = 0;
  for (int i = 1; i < 4; ++i)
    if (kDitherTypes[i] == c->devmode.dm.dmDitherType) data = i;
  SelectComboData(page, kDitherCombo, data);
  Redraw(page, kPreview);
}

int SelectedData(HWND page) {
  const LRESULT data = GetComboData(page, kDitherCombo, 0);
  return data >= 0 && data < 4 ? int(data) : 0;
}

void Read(HWND page, SheetContext* c, bool apply) {
  c->devmode.dm.dmDitherType = kDitherTypes[SelectedData(page)];
  if (apply) c->devmode.dm.dmFields |= DM_DITHERTYPE;
}

void Command(HWND page, SheetContext* c, int id, int code) {
  if (id == kDitherCombo && code == CBN_SELCHANGE) {
    Redraw(page, kPreview);
    MarkChanged(ditherPageBusy, page);
  } else if (id == kRestore && code == BN_CLICKED) {
    ditherPageBusy = true;
    Show(page, c);
    ditherPageBusy = false;
    NotifyPageChanged(page);
  }
}

void Draw(HWND page, SheetContext* c, const DRAWITEMSTRUCT* dis) {
  if (dis->CtlID == UINT(kPreview))
    DrawResourceBitmap(dis->hDC, c->resourceLibrary, 50 + UINT(SelectedData(page)), &dis->rcItem);
}

const DocumentPage kPage{PAGE_DITHER, &ditherPageBusy, Fill, Show, Read, Command, Draw};

}  // namespace

INT_PTR CALLBACK DitherPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPageProc(kPage, page, message, wParam, lParam);
}
