// The layout of a page as it stands on the screen, after the page placed
// its child dialogs: every visible control inside the page, and the placed
// children (found by a control each of them holds) inside the page and
// clear of its tree. Read from the live windows, so it
// checks where the page's own code put them, not the templates.
#pragma once

#include <kuser.h>
#include <winuser.h>

#include <string>
#include <vector>

namespace uitest {

inline bool Inside(const RECT& in, const RECT& r) {
  return r.left >= in.left && r.top >= in.top && r.right <= in.right && r.bottom <= in.bottom;
}
inline bool Overlaps(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What is wrong with the page that holds control `treeId`, whose children
// hold the controls `childControls` (one each; those of children the printer
// has no use for are not made); empty when nothing.
inline std::vector<std::string> LiveLayoutFaults(HWND sheet, int treeId, const std::vector<int>& childControls,
                                                 size_t expectedChildren) {
  std::vector<std::string> faults;
  HWND tree = kolv::user::FindControl(sheet, treeId);
  if (tree == nullptr) return {"no tree " + std::to_string(treeId)};
  HWND page = GetParent(tree);
  RECT pageRect, treeRect;
  GetWindowRect(page, &pageRect);
  GetWindowRect(tree, &treeRect);
  const auto name = [](HWND w) {
    return "window " + std::to_string(GetDlgCtrlID(w));
  };
  // Visible controls at every depth.
  std::vector<HWND> pending = {page};
  while (!pending.empty()) {
    HWND w = pending.back();
    pending.pop_back();
    for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      pending.push_back(c);
      RECT r;
      GetWindowRect(c, &r);
      if (IsWindowVisible(c) && !Inside(pageRect, r)) faults.push_back(name(c) + " lies outside the page");
    }
  }
  std::vector<HWND> children;
  for (int id : childControls) {
    HWND control = kolv::user::FindControl(page, id);
    if (control == nullptr) continue;
    HWND child = GetParent(control);
    if (child == page) {
      faults.push_back("control " + std::to_string(id) + " sits on the page, not in a child");
      continue;
    }
    children.push_back(child);
    RECT r;
    GetWindowRect(child, &r);
    if (!Inside(pageRect, r)) faults.push_back("the child holding " + std::to_string(id) + " lies outside the page");
    if (Overlaps(treeRect, r)) faults.push_back("the child holding " + std::to_string(id) + " covers the tree");
  }
  if (children.size() != expectedChildren)
    faults.push_back(std::to_string(children.size()) + " placed children, not " + std::to_string(expectedChildren));
  return faults;
}

}  // namespace uitest
