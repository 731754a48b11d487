// The dialog manager: extended dialog templates read within their size,
// dialogs created from them (modeless, or modal and acted on by the person
// at the dialog), the dialog procedure's results, and the Dlg* helpers.
#include <libloaderapi.h>
#include <winnls.h>
#include <wstr.h>

#include <algorithm>
#include <cstring>

#include "user.h"

namespace kolv::user {
namespace {

// A forward cursor over template bytes. Every read checks the remaining length, and at_ advances
// only on success, so it never exceeds n_.
class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  bool Get(void* out, size_t k) {
    // Comparing against the remaining count n_ - at_ avoids the overflow that at_ + k could cause.
    if (k > n_ - at_) return false;
    std::memcpy(out, p_ + at_, k);
    at_ += k;
    return true;
  }
  bool Word(WORD* w) { return Get(w, 2); }
  bool Align(size_t a) {
    // Rounds the offset up to a multiple of a. For example, at_ 6 with a 4 becomes 8.
    const size_t next = (at_ + a - 1) / a * a;
    if (next > n_) return false;
    at_ = next;
    return true;
  }
  // Reads UTF-16 units up to a zero terminator. It returns false if the bytes run out first,
  // leaving a partial string.
  bool String(std::u16string* s) {
    s->clear();
    for (;;) {
      WORD c;
      if (!Word(&c)) return false;
      if (!c) return true;
      s->push_back(char16_t(c));
    }
  }
  // A name or an ordinal: 0x0000 none, 0xFFFF then an ordinal, else a string.
  bool NameOrOrdinal(std::u16string* s, WORD* ordinal) {
    *ordinal = 0;
    s->clear();
    WORD first;
    if (!Word(&first)) return false;
    if (first == 0) return true;
    if (first == 0xFFFF) return Word(ordinal);
    // The unit already read is the string's first character.
    s->push_back(char16_t(first));
    std::u16string rest;
    if (!String(&rest)) return false;
    *s += rest;
    return true;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t at_ = 0;
};

// Maps the predefined class atoms to class names. Any other atom gives null, which
// ParseDialogTemplate rejects.
const char16_t* AtomName(WORD atom) {
  switch (atom) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
  }
  return nullptr;
}

// The stack of running modal dialogs, with the innermost at the back. It is allocated once and
// never freed, so it stays usable during static destruction.
std::vector<HWND>& Modals() {
  static auto* m = new std::vector<HWND>;
  return *m;
}

// Returns the first child in creation order that is a visible, enabled tab stop, or null.
HWND FirstTabStop(Wnd* dlg) {
  for (Wnd* c : dlg->children)
    if ((c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) return c->h();
  return nullptr;
}

// An integer resource name yields its id. A string name yields 0, which RunModal reports by
// caption instead.
int TemplateIdOf(LPCWSTR name) { return IS_INTRESOURCE(name) ? int(LOWORD(reinterpret_cast<ULONG_PTR>(name))) : 0; }

Wnd* TopLevel(Wnd* w) {
  while (w && w->parent) w = w->parent;
  return w;
}

}  // namespace

// out is reset first, but a failure part way through leaves the fields already read. why is
// written only on failure.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out, std::string* why) {
  *out = DialogTemplate{};
  // Null data is read as zero bytes, so the head read fails cleanly.
  Reader r(static_cast<const BYTE*>(data), data ? size : 0);
  DLGTEMPLATEEX_HEAD head;
  if (!r.Get(&head, sizeof head)) {
    *why = "shorter than a template head";
    return false;
  }
  // Only extended templates, with dlgVer 1 and signature 0xFFFF, are accepted.
  if (head.dlgVer != 1 || head.signature != 0xFFFF) {
    *why = "not an extended dialog template";
    return false;
  }
  out->helpId = head.helpID;
  out->exStyle = head.exStyle;
  out->style = head.style;
  out->x = head.x;
  out->y = head.y;
  out->cx = head.cx;
  out->cy = head.cy;
  WORD ord;
  // The menu and class ordinals are read into ord and discarded. Only their string forms are kept.
  if (!r.NameOrOrdinal(&out->menu, &ord) || !r.NameOrOrdinal(&out->className, &ord) || !r.String(&out->title)) {
    *why = "the menu, class or caption runs past the end";
    return false;
  }
  // The font block is present only when DS_SETFONT or DS_FIXEDSYS is set.
  if (head.style & (DS_SETFONT | DS_FIXEDSYS)) {
    if (!r.Word(&out->pointSize) || !r.Word(&out->weight) || !r.Get(&out->italic, 1) || !r.Get(&out->charset, 1) ||
        !r.String(&out->face)) {
      *why = "the font runs past the end";
      return false;
    }
  }
  for (WORD i = 0; i < head.cDlgItems; ++i) {
    TemplateItem it;
    DLGITEMTEMPLATEEX_HEAD ih;
    // Each item starts on a 4-byte boundary, counted from the start of the template.
    if (!r.Align(4) || !r.Get(&ih, sizeof ih)) {
      *why = "item " + std::to_string(i) + " runs past the end";
      return false;
    }
    it.helpId = ih.helpID;
    it.exStyle = ih.exStyle;
    it.style = ih.style;
    it.x = ih.x;
    it.y = ih.y;
    it.cx = ih.cx;
    it.cy = ih.cy;
    it.id = ih.id;
    WORD extra = 0;
    // extra is the byte count of the item's creation data, which follows on a 2-byte boundary.
    if (!r.NameOrOrdinal(&it.className, &it.classAtom) || !r.NameOrOrdinal(&it.title, &it.titleOrdinal) ||
        !r.Word(&extra)) {
      *why = "item " + std::to_string(i) + "'s class or text runs past the end";
      return false;
    }
    // An item must name its class by string or by a known atom.
    if (it.className.empty() && !AtomName(it.classAtom)) {
      *why = "item " + std::to_string(i) + " has no class";
      return false;
    }
    it.creationData.resize(extra);
    if (extra && (!r.Align(2) || !r.Get(it.creationData.data(), extra))) {
      *why = "item " + std::to_string(i) + "'s creation data runs past the end";
      return false;
    }
    out->items.push_back(std::move(it));
  }
  return true;
}

