// The device sheet's settings tree (template 1): a tree of settings, each
// with a child dialog below it where its value is chosen. Only the TrueType
// substitution has a place in the tree; the other children are made hidden
// and are never read, so a setting the user cannot see never changes.
#include <heapapi.h>
#include <winspool.h>

#include <cstring>

#include "device_pages.h"

// Index into kChildren of the child dialog now shown below the tree, or -1 for none (the root or
// no selection). It lives outside the context, so it survives the rebuild on each PSN_SETACTIVE
// and lets BuildTree select the same item again. WM_DESTROY sets it back to -1.
int selectedChild = -1;
// Radio index (0 or 1) of the colour-paper choice last accepted. ReadPage asks the printer only
// when the checked radio differs from it, and moves it only after the printer allows the switch.
int lastColourPaperIndex = 0;

namespace {

// Set while the page builds the tree and while it is destroyed. While it is set,
// SettingsChildDlgProc handles button clicks without reporting a page change.
bool treeBusy = false;
// Deleting the tree's items notifies a selection of nothing: ignored, so
// the child shown survives a rebuild.
bool rebuildingTree = false;

// Ids of one child: its dialog template, the first of its two radios (the second is firstRadio +
// 1), the string of its name and the string of its first value (the second value is firstValueId +
// 1).
struct ChildRule {
  UINT templateId;
  int firstRadio;
  UINT nameId, firstValueId;
};
// Indexed by the CHILD_* constants. BuildTree hard-codes the TrueType row's 216, 1047 and 1048,
// and ReadPage hard-codes the colour-paper radios 212 and 213. These rows must stay in step with
// them.
constexpr ChildRule kChildren[SETTINGS_CHILD_COUNT] = {
    {14, 212, 1041, 1042},
    {15, 214, 1044, 1045},
    {16, 216, 1047, 1048},
    {32, 389, 1050, 1051},
};

// Null for a null context, and also before WM_INITDIALOG allocates the entries or after WM_DESTROY
// frees them. Callers treat null as "no tree".
SettingsTreeEntry* TreeOf(const SheetContext* c) {
  return c != nullptr ? static_cast<SettingsTreeEntry*>(c->settingsTree) : nullptr;
}

// Linear search over the entries. The null test keeps a null window from matching a child that was
// never made. Returns -1 for any other window, including every window once the tree has been
// freed.
int ChildIndex(const SheetContext* c, HWND child) {
  const SettingsTreeEntry* tree = TreeOf(c);
  for (int i = 0; tree != nullptr && i < SETTINGS_CHILD_COUNT; ++i)
    if (tree[i].child != nullptr && tree[i].child == child) return i;
  return -1;
}

// Ignores -1, indexes out of range, and children that were never created (for example, the
// paper-mode child when the printer type is not 2).
void ShowChild(const SheetContext* c, int index, int show) {
  const SettingsTreeEntry* tree = TreeOf(c);
  if (tree != nullptr && index >= 0 && index < SETTINGS_CHILD_COUNT && tree[index].child != nullptr)
    ShowWindow(tree[index].child, show);
}

// Sets the tree item's text to "name:<value>" for the radio just clicked. valueOffset 0 or 1 picks
// firstValueId or the string after it; for example, radio 217 of the TrueType row gives offset 1
// and value string 1049. A child without a tree item is skipped. index is not range-checked, so it
// must come from ChildIndex.
void SetItemLabel(const SheetContext* c, int index, int valueOffset) {
  const SettingsTreeEntry* tree = TreeOf(c);
  if (tree == nullptr || tree[index].item == nullptr) return;
  WCHAR label[100];
  MakeItemLabel(c->resourceLibrary, kChildren[index].nameId, kChildren[index].firstValueId + UINT(valueOffset), label);
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = tree[index].item;
  item.pszText = label;
  SendDlgItemMessageW(c->pageWindows[PAGE_SETTINGS_TREE], 210, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Rebuilds the whole tree from c->settings each time the page becomes active, so it matches any
// change made on other pages. rebuildingTree covers the delete and the final select, because both
// send TVN_SELCHANGED.
void BuildTree(HWND page, SheetContext* c) {
  SettingsTreeEntry* tree = TreeOf(c);
  HWND treeControl = GetDlgItem(page, 210);
  rebuildingTree = true;
  TreeView_DeleteAllItems(treeControl);
  // The deleted items' handles are cleared; ReadPage and SetItemLabel read a null item as "not in
  // the tree".
  for (int i = 0; tree != nullptr && i < SETTINGS_CHILD_COUNT; ++i) tree[i].item = nullptr;

  WCHAR rootText[100] = {0};
  LoadStringW(c->resourceLibrary, 1001, rootText, 100);
  TVINSERTSTRUCTW is{};
  is.hParent = TVI_ROOT;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT;
  is.item.pszText = rootText;
  HTREEITEM root = TreeView_InsertItem(treeControl, &is);

  // The radio to check is 216 + on, so substitution on (on = 1) checks 217 and picks value string
  // 1049 for the label. Button 221 (the substitution dialog) is enabled only while 217 is checked.
  if (tree != nullptr && tree[CHILD_TRUETYPE].child != nullptr) {
    HWND child = tree[CHILD_TRUETYPE].child;
    const int on = (c->settings.flags & SETTINGS_TT_SUBSTITUTION) != 0 ? 1 : 0;
    CheckRadioButton(child, 216, 217, 216 + on);
    WCHAR label[100];
    MakeItemLabel(c->resourceLibrary, 1047, 1048 + UINT(on), label);
    is.hParent = root;
    is.item.pszText = label;
    tree[CHILD_TRUETYPE].item = TreeView_InsertItem(treeControl, &is);
    EnableWindow(GetDlgItem(child, 221), IsDlgButtonChecked(child, 217) == BST_CHECKED);
  }
  TreeView_Expand(treeControl, root, TVE_EXPAND);
  HTREEITEM select = root;
  // Selects the previously shown child again if it still has an item; otherwise the root. The
  // selection notification this causes is ignored, so PSN_SETACTIVE shows the child itself.
  if (tree != nullptr && selectedChild >= 0 && selectedChild < SETTINGS_CHILD_COUNT && tree[selectedChild].item != nullptr)
    select = tree[selectedChild].item;
  SendMessageW(treeControl, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(select));
  rebuildingTree = false;
}

// Maps the newly selected item to a child index. The root, or an unknown item, gives -1, which
// hides the current child and shows none. Selecting the same index again changes nothing.
void SelectionChanged(SheetContext* c, const NMTREEVIEWW* nm) {
  if (rebuildingTree) return;
  const SettingsTreeEntry* tree = TreeOf(c);
  int index = -1;
  for (int i = 0; tree != nullptr && i < SETTINGS_CHILD_COUNT; ++i)
    if (nm->itemNew.hItem != nullptr && tree[i].item == nm->itemNew.hItem) index = i;
  if (index == selectedChild) return;
  ShowChild(c, selectedChild, SW_HIDE);
  selectedChild = index;
  ShowChild(c, selectedChild, SW_SHOW);
}

// Reads the children that have a place in the tree; the colour-paper switch
// is asked of the printer only when the sheet is applied. FALSE: refused.
BOOL ReadPage(HWND page, SheetContext* c, bool applying) {
  // While c->initialising is nonzero, nothing is read and the page is never refused.
  if (c->initialising) return TRUE;
  const SettingsTreeEntry* tree = TreeOf(c);
  if (tree == nullptr) return TRUE;
  // Offset 0 is a child's first radio and offset 1 its second.
  auto checked = [&](int index, int offset) {
    return IsDlgButtonChecked(tree[index].child, kChildren[index].firstRadio + offset) == BST_CHECKED;
  };
  // Having a tree item is the test for a child being on show.
  auto readable = [&](int index) { return tree[index].child != nullptr && tree[index].item != nullptr; };

  if (applying && readable(CHILD_COLOUR_PAPER)) {
    const int choice = CheckedRadioIndex(tree[CHILD_COLOUR_PAPER].child, 212, 213);
    // A refusal shows error string 1373 and leaves lastColourPaperIndex unchanged, so the same
    // choice is asked of the printer again on the next apply. Going back to one colour also sets
    // devmode.colorMode to 1.
    if (choice != lastColourPaperIndex) {
      if (!ColourPaperSwitchAllowed(c, choice == 1)) {
        ShowMessage(page, 0, 1373, nullptr);
        return FALSE;
      }
      if (choice == 1) {
        c->settings.flags |= SETTINGS_TWO_COLOR_PAPER;
      } else {
        c->settings.flags &= ~SETTINGS_TWO_COLOR_PAPER;
        c->devmode.colorMode = 1;
      }
      lastColourPaperIndex = choice;
      ShowMessage(page, 3, 1374, nullptr);
    }
  }
  // For each child, the second radio sets its bits and the first clears them. When neither radio
  // is checked, the settings are left as they were. Clearing paper mode also resets
  // devmode.paperMode to 1.
  if (readable(CHILD_PAPER_MODE)) {
    if (checked(CHILD_PAPER_MODE, 1)) {
      c->devmode.flagsD |= 0x4;
      c->settings.flags |= SETTINGS_PAPER_MODES;
    } else if (checked(CHILD_PAPER_MODE, 0)) {
      c->devmode.flagsD &= ~0x4u;
      c->settings.flags &= ~SETTINGS_PAPER_MODES;
      c->devmode.paperMode = 1;
    }
  }
  if (readable(CHILD_TRUETYPE)) {
    if (checked(CHILD_TRUETYPE, 1)) c->settings.flags |= SETTINGS_TT_SUBSTITUTION;
    else if (checked(CHILD_TRUETYPE, 0)) c->settings.flags &= ~SETTINGS_TT_SUBSTITUTION;
  }
  if (readable(CHILD_TYPE3_OPTION)) {
    if (checked(CHILD_TYPE3_OPTION, 1)) c->settings.flags |= SETTINGS_COMMAND_0x100;
    else if (checked(CHILD_TYPE3_OPTION, 0)) c->settings.flags &= ~SETTINGS_COMMAND_0x100;
  }
  return TRUE;
}

// Creates each child hidden, at the page's left edge and a little above its middle. For example, a
// page 400 pixels high gives y = 200 - 20 = 180. Only the height is taken from the window
// rectangle.
void CreateChildren(HWND page, SheetContext* c) {
  auto* tree = TreeOf(c);
  RECT r{};
  GetWindowRect(page, &r);
  const int height = r.bottom - r.top;
  const int y = height / 2 - height * 5 / 100;
  const WORD type = c->settings.printerType;
  for (int i = 0; i < SETTINGS_CHILD_COUNT; ++i) {
    // The paper-mode child is made only for printer type 2, and the type-3 option only for type 3.
    // A skipped child, or one that failed to be created, stays null and is treated as absent
    // everywhere else.
    if ((i == CHILD_PAPER_MODE && type != 2) || (i == CHILD_TYPE3_OPTION && type != 3)) continue;
    HWND child = CreateDialogParamW(c->resourceLibrary, MAKEINTRESOURCEW(kChildren[i].templateId), page,
                                    SettingsChildDlgProc, reinterpret_cast<LPARAM>(c));
    if (child == nullptr) continue;
    SetParent(child, page);
    SetWindowPos(child, nullptr, 0, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(child, SW_HIDE);
    tree[i].child = child;
  }
  // Without permission to change settings, the tree, control 383, every child and the colour
  // child's own controls 383, 212 and 213 are all disabled.
  if (c->mayChange == 0) {
    EnableWindow(GetDlgItem(page, 383), FALSE);
    EnableWindow(GetDlgItem(page, 210), FALSE);
    for (int i = 0; i < SETTINGS_CHILD_COUNT; ++i)
      if (tree[i].child != nullptr) EnableWindow(tree[i].child, FALSE);
    if (HWND colour = tree[CHILD_COLOUR_PAPER].child) {
      for (int id : {383, 212, 213}) EnableWindow(GetDlgItem(colour, id), FALSE);
    }
  }
}

// PSN_KILLACTIVE and PSN_APPLY: a refusal keeps the sheet on this page.
BOOL Refuse(HWND page) {
  // Returning TRUE makes the dialog manager hand back the DWLP_MSGRESULT value, and PSNRET_INVALID
  // keeps the page active.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
  return TRUE;
}

}  // namespace

// Builds "name:<value>" and stops at 99 characters, so the terminator always fits in label[100].
// For example, name "A" and value "B" give "A:<B>". A string that fails to load stays empty, which
// gives ":<>".
void MakeItemLabel(HMODULE resources, UINT nameId, UINT valueId, WCHAR label[100]) {
  WCHAR name[101] = {0}, value[100] = {0};
  LoadStringW(resources, nameId, name, 101);
  LoadStringW(resources, valueId, value, 100);
  int n = 0;
  auto append = [&](const WCHAR* s) {
    for (; *s != 0 && n < 99; ++s) label[n++] = *s;
  };
  append(name);
  append(u":<");
  append(value);
  append(u">");
  label[n] = 0;
}

// Opens the printer by name with all access. If there is no name or the open fails, it uses the
// sheet's own handle and closes only a handle it opened. Any failure along the way answers FALSE.
BOOL ColourPaperSwitchAllowed(const SheetContext* c, BOOL toTwoColours) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  const bool opened = c->printerName != nullptr && OpenPrinterW(c->printerName, &printer, &all);
  if (!opened) printer = c->printer;
  BOOL allowed = FALSE;
  DWORD needed = 0, returned = 0;
  // Only an empty queue: the first call succeeds without a buffer only then.
  if (EnumJobsW(printer, 0, 0xFFFFFFFFu, 1, nullptr, 0, &needed, &returned)) {
    auto* jobs = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed != 0 ? needed : 1));
    // The second enumeration must also return no jobs, so a job that arrives between the two calls
    // still refuses the switch.
    if (jobs != nullptr && EnumJobsW(printer, 0, 0xFFFFFFFFu, 1, jobs, needed, &needed, &returned) && returned == 0) {
      BYTE answer[524] = {0};
      DWORD type = 0, size = 0;
      WCHAR name[40];
      const char16_t* which = toTwoColours ? u"PrinterSettingChange2ColorPaper" : u"PrinterSettingChange1ColorPaper";
      int i = 0;
      // Copies the fixed name into a 40-character buffer; the longer of the two names is 31
      // characters plus its terminator.
      for (; which[i] != 0; ++i) name[i] = which[i];
      name[i] = 0;
      DWORD value = 0;
      if (GetPrinterDataW(printer, name, &type, answer, sizeof answer, &size) == ERROR_SUCCESS) {
        // Only the first 4 bytes are read, whatever the data's type. Because answer starts zeroed,
        // a shorter value is padded with zeros.
        std::memcpy(&value, answer, 4);
        allowed = value != 0;
      }
    }
    if (jobs != nullptr) GlobalFree(jobs);
  }
  if (opened) ClosePrinter(printer);
  return allowed;
}

