// The child dialogs of the printer options tree: their commands, the
// hexadecimal filter of the command edits, the previews, and the two modal
// dialogs of the user-defined cut and feed (templates 28 and 29).
#include <winmath.h>

#include <string>

#include "options_tree.h"

// State shared between UserCutFeedDlgProc and the template-29 dialog: the former loads these from
// the DEVMODE for one event column and writes them back only when the dialog ends with something
// other than Cancel.
int feedEditColumn = 0;
bool feedEditFeed = false, feedEditCut = false;
LONG feedEditLength = 0;

namespace {

// Control IDs of the child templates; the same IDs are declared again in the page file, so the two
// lists must agree.
constexpr int kTrimList = 279, kSlipTrimList = 412, kExtendedOff = 280, kExtendedOn = 281, kMillimetres = 282,
              kInches = 283, kReceiptCheck = 286, kReceiptEdit = 287, kSlipCheck = 410, kSlipEdit = 411,
              kAlignCombo = 288, kKey1Edit = 289, kKey2Edit = 389, kDoubleWidth = 392, kDoubleHeight = 393,
              kLogoPreview = 374, kCutFeedList = 296, kCutFeedPreview = 298, kFontSubstitution = 221;
constexpr int kEventButtons[4] = {300, 302, 304, 306};
constexpr int kFeedCheck = 310, kCutCombo = 311, kLengthEdit = 312, kLengthSpin = 313, kUnitLabel = 366;
// Title strings of the event dialog, indexed by the column 0-3 of the event button pressed.
constexpr UINT kEventTitles[4] = {1396, 1398, 1399, 1397};
// Upper bound of a stored feed length: 1000 tenths of a millimetre.
constexpr LONG kMaxFeedLength = 1000;  // 0.1 mm
constexpr UINT kFirstCutFeedBitmap = 54, kLogoBitmap = 73, kReceiptBitmap = 74;

// Lefts of the logo preview in 1/360 of its width: by alignment 1-3 and by
// the pair of positions (first, middle, last page).
constexpr int kLogoLeft[3][3] = {{14, 132, 248}, {42, 160, 278}, {70, 187, 305}};

// Suppresses EnableOk while InitCutFeedEventDialog fills the controls, so OK stays disabled until
// the user changes something.
bool cutFeedDialogBusy = false;  // template 29 filling its controls

// Hex digits of either case; spaces are not accepted as typed characters.
bool IsHexDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

// --- The hexadecimal filter --------------------------------------------------

WNDPROC ReplacedProc(HWND edit) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_USERDATA)); }

// The digits the edit would hold with its selection replaced by `insert`.
size_t DigitsAfter(HWND edit, WNDPROC own, std::u16string_view insert) {
  // Text and selection are read through the edit's replaced procedure, so these queries do not
  // pass back through the filter.
  const LRESULT length = CallWindowProcW(own, edit, WM_GETTEXTLENGTH, 0, 0);
  std::u16string text(size_t(length > 0 ? length : 0) + 1, u'\0');
  CallWindowProcW(own, edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(text.find(u'\0'));
  DWORD a = 0, z = 0;
  CallWindowProcW(own, edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&z));
  // Selection ends are clamped to the text length before the replacement, so an out-of-range
  // selection cannot make replace throw.
  const size_t from = a < text.size() ? a : text.size(), to = z < text.size() ? z : text.size();
  text.replace(from, to > from ? to - from : 0, insert);
  size_t digits = 0;
  // Spaces are not counted; with "1B 40" selected-all and "A" typed, the result holds 1 digit.
  for (char16_t c : text) digits += c != u' ' ? 1 : 0;
  return digits;
}

// The clipboard's text when it is hexadecimal digits only.
bool ClipboardHexDigits(HWND edit, std::u16string* digits) {
  if (!OpenClipboard(edit)) return false;
  bool ok = false;
  // Only CF_TEXT is read, one byte per character, up to the first zero or the block size,
  // whichever comes first.
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const auto* p = static_cast<const char*>(GlobalLock(h))) {
      const SIZE_T size = GlobalSize(h);
      ok = true;
      for (SIZE_T i = 0; i < size && p[i] != 0; ++i) {
        // Any non-hex byte fails the paste, but collection continues so digits holds the whole
        // text.
        if (!IsHexDigit(WCHAR(static_cast<unsigned char>(p[i])))) ok = false;
        digits->push_back(char16_t(static_cast<unsigned char>(p[i])));
      }
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return ok;
}

