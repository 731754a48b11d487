// The document sheet's printer options tree (template 8): a tree of the job
// options with, below it, the child dialog of the selected item. Children
// write into the working DEVMODE as they change; the command strings are
// checked for whole bytes before the page may be left or applied.
#include <wformat.h>

#include "device_pages.h"
#include "options_tree.h"

// Allocated zeroed at WM_INITDIALOG with OPTIONS_PLACES entries and freed at WM_DESTROY; while it
// is NULL the child procedures ignore their messages.
OptionsPlaceEntry* optionsChildTable = nullptr;
// True while the page creates, refreshes or is destroyed, so child changes made then are not
// reported to the sheet.
bool treePageBusy = false;

namespace {

constexpr int kTree = 278;
constexpr int kTrimList = 279, kSlipTrimList = 412, kExtendedOff = 280, kExtendedOn = 281, kMillimetres = 282,
              kInches = 283, kReceiptCheck = 286, kReceiptEdit = 287, kSlipCheck = 410, kSlipEdit = 411,
              kAlignCombo = 288, kKey1Edit = 289, kKey1Spin = 291, kKey2Edit = 389, kKey2Spin = 390, kKindCombo = 391,
              kDoubleWidth = 392, kDoubleHeight = 393, kCutFeedList = 296;
// String shown when an enabled command has an odd number of hex digits.
constexpr UINT kMsgOddDigits = 1372;
// Characters allowed in a command edit: 128 digits plus the spaces between pairs fit inside 200.
constexpr int kCommandEditChars = 200;
constexpr int kKeyLow = 32, kKeyHigh = 126;
// Cleared together with DMB_STAMP when extended mode is switched off.
constexpr WORD kBarcodeRotation = 0x200;  // flagsB: shown with the stamp as one conflict

// Deleting the tree's items notifies a selection of nothing, and the failure
// path selects an item itself: neither is the user's choice.
bool treeRebuilding = false;

// The tree in insertion order: each item appended last under its parent.
struct TreeRow {
  int place;
  UINT nameId;
  int parent;  // -1: the tree's root
};
// Rows are inserted in order, and each parent's item handle is taken from the table, so a parent
// row must come before its children; places 9-14 reuse two names because their parents tell them
// apart.
constexpr TreeRow kTreeRows[] = {
    {20, 1324, -1}, {0, 1325, 20},  {1, 1328, 20},  {2, 1329, 20},  {3, 1332, 20},  {15, 1334, 20}, {5, 1335, 15},
    {6, 1336, 15},  {7, 1337, 15},  {8, 1338, 15},  {16, 1341, 20}, {17, 1342, 16}, {9, 1345, 17},  {10, 1346, 17},
    {18, 1343, 16}, {11, 1345, 18}, {12, 1346, 18}, {19, 1344, 16}, {13, 1345, 19}, {14, 1346, 19},
};

// The events of places 5 to 8: enable bits and command entries of both stations.
struct CommandPlace {
  WORD receiptBit, slipBit;
  int receiptEntry, slipEntry;
};
// Indexed by place minus 5; each slip bit is the receipt bit shifted left by 4, and receipt
// entries 0-3 pair with slip entries 4-7.
constexpr CommandPlace kCommandPlaces[4] = {{1, 16, 0, 4}, {8, 128, 1, 5}, {2, 32, 2, 6}, {4, 64, 3, 7}};

struct CutFeedRow {
  WORD code, source;
};
// Index 7 is the user-defined entry; its code 0xFFFF is never matched because CutFeedIndex
// searches only indexes 0-6, so any code not in the table maps to 7.
constexpr CutFeedRow kCutFeed[8] = {{0x0808, 257}, {0x0800, 258}, {0x0008, 259}, {0, 260},
                                    {0x0404, 261}, {0x0400, 262}, {0x0004, 263}, {0xFFFF, 700}};

// Places 5-8 share template 25 and places 9-14 share template 26; place 4 and the group places get
// 0 and have no child.
UINT ChildTemplate(int place) {
  if (place == PLACE_TRIM) return 21;
  if (place == PLACE_EXTENDED) return 22;
  if (place == PLACE_UNITS) return 23;
  if (place == PLACE_CUT_FEED) return 27;
  if (IsCommandPlace(place)) return 25;
  if (IsLogoPlace(place)) return 26;
  return 0;
}

UINT NameOf(int place) {
  // The first matching row wins; each place appears in exactly one row.
  for (const TreeRow& r : kTreeRows)
    if (r.place == place) return r.nameId;
  return 0;
}

bool Checked(HWND child, int id) { return IsDlgButtonChecked(child, id) == BST_CHECKED; }
void Check(HWND child, int id, bool on) { CheckDlgButton(child, id, on ? BST_CHECKED : BST_UNCHECKED); }

void AddEntries(HWND child, HMODULE resources, int id, UINT firstString, UINT count, bool combo) {
  for (UINT i = 0; i < count; ++i) {
    WCHAR text[100] = {0};
    LoadStringW(resources, firstString + i, text, 100);
    const LRESULT at = SendDlgItemMessageW(child, id, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at >= 0) SendDlgItemMessageW(child, id, combo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(at), LPARAM(i));
  }
}

// The stored command, spaced in pairs; an entry without its terminator is
// read no further than the field's digits.
void CommandToEdit(HWND child, int edit, const char (&entry)[130]) {
  // Room for 128 digits with a space between each pair, plus the terminator.
  WCHAR text[COMMAND_DIGITS_MAX * 3 / 2 + 2] = {0};
  size_t n = 0;
  // Stops at 128 characters even when the 130-byte entry has no terminator in that range.
  for (; n < COMMAND_DIGITS_MAX && entry[n] != 0; ++n) text[n] = WCHAR(static_cast<unsigned char>(entry[n]));
  text[n] = 0;
  SpaceHexPairsW(text, sizeof text / sizeof text[0]);
  SetDlgItemTextW(child, edit, text);
}

// The edit's text without blanks into the entry; answers its length.
int EditToCommand(HWND child, int edit, char (&entry)[130]) {
  // Reads at most 200 characters, the edit's limit, then strips blanks.
  WCHAR text[402] = {0};
  GetDlgItemTextW(child, edit, text, kCommandEditChars + 1);
  const int length = StripBlanksW(text);
  int n = 0;
  // At most 128 characters are stored; non-ASCII characters become '?', and the rest of the 130
  // bytes is zeroed so the entry is always terminated.
  for (; n < length && n < COMMAND_DIGITS_MAX; ++n) entry[n] = text[n] < 0x80 ? char(text[n]) : '?';
  for (int i = n; i < int(sizeof entry); ++i) entry[i] = 0;
  // The full stripped length is returned, even past 128, so callers can test its parity; "1B 4"
  // gives 3.
  return length;
}

void SetBit(WORD* word, WORD bit, bool on) { *word = on ? WORD(*word | bit) : WORD(*word & ~bit); }

// A key code as typed: 1 when it is not a number.
LONG KeyNumber(HWND child, int id) {
  BOOL ok = FALSE;
  // The key is read as signed; a result of 1 lies below 32, so Validate clamps it to 32.
  const int v = int(GetDlgItemInt(child, id, &ok, TRUE));
  return ok ? v : 1;
}

void SetKey(HWND child, int edit, int spin, SHORT value) {
  SetDlgItemInt(child, edit, UINT(value), TRUE);
  SendDlgItemMessageW(child, spin, UDM_SETPOS32, 0, value);
}

bool OddCommand(HWND child) {
  WCHAR text[402] = {0};
  GetDlgItemTextW(child, kReceiptEdit, text, kCommandEditChars + 1);
  // Only the receipt edit is tested, and only when the user leaves a command place through the
  // tree.
  return StripBlanksW(text) % 2 == 1;
}

UINT StateOf(const SheetContext* c, int place) {
  const PrivateDevmode& d = c->devmode;
  // Trim values above 3 are shown as 3.
  const int trim = d.trimBlankRows > 3 ? 3 : d.trimBlankRows, slipTrim = d.trimBlankRowsSlip > 3 ? 3 : d.trimBlankRowsSlip;
  switch (place) {
    // On the dual-station printer, trim 2 with slip trim 1 gives string 1408 + 1 + 8 = 1417;
    // otherwise the string is 1320 + trim.
    case PLACE_TRIM: return DualStation(c) ? 1408 + UINT(slipTrim + 4 * trim) : 1320 + UINT(trim);
    case PLACE_EXTENDED: return (d.flagsB & DMB_EXTENDED_MODE) != 0 ? 1327 : 1326;
    case PLACE_UNITS: return d.unitsInch == 1 ? 1331 : 1330;
    case PLACE_CUT_FEED: return 1312 + UINT(CutFeedIndex(d.cutFeedCode));
  }
  if (!IsCommandPlace(place)) return 0;
  const CommandPlace& cp = kCommandPlaces[place - PLACE_FIRST_COMMAND];
  const UINT receipt = (d.userCommandMask & cp.receiptBit) != 0 ? 1 : 0, slip = (d.userCommandMask & cp.slipBit) != 0 ? 1 : 0;
  // With both stations the state is 1404 + receipt + 2 × slip, so receipt only gives 1405;
  // otherwise it is 1339 or 1340.
  return DualStation(c) ? 1404 + receipt + 2 * slip : 1339 + receipt;
}

void PlaceText(const SheetContext* c, int place, WCHAR text[100]) {
  text[0] = 0;
  // Places without a state (groups, logos, the root) show their name alone; the others combine the
  // name and the state string.
  if (const UINT state = StateOf(c, place); state != 0) {
    MakeItemLabel(c->resourceLibrary, NameOf(place), state, text);
  } else {
    LoadStringW(c->resourceLibrary, NameOf(place), text, 100);
  }
}

void FillChild(HWND child, const SheetContext* c, int place) {
  if (place == PLACE_TRIM) {
    // Both trim lists hold strings 1320-1323 with item data 0-3.
    AddEntries(child, c->resourceLibrary, kTrimList, 1320, 4, false);
    AddEntries(child, c->resourceLibrary, kSlipTrimList, 1320, 4, false);
  } else if (place == PLACE_CUT_FEED) {
    FillCutFeedList(child, c);
  } else if (IsCommandPlace(place)) {
    for (int id : {kReceiptEdit, kSlipEdit}) {
      SendDlgItemMessageW(child, id, EM_LIMITTEXT, kCommandEditChars, 0);
      // Both command edits get the 200-character limit and the hex filter; DestroyPage removes the
      // filter again.
      AttachHexDigitsFilter(GetDlgItem(child, id));
    }
  } else if (IsLogoPlace(place)) {
    AddEntries(child, c->resourceLibrary, kAlignCombo, 1303, 4, true);
    // The kind combo holds one entry and stays disabled; LogoEnableRule keeps it that way.
    AddEntries(child, c->resourceLibrary, kKindCombo, 1403, 1, true);
    EnableWindow(GetDlgItem(child, kKindCombo), FALSE);
    for (int id : {kKey1Edit, kKey2Edit}) SendDlgItemMessageW(child, id, EM_LIMITTEXT, 3, 0);
    for (int id : {kKey1Spin, kKey2Spin}) SendDlgItemMessageW(child, id, UDM_SETRANGE32, kKeyLow, kKeyHigh);
  }
}

void CreateChildren(HWND page, SheetContext* c) {
  RECT r{};
  GetWindowRect(page, &r);
  const int h = r.bottom - r.top;
  // Children sit below the tree, starting at half the page height plus 5%: 220 for a 400-pixel
  // page.
  const int y = h / 2 + h * 5 / 100;
  for (int place = 0; place <= PLACE_LAST_CHILD; ++place) {
    const UINT templateId = ChildTemplate(place);
    if (templateId == 0) continue;
    HWND child = CreateDialogParamW(c->resourceLibrary, MAKEINTRESOURCEW(templateId), page, OptionsChildDlgProc,
                                    reinterpret_cast<LPARAM>(c));
    // A child that fails to load leaves its table entry NULL, and every later use of the place
    // skips it.
    if (child == nullptr) continue;
    SetParent(child, page);
    SetWindowPos(child, nullptr, 0, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // All children start hidden; ShowPlace reveals the one for the selected item.
    ShowWindow(child, SW_HIDE);
    optionsChildTable[place].child = child;
    FillChild(child, c, place);
  }
}

// The DEVMODE into one place's controls.
void SetPlaceControls(const SheetContext* c, int place) {
  HWND child = PlaceChild(place);
  if (child == nullptr) return;
  const PrivateDevmode& d = c->devmode;
  if (place == PLACE_TRIM) {
    SelectListData(child, kTrimList, d.trimBlankRows);
    if (DualStation(c)) SelectListData(child, kSlipTrimList, d.trimBlankRowsSlip);
  } else if (place == PLACE_EXTENDED) {
    CheckRadioButton(child, kExtendedOff, kExtendedOn, (d.flagsB & DMB_EXTENDED_MODE) != 0 ? kExtendedOn : kExtendedOff);
  } else if (place == PLACE_UNITS) {
    CheckRadioButton(child, kMillimetres, kInches, d.unitsInch == 1 ? kInches : kMillimetres);
  } else if (place == PLACE_CUT_FEED) {
    SelectListData(child, kCutFeedList, CutFeedIndex(d.cutFeedCode));
  } else if (IsCommandPlace(place)) {
    const CommandPlace& cp = kCommandPlaces[place - PLACE_FIRST_COMMAND];
    Check(child, kReceiptCheck, (d.userCommandMask & cp.receiptBit) != 0);
    CommandToEdit(child, kReceiptEdit, d.userCommands[cp.receiptEntry]);
    EnableWindow(GetDlgItem(child, kReceiptEdit), Checked(child, kReceiptCheck));
    if (DualStation(c)) {
      Check(child, kSlipCheck, (d.userCommandMask & cp.slipBit) != 0);
      CommandToEdit(child, kSlipEdit, d.userCommands[cp.slipEntry]);
      EnableWindow(GetDlgItem(child, kSlipEdit), Checked(child, kSlipCheck));
    }
  } else if (IsLogoPlace(place)) {
    const int k = place - PLACE_FIRST_LOGO;
    Check(child, kDoubleWidth, d.logoDoubleWidth[k] != 0);
    Check(child, kDoubleHeight, d.logoDoubleHeight[k] != 0);
    SendDlgItemMessageW(child, kKindCombo, CB_SETCURSEL, 0, 0);
    const SHORT align = d.logoAlign[k] >= 1 && d.logoAlign[k] <= 3 ? d.logoAlign[k] : 0;
    SelectComboData(child, kAlignCombo, align);
    SetKey(child, kKey1Edit, kKey1Spin, d.logoKey1[k]);
    SetKey(child, kKey2Edit, kKey2Spin, d.logoKey2[k]);
    LogoEnableRule(child, align);
  }
}

void BuildTree(HWND page, const SheetContext* c) {
  HWND tree = GetDlgItem(page, kTree);
  treeRebuilding = true;
  // Deleting the items fires selection notifications, which treeRebuilding makes SelectionChanged
  // ignore.
  TreeView_DeleteAllItems(tree);
  // Item handles are cleared first because each row's parent is looked up in the table as rows are
  // inserted.
  for (int p = 0; p < OPTIONS_PLACES; ++p) optionsChildTable[p].item = nullptr;
  for (const TreeRow& row : kTreeRows) {
    WCHAR text[100];
    PlaceText(c, row.place, text);
    TVINSERTSTRUCTW is{};
    is.hParent = row.parent < 0 ? TVI_ROOT : optionsChildTable[row.parent].item;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT;
    is.item.pszText = text;
    optionsChildTable[row.place].item = TreeView_InsertItem(tree, &is);
    SetPlaceControls(c, row.place);
  }
  TreeView_Expand(tree, optionsChildTable[PLACE_ROOT].item, TVE_EXPAND);
  // The item last shown is selected again; an invalid value or a place without an item falls back
  // to the root.
  const int current = optionsTreeItem;
  HTREEITEM select = current >= 0 && current < PLACE_ROOT && optionsChildTable[current].item != nullptr
                         ? optionsChildTable[current].item
                         : optionsChildTable[PLACE_ROOT].item;
  TreeView_SelectItem(tree, select);
  treeRebuilding = false;
}

void ShowPlace(int place, int show) {
  if (HWND child = PlaceChild(place)) ShowWindow(child, show);
}

HTREEITEM ItemOf(int place) {
  // Places from 0 to 19 with an item give their own handle; anything else gives the root.
  return place >= 0 && place < PLACE_ROOT && optionsChildTable[place].item != nullptr ? optionsChildTable[place].item
                                                                                      : optionsChildTable[PLACE_ROOT].item;
}

void Refresh(HWND page, SheetContext* c) {
  treePageBusy = true;
  if (HWND cutFeed = PlaceChild(PLACE_CUT_FEED)) {
    // The list is refilled on each activation because the paper mode may have changed on the
    // options page, and modes 3 and 4 narrow the list.
    FillCutFeedList(cutFeed, c);
    SelectListData(cutFeed, kCutFeedList, CutFeedIndex(c->devmode.cutFeedCode));
  }
  for (int place = 0; place < OPTIONS_PLACES; ++place) {
    // Every place is visited; SetPlaceText skips places without items and SetPlaceControls skips
    // places without children.
    SetPlaceText(c, place);
    SetPlaceControls(c, place);
  }
  TreeView_SelectItem(GetDlgItem(page, kTree), ItemOf(optionsTreeItem));
  ShowPlace(optionsTreeItem, SW_SHOW);
  treePageBusy = false;
}

void FocusCommandEdits(HWND child, int finalFocus) {
  FocusAndSelectAll(child, kReceiptEdit);
  // The receipt edit is focused first, so the one given as finalFocus ends up with the focus.
  FocusAndSelectAll(child, finalFocus);
}

void SelectionChanged(HWND page, const NMTREEVIEWW* nm) {
  // Selections made while the tree is rebuilt or refused are not the user's and are not acted on.
  if (treeRebuilding) return;
  int place = -1;
  // Only places 0-19 are searched, so the root or an unknown item gives -1, which shows no child.
  for (int p = 0; p < PLACE_ROOT; ++p)
    if (nm->itemNew.hItem != nullptr && optionsChildTable[p].item == nm->itemNew.hItem) place = p;
  const int current = optionsTreeItem;
  if (place == current) return;
  if (IsCommandPlace(current)) {
    HWND child = PlaceChild(current);
    // Leaving a command place whose enabled receipt command has an odd digit count is refused: the
    // old item is selected again, and that second notification returns early because the place
    // equals the current one.
    if (child != nullptr && Checked(child, kReceiptCheck) && OddCommand(child)) {
      ShowMessage(page, 0, kMsgOddDigits, nullptr);
      TreeView_SelectItem(GetDlgItem(page, kTree), ItemOf(current));
      FocusCommandEdits(child, kSlipEdit);
      return;
    }
  }
  // The current place is hidden before the new one is stored and shown, so at most one child is
  // visible.
  ShowPlace(current, SW_HIDE);
  optionsTreeItem = place;
  ShowPlace(place, SW_SHOW);
  if (IsCommandPlace(place)) {
    HWND child = PlaceChild(place);
    if (Checked(child, kReceiptCheck)) FocusAndSelectAll(child, kReceiptEdit);
    if (Checked(child, kSlipCheck)) FocusAndSelectAll(child, kSlipEdit);
  }
}

// 0 when every enabled command has whole bytes, else the first place that
// has not. Every command and every logo position is stored on the way.
int Validate(HWND page, SheetContext* c) {
  // While the page is initialising nothing is read and 0 is returned.
  if (IsPageInitialising(page)) return 0;
  PrivateDevmode& d = c->devmode;
  // Each command place's receipt and slip commands are stored even when disabled; the first place
  // whose enabled command is odd is returned, and since command places start at 5, 0 can mean
  // success.
  for (int place = PLACE_FIRST_COMMAND; place <= PLACE_LAST_COMMAND; ++place) {
    HWND child = PlaceChild(place);
    if (child == nullptr) continue;
    const CommandPlace& cp = kCommandPlaces[place - PLACE_FIRST_COMMAND];
    const bool receipt = Checked(child, kReceiptCheck);
    SetBit(&d.userCommandMask, cp.receiptBit, receipt);
    if (EditToCommand(child, kReceiptEdit, d.userCommands[cp.receiptEntry]) % 2 == 1 && receipt) return place;
    const bool slip = Checked(child, kSlipCheck);
    SetBit(&d.userCommandMask, cp.slipBit, slip);
    if (EditToCommand(child, kSlipEdit, d.userCommands[cp.slipEntry]) % 2 == 1 && slip) return place;
  }
  // Every logo position stores its alignment (0 when not 1-3), and each key is clamped to 32-126.
  for (int k = 0; k < 6; ++k) {
    HWND child = PlaceChild(PLACE_FIRST_LOGO + k);
    if (child == nullptr) continue;
    Check(child, kDoubleWidth, d.logoDoubleWidth[k] != 0);
    Check(child, kDoubleHeight, d.logoDoubleHeight[k] != 0);
    d.logoOff[k] = 0;
    const LRESULT align = GetComboData(child, kAlignCombo, 0);
    d.logoAlign[k] = SHORT(align >= 1 && align <= 3 ? align : 0);
    for (auto [id, key] : {std::pair{kKey1Edit, &d.logoKey1[k]}, std::pair{kKey2Edit, &d.logoKey2[k]}}) {
      const LONG v = KeyNumber(child, id);
      *key = SHORT(v < kKeyLow ? kKeyLow : v > kKeyHigh ? kKeyHigh : v);
    }
  }
  return 0;
}

// The failing place is shown with its command selected; the page stays.
INT_PTR Refuse(HWND page, int place, int finalFocus) {
  HWND child = PlaceChild(place);
  // The selection change made here is not the user's, so SelectionChanged is told to ignore it,
  // and the current place is set directly below.
  treeRebuilding = true;
  ShowPlace(optionsTreeItem, SW_HIDE);
  TreeView_SelectItem(GetDlgItem(page, kTree), ItemOf(place));
  treeRebuilding = false;
  ShowMessage(page, 0, kMsgOddDigits, nullptr);
  optionsTreeItem = place;
  ShowPlace(place, SW_SHOW);
  if (child != nullptr) FocusCommandEdits(child, finalFocus);
  // PSNRET_INVALID keeps the sheet on this page.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
  return TRUE;
}

void DestroyPage(HWND page) {
  // The next creation starts with the root selected.
  optionsTreeItem = -1;
  if (optionsChildTable != nullptr) {
    for (int place = PLACE_FIRST_COMMAND; place <= PLACE_LAST_COMMAND; ++place) {
      if (HWND child = PlaceChild(place)) {
        // Filters are removed while the child windows still exist, before the table that finds
        // them is freed.
        DetachHexDigitsFilter(GetDlgItem(child, kReceiptEdit));
        DetachHexDigitsFilter(GetDlgItem(child, kSlipEdit));
      }
    }
    GlobalFree(optionsChildTable);
    optionsChildTable = nullptr;
  }
  (void)page;
  // Left true so that late child notifications do not report changes after the page is gone.
  treePageBusy = true;
}

}  // namespace

int CutFeedIndex(WORD code) {
  for (int i = 0; i < CUT_FEED_USER_DEFINED; ++i)
    if (kCutFeed[i].code == code) return i;
  // Any code not among the first seven entries counts as user-defined.
  return CUT_FEED_USER_DEFINED;
}
// Out-of-range indexes fall back to entry 0.
WORD CutFeedCodeOf(int index) { return kCutFeed[index >= 0 && index <= 7 ? index : 0].code; }
WORD CutFeedSourceOf(int index) { return kCutFeed[index >= 0 && index <= 7 ? index : 0].source; }

void FillCutFeedList(HWND child, const SheetContext* c) {
  SendDlgItemMessageW(child, kCutFeedList, LB_RESETCONTENT, 0, 0);
  // Paper modes 3 and 4 list only indexes 4-7; the item data keeps the index, so list position 0
  // then holds index 4.
  const bool pageEndOnly = c->devmode.paperMode == 3 || c->devmode.paperMode == 4;
  for (int i = pageEndOnly ? 4 : 0; i <= CUT_FEED_USER_DEFINED; ++i) {
    WCHAR text[100] = {0};
    LoadStringW(c->resourceLibrary, 1312 + UINT(i), text, 100);
    const LRESULT at = SendDlgItemMessageW(child, kCutFeedList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at >= 0) SendDlgItemMessageW(child, kCutFeedList, LB_SETITEMDATA, WPARAM(at), i);
  }
}

int PlaceOfChild(HWND child) {
  for (int place = 0; child != nullptr && place <= PLACE_LAST_CHILD; ++place)
    if (PlaceChild(place) == child) return place;
  return -1;
}

void SetPlaceText(const SheetContext* c, int place) {
  if (optionsChildTable == nullptr || place < 0 || place >= OPTIONS_PLACES || optionsChildTable[place].item == nullptr)
    return;
  WCHAR text[100];
  PlaceText(c, place, text);
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = optionsChildTable[place].item;
  item.pszText = text;
  // The tree is found through the sheet context's page window, so children can update labels
  // without the page handle.
  SendDlgItemMessageW(c->pageWindows[PAGE_OPTIONS_TREE], kTree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void LogoEnableRule(HWND child, LRESULT alignment) {
  // Alignment 0 means no logo and disables the key, spin and size controls.
  const bool on = alignment != 0;
  for (int id : {kKey1Edit, kKey1Spin, kKey2Edit, kKey2Spin, kDoubleWidth, kDoubleHeight})
    EnableWindow(GetDlgItem(child, id), on);
  EnableWindow(GetDlgItem(child, kKindCombo), FALSE);
}

void ApplyPlace(SheetContext* c, int place) {
  HWND child = PlaceChild(place);
  if (child == nullptr) return;
  PrivateDevmode& d = c->devmode;
  if (place == PLACE_TRIM) {
    // With no trim selection, 0 is stored.
    d.trimBlankRows = WORD(SendDlgItemMessageW(child, kTrimList, LB_GETCURSEL, 0, 0) >= 0 ? GetListData(child, kTrimList) : 0);
    // The slip trim is read and stored only for the dual-station printer.
    if (DualStation(c)) d.trimBlankRowsSlip = WORD(GetListData(child, kSlipTrimList));
  } else if (place == PLACE_EXTENDED) {
    // When neither button is checked, the flag is left as it was.
    if (Checked(child, kExtendedOn)) d.flagsB |= DMB_EXTENDED_MODE;
    else if (Checked(child, kExtendedOff)) d.flagsB &= ~DMB_EXTENDED_MODE;
  } else if (place == PLACE_UNITS) {
    d.unitsInch = Checked(child, kInches) ? 1 : 0;
  } else if (place == PLACE_CUT_FEED) {
    const LRESULT index =
        SendDlgItemMessageW(child, kCutFeedList, LB_GETCURSEL, 0, 0) >= 0 ? GetListData(child, kCutFeedList) : 0;
    // Index 1, for example, stores code 0x0800 and default source 258; with no selection, index 0
    // is used.
    d.cutFeedCode = CutFeedCodeOf(int(index));
    d.dm.u.s.dmDefaultSource = SHORT(CutFeedSourceOf(int(index)));
  } else if (IsCommandPlace(place)) {
    const CommandPlace& cp = kCommandPlaces[place - PLACE_FIRST_COMMAND];
    SetBit(&d.userCommandMask, cp.receiptBit, Checked(child, kReceiptCheck));
    // Commands are stored here without a parity check; Validate applies that check when the page
    // is left or applied.
    EditToCommand(child, kReceiptEdit, d.userCommands[cp.receiptEntry]);
    EnableWindow(GetDlgItem(child, kReceiptEdit), Checked(child, kReceiptCheck));
    if (DualStation(c)) {
      SetBit(&d.userCommandMask, cp.slipBit, Checked(child, kSlipCheck));
      EditToCommand(child, kSlipEdit, d.userCommands[cp.slipEntry]);
      EnableWindow(GetDlgItem(child, kSlipEdit), Checked(child, kSlipCheck));
    }
  } else if (IsLogoPlace(place)) {
    const int k = place - PLACE_FIRST_LOGO;
    d.logoDoubleWidth[k] = Checked(child, kDoubleWidth) ? 1 : 0;
    d.logoDoubleHeight[k] = Checked(child, kDoubleHeight) ? 1 : 0;
    d.logoOff[k] = 0;
    const LRESULT align = GetComboData(child, kAlignCombo, 0);
    d.logoAlign[k] = SHORT(align >= 1 && align <= 3 ? align : 0);
    // Keys are stored as typed, without the 32-126 clamp that Validate applies.
    d.logoKey1[k] = SHORT(KeyNumber(child, kKey1Edit));
    d.logoKey2[k] = SHORT(KeyNumber(child, kKey2Edit));
    LogoEnableRule(child, d.logoAlign[k]);
  }
  SetPlaceText(c, place);
}

BOOL ExtendedModeConflictCheck(HWND child, SheetContext* c) {
  // Only switching off is checked; turning extended mode on always passes.
  if (Checked(child, kExtendedOn)) return TRUE;
  PrivateDevmode& d = c->devmode;
  constexpr int kTextCch = 4000;
  WCHAR text[kTextCch] = {0};
  int n = 0;
  bool conflicts = false;
  // Appends while keeping one character free for the terminator, so the 4000-character text is cut
  // short instead of overflowing.
  auto append = [&](const WCHAR* s) {
    for (; *s != 0 && n < kTextCch - 1; ++s) text[n++] = *s;
    text[n] = 0;
  };
  auto load = [&](UINT id, WCHAR (&s)[100]) {
    s[0] = 0;
    LoadStringW(c->resourceLibrary, id, s, 100);
  };
  auto line = [&](const WCHAR* s) {
    append(u"\n  ");
    append(s);
    conflicts = true;
  };
  // One line of a format string and a slot's font name, at most 99 characters.
  auto slotLine = [&](UINT formatId, const char16_t* nameFormat, int slot) {
    WCHAR format[100], name[16], formatted[100 + 16];
    load(formatId, format);
    // Slots are numbered from 1 in the message: slot 0 appears as Barcode1.
    wsprintfW(name, nameFormat, slot + 1);
    wsprintfW(formatted, format, name);
    formatted[99] = 0;
    line(formatted);
  };
  WCHAR s[100];
  load(1380, s);
  append(s);
  append(u"\n");
  load(1381, s);
  append(s);
  if (d.rotation != 0) {
    load(1384, s);
    line(s);
  }
  if ((d.flagsB & (kBarcodeRotation | DMB_STAMP)) != 0) {
    load(1385, s);
    line(s);
  }
  for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
    const BarcodeSlot& b = d.barcodeSlots[i];
    // Slots with type -1 are unused and are neither reported nor reset.
    if (b.type == -1) continue;
    if (b.rotation != 0) slotLine(1386, u"Barcode%d", i);
    if ((b.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) != 0) slotLine(1387, u"Barcode%d", i);
  }
  for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
    const Code2DSlot& q = d.code2DSlots[i];
    if (q.type == -1) continue;
    if (q.rotation != 0) slotLine(1388, u"2D-Code%d", i);
    if ((q.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) != 0) slotLine(1389, u"2D-Code%d", i);
  }
  // With nothing depending on extended mode, switching off is allowed without a message.
  if (!conflicts) return TRUE;
  ShowMessage(child, 3, 0, text);
  // The list of dependents is shown first, then a confirmation; anything but OK returns FALSE and
  // nothing is reset.
  if (ShowMessage(child, 2, 1383, nullptr) != IDOK) return FALSE;
  // Accepting resets every listed dependent: the stamp and barcode-rotation bits, page rotation
  // and orientation, and each used slot's rotation and quiet zone.
  d.flagsB &= ~DWORD(kBarcodeRotation | DMB_STAMP);
  d.rotation = 0;
  d.dm.u.s.dmOrientation = 1;
  for (BarcodeSlot& b : d.barcodeSlots) {
    if (b.type == -1) continue;
    b.rotation = 0;
    b.flags &= WORD(~SYMBOL_SLOT_FLAG_QUIET_ZONE);
  }
  for (Code2DSlot& q : d.code2DSlots) {
    if (q.type == -1) continue;
    q.rotation = 0;
    q.flags &= WORD(~SYMBOL_SLOT_FLAG_QUIET_ZONE);
  }
  return TRUE;
}

INT_PTR CALLBACK OptionsTreePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Busy during creation, so the notifications from filling the children are not reported as
      // changes.
      treePageBusy = true;
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), PAGE_OPTIONS_TREE);
      SheetContext* c = PageContext(page);
      if (c == nullptr) return 0;
      // GPTR zeroes the table, so every child and item starts NULL; if allocation fails, the page
      // has no children and its notifications are ignored.
      optionsChildTable =
          static_cast<OptionsPlaceEntry*>(GlobalAlloc(GPTR, sizeof(OptionsPlaceEntry) * OPTIONS_PLACES));
      if (optionsChildTable != nullptr) {
        CreateChildren(page, c);
        BuildTree(page, c);
      }
      c->initialising = 0;
      treePageBusy = false;
      return 0;
    }
    case WM_DESTROY: DestroyPage(page); return 0;
    case WM_NOTIFY: {
      SheetContext* c = PageContext(page);
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (c == nullptr || hdr == nullptr || optionsChildTable == nullptr) return 0;
      // Tree selection changes are handled only when they come from the tree control.
      if (hdr->code == TVN_SELCHANGEDW && wParam == kTree) {
        SelectionChanged(page, reinterpret_cast<const NMTREEVIEWW*>(lParam));
        return 0;
      }
      switch (hdr->code) {
        case PSN_SETACTIVE: Refresh(page, c); return 0;
        case PSN_KILLACTIVE: {
          // The current child is hidden before validation; Refuse shows the failing one again.
          ShowPlace(optionsTreeItem, SW_HIDE);
          // Leaving the page with an odd enabled command keeps the page and focuses the receipt
          // edit last.
          if (const int failed = Validate(page, c); failed != 0) return Refuse(page, failed, kReceiptEdit);
          return 0;
        }
        case PSN_APPLY: {
          // On apply, a failure focuses the slip edit last; only a clean validation applies the
          // changes.
          if (const int failed = Validate(page, c); failed != 0) return Refuse(page, failed, kSlipEdit);
          ApplyPageChanges(page);
          NotifyPageChanged(page);
          return 0;
        }
      }
      return 0;
    }
  }
  return 0;
}
