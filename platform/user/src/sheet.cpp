// The common property-sheet host: pages made with CreatePropertySheetPageW,
// added by the property-sheet function at INIT; a frame with the pages
// (sized to the largest, each created when first activated) and OK and
// Cancel; OK asks the current page to let go (PSN_KILLACTIVE) and then every
// created page to apply (PSN_APPLY) in order; Cancel applies nothing.
#include <compstui.h>
#include <kspooler.h>
#include <libloaderapi.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "user.h"

// Holds a copy of the caller's page description; the buffer is at least sizeof(PROPSHEETPAGEW) and
// zero-filled, so fields past a short dwSize read as zero through psp().
struct _PSP {
  std::vector<BYTE> bytes;  // the caller's PROPSHEETPAGEW and whatever follows it
  PROPSHEETPAGEW* psp() { return reinterpret_cast<PROPSHEETPAGEW*>(bytes.data()); }
};

namespace kolv::user {
namespace {

// Counts CPSFUNC_SET_RESULT calls and how many of them the sheet function refused;
// ResetSheetReport clears it and LastSheetReport reads it.
SheetReport g_report;

// Every page handle that CreatePropertySheetPageW made and DestroyPropertySheetPage has not yet
// freed; CPSFUNC_ADD_HPROPSHEETPAGE accepts only these. The set is allocated once and never
// deleted, so it stays usable while other statics are torn down.
std::unordered_set<_PSP*>& Pages() {
  static auto* s = new std::unordered_set<_PSP*>;
  return *s;
}

// Layout in pixels: outer margin, the strip above the pages, and the size of each button.
constexpr int kMargin = 8, kTabs = 24, kButtonW = 75, kButtonH = 23;

struct SheetPage {
  _PSP* page;
  // Stays null until the page is first activated.
  HWND wnd = nullptr;
};

// Lives on CommonPropertySheetUIW's stack; its address is both the hComPropSheet handed to the
// sheet function and the frame's GWLP_USERDATA. current is -1 until a page has been shown.
struct Sheet {
  PFNPROPSHEETUI pfn = nullptr;
  LPARAM lParam = 0;
  PROPSHEETUI_INFO info{};
  std::vector<SheetPage> pages;
  HWND frame = nullptr;
  int current = -1;
  bool changed = false;
  RECT pageRect{};
};

// Indirect templates carry no length, so they are read within a fixed bound of 0x10000 bytes; a
// null pResource fails.
bool PageTemplate(_PSP* p, const void** data, DWORD* size) {
  PROPSHEETPAGEW* psp = p->psp();
  if (psp->dwFlags & PSP_DLGINDIRECT) {
    *data = psp->pResource;
    *size = 0x10000;
    return *data != nullptr;
  }
  return TemplateBytes(psp->hInstance, psp->pszTemplate, data, size);
}

// The numeric resource ID of the template, or 0 for indirect and named templates.
int TemplateIdOfPage(_PSP* p) {
  PROPSHEETPAGEW* psp = p->psp();
  if (psp->dwFlags & PSP_DLGINDIRECT) return 0;
  return IS_INTRESOURCE(psp->pszTemplate) ? int(LOWORD(reinterpret_cast<ULONG_PTR>(psp->pszTemplate))) : 0;
}

// Sent to the page with the frame (its parent) as hwndFrom; DWLP_MSGRESULT is zeroed first so each
// notification starts from 0. Callers treat a nonzero answer to PSN_KILLACTIVE or PSN_APPLY as a
// refusal.
LRESULT Notify(HWND page, UINT code, LPARAM param) {
  PSHNOTIFY nm{};
  nm.hdr.hwndFrom = GetParent(page);
  nm.hdr.idFrom = 0;
  nm.hdr.code = code;
  nm.lParam = param;
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

bool CreatePage(Sheet* s, SheetPage& sp) {
  const void* data;
  DWORD size;
  if (!PageTemplate(sp.page, &data, &size)) return false;
  PROPSHEETPAGEW* psp = sp.page->psp();
  // Created as a non-modal child of the frame, with the page's own PROPSHEETPAGEW as the init
  // parameter, then moved into pageRect.
  sp.wnd = CreateDialogFrom(psp->hInstance, data, size, s->frame, psp->pfnDlgProc, reinterpret_cast<LPARAM>(psp),
                            TemplateIdOfPage(sp.page), false, true);
  if (!sp.wnd) return false;
  const RECT& r = s->pageRect;
  SetWindowPos(sp.wnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
  return true;
}

// Switches to page i: the current page may refuse to be left.
bool Activate(Sheet* s, int i, bool askCurrent) {
  // An index outside the page list is refused without touching the current page.
  if (i < 0 || i >= int(s->pages.size())) return false;
  // Reselecting the current page sends no notifications.
  if (i == s->current) return true;
  if (s->current >= 0) {
    HWND cur = s->pages[size_t(s->current)].wnd;
    // With askCurrent false the current page is not asked; Ok passes false because it has already
    // had PSN_KILLACTIVE accepted.
    if (askCurrent && Notify(cur, PSN_KILLACTIVE, 0) != 0) return false;
    ShowWindow(cur, SW_HIDE);
  }
  SheetPage& sp = s->pages[size_t(i)];
  if (!sp.wnd && !CreatePage(s, sp)) {
    Fault("page " + std::to_string(i + 1) + " of the sheet could not be created");
    return false;
  }
  s->current = i;
  Notify(sp.wnd, PSN_SETACTIVE, 0);
  // The page may have destroyed itself while handling PSN_SETACTIVE, so it is shown only if it
  // still exists.
  if (IsWindow(sp.wnd)) ShowWindow(sp.wnd, SW_SHOW);
  return true;
}

// The current page must first accept PSN_KILLACTIVE; then every created page gets PSN_APPLY in
// index order, and pages never shown get nothing.
void Ok(Sheet* s) {
  if (s->current >= 0 && Notify(s->pages[size_t(s->current)].wnd, PSN_KILLACTIVE, 0) != 0) return;
  for (size_t i = 0; i < s->pages.size(); ++i) {
    HWND w = s->pages[i].wnd;
    if (!w) continue;
    // A page that refuses keeps the sheet open, on that page.
    if (Notify(w, PSN_APPLY, TRUE) != 0) {
      // The refusing page is brought to the front without asking the current page again.
      if (int(i) != s->current) Activate(s, int(i), false);
      return;
    }
  }
  EndDialog(s->frame, IDOK);
}

// Every created page is told PSN_RESET; their answers are ignored and the sheet always closes with
// IDCANCEL.
void Cancel(Sheet* s) {
  for (auto& sp : s->pages)
    if (sp.wnd) Notify(sp.wnd, PSN_RESET, FALSE);
  EndDialog(s->frame, IDCANCEL);
}

INT_PTR CALLBACK FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  // Messages that arrive before GWLP_USERDATA is set are left to default handling.
  if (!s) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) Ok(s);
      else if (LOWORD(wp) == IDCANCEL) Cancel(s);
      return TRUE;
    // Only recorded; PSM_UNCHANGED does not clear it.
    case PSM_CHANGED: s->changed = true; return TRUE;
    case PSM_UNCHANGED: return TRUE;
    case PSM_SETCURSEL:
      // wParam is the page index; the answer goes back through DWLP_MSGRESULT as TRUE or FALSE.
      SetWindowLongPtrW(h, DWLP_MSGRESULT, Activate(s, int(wp), true) ? TRUE : FALSE);
      return TRUE;
  }
  return FALSE;
}

// The callback the sheet function uses to talk to the host; unknown function codes answer 0.
LONG_PTR CALLBACK ComPropSheet(HANDLE hComPropSheet, UINT fn, LPARAM l1, LPARAM l2) {
  auto* s = static_cast<Sheet*>(hComPropSheet);
  if (!s) return 0;
  switch (fn) {
    case CPSFUNC_ADD_HPROPSHEETPAGE: {
      auto* p = reinterpret_cast<_PSP*>(l1);
      // A handle that is not registered, or has already been destroyed, is rejected with 0;
      // success returns the handle itself.
      if (!Pages().count(p)) return 0;
      s->pages.push_back(SheetPage{p});
      return l1;
    }
    case CPSFUNC_GET_PAGECOUNT: return LONG_PTR(s->pages.size());
    case CPSFUNC_SET_RESULT: {
      SETRESULT_INFO sr{};
      sr.cbSize = sizeof sr;
      sr.hSetResult = reinterpret_cast<HANDLE>(l1);
      sr.Result = l2;
      s->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
      // Calls the sheet function back with Reason SET_RESULT; only a positive return counts as
      // success, and Reason is left at SET_RESULT afterwards.
      const bool ok = s->pfn(&s->info, reinterpret_cast<LPARAM>(&sr)) > 0;
      ++g_report.setResults;
      if (!ok) ++g_report.failedSetResults;
      return ok ? 1 : 0;
    }
  }
  return 0;
}

void FreePages(Sheet* s) {
  // Each added handle is destroyed and unregistered, whether or not its page was ever created.
  for (auto& sp : s->pages) DestroyPropertySheetPage(reinterpret_cast<HPROPSHEETPAGE>(sp.page));
  s->pages.clear();
}

}  // namespace
}  // namespace kolv::user