std::u16string ItemClass(const TemplateItem& item) {
  if (!item.className.empty()) return item.className;
  const char16_t* n = AtomName(item.classAtom);
  return n ? n : u"";
}

// Builds the dialog window and its controls, sends WM_INITDIALOG, and shows modeless dialogs. A
// modal dialog is shown later by RunModal.
HWND CreateDialogFrom(HINSTANCE inst, const void* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                      int templateId, bool modal, bool forceChild) {
  DialogTemplate t;
  std::string why;
  if (!data || !ParseDialogTemplate(data, size, &t, &why)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A dialog becomes a child only with a parent, when modeless, and when forced or asked for by
  // DS_CONTROL or WS_CHILD. Otherwise it is made a top-level window.
  const bool child = parent && !modal && (forceChild || (t.style & (DS_CONTROL | WS_CHILD)) != 0);
  // WS_VISIBLE is held back so the controls and WM_INITDIALOG come before the dialog appears.
  DWORD style = t.style & ~WS_VISIBLE;
  if (child) style = (style & ~WS_POPUP) | WS_CHILD;
  else style &= ~WS_CHILD;
  HWND dlg = CreateWindowExW(t.exStyle, u"#32770", t.title.c_str(), style, DluX(t.x), DluY(t.y), DluX(t.cx),
                             DluY(t.cy), parent, nullptr, inst, nullptr);
  if (!dlg) return nullptr;
  Wnd* d = FromHandle(dlg);
  // DWLP_* offsets are divided by 8 to index the dialog's long slots.
  d->dlgLongs[DWLP_DLGPROC / 8] = reinterpret_cast<LONG_PTR>(proc);
  auto* de = ExtraOf<DialogExtra>(d);
  de->modal = modal;
  de->templateId = templateId;
  for (const TemplateItem& it : t.items) {
    const std::u16string cls = ItemClass(it);
    // An item id whose low 16 bits are 0xFFFF becomes control id -1.
    HWND c = CreateWindowExW(it.exStyle, cls.c_str(), it.title.c_str(), (it.style | WS_CHILD) & ~WS_POPUP,
                             DluX(it.x), DluY(it.y), DluX(it.cx), DluY(it.cy), dlg,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(int(it.id & 0xFFFF) == 0xFFFF ? -1 : int(it.id))),
                             inst, nullptr);
    // The dialog is destroyed, but the control's error code is put back afterward, since
    // DestroyWindow can overwrite it.
    if (!c) {
      const DWORD err = GetLastError();
      DestroyWindow(dlg);
      SetLastError(err);
      return nullptr;
    }
    // An icon static names its icon by the ordinal in its title.
    if (it.titleOrdinal != 0 && FromHandle(c)->kind == Kind::Static && (it.style & SS_TYPEMASK) == SS_ICON)
      SendMessageW(c, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(inst, MAKEINTRESOURCEW(it.titleOrdinal))), 0);
  }
  HWND focus = FirstTabStop(d);
  // The first tab stop is offered as wParam. A nonzero reply asks for default focus, which is
  // found again because the procedure may have changed the controls.
  if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param) && IsWindow(dlg)) {
    focus = FirstTabStop(d);
    if (focus && (t.style & WS_VISIBLE || modal)) SetFocus(focus);
  }
  // The procedure may have destroyed the dialog during WM_INITDIALOG.
  if (!IsWindow(dlg)) return nullptr;
  if ((t.style & WS_VISIBLE) && !modal) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// The resource's own size bounds the parse.