// A key or a paste is measured on the text it would leave, so no selection
// replaced or text pasted takes the command past its field.
LRESULT CALLBACK HexDigitsFilterProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure that was replaced is kept in GWLP_USERDATA by AttachHexDigitsFilter; without it
  // the edit falls back to default handling.
  const WNDPROC own = ReplacedProc(edit);
  if (own == nullptr) return DefWindowProcW(edit, message, wParam, lParam);
  if (message == WM_CHAR) {
    const WCHAR c = WCHAR(wParam);
    // Backspace and these control characters reach the edit unchecked, so editing and clipboard
    // shortcuts still work.
    const bool passed = c == 0x03 || c == 0x08 || c == 0x11 || c == 0x16 || c == 0x18;
    if (!passed) {
      const WCHAR one[1] = {c};
      // A key is refused with a beep when it is not a hex digit or would leave more than 128
      // digits, so typed text never goes past COMMAND_DIGITS_MAX.
      if (!IsHexDigit(c) || DigitsAfter(edit, own, std::u16string_view(one, 1)) > COMMAND_DIGITS_MAX) {
        MessageBeep(MB_OK);
        return 0;
      }
    }
  } else if (message == WM_PASTE) {
    std::u16string pasted;
    // A paste is refused as a whole unless the clipboard is hex only and the resulting text stays
    // within 128 digits.
    if (!ClipboardHexDigits(edit, &pasted) || DigitsAfter(edit, own, pasted) > COMMAND_DIGITS_MAX) {
      MessageBeep(MB_OK);
      return 0;
    }
  }
  return CallWindowProcW(own, edit, message, wParam, lParam);
}

// --- Child commands ------------------------------------------------------------

void ReformatCommand(HWND child, int edit) {
  // Reads up to 401 characters, more than the 200 an edit allows, strips blanks and spaces the
  // digits back into pairs; this runs when either command edit loses focus.
  WCHAR text[402] = {0};
  GetDlgItemTextW(child, edit, text, 401);
  StripBlanksW(text);
  SpaceHexPairsW(text, sizeof text / sizeof text[0]);
  SetDlgItemTextW(child, edit, text);
}

void Changed(HWND child) {
  // Skipped while the tree page is refreshing or destroyed, so programmatic changes are not
  // reported to the sheet.
  if (!treePageBusy) NotifyPageChanged(GetParent(child));
}