INT_PTR CALLBACK SettingsTreePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      treeBusy = true;
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), PAGE_SETTINGS_TREE);
      SheetContext* c = PageContext(page);
      if (c == nullptr) return 0;
      // Zeroed, so every child and item starts null. If the allocation fails, no children are made
      // and the tree has only its root.
      c->settingsTree = HeapAlloc(c->heap, HEAP_ZERO_MEMORY, sizeof(SettingsTreeEntry) * SETTINGS_CHILD_COUNT);
      if (c->settingsTree != nullptr) CreateChildren(page, c);
      BuildTree(page, c);
      // From here on, ReadPage reads the children.
      c->initialising = 0;
      treeBusy = false;
      return 0;
    }
    case WM_NOTIFY: {
      SheetContext* c = PageContext(page);
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (c == nullptr || hdr == nullptr) return 0;
      // wParam carries the tree's control id 210. Selection changes are handled before the page
      // notifications.
      if (hdr->code == TVN_SELCHANGEDW && wParam == 210) {
        SelectionChanged(c, reinterpret_cast<const NMTREEVIEWW*>(lParam));
        return 0;
      }
      switch (hdr->code) {
        case PSN_SETACTIVE:
          treeBusy = true;
          BuildTree(page, c);
          ShowChild(c, selectedChild, SW_SHOW);
          treeBusy = false;
          return 0;
        // Leaving the page reads the children without applying, so the printer is not asked about
        // colour paper until the sheet is applied.
        case PSN_KILLACTIVE:
          if (!ReadPage(page, c, false)) return Refuse(page);
          ShowChild(c, selectedChild, SW_HIDE);
          return 0;
        case PSN_APPLY:
          if (!ReadPage(page, c, true)) return Refuse(page);
          ApplyPageChanges(page);
          NotifyPageChanged(page);
          return 0;
      }
      return 0;
    }
    case WM_DESTROY: {
      treeBusy = true;
      // Back to -1, so the next sheet opens with the root selected.
      selectedChild = -1;
      SheetContext* c = PageContext(page);
      if (c != nullptr && c->settingsTree != nullptr) {
        HeapFree(c->heap, 0, c->settingsTree);
        c->settingsTree = nullptr;
      }
      return 0;
    }
  }
  return 0;
}

INT_PTR CALLBACK SettingsChildDlgProc(HWND child, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Keeps the lParam, which is the context CreateChildren passed, in the child's user data.
    SetWindowLongPtrW(child, DWLP_USER, lParam);
    return 0;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return 0;
  SheetContext* c = PageContext(child);
  // Only clicks from a child listed in the tree are acted on; once the tree is freed, ChildIndex
  // gives -1.
  const int index = ChildIndex(c, child);
  if (index < 0) return 0;
  const int id = LOWORD(wParam);
  // Button 221 opens dialog template 13 modally, with the context as its parameter.
  if (id == 221) {
    DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(13), child, FontSubstitutionDlgProc, reinterpret_cast<LPARAM>(c));
    return 0;
  }
  const int first = kChildren[index].firstRadio;
  if (id != first && id != first + 1) return 0;
  // 390 is the second radio of the last row. Checking it first shows warning string 1402.
  if (id == 390) ShowMessage(child, 1, 1402, nullptr);
  SetItemLabel(c, index, id - first);
  if (index == CHILD_TRUETYPE) EnableWindow(GetDlgItem(child, 221), id == 217);
  if (!treeBusy) NotifyPageChanged(GetParent(child));
  return 0;
}