bool TemplateBytes(HINSTANCE inst, LPCWSTR name, const void** data, DWORD* size) {
  HRSRC r = FindResourceW(inst, name, RT_DIALOG);
  if (!r) return false;
  *data = LockResource(LoadResource(inst, r));
  *size = SizeofResource(inst, r);
  return *data != nullptr;
}

HWND TopModal() { return Modals().empty() ? nullptr : Modals().back(); }

// Runs a modal window: the person acts until it ends. Shared with the sheet.
INT_PTR RunModal(HWND dlg, HWND owner, int templateId) {
  Wnd* d = FromHandle(dlg);
  auto* de = ExtraOf<DialogExtra>(d);
  // A dialog that ended while it was being made is not shown; the person
  // still hears that it opened.
  bool ended = de->endedEarly;
  INT_PTR result = de->endedEarly ? de->earlyResult : IDCANCEL;
  de->ended = &ended;
  de->result = &result;
  de->modal = true;
  // The owner's frame takes no input while the modal window is up.
  Wnd* frame = TopLevel(owner ? FromHandle(owner) : nullptr);
  // The owner's frame is re-enabled afterward only if it was enabled before.
  const bool reenable = frame && !(frame->style & WS_DISABLED);
  if (reenable) EnableWindow(frame->h(), FALSE);
  if (!ended) ShowWindow(dlg, SW_SHOW);
  Modals().push_back(dlg);
  Person* p = CurrentPerson();
  // After an earlier fault nobody acts, and the dialog is closed below.
  if (!Faulted()) {
    if (!p) Fault("no person at the dialog to act on a modal window");
    else p->RunModal(dlg, templateId, ended);
  }
  // A dialog the person left open raises a fault named by template id or caption, and the result
  // becomes IDCANCEL.
  if (!ended && IsWindow(dlg)) {
    if (!Faulted()) {
      const std::u16string caption = TextOf(dlg);
      Fault(templateId ? "dialog " + std::to_string(templateId) + " was left open"
                       : "the window \"" + std::string(caption.begin(), caption.end()) + "\" was left open");
    }
    result = IDCANCEL;
  }
  // The dialog is removed from the stack wherever it sits.
  Modals().erase(std::remove(Modals().begin(), Modals().end(), dlg), Modals().end());
  if (IsWindow(dlg)) {
    // The pointers are cleared before DestroyWindow, so WM_NCDESTROY does not write to this
    // frame's locals.
    de->ended = nullptr;
    de->result = nullptr;
    DestroyWindow(dlg);
  }
  if (reenable && IsWindow(frame->h())) EnableWindow(frame->h(), TRUE);
  return result;
}

