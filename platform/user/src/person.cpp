// What a person does at a dialog, as the window manager sees it: the focus
// moves first (so an edit that is left hears EN_KILLFOCUS), then the
// control reacts and notifies its parent. Hidden or disabled controls, or
// those inside a hidden or disabled window, cannot be reached.
#include <kutf.h>
#include <wstr.h>

#include <deque>

#include "user.h"

namespace kolv::user {
namespace {

Person* g_person = nullptr;
std::string g_firstFault;
bool g_faulted = false;

std::string Reach(HWND h, Wnd** out) {
  Wnd* w = FromHandle(h);
  if (!w) return "no such control";
  std::string why;
  if (!Usable(w, &why)) return why;
  *out = w;
  return {};
}

UINT ButtonType(const Wnd* w) { return w->style & BS_TYPEMASK; }

// The list index of an entry: "#n", the whole text, or the text up to its TAB.
int EntryIndex(const ListExtra* e, std::u16string_view entry) {
  if (!entry.empty() && entry[0] == u'#') {
    int k = 0;
    for (char16_t c : entry.substr(1)) {
      if (c < u'0' || c > u'9') return -1;
      k = k * 10 + (c - u'0');
    }
    return k < int(e->items.size()) ? k : -1;
  }
  for (size_t i = 0; i < e->items.size(); ++i)
    if (e->items[i].text == entry) return int(i);
  for (size_t i = 0; i < e->items.size(); ++i) {
    const auto& t = e->items[i].text;
    if (t.substr(0, t.find(u'\t')) == entry) return int(i);
  }
  return -1;
}

// A person clicking into an edit puts the caret after its text.
void TakeFocus(Wnd* w) {
  if (GetFocus() == w->h()) return;
  SetFocus(w->h());
  if (w->kind == Kind::Edit && IsWindow(w->h())) {
    const LPARAM end = LPARAM(w->text.size());
    SendMessageW(w->h(), EM_SETSEL, WPARAM(end), end);
  }
}

}  // namespace

Person* SetPerson(Person* person) {
  Person* old = g_person;
  g_person = person;
  return old;
}
Person* CurrentPerson() { return g_person; }

void Fault(const std::string& line) {
  if (!g_faulted) g_firstFault = line;
  g_faulted = true;
}
bool Faulted() { return g_faulted; }
const std::string& FirstFault() { return g_firstFault; }
void ClearFaults() {
  g_faulted = false;
  g_firstFault.clear();
}

std::string Click(HWND control) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  switch (w->kind) {
    case Kind::Button:
      if (ButtonType(w) == BS_GROUPBOX) return Describe(w) + " is a group box";
      TakeFocus(w);
      if (IsWindow(control)) SendMessageW(control, BM_CLICK, 0, 0);
      return {};
    case Kind::Static:
      if (w->style & SS_NOTIFY) NotifyCommand(w, 0 /* STN_CLICKED */);
      return {};
    case Kind::Edit:
    case Kind::ComboBox:
    case Kind::ListBox:
    case Kind::Tree:
    case Kind::ListView: TakeFocus(w); return {};
    default: return Describe(w) + " cannot be clicked";
  }
}

std::string DoubleClick(HWND control) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  TakeFocus(w);
  if (!IsWindow(control)) return {};
  if (w->kind == Kind::ListBox) {
    if ((w->style & LBS_NOTIFY) && ExtraOf<ListExtra>(w)->cur >= 0) NotifyCommand(w, LBN_DBLCLK);
    return {};
  }
  if (w->kind == Kind::Button) {
    SendMessageW(control, BM_CLICK, 0, 0);
    if (IsWindow(control)) SendMessageW(control, WM_LBUTTONDBLCLK, 0, 0);
    return {};
  }
  return Describe(w) + " cannot be double-clicked";
}

std::string Focus(HWND control) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  TakeFocus(w);
  return {};
}

std::string Type(HWND control, std::u16string_view keys) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  if (w->kind != Kind::Edit && w->kind != Kind::ComboBox) return Describe(w) + " takes no typing";
  TakeFocus(w);
  for (char16_t c : keys) {
    if (!IsWindow(control)) return Describe(w) + " went away while typing";
    SendMessageW(control, WM_CHAR, WPARAM(c), 1);
  }
  return {};
}

std::string Key(HWND control, UINT vk) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  TakeFocus(w);
  if (IsWindow(control)) SendMessageW(control, WM_KEYDOWN, vk, 1);
  return {};
}

std::string Paste(HWND control, std::u16string_view text) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  if (w->kind != Kind::Edit) return Describe(w) + " takes no pasting";
  TakeFocus(w);
  SetClipboardText(text);
  if (IsWindow(control)) SendMessageW(control, WM_PASTE, 0, 0);
  return {};
}

