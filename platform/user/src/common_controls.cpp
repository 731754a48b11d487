// Up-down controls, tree views and list views.
#include <algorithm>
#include <unordered_set>

#include "user.h"

namespace kolv::user {
namespace {

void SetBuddyInt(Wnd* w, UpDownExtra* e) {
  if (!(w->style & UDS_SETBUDDYINT) || !IsWindow(e->buddy)) return;
  const std::u16string t = [&] {
    std::u16string s;
    long v = e->pos;
    const bool neg = v < 0;
    unsigned long u = neg ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      s.insert(s.begin(), char16_t(u'0' + u % 10));
      u /= 10;
    } while (u);
    if (neg) s.insert(s.begin(), u'-');
    return s;
  }();
  SetWindowTextW(e->buddy, t.c_str());
}

// The buddy's number, when it holds one.
bool BuddyInt(UpDownExtra* e, int* value) {
  if (!IsWindow(e->buddy)) return false;
  const std::u16string t = TextOf(e->buddy);
  if (t.empty()) return false;
  long v = 0;
  size_t i = 0;
  const bool neg = t[0] == u'-';
  if (neg) i = 1;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9' || v > 1000000000) return false;
    v = v * 10 + (t[i] - u'0');
  }
  *value = int(neg ? -v : v);
  return true;
}

int ClampPos(const UpDownExtra* e, int v) {
  return std::clamp(v, std::min(e->lower, e->upper), std::max(e->lower, e->upper));
}

}  // namespace

std::string SpinOnce(Wnd* w, bool up) {
  auto* e = ExtraOf<UpDownExtra>(w);
  if (!e) return Describe(w) + " is not an up-down control";
  if (w->style & UDS_SETBUDDYINT) {
    int v;
    if (BuddyInt(e, &v)) e->pos = v;
  }
  // The up arrow moves toward the upper end of the range, whichever way it lies.
  const int toward = e->upper >= e->lower ? 1 : -1;
  NMUPDOWN nm{};
  nm.iPos = e->pos;
  nm.iDelta = up ? toward : -toward;
  const HWND h = w->h();
  if (NotifyParent(w, &nm.hdr, UDN_DELTAPOS) != 0) return {};
  if (!IsWindow(h)) return {};
  int next = e->pos + nm.iDelta;
  const int lo = std::min(e->lower, e->upper), hi = std::max(e->lower, e->upper);
  if (next < lo || next > hi) next = (w->style & UDS_WRAP) ? (next < lo ? hi : lo) : ClampPos(e, next);
  e->pos = next;
  SetBuddyInt(w, e);
  if (!IsWindow(h) || !w->parent) return {};
  const UINT scroll = (w->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  SendMessageW(w->parent->h(), scroll, MAKEWPARAM(SB_THUMBPOSITION, WORD(SHORT(next))), reinterpret_cast<LPARAM>(h));
  if (IsWindow(h) && w->parent)
    SendMessageW(w->parent->h(), scroll, MAKEWPARAM(SB_ENDSCROLL, WORD(SHORT(next))), reinterpret_cast<LPARAM>(h));
  return {};
}

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* e = ExtraOf<UpDownExtra>(w);
  if (!e) return DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case UDM_SETRANGE:
      e->upper = SHORT(LOWORD(lp));
      e->lower = SHORT(HIWORD(lp));
      return 0;
    case UDM_GETRANGE: return MAKELONG(WORD(SHORT(e->upper)), WORD(SHORT(e->lower)));
    case UDM_SETRANGE32:
      e->lower = int(wp);
      e->upper = int(lp);
      return 0;
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = e->lower;
      if (lp) *reinterpret_cast<int*>(lp) = e->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int old = e->pos;
      e->pos = ClampPos(e, msg == UDM_SETPOS ? int(SHORT(LOWORD(lp))) : int(lp));
      SetBuddyInt(w, e);
      return msg == UDM_SETPOS ? LRESULT(WORD(SHORT(old))) : LRESULT(old);
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      bool bad = false;
      if (w->style & UDS_SETBUDDYINT) {
        int v;
        if (BuddyInt(e, &v)) e->pos = ClampPos(e, v);
        else bad = IsWindow(e->buddy);
      }
      if (msg == UDM_GETPOS32) {
        if (lp) *reinterpret_cast<BOOL*>(lp) = bad ? TRUE : FALSE;
        return e->pos;
      }
      return MAKELONG(WORD(SHORT(e->pos)), bad ? 1 : 0);
    }
    case UDM_SETBUDDY: {
      HWND old = e->buddy;
      e->buddy = reinterpret_cast<HWND>(wp);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(e->buddy);
  }
  return DefWindowProcW(h, msg, wp, lp);
}

