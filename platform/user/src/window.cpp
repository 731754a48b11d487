// The window table: creation by class, destruction (parent first, then its
// children and owned windows), direct message sending, window longs and
// subclassing, text, visibility, enabling, placement and the focus.
#include <kutf.h>
#include <winnls.h>
#include <wstr.h>

#include <algorithm>
#include <unordered_set>

#include "user.h"

namespace kolv::user {
namespace {

// Registry of live windows: a handle is the Wnd pointer cast to HWND, and a handle counts as valid
// only while its pointer is in this set. The set is allocated once and never freed, so it stays
// usable even during static destruction.
std::unordered_set<Wnd*>& Table() {
  static auto* t = new std::unordered_set<Wnd*>;
  return *t;
}
// The focused window or null; DestroyTree clears it when that window goes, and ShowWindow and
// EnableWindow clear it when it or an ancestor is hidden or disabled.
HWND g_focus = nullptr;

struct ClassEntry {
  const char16_t* name;
  WORD atom;  // the template's ordinal for the class, 0 for none
  Kind kind;
  WNDPROC proc;
};
// Looked up by name, ignoring case, or by ordinal; entries with ordinal 0 can only be found by
// name.
const ClassEntry kClasses[] = {
    {u"Button", 0x80, Kind::Button, ButtonProc},
    {u"Edit", 0x81, Kind::Edit, EditProc},
    {u"Static", 0x82, Kind::Static, StaticProc},
    {u"ListBox", 0x83, Kind::ListBox, ListBoxProc},
    {u"ComboBox", 0x85, Kind::ComboBox, ComboBoxProc},
    {u"msctls_updown32", 0, Kind::UpDown, UpDownProc},
    {u"SysTreeView32", 0, Kind::Tree, TreeProc},
    {u"SysListView32", 0, Kind::ListView, ListViewProc},
    {u"#32770", 0, Kind::Dialog, DialogProc},
};

const ClassEntry* FindClass(LPCWSTR name) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    const WORD atom = LOWORD(reinterpret_cast<ULONG_PTR>(name));
    for (const auto& c : kClasses)
      if (c.atom && c.atom == atom) return &c;
    return nullptr;
  }
  for (const auto& c : kClasses)
    if (kolv::WStrEqualNoCase(c.name, name)) return &c;
  return nullptr;
}

// Each side is told only if it is still a live window; WM_KILLFOCUS carries the window gaining
// focus, WM_SETFOCUS the one losing it.
void SendFocusChange(HWND from, HWND to) {
  if (from && IsWindow(from)) SendMessageW(from, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0);
  if (to && IsWindow(to)) SendMessageW(to, WM_SETFOCUS, reinterpret_cast<WPARAM>(from), 0);
}

// Marking the window first makes a DestroyWindow call made from its own WM_DESTROY handler return
// at once, and keeps it out of the owned-window search.
void DestroyTree(Wnd* w) {
  w->destroying = true;
  SendMessageW(w->h(), WM_DESTROY, 0, 0);
  // Owned top-level windows go with their owner.
  std::vector<Wnd*> owned;
  // Collected before destroying because each recursive call erases from the set being iterated.
  for (Wnd* o : Table())
    if (o->owner == w && !o->destroying) owned.push_back(o);
  for (Wnd* o : owned)
    if (Table().count(o)) DestroyTree(o);
  // Copied because each child's destruction removes it from this vector; the count check skips any
  // child an earlier call already deleted.
  std::vector<Wnd*> kids = w->children;
  for (Wnd* c : kids)
    if (Table().count(c)) DestroyTree(c);
  SendMessageW(w->h(), WM_NCDESTROY, 0, 0);
  if (w->parent) {
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
  }
  if (g_focus == w->h()) g_focus = nullptr;
  Table().erase(w);
  // Cleared just before delete, so nothing reading the freed block still sees a valid marker.
  w->magic = 0;
  delete w;
}

}  // namespace