using namespace kolv::user;

WINUSERAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW psp) {
  // dwSize must reach at least up to pfnCallback and be no more than 0x10000; otherwise nothing is
  // allocated.
  if (!psp || psp->dwSize < offsetof(PROPSHEETPAGEW, pfnCallback) || psp->dwSize > 0x10000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new _PSP;
  p->bytes.assign(std::max<size_t>(psp->dwSize, sizeof(PROPSHEETPAGEW)), 0);
  std::memcpy(p->bytes.data(), psp, psp->dwSize);
  // Registering the handle is what lets ADD_HPROPSHEETPAGE and DestroyPropertySheetPage accept it.
  Pages().insert(p);
  return p;
}

WINUSERAPI BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage) {
  // A handle that is not registered returns FALSE and is not freed.
  if (!Pages().erase(hPSPage)) return FALSE;
  delete hPSPage;
  return TRUE;
}

// Runs the sheet function through INIT (where it adds pages via ComPropSheet), GET_INFO_HEADER for
// the title, the modal frame, and finally DESTROY with the result; the pages are freed at the end.
WINUSERAPI LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam,
                                              LPDWORD pResult) {
  // Preset so every early return leaves a defined result.
  if (pResult) *pResult = CPSUI_CANCEL;
  if (!pfnPropSheetUI) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  Sheet s;
  s.pfn = pfnPropSheetUI;
  s.lParam = lParam;
  s.info.cbSize = sizeof s.info;
  s.info.Version = PROPSHEETUI_INFO_VERSION;
  s.info.hComPropSheet = &s;
  s.info.pfnComPropSheet = ComPropSheet;
  s.info.lParamInit = lParam;
  s.info.Reason = PROPSHEETUI_REASON_INIT;
  // A zero or negative answer to INIT abandons the sheet before any window exists.
  if (pfnPropSheetUI(&s.info, lParam) <= 0) {
    // Pages a failed INIT added may point at what it has freed: none is shown.
    FreePages(&s);
    SetLastError(ERROR_CANCELLED);
    return ERR_CPSUI_GETLASTERROR;
  }
  PROPSHEETUI_INFO_HEADER hdr{};
  hdr.cbSize = sizeof hdr;
  hdr.hWndParent = hWndOwner;
  s.info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  std::u16string title = u"Properties";
  if (pfnPropSheetUI(&s.info, reinterpret_cast<LPARAM>(&hdr)) > 0 && hdr.pTitle) {
    title = hdr.pTitle;
    // For example, pTitle "Printer" with PSUIHDRF_PROPTITLE gives "Printer Properties".
    if (hdr.Flags & PSUIHDRF_PROPTITLE) title += u" Properties";
  }
  // Pages take the size of the largest template.
  int w = 0, h = 0;
  for (auto& sp : s.pages) {
    const void* data;
    DWORD size;
    DialogTemplate t;
    std::string why;
    // Templates that cannot be found or parsed add nothing; if none parse, the page area is 0 by
    // 0.
    if (PageTemplate(sp.page, &data, &size) && ParseDialogTemplate(data, size, &t, &why)) {
      w = std::max(w, DluX(t.cx));
      h = std::max(h, DluY(t.cy));
    }
  }
  s.pageRect = RECT{kMargin, kMargin + kTabs, kMargin + w, kMargin + kTabs + h};
  // For example, pages of 300 by 200 pixels give a frame of 316 by 24+200+24+23 = 271.
  const int fw = w + 2 * kMargin, fh = kTabs + h + 3 * kMargin + kButtonH;
  s.frame = CreateWindowExW(0, u"#32770", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, fw, fh, hWndOwner,
                            nullptr, nullptr, nullptr);
  LONG result = ERR_CPSUI_GETLASTERROR;
  if (s.frame) {
    // Marks the frame so SheetPageCount and the other sheet queries recognise it.
    ExtraOf<DialogExtra>(FromHandle(s.frame))->sheet = true;
    SetWindowLongPtrW(s.frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
    SetWindowLongPtrW(s.frame, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&FrameProc));
    // Buttons sit at the bottom right: with fw 316 and fh 271, OK is at x 150 and Cancel at x 233,
    // both at y 240.
    const int by = fh - kMargin - kButtonH;
    CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                    fw - 2 * (kButtonW + kMargin), by, kButtonW, kButtonH, s.frame,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), nullptr, nullptr);
    CreateWindowExW(0, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, fw - kButtonW - kMargin, by,
                    kButtonW, kButtonH, s.frame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), nullptr,
                    nullptr);
    // A sheet with no pages still runs as an empty frame; if the first page cannot be created, the
    // frame is destroyed and the result stays ERR_CPSUI_GETLASTERROR.
    if (s.pages.empty() || Activate(&s, 0, false)) {
      const INT_PTR r = RunModal(s.frame, hWndOwner, 0);
      if (pResult) *pResult = r == IDOK ? CPSUI_OK : CPSUI_CANCEL;
      result = r == IDOK ? CPSUI_OK : CPSUI_CANCEL;
    } else if (IsWindow(s.frame)) {
      DestroyWindow(s.frame);
    }
  }
  // DESTROY is sent even when the frame could not be created, so the sheet function can always
  // release what INIT set up.
  s.info.Reason = PROPSHEETUI_REASON_DESTROY;
  s.info.Result = pResult ? *pResult : CPSUI_CANCEL;
  pfnPropSheetUI(&s.info, 0);
  FreePages(&s);
  return result;
}