namespace {

bool IsNode(TreeExtra* e, TreeNode* n) {
  if (!n) return false;
  for (const auto& p : e->store)
    if (p.get() == n) return true;
  return false;
}

TreeNode* NodeOf(TreeExtra* e, HTREEITEM item) {
  if (item == TVI_ROOT || !item) return nullptr;
  TreeNode* n = reinterpret_cast<TreeNode*>(item);
  return IsNode(e, n) ? n : nullptr;
}

HTREEITEM H(TreeNode* n) { return reinterpret_cast<HTREEITEM>(n); }

void Collect(TreeNode* n, std::unordered_set<TreeNode*>* out) {
  out->insert(n);
  for (TreeNode* c : n->children) Collect(c, out);
}

void FillItem(TVITEMW* it, TreeNode* n) {
  it->hItem = H(n);
  it->mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  it->lParam = n ? n->param : 0;
  it->state = n ? n->state : 0;
}

// TVN_SELCHANGING (which may refuse) and TVN_SELCHANGED around a change of
// the selection; programmatic changes notify as well.
bool ChangeSelection(Wnd* w, TreeExtra* e, TreeNode* to, UINT action) {
  const HWND h = w->h();
  TreeNode* from = e->selected;
  NMTREEVIEWW nm{};
  nm.action = action;
  FillItem(&nm.itemOld, from);
  FillItem(&nm.itemNew, to);
  if (NotifyParent(w, &nm.hdr, TVN_SELCHANGINGW) != 0) return false;
  if (!IsWindow(h)) return false;
  if (from && IsNode(e, from)) from->state &= ~TVIS_SELECTED;
  e->selected = to;
  if (to) {
    to->state |= TVIS_SELECTED;
    for (TreeNode* p = to->parent; p && p != &e->root; p = p->parent) p->state |= TVIS_EXPANDED;
  }
  NMTREEVIEWW done{};
  done.action = action;
  FillItem(&done.itemOld, from);
  FillItem(&done.itemNew, to);
  NotifyParent(w, &done.hdr, TVN_SELCHANGEDW);
  return true;
}

void DeleteNode(Wnd* w, TreeExtra* e, TreeNode* n) {
  std::unordered_set<TreeNode*> gone;
  if (n) Collect(n, &gone);
  else
    for (TreeNode* c : e->root.children) Collect(c, &gone);
  TreeNode* parent = n ? n->parent : &e->root;
  if (n) parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), n), parent->children.end());
  else e->root.children.clear();
  TreeNode* wasSelected = e->selected;
  const bool lostSelection = wasSelected && gone.count(wasSelected);
  LPARAM oldParam = lostSelection ? wasSelected->param : 0;
  e->store.erase(std::remove_if(e->store.begin(), e->store.end(), [&](const auto& p) { return gone.count(p.get()) > 0; }),
                 e->store.end());
  if (lostSelection) {
    // The selection went with the item: the parent hears of a selection of nothing.
    e->selected = nullptr;
    NMTREEVIEWW nm{};
    nm.action = TVC_UNKNOWN;
    nm.itemOld.hItem = H(wasSelected);
    nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
    nm.itemOld.lParam = oldParam;
    NotifyParent(w, &nm.hdr, TVN_SELCHANGEDW);
  }
}

}  // namespace