// The pointer is checked against the table before it is used, so a destroyed window's handle
// yields null with ERROR_INVALID_WINDOW_HANDLE rather than a dereference.
Wnd* FromHandle(HWND h) {
  Wnd* w = reinterpret_cast<Wnd*>(h);
  if (!h || !Table().count(w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// WM_COMMAND carries the id in the low word and the code in the high word; a window with no parent
// sends nothing.
void NotifyCommand(Wnd* w, int code) {
  if (w->parent)
    SendMessageW(w->parent->h(), WM_COMMAND, MAKEWPARAM(w->id, code), reinterpret_cast<LPARAM>(w->h()));
}

// The header is filled even when there is no parent, in which case the result is 0.
LRESULT NotifyParent(Wnd* w, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = w->h();
  hdr->idFrom = UINT_PTR(w->id);
  hdr->code = code;
  if (!w->parent) return 0;
  return SendMessageW(w->parent->h(), WM_NOTIFY, WPARAM(w->id), reinterpret_cast<LPARAM>(hdr));
}

// Copies at most cch-1 characters and always terminates; for example "Hello" into cch 4 gives
// "Hel" and returns 3, and a null buffer or cch 0 returns 0 without writing.
LRESULT CopyOut(std::u16string_view text, LPWSTR buf, size_t cch) {
  if (!buf || cch == 0) return 0;
  const size_t n = std::min(text.size(), cch - 1);
  std::copy(text.begin(), text.begin() + n, buf);
  buf[n] = 0;
  return LRESULT(n);
}

// Asks through messages so a subclassed procedure answers; the reply is clamped to [0, len], so a
// procedure claiming more than it was allowed cannot grow the string.
std::u16string TextOf(HWND h) {
  const LRESULT len = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
  if (len <= 0) return {};
  std::u16string s(size_t(len) + 1, u'\0');
  const LRESULT got = SendMessageW(h, WM_GETTEXT, WPARAM(len + 1), reinterpret_cast<LPARAM>(s.data()));
  s.resize(size_t(std::max<LRESULT>(0, std::min(got, len))));
  return s;
}

void SetOwnText(Wnd* w, std::u16string_view text) { w->text.assign(text); }

// Walks from the window up through its parents, and the first hidden or disabled level decides the
// reason, hidden being tested before disabled at each level; why must not be null.
bool Usable(Wnd* w, std::string* why) {
  for (Wnd* p = w; p; p = p->parent) {
    if (!(p->style & WS_VISIBLE)) {
      *why = Describe(w) + (p == w ? " is hidden" : " is inside a hidden window");
      return false;
    }
    if (p->style & WS_DISABLED) {
      *why = Describe(w) + (p == w ? " is disabled" : " is inside a disabled window");
      return false;
    }
  }
  return true;
}

// For id 1004 with text "Open" this gives control 1004 "Open"; an Edit's text is never included.
std::string Describe(Wnd* w) {
  std::string s = "control " + std::to_string(w->id);
  if (!w->text.empty() && w->kind != Kind::Edit) s += " \"" + Utf16ToUtf8(w->text) + "\"";
  return s;
}

// Runs after the window has been appended to its parent's children, so for an up-down control the
// last child is itself and the one before it is the previous sibling: children [edit, updown] make
// the edit the buddy.
void SetUpControl(Wnd* w) {
  switch (w->kind) {
    case Kind::Button: w->extra = std::make_unique<ButtonExtra>(); break;
    case Kind::Edit: w->extra = std::make_unique<EditExtra>(); break;
    case Kind::ListBox:
    case Kind::ComboBox: w->extra = std::make_unique<ListExtra>(); break;
    case Kind::UpDown: {
      auto e = std::make_unique<UpDownExtra>();
      // An auto-buddy takes the sibling created just before it.
      if ((w->style & UDS_AUTOBUDDY) && w->parent && w->parent->children.size() >= 2)
        e->buddy = w->parent->children[w->parent->children.size() - 2]->h();
      w->extra = std::move(e);
      break;
    }
    case Kind::Tree: w->extra = std::make_unique<TreeExtra>(); break;
    case Kind::ListView: w->extra = std::make_unique<ListViewExtra>(); break;
    case Kind::Dialog: w->extra = std::make_unique<DialogExtra>(); break;
    default: break;
  }
}

}  // namespace kolv::user

using namespace kolv::user;

// Steps run in order: class lookup, parent check, the rule that WS_CHILD needs a parent, then
// building, registering and WM_CREATE. For a window without WS_CHILD, hWndParent becomes the owner
// and hMenu is not used as an id.
WINUSERAPI HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                                       int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                       HINSTANCE hInstance, LPVOID lpParam) {
  const ClassEntry* c = FindClass(lpClassName);
  if (!c) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Wnd* parent = nullptr;
  if (hWndParent && !(parent = FromHandle(hWndParent))) return nullptr;
  if ((dwStyle & WS_CHILD) && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  auto* w = new Wnd;
  w->kind = c->kind;
  w->cls = c->name;
  w->proc = c->proc;
  w->style = dwStyle;
  w->exStyle = dwExStyle;
  if (lpWindowName) w->text = lpWindowName;
  // Negative sizes clamp to 0, so X=10 with nWidth=-5 gives left = right = 10.
  w->rc = RECT{X, Y, X + std::max(0, nWidth), Y + std::max(0, nHeight)};
  w->inst = hInstance;
  if (dwStyle & WS_CHILD) {
    w->parent = parent;
    w->id = int(reinterpret_cast<INT_PTR>(hMenu));
  } else {
    w->owner = parent;
  }
  // Registered and linked to its parent before WM_CREATE, so the procedure can already use the
  // handle and see its siblings.
  Table().insert(w);
  if (w->parent) w->parent->children.push_back(w);
  SetUpControl(w);
  // A -1 from WM_CREATE destroys the half-made window, so its WM_DESTROY and WM_NCDESTROY are
  // still sent.
  if (SendMessageW(w->h(), WM_CREATE, 0, reinterpret_cast<LPARAM>(lpParam)) == -1) {
    DestroyWindow(w->h());
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  return w->h();
}

WINUSERAPI BOOL WINAPI DestroyWindow(HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return FALSE;
  // A window already being torn down reports success without starting a second teardown.
  if (w->destroying) return TRUE;
  DestroyTree(w);
  return TRUE;
}

// Unlike FromHandle, this leaves the last error untouched.
WINUSERAPI BOOL WINAPI IsWindow(HWND hWnd) { return hWnd && Table().count(reinterpret_cast<Wnd*>(hWnd)) ? TRUE : FALSE; }

// Delivery is a direct, synchronous call to the current procedure; an unknown handle or a null
// procedure gives 0.
WINUSERAPI LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = FromHandle(hWnd);
  if (!w || !w->proc) return 0;
  return w->proc(hWnd, Msg, wParam, lParam);
}

// There is no queue: the message is handled before this returns, and its result is dropped.
WINUSERAPI BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!FromHandle(hWnd)) return FALSE;
  SendMessageW(hWnd, Msg, wParam, lParam);
  return TRUE;
}

