// Buttons, statics and edit controls. Only what a person does notifies the
// parent: BM_SETCHECK is silent, a click sends BN_CLICKED; an edit sends
// EN_UPDATE and EN_CHANGE for typing, pasting, undoing and WM_SETTEXT.
#include <algorithm>

#include "user.h"

namespace kolv::user {
namespace {

// Keeps only the BS_TYPEMASK bits of the style, so values like BS_NOTIFY or WS_* bits never change
// the type that is compared below.
UINT ButtonType(const Wnd* w) { return w->style & BS_TYPEMASK; }
// Counts both plain and automatic radio buttons, and only for windows of Kind::Button, so a static
// or edit with matching style bits is never treated as a radio.
bool IsRadio(const Wnd* w) {
  return w->kind == Kind::Button && (ButtonType(w) == BS_RADIOBUTTON || ButtonType(w) == BS_AUTORADIOBUTTON);
}

// The radio group around a button: from the last sibling at or before it
// with WS_GROUP up to the next sibling with WS_GROUP.
std::vector<Wnd*> GroupOf(Wnd* w) {
  if (!w->parent) return {w};
  const auto& sib = w->parent->children;
  // This is w's index among its parent's children; the group walk starts from here.
  size_t i = size_t(std::find(sib.begin(), sib.end(), w) - sib.begin());
  // Walks back to the nearest sibling with WS_GROUP, or to index 0. For siblings A(WS_GROUP), B,
  // C, D(WS_GROUP), E, GroupOf(C) starts at A and collects A, B and C, then stops at D.
  size_t first = i;
  while (first > 0 && !(sib[first]->style & WS_GROUP)) --first;
  std::vector<Wnd*> group;
  for (size_t k = first; k < sib.size(); ++k) {
    // The starting sibling's own WS_GROUP opens the group instead of ending it, so only a later
    // WS_GROUP stops the walk.
    if (k > first && (sib[k]->style & WS_GROUP)) break;
    group.push_back(sib[k]);
  }
  return group;
}

// Acts out a click: the check state changes according to the button type, and then the parent gets
// BN_CLICKED.
void PressButton(Wnd* w) {
  auto* b = ExtraOf<ButtonExtra>(w);
  switch (ButtonType(w)) {
    case BS_AUTOCHECKBOX: b->check = b->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
    // Cycles 0, 1, 2, 0: from BST_CHECKED the next value is 2, and 2 wraps back to 0.
    case BS_AUTO3STATE: b->check = (b->check + 1) % 3; break;
    case BS_AUTORADIOBUTTON:
      // Clears every other radio in the group, including plain BS_RADIOBUTTON ones. Siblings that
      // are not radios keep their state.
      for (Wnd* o : GroupOf(w))
        if (o != w && IsRadio(o)) ExtraOf<ButtonExtra>(o)->check = BST_UNCHECKED;
      b->check = BST_CHECKED;
      break;
    // A group box takes no click, so it returns before any notification.
    case BS_GROUPBOX: return;
    // Push buttons and the non-automatic types notify without changing their check.
    default: break;
  }
  NotifyCommand(w, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* b = ExtraOf<ButtonExtra>(w);
  // Windows without a ButtonExtra fall straight through to default handling.
  if (!b) return DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case BM_GETCHECK: return b->check;
    // Only the low two bits are stored, so the range is 0 to 3. No BN_CLICKED is sent.
    case BM_SETCHECK: b->check = UINT(wp) & 3; return 0;
    // For example, checked and pushed with focus gives 1 | 4 | BST_FOCUS.
    case BM_GETSTATE: return b->check | (b->pushed ? 4 : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    case BM_SETSTATE: b->pushed = wp != 0; return 0;
    // Replaces only the low 16 bits, which hold the button style, and keeps the window-style bits
    // above them.
    case BM_SETSTYLE: w->style = (w->style & ~0xFFFFu) | (DWORD(wp) & 0xFFFFu); return 0;
    // Goes through PressButton, so it changes state and notifies just as a real click does.
    case BM_CLICK: PressButton(w); return 0;
    case WM_LBUTTONDBLCLK:
      // Only owner-draw buttons, radios and BS_NOTIFY buttons report double-clicks. The message is
      // swallowed for the others.
      if (ButtonType(w) == BS_OWNERDRAW || IsRadio(w) || (w->style & BS_NOTIFY)) NotifyCommand(w, BN_DOUBLECLICKED);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = W(h);
  if (w && (msg == STM_SETICON || msg == STM_GETICON)) {
    // Both messages return the previous big icon. STM_GETICON leaves it in place.
    const HICON old = w->icons[ICON_BIG];
    if (msg == STM_SETICON) w->icons[ICON_BIG] = reinterpret_cast<HICON>(wp);
    return reinterpret_cast<LRESULT>(old);
  }
  return DefWindowProcW(h, msg, wp, lp);
}

namespace {

// EN_UPDATE goes out first. EN_CHANGE is sent only if the window survived the parent's handling of
// EN_UPDATE.
void Changed(Wnd* w) {
  auto* e = ExtraOf<EditExtra>(w);
  e->modified = true;
  NotifyCommand(w, EN_UPDATE);
  if (IsWindow(w->h())) NotifyCommand(w, EN_CHANGE);
}

// Snapshots the text and selection before they change, and marks undo as available.
void SaveUndo(EditExtra* e, const Wnd* w) {
  e->undoText = w->text;
  e->undoStart = e->selStart;
  e->undoEnd = e->selEnd;
  e->canUndo = true;
}

// Replaces the selection. `limited`: typed or pasted text, which the limit
// cuts; false for programmatic replacement.
bool ReplaceSelection(Wnd* w, std::u16string_view ins, bool limited, bool undoable) {
  auto* e = ExtraOf<EditExtra>(w);
  // Normalises a selection that was made backwards, so a and z are the low and high ends.
  const DWORD a = std::min(e->selStart, e->selEnd), z = std::max(e->selStart, e->selEnd);
  // This is the length that stays after the selection is removed.
  const size_t keep = w->text.size() - (z - a);
  if (limited && keep + ins.size() > e->limit) {
    // Worked example: limit 10, text of 8 with 2 selected gives keep 6 and room 4. A paste of
    // "abcdef" inserts "abcd" and sends EN_MAXTEXT.
    const size_t room = e->limit > keep ? e->limit - keep : 0;
    // A single typed character that does not fit, or no room at all, is refused. Nothing changes,
    // no undo is saved, and false is returned.
    if (room == 0 || ins.size() == 1) {
      NotifyCommand(w, EN_MAXTEXT);
      MessageBeep(MB_OK);
      return false;
    }
    ins = ins.substr(0, room);
    NotifyCommand(w, EN_MAXTEXT);
  }
  // The undo snapshot is taken only after the limit check passes, so a refused insert keeps the
  // earlier undo state.
  if (undoable) SaveUndo(e, w);
  w->text.replace(a, z - a, ins);
  // The caret collapses to just after the inserted text.
  e->selStart = e->selEnd = a + DWORD(ins.size());
  Changed(w);
  return true;
}

// Swaps the live text with the undo buffer, so a second undo restores what the first one removed.
void Undo(Wnd* w) {
  auto* e = ExtraOf<EditExtra>(w);
  std::u16string t = e->undoText;
  const DWORD s = e->undoStart, z = e->undoEnd;
  // Undoing twice brings the text back: the undo buffer takes what it replaces.
  e->undoText = w->text;
  e->undoStart = e->selStart;
  e->undoEnd = e->selEnd;
  w->text = t;
  // The restored selection is clamped to the restored text's length.
  e->selStart = std::min<DWORD>(s, DWORD(w->text.size()));
  e->selEnd = std::min<DWORD>(z, DWORD(w->text.size()));
  Changed(w);
}

void DeleteAt(Wnd* w, bool before) {
  auto* e = ExtraOf<EditExtra>(w);
  // An empty selection is first widened by one character, toward the start or the end. At either
  // edge nothing happens.
  if (e->selStart == e->selEnd) {
    if (before) {
      if (e->selStart == 0) return;
      e->selStart -= 1;
    } else {
      if (e->selEnd >= w->text.size()) return;
      e->selEnd += 1;
    }
  }
  // Deletions are never cut by the limit, and they are always undoable.
  ReplaceSelection(w, u"", false, true);
}

}  // namespace

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* e = ExtraOf<EditExtra>(w);
  if (!e) return DefWindowProcW(h, msg, wp, lp);
  const bool readOnly = (w->style & ES_READONLY) != 0;
  // The length is taken before handling, so the caret keys and EM_SETSEL clamp against the text as
  // it was on entry.
  const DWORD len = DWORD(w->text.size());
  switch (msg) {
    case WM_SETTEXT:
      // A null string sets empty text.
      w->text = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
      e->selStart = e->selEnd = 0;
      // New text drops undo and clears the modified flag. Notifications are sent directly rather
      // than through Changed, so the flag stays false.
      e->canUndo = false;
      e->modified = false;
      NotifyCommand(w, EN_UPDATE);
      if (IsWindow(h)) NotifyCommand(w, EN_CHANGE);
      return TRUE;
    case WM_CHAR: {
      const char16_t c = char16_t(wp);
      switch (c) {
        // The control codes for Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z are turned into their clipboard
        // and undo messages.
        case 0x03: SendMessageW(h, WM_COPY, 0, 0); return 0;
        case 0x16: SendMessageW(h, WM_PASTE, 0, 0); return 0;
        case 0x18: SendMessageW(h, WM_CUT, 0, 0); return 0;
        case 0x1A: SendMessageW(h, WM_UNDO, 0, 0); return 0;
        case 0x08:
          if (readOnly) MessageBeep(MB_OK);
          else DeleteAt(w, true);
          return 0;
      }
      // Enter inserts CR LF only in a multiline edit with ES_WANTRETURN. Otherwise it reaches the
      // control-character check below and is dropped.
      if (c == u'\r' && (w->style & ES_MULTILINE) && (w->style & ES_WANTRETURN)) {
        if (!readOnly) ReplaceSelection(w, u"\r\n", true, true);
        return 0;
      }
      if (c < 0x20) return 0;
      // ES_NUMBER accepts only the ASCII digits 0 to 9.
      if (readOnly || ((w->style & ES_NUMBER) && (c < u'0' || c > u'9'))) {
        MessageBeep(MB_OK);
        return 0;
      }
      const char16_t one[1] = {c};
      ReplaceSelection(w, std::u16string_view(one, 1), true, true);
      return 0;
    }
    case WM_KEYDOWN:
      switch (wp) {
        case VK_DELETE:
          if (!readOnly) DeleteAt(w, false);
          return 0;
        // A collapsed caret moves one left. A range collapses to its start.
        case VK_LEFT:
          e->selStart = e->selEnd = std::min(e->selStart, e->selEnd) > 0 && e->selStart == e->selEnd
                                        ? e->selStart - 1
                                        : std::min(e->selStart, e->selEnd);
          return 0;
        case VK_RIGHT:
          // A collapsed caret moves one right, up to len. A range collapses to its end.
          e->selStart = e->selEnd = e->selStart == e->selEnd ? std::min(len, e->selEnd + 1) : std::max(e->selStart, e->selEnd);
          return 0;
        case VK_HOME: e->selStart = e->selEnd = 0; return 0;
        case VK_END: e->selStart = e->selEnd = len; return 0;
      }
      // Other keys are consumed without effect.
      return 0;
    case EM_GETSEL: {
      const DWORD a = std::min(e->selStart, e->selEnd), z = std::max(e->selStart, e->selEnd);
      if (wp) *reinterpret_cast<DWORD*>(wp) = a;
      if (lp) *reinterpret_cast<DWORD*>(lp) = z;
      // MAKELONG holds 16 bits per end, so either end above 0xFFFF returns -1. The pointers still
      // receive the full values.
      return (a > 0xFFFF || z > 0xFFFF) ? -1 : MAKELONG(a, z);
    }
    case EM_SETSEL: {
      const LONG a = LONG(wp), z = LONG(lp);
      // A start of -1 removes the selection and leaves the caret at selEnd.
      if (a == -1) {
        e->selStart = e->selEnd;
        return 0;
      }
      // A negative position or one past the end becomes len, so EM_SETSEL(0, -1) on five
      // characters selects 0 to 5. A reversed order is kept as given.
      auto clamp = [&](LONG v) { return v < 0 || DWORD(v) > len ? len : DWORD(v); };
      e->selStart = clamp(a);
      e->selEnd = clamp(z);
      return 0;
    }
    case EM_REPLACESEL:
      // This replacement is not cut by the limit. wp decides whether it can be undone.
      ReplaceSelection(w, lp ? reinterpret_cast<LPCWSTR>(lp) : u"", false, wp != 0);
      return 0;
    // Zero restores the largest limit, 0x7FFFFFFE.
    case EM_LIMITTEXT: e->limit = wp ? DWORD(wp) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return e->limit;
    case EM_CANUNDO: return e->canUndo;
    case EM_UNDO:
    case WM_UNDO:
      if (!e->canUndo) return FALSE;
      Undo(w);
      return TRUE;
    case EM_EMPTYUNDOBUFFER: e->canUndo = false; e->undoText.clear(); return 0;
    case EM_SETREADONLY:
      if (wp) w->style |= ES_READONLY;
      else w->style &= ~ES_READONLY;
      return TRUE;
    case EM_GETMODIFY: return e->modified;
    case EM_SETMODIFY: e->modified = wp != 0; return 0;
    case EM_SCROLLCARET: return TRUE;
    // The count is newlines plus one, so empty text has one line.
    case EM_GETLINECOUNT: return LRESULT(1 + std::count(w->text.begin(), w->text.end(), u'\n'));
    case WM_COPY:
    case WM_CUT: {
      const DWORD a = std::min(e->selStart, e->selEnd), z = std::max(e->selStart, e->selEnd);
      // With nothing selected the clipboard is left untouched.
      if (a == z) return 0;
      SetClipboardText(std::u16string_view(w->text).substr(a, z - a));
      // A read-only edit copies on WM_CUT but keeps its text.
      if (msg == WM_CUT && !readOnly) ReplaceSelection(w, u"", false, true);
      return 0;
    }
    case WM_CLEAR:
      if (!readOnly && e->selStart != e->selEnd) ReplaceSelection(w, u"", false, true);
      return 0;
    case WM_PASTE: {
      std::u16string t;
      if (readOnly || !ClipboardText(&t)) return 0;
      // A single-line edit takes the text up to its first line break.
      if (!(w->style & ES_MULTILINE)) {
        const size_t cut = t.find_first_of(u"\r\n");
        if (cut != std::u16string::npos) t.resize(cut);
      }
      // An empty clipboard, or a first line that is empty, inserts nothing.
      if (!t.empty()) ReplaceSelection(w, t, true, true);
      return 0;
    }
    case WM_SETFOCUS: NotifyCommand(w, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyCommand(w, EN_KILLFOCUS); return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace kolv::user
