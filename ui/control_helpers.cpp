// Combo boxes, list boxes, radio groups and edit validators. Every fallback
// lands on the first entry, so a control never shows no selection.
#include <wformat.h>
#include <winmath.h>
#include <wstr.h>

#include <cstdio>
#include <cstdlib>

#include "dialog_helpers.h"

namespace {

LRESULT Send(HWND window, int id, UINT message, WPARAM w = 0, LPARAM l = 0) {
  return SendDlgItemMessageW(window, id, message, w, l);
}

// Undoes the last edit when it can; the undo buffer is emptied either way.
void Refuse(HWND window, int id) {
  // EM_UNDO can itself be undone, so the buffer is emptied after undoing; otherwise a later undo
  // could bring the refused text back.
  if (Send(window, id, EM_CANUNDO)) Send(window, id, EM_UNDO);
  Send(window, id, EM_EMPTYUNDOBUFFER);
}

}  // namespace

// Each entry is inserted at position i with the paper code as its item data. The return value is
// the count asked for, not the number of entries inserted.
int FillPaperCombo(HWND window, HMODULE resources, const ModelItem* item, int count) {
  if (count <= 0) return 0;
  for (int i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* paper = reinterpret_cast<const PaperRecord*>(item);
    // The buffer starts zeroed, so a string id that LoadStringW cannot find inserts an empty entry
    // instead of leftover text.
    WCHAR name[262] = {0};
    LoadStringW(resources, paper->nameId, name, 262);
    // CB_INSERTSTRING does not sort, so entries keep the data file's order even in a sorted combo.
    Send(window, PAPER_COMBO_ID, CB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(name));
    Send(window, PAPER_COMBO_ID, CB_SETITEMDATA, WPARAM(i), LPARAM(paper->paperCode));
  }
  return count;
}

// CB_SETCURSEL fails with CB_ERR for an index past the end or for -1. For example, index 5 in a
// three-entry combo selects entry 0 and returns 0.
int SelectComboIndex(HWND window, int id, int index) {
  if (Send(window, id, CB_SETCURSEL, WPARAM(index)) != CB_ERR) return index;
  Send(window, id, CB_SETCURSEL, 0);
  return 0;
}

// Returns the first entry whose item data matches. When nothing matches it returns 0, the same as
// a match at entry 0, so callers fall back to the first entry.
int FindComboData(HWND window, int id, LRESULT value) {
  const LRESULT count = Send(window, id, CB_GETCOUNT);
  for (LRESULT i = 0; i < count; ++i) {
    if (Send(window, id, CB_GETITEMDATA, WPARAM(i)) == value) return int(i);
  }
  return 0;
}

int SelectComboData(HWND window, int id, LRESULT value) {
  return SelectComboIndex(window, id, FindComboData(window, id, value));
}

// The fallback applies only when nothing is selected. A selected entry's item data is returned as
// is.
LRESULT GetComboData(HWND window, int id, LRESULT fallback) {
  const LRESULT selected = Send(window, id, CB_GETCURSEL);
  return selected == CB_ERR ? fallback : Send(window, id, CB_GETITEMDATA, WPARAM(selected));
}

int SelectListIndex(HWND window, int id, int index) {
  if (Send(window, id, LB_SETCURSEL, WPARAM(index)) != LB_ERR) return index;
  Send(window, id, LB_SETCURSEL, 0);
  return 0;
}

// With no selection, item 0 is read. An empty list makes LB_GETITEMDATA return LB_ERR, which
// becomes 0.
LRESULT GetListData(HWND window, int id) {
  LRESULT selected = Send(window, id, LB_GETCURSEL);
  if (selected == LB_ERR) selected = 0;
  const LRESULT data = Send(window, id, LB_GETITEMDATA, WPARAM(selected));
  return data == LB_ERR ? 0 : data;
}