// A person clicks an item (by its text, or "#n" in display order).
std::string ChooseTreeItem(Wnd* w, std::u16string_view entry) {
  auto* e = ExtraOf<TreeExtra>(w);
  std::vector<TreeNode*> order;
  std::vector<TreeNode*> stack(e->root.children.rbegin(), e->root.children.rend());
  // Only items a person can see: their parents are expanded.
  while (!stack.empty()) {
    TreeNode* n = stack.back();
    stack.pop_back();
    order.push_back(n);
    if (n->state & TVIS_EXPANDED)
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  TreeNode* pick = nullptr;
  if (!entry.empty() && entry[0] == u'#') {
    size_t k = 0;
    for (char16_t c : entry.substr(1)) k = k * 10 + size_t(c - u'0');
    if (k < order.size()) pick = order[k];
  } else {
    for (TreeNode* n : order)
      if (n->text == entry || n->text.substr(0, std::min(n->text.size(), n->text.find(u":<"))) == entry) {
        pick = n;
        break;
      }
  }
  if (!pick) return Describe(w) + " shows no item " + std::string(entry.begin(), entry.end());
  if (pick != e->selected) ChangeSelection(w, e, pick, TVC_BYMOUSE);
  return {};
}

LRESULT CALLBACK TreeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* e = ExtraOf<TreeExtra>(w);
  if (!e) return DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case TVM_INSERTITEMW: {
      auto* is = reinterpret_cast<const TVINSERTSTRUCTW*>(lp);
      if (!is) return 0;
      TreeNode* parent = &e->root;
      if (is->hParent && is->hParent != TVI_ROOT) {
        parent = NodeOf(e, is->hParent);
        if (!parent) return 0;
      }
      auto node = std::make_unique<TreeNode>();
      if ((is->item.mask & TVIF_TEXT) && is->item.pszText) node->text = is->item.pszText;
      if (is->item.mask & TVIF_PARAM) node->param = is->item.lParam;
      if (is->item.mask & TVIF_STATE) node->state = is->item.state & is->item.stateMask & ~TVIS_SELECTED;
      node->parent = parent;
      auto& kids = parent->children;
      size_t at = kids.size();
      if (is->hInsertAfter == TVI_FIRST) at = 0;
      else if (is->hInsertAfter == TVI_SORT) {
        at = 0;
        while (at < kids.size() && kids[at]->text <= node->text) ++at;
      } else if (is->hInsertAfter != TVI_LAST) {
        auto it = std::find(kids.begin(), kids.end(), reinterpret_cast<TreeNode*>(is->hInsertAfter));
        if (it != kids.end()) at = size_t(it - kids.begin()) + 1;
      }
      TreeNode* raw = node.get();
      kids.insert(kids.begin() + long(at), raw);
      e->store.push_back(std::move(node));
      return reinterpret_cast<LRESULT>(raw);
    }
    case TVM_DELETEITEM: {
      const auto item = reinterpret_cast<HTREEITEM>(lp);
      if (item == TVI_ROOT || !item) {
        DeleteNode(w, e, nullptr);
        return TRUE;
      }
      TreeNode* n = NodeOf(e, item);
      if (!n) return FALSE;
      DeleteNode(w, e, n);
      return TRUE;
    }
    case TVM_EXPAND: {
      TreeNode* n = NodeOf(e, reinterpret_cast<HTREEITEM>(lp));
      if (!n) return FALSE;
      const UINT code = UINT(wp) & 3;
      if (code == TVE_EXPAND) n->state |= TVIS_EXPANDED;
      else if (code == TVE_COLLAPSE) n->state &= ~TVIS_EXPANDED;
      else if (code == TVE_TOGGLE) n->state ^= TVIS_EXPANDED;
      return TRUE;
    }
    case TVM_SELECTITEM: {
      if (wp != TVGN_CARET) return FALSE;
      TreeNode* n = nullptr;
      if (lp) {
        n = NodeOf(e, reinterpret_cast<HTREEITEM>(lp));
        if (!n) return FALSE;
      }
      if (n == e->selected) return TRUE;
      return ChangeSelection(w, e, n, TVC_UNKNOWN) ? TRUE : FALSE;
    }
    case TVM_GETNEXTITEM: {
      TreeNode* n = NodeOf(e, reinterpret_cast<HTREEITEM>(lp));
      switch (wp) {
        case TVGN_ROOT: return e->root.children.empty() ? 0 : reinterpret_cast<LRESULT>(e->root.children.front());
        case TVGN_CARET: return reinterpret_cast<LRESULT>(e->selected);
        case TVGN_CHILD: {
          TreeNode* p = n ? n : &e->root;
          return p->children.empty() ? 0 : reinterpret_cast<LRESULT>(p->children.front());
        }
        case TVGN_PARENT: return n && n->parent != &e->root ? reinterpret_cast<LRESULT>(n->parent) : 0;
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
          if (!n) return 0;
          auto& sib = n->parent->children;
          const auto it = std::find(sib.begin(), sib.end(), n);
          if (wp == TVGN_NEXT) return it + 1 != sib.end() ? reinterpret_cast<LRESULT>(*(it + 1)) : 0;
          return it != sib.begin() ? reinterpret_cast<LRESULT>(*(it - 1)) : 0;
        }
      }
      return 0;
    }
    case TVM_GETITEMW:
    case TVM_SETITEMW: {
      auto* it = reinterpret_cast<TVITEMW*>(lp);
      TreeNode* n = it ? NodeOf(e, it->hItem) : nullptr;
      if (!n) return FALSE;
      if (msg == TVM_SETITEMW) {
        if ((it->mask & TVIF_TEXT) && it->pszText) n->text = it->pszText;
        if (it->mask & TVIF_PARAM) n->param = it->lParam;
        if (it->mask & TVIF_STATE) n->state = (n->state & ~it->stateMask) | (it->state & it->stateMask);
        return TRUE;
      }
      if ((it->mask & TVIF_TEXT) && it->pszText && it->cchTextMax > 0)
        CopyOut(n->text, it->pszText, size_t(it->cchTextMax));
      if (it->mask & TVIF_PARAM) it->lParam = n->param;
      if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
      if (it->mask & TVIF_CHILDREN) it->cChildren = n->children.empty() ? 0 : 1;
      return TRUE;
    }
    case TVM_GETCOUNT: return LRESULT(e->store.size());
    case WM_KEYDOWN: {
      // The arrow keys open and close the selected item, as a person
      // reaches the items under a group.
      TreeNode* n = e->selected;
      if (!n || n->children.empty()) return 0;
      if (wp == VK_RIGHT) n->state |= TVIS_EXPANDED;
      else if (wp == VK_LEFT) n->state &= ~TVIS_EXPANDED;
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Wnd* w = FromHandle(h);
  auto* e = ExtraOf<ListViewExtra>(w);
  if (!e) return DefWindowProcW(h, msg, wp, lp);
  const int n = int(e->rows.size());
  switch (msg) {
    case LVM_INSERTCOLUMNW: {
      auto* c = reinterpret_cast<const LVCOLUMNW*>(lp);
      if (!c) return -1;
      const int at = std::clamp(int(wp), 0, int(e->columns.size()));
      e->columns.insert(e->columns.begin() + at,
                        {(c->mask & LVCF_TEXT) && c->pszText ? c->pszText : u"", (c->mask & LVCF_WIDTH) ? c->cx : 50});
      for (auto& r : e->rows)
        if (size_t(at) < r.size()) r.insert(r.begin() + at, u"");
      return at;
    }
    case LVM_INSERTITEMW: {
      auto* it = reinterpret_cast<const LVITEMW*>(lp);
      if (!it || it->iSubItem != 0) return -1;
      const int at = std::clamp(it->iItem, 0, n);
      std::vector<std::u16string> row(std::max<size_t>(1, e->columns.size()));
      if ((it->mask & LVIF_TEXT) && it->pszText) row[0] = it->pszText;
      e->rows.insert(e->rows.begin() + at, std::move(row));
      e->params.insert(e->params.begin() + at, (it->mask & LVIF_PARAM) ? it->lParam : 0);
      return at;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
      auto* it = reinterpret_cast<const LVITEMW*>(lp);
      const int row = msg == LVM_SETITEMW ? (it ? it->iItem : -1) : int(wp);
      if (!it || row < 0 || row >= n || it->iSubItem < 0) return FALSE;
      auto& cells = e->rows[size_t(row)];
      if (size_t(it->iSubItem) >= cells.size()) cells.resize(size_t(it->iSubItem) + 1);
      if ((msg == LVM_SETITEMTEXTW || (it->mask & LVIF_TEXT)) && it->pszText) cells[size_t(it->iSubItem)] = it->pszText;
      if (msg == LVM_SETITEMW && (it->mask & LVIF_PARAM) && it->iSubItem == 0) e->params[size_t(row)] = it->lParam;
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* it = reinterpret_cast<LVITEMW*>(lp);
      if (!it || int(wp) < 0 || int(wp) >= n || it->iSubItem < 0) return 0;
      const auto& cells = e->rows[size_t(wp)];
      const std::u16string t = size_t(it->iSubItem) < cells.size() ? cells[size_t(it->iSubItem)] : u"";
      return CopyOut(t, it->pszText, size_t(std::max(0, it->cchTextMax)));
    }
    case LVM_DELETEITEM:
      if (int(wp) < 0 || int(wp) >= n) return FALSE;
      e->rows.erase(e->rows.begin() + long(wp));
      e->params.erase(e->params.begin() + long(wp));
      return TRUE;
    case LVM_DELETEALLITEMS:
      e->rows.clear();
      e->params.clear();
      return TRUE;
    case LVM_GETITEMCOUNT: return n;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace kolv::user