void Command(HWND child, SheetContext* c, int id, int code) {
  PrivateDevmode& d = c->devmode;
  HWND page = GetParent(child);
  switch (id) {
    case kTrimList:
    case kSlipTrimList: {
      if (code != LBN_SELCHANGE) return;
      // The list's item data, not its position, is stored; ApplyPlace then re-reads both lists and
      // updates the tree label.
      WORD& field = id == kTrimList ? d.trimBlankRows : d.trimBlankRowsSlip;
      field = WORD(GetListData(child, id));
      ApplyPlace(c, PLACE_TRIM);
      // While the page is busy, the list is reselected from the stored value instead of notifying
      // the sheet.
      if (treePageBusy) SelectListData(child, id, field);
      else NotifyPageChanged(page);
      return;
    }
    case kExtendedOff:
    case kExtendedOn:
      if (code != BN_CLICKED) return;
      if (ExtendedModeConflictCheck(child, c)) {
        ApplyPlace(c, PLACE_EXTENDED);
        NotifyPageChanged(page);
      } else {
        // Switching extended mode off was declined, so the On button is checked again and the
        // DEVMODE is left as it was.
        CheckRadioButton(child, kExtendedOff, kExtendedOn, kExtendedOn);
      }
      return;
    case kMillimetres:
    case kInches:
      if (code != BN_CLICKED) return;
      ApplyPlace(c, PLACE_UNITS);
      NotifyPageChanged(page);
      return;
    case kCutFeedList: {
      if (code != LBN_SELCHANGE || IsPageInitialising(child)) return;
      // Picking the user-defined entry opens template 28; anything but OK puts the selection back
      // to the entry of the stored cut/feed code and stores nothing.
      if (GetListData(child, kCutFeedList) == CUT_FEED_USER_DEFINED &&
          DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(28), child, UserCutFeedDlgProc,
                          reinterpret_cast<LPARAM>(c)) != IDOK) {
        SelectListData(child, kCutFeedList, CutFeedIndex(d.cutFeedCode));
        return;
      }
      // Writes the code and default source for the chosen index, then repaints the bitmap preview.
      ApplyPlace(c, PLACE_CUT_FEED);
      InvalidateRect(GetDlgItem(child, kCutFeedPreview), nullptr, TRUE);
      Changed(child);
      return;
    }
    case kReceiptCheck:
    case kSlipCheck:
    case kDoubleWidth:
    case kDoubleHeight:
      if (code != BN_CLICKED) return;
      // The place is found from the child window, since one template serves several command places
      // and several logo places.
      ApplyPlace(c, PlaceOfChild(child));
      NotifyPageChanged(page);
      return;
    case kReceiptEdit:
    case kSlipEdit:
      if (code == EN_KILLFOCUS) ReformatCommand(child, id);
      return;
    case kAlignCombo:
      if (code != CBN_SELCHANGE || IsPageInitialising(child)) return;
      InvalidateRect(GetDlgItem(child, kLogoPreview), nullptr, TRUE);
      // A changed alignment repaints the receipt preview and enables or disables the key and size
      // controls; the DEVMODE is written later by ApplyPlace or Validate.
      LogoEnableRule(child, GetComboData(child, kAlignCombo, 0));
      Changed(child);
      return;
    case kKey1Edit:
    case kKey2Edit:
      if (code == EN_CHANGE) {
        // An emptied edit still counts as a change, even though AcceptDigitsOnly does not accept
        // it.
        if (AcceptDigitsOnly(child, id) || GetWindowTextLengthW(GetDlgItem(child, id)) == 0) Changed(child);
      } else if (code == EN_KILLFOCUS) {
        // Key codes are clamped to 32-126 when focus leaves the edit.
        ClampEditInt(child, id, 32, 126);
      }
      return;
    case kFontSubstitution:
      DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(13), child, FontSubstitutionDlgProc,
                      reinterpret_cast<LPARAM>(c));
      return;
  }
}

// --- Previews ------------------------------------------------------------------

void DrawCutFeedPreview(const SheetContext* c, HWND child, const DRAWITEMSTRUCT* dis) {
  const LRESULT index = GetListData(child, kCutFeedList);
  // Indexes 0-6 map to bitmaps 54-60; the user-defined entry and a missing selection draw nothing.
  if (index < 0 || index >= CUT_FEED_USER_DEFINED) return;
  const RECT r{0, 0, dis->rcItem.right, dis->rcItem.bottom};
  DrawResourceBitmap(dis->hDC, c->resourceLibrary, kFirstCutFeedBitmap + UINT(index), &r);
}