namespace kolv::user {
void ResetSheetReport() { g_report = SheetReport{}; }
const SheetReport& LastSheetReport() { return g_report; }

// Both checks are needed: GWLP_USERDATA alone does not prove the window is a sheet frame.
int SheetPageCount(HWND frame) {
  auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrW(frame, GWLP_USERDATA));
  auto* de = ExtraOf<DialogExtra>(FromHandle(frame));
  return s && de && de->sheet ? int(s->pages.size()) : -1;
}
std::vector<std::u16string> SheetPageTitles(HWND frame) {
  std::vector<std::u16string> titles;
  if (SheetPageCount(frame) < 0) return titles;
  auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrW(frame, GWLP_USERDATA));
  for (auto& sp : s->pages) {
    const PROPSHEETPAGEW* psp = sp.page->psp();
    // Titles given as resource IDs, or pages without PSP_USETITLE, show as empty strings.
    titles.push_back((psp->dwFlags & PSP_USETITLE) && psp->pszTitle && !IS_INTRESOURCE(psp->pszTitle) ? psp->pszTitle : u"");
  }
  return titles;
}
int SheetCurrentIndex(HWND frame) {
  if (SheetPageCount(frame) < 0) return -1;
  return reinterpret_cast<Sheet*>(GetWindowLongPtrW(frame, GWLP_USERDATA))->current;
}
HWND SheetCurrentPage(HWND frame) {
  if (SheetPageCount(frame) < 0) return nullptr;
  auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrW(frame, GWLP_USERDATA));
  return s->current >= 0 ? s->pages[size_t(s->current)].wnd : nullptr;
}
}  // namespace kolv::user

// DocumentPropertiesW's prompt comes through this host.
namespace {
LONG WINAPI PromptHost(HWND owner, FARPROC sheetFunction, LPARAM lParam, LPDWORD result) {
  return CommonPropertySheetUIW(owner, reinterpret_cast<PFNPROPSHEETUI>(sheetFunction), lParam, result);
}
// The comma expression makes SetSheetHost run during static initialisation of this file.
const bool kPromptHostSet = (kolv::SetSheetHost(&PromptHost), true);
}  // namespace
