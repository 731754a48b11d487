// List boxes and combo boxes: items with texts and item data, sorted
// insertion, the current selection, tab stops, and the combo box's edit
// field. LB_SETCURSEL and CB_SETCURSEL are silent; what a person chooses
// notifies (see person.cpp).
#include <wstr.h>

#include <algorithm>

#include "user.h"

namespace kolv::user {
namespace {

constexpr int kErr = -1;

bool HasStrings(const Wnd* w) {
  const DWORD draw = w->kind == Kind::ListBox ? (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)
                                              : (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE);
  const DWORD has = w->kind == Kind::ListBox ? LBS_HASSTRINGS : CBS_HASSTRINGS;
  return !(w->style & draw) || (w->style & has);
}
bool Sorted(const Wnd* w) { return (w->style & (w->kind == Kind::ListBox ? LBS_SORT : CBS_SORT)) != 0; }
bool HasEdit(const Wnd* w) {
  const DWORD type = w->style & 3;
  return w->kind == Kind::ComboBox && (type == CBS_SIMPLE || type == CBS_DROPDOWN);
}

ListItem MakeItem(const Wnd* w, LPARAM lp) {
  ListItem it;
  if (HasStrings(w)) it.text = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
  else it.data = ULONG_PTR(lp);
  return it;
}

LRESULT Insert(Wnd* w, ListExtra* e, int index, ListItem it) {
  if (index < 0 || index > int(e->items.size())) index = int(e->items.size());
  e->items.insert(e->items.begin() + index, std::move(it));
  if (e->cur >= index) ++e->cur;
  (void)w;
  return index;
}

int SortedPlace(const ListExtra* e, const std::u16string& text) {
  int i = 0;
  while (i < int(e->items.size()) && WStrCompareNoCase(e->items[size_t(i)].text, text) <= 0) ++i;
  return i;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WStrEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// LB_FINDSTRING / CB_FINDSTRING: from the item after `start`, wrapping.
int Find(const ListExtra* e, int start, std::u16string_view s, bool exact) {
  const int n = int(e->items.size());
  if (n == 0) return kErr;
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    const auto& t = e->items[size_t(i)].text;
    if (exact ? WStrEqualNoCase(t, s) : StartsWithNoCase(t, s)) return i;
  }
  return kErr;
}

// Messages both kinds answer alike, by the list box's message numbers.
LRESULT ListCommon(Wnd* w, ListExtra* e, UINT op, WPARAM wp, LPARAM lp) {
  const int n = int(e->items.size());
  const int i = int(wp);
  switch (op) {
    case LB_ADDSTRING: {
      ListItem it = MakeItem(w, lp);
      const int at = Sorted(w) && HasStrings(w) ? SortedPlace(e, it.text) : n;
      return Insert(w, e, at, std::move(it));
    }
    case LB_INSERTSTRING:
      if (i < -1 || i > n) return kErr;
      return Insert(w, e, i, MakeItem(w, lp));
    case LB_DELETESTRING:
      if (i < 0 || i >= n) return kErr;
      e->items.erase(e->items.begin() + i);
      if (e->cur == i) e->cur = -1;
      else if (e->cur > i) --e->cur;
      return LRESULT(e->items.size());
    case LB_RESETCONTENT:
      e->items.clear();
      e->cur = -1;
      return 0;
    case LB_SETCURSEL:
      if (i < 0 || i >= n) {
        e->cur = -1;
        return kErr;
      }
      e->cur = i;
      return i;
    case LB_GETCURSEL: return e->cur;
    case LB_GETCOUNT: return n;
    case LB_GETTEXT:
      if (i < 0 || i >= n) return kErr;
      if (!HasStrings(w)) {
        *reinterpret_cast<ULONG_PTR*>(lp) = e->items[size_t(i)].data;
        return sizeof(ULONG_PTR);
      }
      return CopyOut(e->items[size_t(i)].text, reinterpret_cast<LPWSTR>(lp), e->items[size_t(i)].text.size() + 1);
    case LB_GETTEXTLEN:
      if (i < 0 || i >= n) return kErr;
      return HasStrings(w) ? LRESULT(e->items[size_t(i)].text.size()) : LRESULT(sizeof(ULONG_PTR));
    case LB_GETITEMDATA:
      if (i < 0 || i >= n) return kErr;
      return LRESULT(e->items[size_t(i)].data);
    case LB_SETITEMDATA:
      if (i < 0 || i >= n) return kErr;
      e->items[size_t(i)].data = ULONG_PTR(lp);
      return 0;
    case LB_FINDSTRING:
      return Find(e, i, lp ? reinterpret_cast<LPCWSTR>(lp) : u"", false);
    case LB_FINDSTRINGEXACT:
      return Find(e, i, lp ? reinterpret_cast<LPCWSTR>(lp) : u"", true);
    case LB_SELECTSTRING: {
      const int at = Find(e, i, lp ? reinterpret_cast<LPCWSTR>(lp) : u"", false);
      if (at != kErr) e->cur = at;
      return at;
    }
  }
  return kErr;
}

UINT ComboToList(UINT msg) {
  switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
  }
  return 0;
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* e = ExtraOf<ListExtra>(w);
  if (!e) return DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_DELETESTRING:
    case LB_RESETCONTENT:
    case LB_SETCURSEL:
    case LB_GETCURSEL:
    case LB_GETCOUNT:
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
    case LB_GETITEMDATA:
    case LB_SETITEMDATA:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: return ListCommon(w, e, msg, wp, lp);
    case LB_GETSEL:
      if (int(wp) < 0 || int(wp) >= int(e->items.size())) return kErr;
      return int(wp) == e->cur ? 1 : 0;
    case LB_SETTABSTOPS: {
      if (!(w->style & LBS_USETABSTOPS)) return FALSE;
      e->tabStops.clear();
      const int* stops = reinterpret_cast<const int*>(lp);
      if (wp == 1 && stops) e->tabStops.push_back(stops[0]);
      else
        for (WPARAM k = 0; stops && k < wp; ++k) e->tabStops.push_back(stops[k]);
      return TRUE;
    }
    case WM_SETFOCUS:
      if (w->style & LBS_NOTIFY) NotifyCommand(w, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (w->style & LBS_NOTIFY) NotifyCommand(w, LBN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* e = ExtraOf<ListExtra>(w);
  if (!e) return DefWindowProcW(h, msg, wp, lp);
  if (const UINT op = ComboToList(msg)) {
    const LRESULT r = ListCommon(w, e, op, wp, lp);
    // The edit field shows the item a program selects.
    if ((op == LB_SETCURSEL || op == LB_SELECTSTRING) && HasEdit(w))
      e->editText = e->cur >= 0 ? e->items[size_t(e->cur)].text : u"";
    if (op == LB_RESETCONTENT && HasEdit(w)) e->editText.clear();
    return r;
  }
  switch (msg) {
    case CB_LIMITTEXT: e->editLimit = wp ? DWORD(wp) : 0x7FFFFFFE; return TRUE;
    case CB_SHOWDROPDOWN: return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      const std::u16string t = HasEdit(w) ? e->editText : e->cur >= 0 ? e->items[size_t(e->cur)].text : u"";
      if (msg == WM_GETTEXTLENGTH) return LRESULT(t.size());
      return CopyOut(t, reinterpret_cast<LPWSTR>(lp), size_t(wp));
    }
    case WM_SETTEXT: {
      const std::u16string_view t = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
      if (HasEdit(w)) {
        e->editText.assign(t);
        return TRUE;
      }
      const int at = Find(e, -1, t, true);
      if (at == kErr) return CB_ERR;
      e->cur = at;
      return TRUE;
    }
    case WM_CHAR: {
      const char16_t c = char16_t(wp);
      if (HasEdit(w)) {
        if (c == 0x08) {
          if (e->editText.empty()) return 0;
          e->editText.pop_back();
        } else if (c >= 0x20) {
          if (e->editText.size() >= e->editLimit) {
            MessageBeep(MB_OK);
            return 0;
          }
          e->editText.push_back(c);
        } else {
          return 0;
        }
        NotifyCommand(w, CBN_EDITUPDATE);
        if (IsWindow(h)) NotifyCommand(w, CBN_EDITCHANGE);
        return 0;
      }
      // A drop-down list moves to the next item that starts with the key.
      if (c < 0x20) return 0;
      const char16_t one[1] = {c};
      const int at = Find(e, e->cur, std::u16string_view(one, 1), false);
      if (at != kErr && at != e->cur) {
        e->cur = at;
        NotifyCommand(w, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_SETFOCUS: NotifyCommand(w, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyCommand(w, CBN_KILLFOCUS); return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace kolv::user
