// Windows and modal dialogs: the dialog procedure that hands each message to
// the object's message map.
#include "afxwin.h"

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

std::u16string CWnd::GetDlgItemText(int id) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  const int length = item ? ::GetWindowTextLengthW(item) : 0;
  std::u16string text(size_t(length) + 1, u'\0');
  text.resize(::GetDlgItemTextW(m_hWnd, id, text.data(), length + 1));
  return text;
}

INT_PTR CDialog::DoModal() {
  // Without a parent the dialog belongs to the application's main window.
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  CWinApp* app = AfxGetApp();
  if (!owner && app && app->m_pMainWnd && app->m_pMainWnd != this && IsWindow(app->m_pMainWnd->m_hWnd))
    owner = app->m_pMainWnd->m_hWnd;
  return DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
    self->m_hWnd = hWnd;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hWnd, DWLP_USER));
  if (!self) return FALSE;
  if (message == WM_NCDESTROY) {
    self->m_hWnd = nullptr;
    return FALSE;
  }
  if (message == WM_COMMAND) {
    const UINT code = HIWORD(wParam), id = LOWORD(wParam);
    if (const AFX_MSGMAP_ENTRY* e = self->FindMessageEntry(WM_COMMAND, code, id)) {
      e->call(self, wParam, lParam);
      return TRUE;
    }
    if (code == BN_CLICKED && id == IDOK) {
      self->OnOK();
      return TRUE;
    }
    if (code == BN_CLICKED && id == IDCANCEL) {
      self->OnCancel();
      return TRUE;
    }
    // Commands the dialog does not take go to the application.
    CWinApp* app = AfxGetApp();
    if (const AFX_MSGMAP_ENTRY* e = code == 0 && app ? app->FindMessageEntry(WM_COMMAND, 0, id) : nullptr) {
      e->call(app, wParam, lParam);
      return TRUE;
    }
    return FALSE;
  }
  const AFX_MSGMAP_ENTRY* e = self->FindMessageEntry(message, 0, 0);
  if (!e) return FALSE;
  const bool outer = self->m_default;
  self->m_default = false;
  const LRESULT r = e->call(self, wParam, lParam);
  const bool byDefault = self->m_default;
  self->m_default = outer;
  if (byDefault) return FALSE;
  if (message == WM_QUERYDRAGICON) return r;
  SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, r);
  return TRUE;
}