std::string Choose(HWND control, std::u16string_view entry) {
  Wnd* w = nullptr;
  if (std::string e = Reach(control, &w); !e.empty()) return e;
  if (w->kind == Kind::Tree) {
    TakeFocus(w);
    return IsWindow(control) ? ChooseTreeItem(w, entry) : std::string();
  }
  auto* e = ExtraOf<ListExtra>(w);
  if (!e) return Describe(w) + " has no entries to choose";
  const int i = EntryIndex(e, entry);
  if (i < 0) {
    // The entries it has, so that the next try can name one.
    std::string list;
    constexpr size_t kShown = 24;
    for (size_t k = 0; k < e->items.size() && k < kShown; ++k) {
      // In the script's own quoting: a tab as \t.
      std::string text;
      for (char c : Utf16ToUtf8(e->items[k].text))
        text += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
      list += (k ? ", \"" : "\"") + text + "\"";
    }
    if (e->items.size() > kShown) list += ", ... (" + std::to_string(e->items.size()) + " in all)";
    return Describe(w) + " has no entry " + Utf16ToUtf8(entry) +
           (e->items.empty() ? "; it has no entries" : "; its entries: " + list);
  }
  TakeFocus(w);
  if (!IsWindow(control)) return {};
  if (w->kind == Kind::ListBox) {
    SendMessageW(control, LB_SETCURSEL, WPARAM(i), 0);
    if (w->style & LBS_NOTIFY) NotifyCommand(w, LBN_SELCHANGE);
  } else {
    SendMessageW(control, CB_SETCURSEL, WPARAM(i), 0);
    NotifyCommand(w, CBN_SELCHANGE);
  }
  return {};
}

std::string Spin(HWND updown, int steps) {
  Wnd* w = nullptr;
  if (std::string e = Reach(updown, &w); !e.empty()) return e;
  if (w->kind != Kind::UpDown) return Describe(w) + " is not an up-down control";
  for (int k = 0; k < (steps < 0 ? -steps : steps); ++k) {
    if (!IsWindow(updown)) break;
    if (std::string e = SpinOnce(w, steps > 0); !e.empty()) return e;
  }
  return {};
}

std::u16string VisibleText(HWND control) {
  Wnd* w = FromHandle(control);
  if (!w) return {};
  // A list box and a tree have no text of their own: a person reads the
  // line that is selected.
  if (w->kind == Kind::ListBox) {
    const auto* e = ExtraOf<ListExtra>(w);
    return e && e->cur >= 0 && size_t(e->cur) < e->items.size() ? e->items[size_t(e->cur)].text : std::u16string();
  }
  if (w->kind == Kind::Tree) {
    const auto* e = ExtraOf<TreeExtra>(w);
    return e && e->selected ? e->selected->text : std::u16string();
  }
  return TextOf(control);
}

bool IsChecked(HWND control) { return FromHandle(control) && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

HWND FindControl(HWND top, int id) {
  Wnd* t = FromHandle(top);
  if (!t) return nullptr;
  HWND hidden = nullptr;
  std::deque<Wnd*> todo{t};
  while (!todo.empty()) {
    Wnd* w = todo.front();
    todo.pop_front();
    if (w != t && w->id == id) {
      if (IsWindowVisible(w->h())) return w->h();
      if (!hidden) hidden = w->h();
    }
    for (Wnd* c : w->children) todo.push_back(c);
  }
  return hidden;
}

std::vector<std::string> ControlLines(HWND top) {
  std::vector<std::string> lines;
  Wnd* t = FromHandle(top);
  if (!t) return lines;
  static const char* const kKinds[] = {"window", "dialog", "button", "edit", "static",
                                       "list", "combo", "updown", "tree", "listview"};
  // Depth first, so that a page's controls follow one another as made.
  std::vector<Wnd*> todo{t};
  while (!todo.empty()) {
    Wnd* w = todo.back();
    todo.pop_back();
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) todo.push_back(*it);
    if (w == t || w->id <= 0 || w->kind == Kind::Dialog || !IsWindowVisible(w->h())) continue;
    std::string text;
    for (char c : Utf16ToUtf8(VisibleText(w->h())))
      text += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"")
                                                                                              : std::string(1, c);
    std::string line = std::to_string(w->id) + " " + kKinds[static_cast<int>(w->kind)] + " \"" + text + "\"";
    if (w->kind == Kind::Button && IsChecked(w->h())) line += " checked";
    if (!IsWindowEnabled(w->h())) line += " disabled";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kolv::user