// The receipt with a logo at each position that has an alignment; the first
// position of each pair above the second.
void DrawLogoPreview(const SheetContext* c, const DRAWITEMSTRUCT* dis) {
  const RECT whole{0, 0, dis->rcItem.right, dis->rcItem.bottom};
  DrawResourceBitmap(dis->hDC, c->resourceLibrary, kReceiptBitmap, &whole);
  // The logo bitmap is loaded once per paint, selected into a memory DC, and freed on every path
  // after the DC is restored.
  HBITMAP logo = LoadBitmapW(c->resourceLibrary, MAKEINTRESOURCEW(kLogoBitmap));
  if (logo == nullptr) return;
  BITMAP info{};
  if (GetObjectW(logo, sizeof info, &info) == int(sizeof info)) {
    HDC memory = CreateCompatibleDC(dis->hDC);
    HGDIOBJ old = SelectObject(memory, logo);
    const LONG w = dis->rcItem.right - dis->rcItem.left, h = dis->rcItem.bottom - dis->rcItem.top;
    for (int k = 0; k < 6; ++k) {
      // The alignment is read from each logo child's combo, so the preview shows unsaved choices;
      // values outside 1-3 draw no logo.
      const LRESULT align = GetComboData(PlaceChild(PLACE_FIRST_LOGO + k), kAlignCombo, 0);
      if (align < 1 || align > 3) continue;
      // Even k is the upper position at 20/90 of the height, odd k the lower at 74/90 minus one
      // logo height; with h = 90 that gives tops of 20 and 64.
      const LONG top = k % 2 == 0 ? h * 20 / 90 : h * 74 / 90 - h * 10 / 90;
      const LONG left = w * kLogoLeft[align - 1][k / 2] / 360;
      // Each logo is stretched to 40/360 of the width and 10/90 of the height, e.g. 40 by 10
      // pixels on a 360 by 90 preview.
      StretchBlt(dis->hDC, left, top, w * 40 / 360, h * 10 / 90, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    }
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  DeleteObject(logo);
}

// --- User-defined cut and feed --------------------------------------------------

void EnableOk(HWND dialog) {
  if (!cutFeedDialogBusy) EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

void InitCutFeedEventDialog(HWND dialog, SheetContext* c) {
  cutFeedDialogBusy = true;
  const bool inch = c->devmode.unitsInch == 1;
  // An out-of-range column falls back to 0, keeping the title lookup inside kEventTitles.
  const int column = feedEditColumn >= 0 && feedEditColumn < 4 ? feedEditColumn : 0;
  WCHAR text[100] = {0};
  LoadStringW(c->resourceLibrary, kEventTitles[column], text, 100);
  SetWindowTextW(dialog, text);
  CheckDlgButton(dialog, kFeedCheck, feedEditFeed ? BST_CHECKED : BST_UNCHECKED);
  for (UINT i = 0; i < 2; ++i) {
    text[0] = 0;
    LoadStringW(c->resourceLibrary, 1347 + i, text, 100);
    const LRESULT at = SendDlgItemMessageW(dialog, kCutCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // The combo's item data is 0 for the first string and 1 for the second, so SelectComboData and
    // ReadCutFeedEventDialog work by data rather than by position.
    if (at >= 0) SendDlgItemMessageW(dialog, kCutCombo, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
  }
  SelectComboData(dialog, kCutCombo, feedEditCut ? 1 : 0);
  text[0] = 0;
  LoadStringW(c->resourceLibrary, inch ? 10150 : 10151, text, 100);
  SetDlgItemTextW(dialog, kUnitLabel, text);
  SendDlgItemMessageW(dialog, kLengthEdit, EM_LIMITTEXT, inch ? 4 : 5, 0);
  // The stored length is in tenths of a millimetre; inch units show hundredths of an inch, so 254
  // becomes 100 and shows as 1.00.
  if (inch) SetFixedPointText(dialog, kLengthEdit, MulDiv(feedEditLength, 100, 254), FIXED_HUNDREDTHS);
  else SetFixedPointText(dialog, kLengthEdit, feedEditLength, FIXED_TENTHS);
  RangeSpinToEdit(dialog, kLengthSpin);
  // OK starts disabled; EnableOk turns it on at the first real change.
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  cutFeedDialogBusy = false;
}

void ReadCutFeedEventDialog(HWND dialog, const SheetContext* c) {
  feedEditFeed = IsDlgButtonChecked(dialog, kFeedCheck) == BST_CHECKED;
  feedEditCut = GetComboData(dialog, kCutCombo, 0) != 0;
  // Inch input is converted back: 1.00 parses as 100 hundredths, and 100 × 254 / 100 = 254 tenths
  // of a millimetre.
  LONG length = c->devmode.unitsInch == 1 ? MulDiv(ParseFixedPoint(dialog, kLengthEdit, 2), 254, 100)
                                          : ParseFixedPoint(dialog, kLengthEdit, 1);
  // Negative results become 0 and anything above 1000 becomes 1000.
  feedEditLength = length < 0 ? 0 : length > kMaxFeedLength ? kMaxFeedLength : length;
}

}  // namespace

void AttachHexDigitsFilter(HWND edit) {
  if (edit == nullptr) return;
  const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_WNDPROC));
  // Attaching twice would store the filter as its own replaced procedure, so it returns when the
  // filter is already in place.
  if (current == HexDigitsFilterProc) return;
  // The old procedure is saved before the new one is installed, so the first message the filter
  // sees can already find it.
  SetWindowLongPtrW(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(current));
  SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HexDigitsFilterProc));
}

void DetachHexDigitsFilter(HWND edit) {
  if (edit == nullptr || reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_WNDPROC)) != HexDigitsFilterProc) return;
  // Restores the saved procedure only when the filter is still installed, so an edit subclassed
  // again afterwards is left alone.
  if (const WNDPROC own = ReplacedProc(edit)) SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
}