int SelectListData(HWND window, int id, LRESULT value) {
  const LRESULT count = Send(window, id, LB_GETCOUNT);
  for (LRESULT i = 0; i < count; ++i) {
    if (Send(window, id, LB_GETITEMDATA, WPARAM(i)) == value) return SelectListIndex(window, id, int(i));
  }
  return SelectListIndex(window, id, 0);
}

// LB_DELETESTRING returns the number of entries left. For an index it cannot delete, the current
// count is returned instead, and 0 if even that fails.
int DeleteListItem(HWND window, int id, int index) {
  LRESULT left = Send(window, id, LB_DELETESTRING, WPARAM(index));
  if (left == LB_ERR) left = Send(window, id, LB_GETCOUNT);
  return left == LB_ERR ? 0 : int(left);
}

// The result is an offset from first: with first 396 and button 397 checked, it returns 1. When no
// button is checked it returns 0.
int CheckedRadioIndex(HWND window, int first, int last) {
  for (int id = first; id <= last; ++id) {
    if (IsDlgButtonChecked(window, id) == BST_CHECKED) return id - first;
  }
  return 0;
}

// Only the first 15 characters are read. Empty text is refused but not undone. Text such as "12a"
// is undone by Refuse.
BOOL AcceptDigitsOnly(HWND window, int id) {
  WCHAR text[16] = {0};
  GetDlgItemTextW(window, id, text, 16);
  if (text[0] == 0) {
    Send(window, id, EM_EMPTYUNDOBUFFER);
    return FALSE;
  }
  for (const WCHAR* p = text; *p != 0; ++p) {
    if (*p < u'0' || *p > u'9') {
      Refuse(window, id);
      return FALSE;
    }
  }
  Send(window, id, EM_EMPTYUNDOBUFFER);
  return TRUE;
}

// A non-digit sets points to 2 so that the single test below refuses it. With maxDigits 6, "1.2.3"
// is refused for its points and "1234567" for its digits. Empty text returns FALSE and leaves the
// undo buffer alone.
BOOL AcceptDecimalText(HWND window, int id, int maxDigits) {
  WCHAR text[16] = {0};
  GetDlgItemTextW(window, id, text, 16);
  if (text[0] == 0) return FALSE;
  int digits = 0, points = 0;
  for (const WCHAR* p = text; *p != 0; ++p) {
    if (*p == u'.') {
      ++points;
    } else if (*p >= u'0' && *p <= u'9') {
      ++digits;
    } else {
      points = 2;  // refused below
    }
  }
  if (points > 1 || digits > maxDigits) {
    Refuse(window, id);
    return FALSE;
  }
  Send(window, id, EM_EMPTYUNDOBUFFER);
  return TRUE;
}

// Text GetDlgItemInt cannot read is first written back as 0 and then clamped. With min 1 and max
// 99, "abc" is shown as 0 and then as 1. The function always returns TRUE.
BOOL ClampEditInt(HWND window, int id, LONG min, LONG max) {
  BOOL readable = FALSE;
  LONG value = LONG(GetDlgItemInt(window, id, &readable, TRUE));
  if (!readable) {
    value = 0;
    SetDlgItemInt(window, id, 0, TRUE);
  }
  if (value < min) {
    SetDlgItemInt(window, id, UINT(min), TRUE);
  } else if (value > max) {
    SetDlgItemInt(window, id, UINT(max), TRUE);
  } else {
    Send(window, id, EM_EMPTYUNDOBUFFER);
  }
  return TRUE;
}

BOOL LimitNameLength(HWND window) {
  WCHAR text[64] = {0};
  // GetDlgItemTextW returns the number of characters copied, at most 63 here. A name of 32 or more
  // characters is undone.
  if (GetDlgItemTextW(window, PAPER_NAME_EDIT_ID, text, 64) < 32) return TRUE;
  Refuse(window, PAPER_NAME_EDIT_ID);
  return FALSE;
}

void FocusAndSelectAll(HWND window, int id) {
  SetFocus(GetDlgItem(window, id));
  // Start 0 and end -1 select the whole text.
  Send(window, id, EM_SETSEL, 0, -1);
}