LRESULT CALLBACK DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  if (!w) return 0;
  auto dp = reinterpret_cast<DLGPROC>(w->dlgLongs[DWLP_DLGPROC / 8]);
  if (dp) {
    const INT_PTR r = dp(h, msg, wp, lp);
    // If the procedure destroyed the window, w must not be touched again.
    if (!IsWindow(h)) return r;
    if (r) {
      // These messages answer with the procedure's own result; the others
      // with DWLP_MSGRESULT.
      if (msg == WM_INITDIALOG || msg == WM_QUERYDRAGICON) return r;
      return w->dlgLongs[DWLP_MSGRESULT / 8];
    }
  }
  switch (msg) {
    // WM_CLOSE becomes an IDCANCEL click, but only when the procedure returned 0.
    case WM_CLOSE: SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); return 0;
    case WM_NCDESTROY:
      // This tells RunModal that the dialog ended by being destroyed.
      if (auto* de = ExtraOf<DialogExtra>(w); de && de->ended) *de->ended = true;
      return 0;
    // Returning 0 means no default focus is set.
    case WM_INITDIALOG: return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace kolv::user

using namespace kolv::user;

WINUSERAPI LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_CLOSE: SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); return 0;
  }
  return DefWindowProcW(hDlg, Msg, wParam, lParam);
}

WINUSERAPI HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                                  DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  // Without the resource's size the template is read up to a generous bound.
  return CreateDialogFrom(hInstance, lpTemplate, 0x10000, hWndParent, lpDialogFunc, dwInitParam, 0, false, false);
}

WINUSERAPI HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  const void* data;
  DWORD size;
  if (!TemplateBytes(hInstance, lpTemplateName, &data, &size)) return nullptr;
  return CreateDialogFrom(hInstance, data, size, hWndParent, lpDialogFunc, dwInitParam, TemplateIdOf(lpTemplateName),
                          false, false);
}

namespace {
// An invalid owner, or a creation failure, gives -1. After a fault nothing is created and IDCANCEL
// is returned.
INT_PTR DialogBoxFrom(HINSTANCE inst, const void* data, size_t size, HWND owner, DLGPROC proc, LPARAM param, int id) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  if (Faulted()) return IDCANCEL;
  HWND dlg = CreateDialogFrom(inst, data, size, owner, proc, param, id, true, false);
  if (!dlg) return -1;
  return RunModal(dlg, owner, id);
}
}  // namespace

WINUSERAPI INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  const void* data;
  DWORD size;
  if (!TemplateBytes(hInstance, lpTemplateName, &data, &size)) return -1;
  return DialogBoxFrom(hInstance, data, size, hWndParent, lpDialogFunc, dwInitParam, TemplateIdOf(lpTemplateName));
}

WINUSERAPI INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                                  HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  return DialogBoxFrom(hInstance, hDialogTemplate, 0x10000, hWndParent, lpDialogFunc, dwInitParam, 0);
}