INT_PTR CALLBACK OptionsChildDlgProc(HWND child, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The sheet context passed at creation is kept in DWLP_USER.
    SetWindowLongPtrW(child, DWLP_USER, lParam);
    return 0;
  }
  SheetContext* c = PageContext(child);
  // Messages are ignored once the child table is gone or was never allocated.
  if (c == nullptr || optionsChildTable == nullptr) return 0;
  if (message == WM_COMMAND) {
    Command(child, c, LOWORD(wParam), HIWORD(wParam));
  } else if (message == WM_DRAWITEM) {
    const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (dis->CtlID == UINT(kCutFeedPreview)) DrawCutFeedPreview(c, child, dis);
    else if (dis->CtlID == UINT(kLogoPreview)) DrawLogoPreview(c, dis);
    // Owner-draw messages are always reported as handled, whichever control sent them.
    return TRUE;
  }
  return 0;
}

INT_PTR CALLBACK UserCutFeedDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    // Clears the context's initialising state when the modal dialog starts.
    if (auto* c = reinterpret_cast<SheetContext*>(lParam)) c->initialising = 0;
    return 0;
  }
  if (message != WM_COMMAND) return 0;
  const int id = LOWORD(wParam);
  if (id == IDOK || id == IDCANCEL) {
    EndDialog(dialog, id);
    return 0;
  }
  SheetContext* c = PageContext(dialog);
  if (c == nullptr || HIWORD(wParam) != BN_CLICKED) return 0;
  for (int column = 0; column < 4; ++column) {
    if (id != kEventButtons[column]) continue;
    PrivateDevmode& d = c->devmode;
    // For column c the cut flag is bit c of userCutFeedCode and the feed flag is bit c + 8; for
    // column 2 those are 0x0004 and 0x0400.
    const WORD bit = WORD(1u << column);
    feedEditColumn = column;
    feedEditLength = d.feedLength[column];
    feedEditFeed = (d.userCutFeedCode & (bit << 8)) != 0;
    feedEditCut = (d.userCutFeedCode & bit) != 0;
    // Template 29 edits the shared feedEdit values; Cancel returns before anything is written
    // back.
    if (DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(29), dialog, CutFeedEventDlgProc,
                        reinterpret_cast<LPARAM>(c)) == IDCANCEL)
      return 0;
    d.userCutFeedCode = WORD(feedEditFeed ? d.userCutFeedCode | (bit << 8) : d.userCutFeedCode & ~(bit << 8));
    d.userCutFeedCode = WORD(feedEditCut ? d.userCutFeedCode | bit : d.userCutFeedCode & ~bit);
    // The length is written only after the event dialog succeeded; ReadCutFeedEventDialog has
    // already kept it within 0-1000.
    d.feedLength[column] = WORD(feedEditLength);
  }
  return 0;
}

INT_PTR CALLBACK CutFeedEventDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      auto* c = reinterpret_cast<SheetContext*>(lParam);
      if (c != nullptr) {
        c->initialising = 0;
        InitCutFeedEventDialog(dialog, c);
      }
      return 0;
    }
    // The length spin's scroll messages are handled by SpinEditScroll.
    case WM_VSCROLL: SpinEditScroll(dialog, wParam, reinterpret_cast<HWND>(lParam)); return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      const SheetContext* c = PageContext(dialog);
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if (c == nullptr) {
        // nothing to read into
      } else if (id == IDOK) {
        ReadCutFeedEventDialog(dialog, c);
        EndDialog(dialog, IDOK);
      } else if ((id == kFeedCheck && code == BN_CLICKED) || (id == kCutCombo && code == CBN_SELCHANGE)) {
        EnableOk(dialog);
      } else if (id == kLengthEdit && code == EN_CHANGE && !cutFeedDialogBusy) {
        // The edit is checked as decimal text with a limit that differs between inch and
        // millimetre units, and the spin is kept in step with what was typed.
        if (AcceptDecimalText(dialog, kLengthEdit, c->devmode.unitsInch == 1 ? 3 : 4)) EnableOk(dialog);
        RangeSpinToEdit(dialog, kLengthSpin);
      }
      return 0;
    }
  }
  return 0;
}