WINUSERAPI LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!lpPrevWndFunc) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

WINUSERAPI LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return 0;
  switch (Msg) {
    case WM_SETTEXT:
      // A null lParam clears the text.
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      return TRUE;
    case WM_GETTEXT: return CopyOut(w->text, reinterpret_cast<LPWSTR>(lParam), size_t(wParam));
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_SETFONT: w->font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    // WM_CLOSE destroys the window outright.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SETICON:
    case WM_GETICON:
    case WM_SYSCOMMAND: return kolv::user::DefMenuIconProc(w, Msg, wParam, lParam);
    case WM_NOTIFY:
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_VSCROLL:
    case WM_HSCROLL:
      // Child notifications that nobody handles go no further.
      return 0;
  }
  return 0;
}

WINUSERAPI LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->inst);
    // A child reports its parent, and a top-level window reports its owner.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->h() : w->owner ? w->owner->h() : nullptr);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG_PTR(w->style);
    case GWL_EXSTYLE: return LONG_PTR(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case DWLP_MSGRESULT:
    case DWLP_DLGPROC:
    case DWLP_USER:
      // With 8-byte pointers, DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER are 0, 8 and 16, so they
      // map to slots 0, 1 and 2; on any other window kind these indexes fall through to
      // ERROR_INVALID_INDEX.
      if (w->kind == Kind::Dialog) return w->dlgLongs[nIndex / 8];
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Each case returns the old value, so swapping GWLP_WNDPROC subclasses a window: the caller keeps
// the returned procedure and forwards to it through CallWindowProcW. GWLP_HWNDPARENT cannot be set
// here.
WINUSERAPI LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR v) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(v);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->inst);
      w->inst = reinterpret_cast<HINSTANCE>(v);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = int(v);
      return old;
    case GWL_STYLE:
      old = LONG_PTR(w->style);
      w->style = DWORD(v);
      return old;
    case GWL_EXSTYLE:
      old = LONG_PTR(w->exStyle);
      w->exStyle = DWORD(v);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = v;
      return old;
    case DWLP_MSGRESULT:
    case DWLP_DLGPROC:
    case DWLP_USER:
      if (w->kind == Kind::Dialog) {
        old = w->dlgLongs[nIndex / 8];
        w->dlgLongs[nIndex / 8] = v;
        return old;
      }
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Truncates to LONG; for pointer-sized values use the Ptr forms.
WINUSERAPI LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) { return LONG(GetWindowLongPtrW(hWnd, nIndex)); }
WINUSERAPI LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG v) { return LONG(SetWindowLongPtrW(hWnd, nIndex, v)); }