// The first entry comes from the resource library and carries item data 256. It is always added
// and is counted in the returned total, so the result is never below 1.
int FillSymbolTypeCombo(HWND window, int id, const SheetContext* c, int kind, BOOL withoutPdf417) {
  Send(window, id, CB_RESETCONTENT);
  WCHAR name[100] = {0};
  LoadStringW(c->resourceLibrary, 1359, name, 100);
  Send(window, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  Send(window, id, CB_SETITEMDATA, 0, 256);
  int count = 1;
  const int items = SectionItemCount(c->modelDesc, SECTION_BARCODE);
  const ModelItem* item = FindSection(c->modelDesc, SECTION_BARCODE);
  for (int i = 0; i < items && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* b = reinterpret_cast<const BarcodeRecord*>(item);
    if (b->kind != kind) continue;
    // Cleared so that a failed load does not leave the previous record's name in the buffer.
    name[0] = 0;
    LoadStringW(c->resourceLibrary, b->values[2], name, 100);
    if (withoutPdf417 && lstrcmpW(name, u"PDF417") == 0) continue;
    // CB_ADDSTRING may sort, so the item data is set at the index it returns. A failed add is
    // skipped and not counted.
    const LRESULT at = Send(window, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (at < 0) continue;
    Send(window, id, CB_SETITEMDATA, WPARAM(at), LPARAM(b->values[1]));
    ++count;
  }
  return count;
}

// Takes the first barcode record whose values[1] matches, whatever its kind. When none matches,
// text is left empty (when cch allows).
void SymbolTypeName(const SheetContext* c, int type, WCHAR* text, int cch) {
  if (cch > 0) text[0] = 0;
  const int items = SectionItemCount(c->modelDesc, SECTION_BARCODE);
  const ModelItem* item = FindSection(c->modelDesc, SECTION_BARCODE);
  for (int i = 0; i < items && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* b = reinterpret_cast<const BarcodeRecord*>(item);
    if (b->values[1] == type) {
      LoadStringW(c->resourceLibrary, b->values[2], text, cch);
      return;
    }
  }
}

void AddOptionColumns(HWND window, int id, int optionWidth, int settingWidth) {
  HWND list = GetDlgItem(window, id);
  // The texts are local arrays because LVCOLUMNW::pszText is not const.
  WCHAR option[] = u"Option", setting[] = u"Setting";
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  column.fmt = LVCFMT_LEFT;
  column.cx = optionWidth;
  column.pszText = option;
  ListView_InsertColumn(list, 0, &column);
  column.cx = settingWidth;
  column.pszText = setting;
  column.iSubItem = 1;
  ListView_InsertColumn(list, 1, &column);
}

void AddOptionRow(HWND window, int id, LPCWSTR option, LPCWSTR setting) {
  HWND list = GetDlgItem(window, id);
  LVITEMW row{};
  row.mask = LVIF_TEXT;
  // Using the current item count as the index appends the row at the end.
  row.iItem = ListView_GetItemCount(list);
  row.pszText = const_cast<LPWSTR>(option);
  const int at = ListView_InsertItem(list, &row);
  // The setting goes into column 1 only when the row was inserted.
  if (at >= 0) ListView_SetItemText(list, at, 1, const_cast<LPWSTR>(setting));
}

void ShowSampleHeight(HWND window, int id, int labelId, int dots) {
  // A negative dots hides both the label and the value and writes no text.
  const int show = dots < 0 ? SW_HIDE : SW_SHOW;
  ShowWindow(GetDlgItem(window, labelId), show);
  ShowWindow(GetDlgItem(window, id), show);
  if (dots < 0) return;
  // MulDiv rounds: 203 dots gives 203*7200/2032 = 719.3, which becomes 719 and is shown as "71.9".
  const int tenths = MulDiv(dots, 7200, 2032);
  WCHAR text[32] = {0};
  wsprintfW(text, u"%d.%d", tenths / 10, tenths % 10);
  SetDlgItemTextW(window, id, text);
}