// While RunModal waits, the result goes straight to it. Otherwise it is kept for RunModal to pick
// up. The window is only hidden, because RunModal destroys it.
WINUSERAPI BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  Wnd* w = FromHandle(hDlg);
  auto* de = ExtraOf<DialogExtra>(w);
  if (!de) return FALSE;
  if (de->ended) {
    *de->ended = true;
    *de->result = nResult;
  } else {
    de->endedEarly = true;
    de->earlyResult = nResult;
  }
  ShowWindow(hDlg, SW_HIDE);
  return TRUE;
}

// Only direct children are searched, and the first match wins.
WINUSERAPI HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  Wnd* w = FromHandle(hDlg);
  if (!w) return nullptr;
  for (Wnd* c : w->children)
    if (c->id == nIDDlgItem) return c->h();
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

WINUSERAPI int WINAPI GetDlgCtrlID(HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  // Top-level windows report 0.
  return w && w->parent ? w->id : 0;
}

WINUSERAPI LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

WINUSERAPI BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? SetWindowTextW(c, lpString) : FALSE;
}

WINUSERAPI BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (!c) return FALSE;
  // n counts the terminator. A null string gives n 1, which yields empty text.
  const int n = lpString ? MultiByteToWideChar(CP_ACP, 0, lpString, -1, nullptr, 0) : 1;
  std::u16string w(size_t(std::max(1, n)), u'\0');
  if (lpString) MultiByteToWideChar(CP_ACP, 0, lpString, -1, w.data(), n);
  return SetWindowTextW(c, w.c_str());
}

WINUSERAPI UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  // The buffer is emptied first, so a missing item still leaves a valid empty string.
  if (lpString && cchMax > 0) lpString[0] = 0;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? UINT(GetWindowTextW(c, lpString, cchMax)) : 0;
}

WINUSERAPI UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  if (lpString && cchMax > 0) lpString[0] = 0;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? UINT(GetWindowTextA(c, lpString, cchMax)) : 0;
}

WINUSERAPI BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  // A signed value is reinterpreted, so 0xFFFFFFFF writes "-1". long long keeps -INT_MIN from
  // overflowing.
  long long v = bSigned ? static_cast<long long>(static_cast<int>(uValue)) : static_cast<long long>(uValue);
  std::u16string s;
  const bool neg = v < 0;
  unsigned long long u = neg ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v);
  do {
    s.insert(s.begin(), char16_t(u'0' + u % 10));
    u /= 10;
  } while (u);
  if (neg) s.insert(s.begin(), u'-');
  return SetDlgItemTextW(hDlg, nIDDlgItem, s.c_str());
}

WINUSERAPI UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (!c) return 0;
  const std::u16string t = TextOf(c);
  size_t i = 0;
  while (i < t.size() && t[i] == u' ') ++i;
  bool neg = false;
  if (bSigned && i < t.size() && t[i] == u'-') {
    neg = true;
    ++i;
  }
  // Empty text, or a lone "-", is not translated.
  if (i == t.size()) return 0;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return 0;
    v = v * 10 + unsigned(t[i] - u'0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  // Signed values may reach -2147483648. For example " -12" gives 0xFFFFFFF4.
  if (bSigned && (neg ? v > 0x80000000ull : v > 0x7FFFFFFFull)) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  return neg ? UINT(0ull - v) : UINT(v);
}

WINUSERAPI BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND c = GetDlgItem(hDlg, nIDButton);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

WINUSERAPI UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  HWND c = GetDlgItem(hDlg, nIDButton);
  return c ? UINT(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

WINUSERAPI BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  if (!FromHandle(hDlg)) return FALSE;
  // Every id in the range is set, and missing ids are skipped. BM_SETCHECK sends no BN_CLICKED.
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (HWND c = GetDlgItem(hDlg, id)) SendMessageW(c, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

WINUSERAPI BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
  if (!FromHandle(hDlg) || !lpRect) return FALSE;
  *lpRect = RECT{DluX(lpRect->left), DluY(lpRect->top), DluX(lpRect->right), DluY(lpRect->bottom)};
  return TRUE;
}

WINUSERAPI LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(kBaseX, kBaseY); }