WINUSERAPI BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!FromHandle(hWnd)) return FALSE;
  SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u""));
  return TRUE;
}

WINUSERAPI int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!FromHandle(hWnd) || !lpString || nMaxCount <= 0) return 0;
  // nMaxCount counts the terminator, so at most nMaxCount-1 characters are copied.
  return int(SendMessageW(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

WINUSERAPI int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!FromHandle(hWnd) || !lpString || nMaxCount <= 0) return 0;
  const std::u16string t = TextOf(hWnd);
  // nMaxCount-1 bytes are offered so that the terminator written below always fits.
  int n = WideCharToMultiByte(CP_ACP, 0, t.data(), int(t.size()), lpString, nMaxCount - 1, nullptr, nullptr);
  if (n < 0) n = 0;
  lpString[n] = 0;
  return n;
}

WINUSERAPI int WINAPI GetWindowTextLengthW(HWND hWnd) {
  if (!FromHandle(hWnd)) return 0;
  return int(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

WINUSERAPI HWND WINAPI GetParent(HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return nullptr;
  // A child answers its parent, a top-level window its owner.
  if (w->parent) return w->parent->h();
  return w->owner ? w->owner->h() : nullptr;
}

// The loop starts at the new parent itself, so making a window its own parent, or a child of one
// of its descendants, is refused and the tree stays acyclic.
WINUSERAPI HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
  Wnd* w = FromHandle(hWndChild);
  if (!w) return nullptr;
  Wnd* np = nullptr;
  if (hWndNewParent && !(np = FromHandle(hWndNewParent))) return nullptr;
  for (Wnd* p = np; p; p = p->parent)
    if (p == w) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  HWND old = w->parent ? w->parent->h() : nullptr;
  if (w->parent) {
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
  }
  // The window goes to the end of the new parent's children; attaching makes it a child and drops
  // any owner, while detaching only clears WS_CHILD. Only the old parent is returned, never the
  // old owner.
  w->parent = np;
  if (np) {
    np->children.push_back(w);
    w->style = (w->style & ~WS_POPUP) | WS_CHILD;
    w->owner = nullptr;
  } else {
    w->style &= ~WS_CHILD;
  }
  return old;
}

// GW_OWNER and GW_CHILD work on any window, but the sibling commands need a parent. For children
// [a, b, c] and b, GW_HWNDNEXT gives c and GW_HWNDPREV gives a.
WINUSERAPI HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return nullptr;
  if (uCmd == GW_OWNER) return w->owner ? w->owner->h() : nullptr;
  if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->h();
  if (!w->parent) return nullptr;
  const auto& sib = w->parent->children;
  const auto it = std::find(sib.begin(), sib.end(), w);
  const size_t i = size_t(it - sib.begin());
  switch (uCmd) {
    case GW_HWNDFIRST: return sib.front()->h();
    case GW_HWNDLAST: return sib.back()->h();
    case GW_HWNDNEXT: return i + 1 < sib.size() ? sib[i + 1]->h() : nullptr;
    case GW_HWNDPREV: return i > 0 ? sib[i - 1]->h() : nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// Checks every ancestor, not only the direct parent; a window is never its own child.
WINUSERAPI BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  for (Wnd* p = w ? w->parent : nullptr; p; p = p->parent)
    if (p->h() == hWndParent) return TRUE;
  return FALSE;
}

// Any command other than SW_HIDE shows the window; WM_SHOWWINDOW is sent only on a change, and the
// previous visibility is returned.
WINUSERAPI BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return FALSE;
  const BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  const bool show = nCmdShow != SW_HIDE;
  if (show != bool(was)) {
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    SendMessageW(hWnd, WM_SHOWWINDOW, show, 0);
    // The focus does not stay on a window that was hidden.
    if (!show && g_focus && (g_focus == hWnd || IsChild(hWnd, g_focus))) SetFocus(nullptr);
  }
  return was;
}

WINUSERAPI BOOL WINAPI IsWindowVisible(HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return FALSE;
  for (Wnd* p = w; p; p = p->parent)
    if (!(p->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

WINUSERAPI BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  // The state changes exactly when bEnable equals the old disabled flag: a disabled window with
  // bEnable TRUE gives TRUE == TRUE, so the flag is cleared.
  if (bool(bEnable) == bool(wasDisabled)) {
    if (bEnable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    if (!bEnable && g_focus && (g_focus == hWnd || IsChild(hWnd, g_focus))) SetFocus(nullptr);
  }
  return wasDisabled;
}

WINUSERAPI BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  Wnd* w = FromHandle(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// The z-order argument is ignored. Moving keeps the current width and height, and sizing keeps the
// current left and top; if both show and hide flags are given, hiding runs last and wins.
WINUSERAPI BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  Wnd* w = FromHandle(hWnd);
  if (!w) return FALSE;
  const LONG width = w->rc.right - w->rc.left, height = w->rc.bottom - w->rc.top;
  if (!(uFlags & SWP_NOMOVE)) w->rc = RECT{X, Y, X + width, Y + height};
  if (!(uFlags & SWP_NOSIZE)) {
    w->rc.right = w->rc.left + std::max(0, cx);
    w->rc.bottom = w->rc.top + std::max(0, cy);
  }
  if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, SW_SHOW);
  if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  return TRUE;
}

WINUSERAPI BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER);
}

// rc is relative to the parent, so each ancestor's origin is added: a child at (5,5) inside a
// parent at (100,50) reports (105,55).
WINUSERAPI BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  Wnd* w = FromHandle(hWnd);
  if (!w || !lpRect) return FALSE;
  RECT r = w->rc;
  for (Wnd* p = w->parent; p; p = p->parent) {
    r.left += p->rc.left;
    r.right += p->rc.left;
    r.top += p->rc.top;
    r.bottom += p->rc.top;
  }
  *lpRect = r;
  return TRUE;
}

// There is no frame, so the client area is the whole window size.
WINUSERAPI BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  Wnd* w = FromHandle(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, w->rc.right - w->rc.left, w->rc.bottom - w->rc.top};
  return TRUE;
}

// Subtracts the window's screen origin from the point, so the screen point (105,55) becomes (0,0)
// for that child.
WINUSERAPI BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  RECT r;
  if (!lpPoint || !GetWindowRect(hWnd, &r)) return FALSE;
  lpPoint->x -= r.left;
  lpPoint->y -= r.top;
  return TRUE;
}

// Nothing is painted until a window tree is rendered, so there is nothing
// to invalidate.
WINUSERAPI BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL) { return hWnd == nullptr || FromHandle(hWnd) ? TRUE : FALSE; }
WINUSERAPI BOOL WINAPI UpdateWindow(HWND hWnd) { return FromHandle(hWnd) ? TRUE : FALSE; }

// A null handle clears the focus, and an unknown handle leaves it unchanged. Setting the same
// window again sends nothing, and a stale previous handle is treated as null.
WINUSERAPI HWND WINAPI SetFocus(HWND hWnd) {
  if (hWnd && !FromHandle(hWnd)) return nullptr;
  HWND old = g_focus;
  if (old == hWnd) return old;
  if (old && !IsWindow(old)) old = nullptr;
  // Stored before the messages are sent, so handlers calling GetFocus already see the new window.
  g_focus = hWnd;
  SendFocusChange(old, hWnd);
  return old;
}

// Reports null rather than a handle whose window no longer exists.
WINUSERAPI HWND WINAPI GetFocus(void) { return g_focus && IsWindow(g_focus) ? g_focus : nullptr; }
