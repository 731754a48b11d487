// The document sheet's 2D-code page (template 11) and its options dialog
// (template 31): eight registered 2D codes, each a name, a code type from the
// data file and the options of that type. Names and types go into the
// working DEVMODE at once; options only through the dialog's OK.
#include <wformat.h>

#include <cstring>

#include "document_page.h"
#include "ecc200_capacity.h"

namespace {

// Page controls.
constexpr int kSlotCombo = 346, kSlotText = 349, kNameEdit = 348, kTypeCombo = 350, kOptionsButton = 351,
              kOptionList = 352, kHeight = 347, kHeightLabel = 1418;
// Dialog controls.
constexpr int kTypeName = 337, kStyleCombo = 338, kWidthEdit = 339, kWidthSpin = 340, kStyleLabel = 380,
              kWidthLabel = 381, kRotationCombo = 341, kHexCheck = 342, kQuietCheck = 343, kDataEdit = 344,
              kTestPrint = 345, kDataBarCombo = 1421, kQrModuleEdit = 1411, kQrModelCombo = 1413,
              kQrLevelCombo = 1415, kShapeCombo = 1423, kDmModuleEdit = 1425, kDmSizeCombo = 1428;

// Lets the user name each 2D-code slot and pick its code type on the page, and set that type's
// options in a modal dialog. The page writes c->devmode.code2DSlots directly. The dialog works on
// code2DWorkSlot, a copy that OpenDialog takes, together with code2DSlotIndex and code2DSlotType,
// before the dialog starts, and it copies the slot back only on IDOK. What paramA to paramE mean
// depends on the type, so ShowOptions, SetTypeDefaults, InitDialog and ReadDialog must agree.
// These codes are Code2DSlot::type values and the type combo's item data.
constexpr int kQrCode = 9, kPdf417 = 10, kDataBar = 11, kDataMatrix = 12;
// QR slots keep one of these in paramA. InitDialog and ReadDialog both map the model combo's rows
// 0, 1 and 2 to kQrModel1, kQrModel2 and kMicroQr, and an unknown value shows as row 1.
constexpr SHORT kMicroQr = 200, kQrModel1 = 49, kQrModel2 = 50;
constexpr int kTestPrintKind = 11;

// Set by OpenDialog before DialogBoxParamW and read by the dialog's code. The slot index also
// tells OpenDialog and TestPrint which DEVMODE slot to write.
int code2DSlotIndex = 0;
int code2DSlotType = -1;
Code2DSlot code2DWorkSlot;
// True while InitDialog runs and again from WM_DESTROY on. EnableOk and ReadDialog do nothing
// while it is set, so filling the controls does not enable OK.
bool code2DDialogBusy = false;
// Passed to MarkChanged and listed in kPage. ShowSlot sets it while it fills the page's controls,
// then restores the previous value.
bool code2DPageBusy = false;

LRESULT Send(HWND window, int id, UINT message, WPARAM w = 0, LPARAM l = 0) {
  return SendDlgItemMessageW(window, id, message, w, l);
}

// Consecutive resource strings, item data 0, 1, ...
void FillStrings(HWND window, int id, const SheetContext* c, UINT firstString, int count) {
  // The combo is emptied first, so FillQrLevels and FillSizes can refill it. InitDialog selects by
  // row and ReadDialog reads item data; the two agree as long as the combo keeps its rows in the
  // order they were added.
  Send(window, id, CB_RESETCONTENT);
  for (int i = 0; i < count; ++i) {
    WCHAR text[100] = {0};
    LoadStringW(c->resourceLibrary, firstString + UINT(i), text, 100);
    const LRESULT at = Send(window, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at >= 0) Send(window, id, CB_SETITEMDATA, WPARAM(at), i);
  }
}

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// The edit's number, or the fallback when it holds none.
int EditInt(HWND window, int id, int fallback) {
  // GetDlgItemInt reads a signed number and reports failure for empty or non-numeric text, which
  // then yields the fallback.
  BOOL ok = FALSE;
  const int v = int(GetDlgItemInt(window, id, &ok, TRUE));
  return ok ? v : fallback;
}

// The clamp keeps the index inside code2DSlots whatever data the slot combo reports.
int SlotIndex(HWND page) { return Clamp(int(GetComboData(page, kSlotCombo, 0)), 0, SYMBOL_SLOT_COUNT - 1); }

// --- The page ------------------------------------------------------------------

// The dual-station printer's slip station takes no PDF417.
bool SlipStation(const SheetContext* c) {
  // Printer type code 8 together with a 72 dpi vertical resolution in the working DEVMODE is taken
  // as that station.
  return PrinterTypeCode(c->modelDesc) == 8 && c->devmode.dm.dmYResolution == 72;
}

void FillTypes(HWND page, const SheetContext* c) {
  FillSymbolTypeCombo(page, kTypeCombo, c, 2, SlipStation(c));
}

const WCHAR* QrModelName(int a) { return a == kQrModel1 ? u"Mode 1" : a == kQrModel2 ? u"Mode 2" : a == kMicroQr ? u"Micro QR" : u""; }

void OnOff(HWND page, const WCHAR* option, bool on) { AddOptionRow(page, kOptionList, option, on ? u"On" : u"Off"); }

void ShowOptions(HWND page, SheetContext* c) {
  ListView_DeleteAllItems(GetDlgItem(page, kOptionList));
  // Row 0 of the type combo means no code, and CB_ERR means no selection. Both leave the option
  // list empty and the height field blank.
  if (Send(page, kTypeCombo, CB_GETCURSEL) <= 0) {
    SetDlgItemTextW(page, kHeight, u"");
    return;
  }
  const Code2DSlot& s = c->devmode.code2DSlots[SlotIndex(page)];
  ShowSampleHeight(page, kHeight, kHeightLabel, BarcodeSample(&c->barcode, &c->settings, nullptr, &s));
  WCHAR text[64] = {0};
  auto rotation = [&] {
    text[0] = 0;
    RotationName(s.rotation, text);
    AddOptionRow(page, kOptionList, u"Rotation", text);
  };
  // The fields differ by type: PDF417 keeps module width in paramA and style in paramB, while
  // DataBar and Data Matrix keep module width in paramB. Any other type is shown with the QR rows.
  switch (s.type) {
    case kPdf417:
      AddOptionRow(page, kOptionList, u"Style", s.paramB == 1 ? u"Fixed Narrow" : s.paramB == 2 ? u"Fit to paper" : u"");
      wsprintfW(text, u"%d Dots", s.paramA);
      AddOptionRow(page, kOptionList, u"Module Width", text);
      rotation();
      break;
    case kDataBar:
      AddOptionRow(page, kOptionList, u"Type",
                   s.paramA == 72   ? u"GS1 DataBar Stacked"
                   : s.paramA == 73 ? u"GS1 DataBar Stacked Omnidirectional"
                   : s.paramA == 76 ? u"GS1 DataBar Expanded Stacked"
                                    : u"");
      wsprintfW(text, u"%d Dots", s.paramB);
      AddOptionRow(page, kOptionList, u"Module Width", text);
      rotation();
      break;
    case kDataMatrix: {
      wsprintfW(text, u"%d Dots", s.paramB);
      AddOptionRow(page, kOptionList, u"Module Width", text);
      AddOptionRow(page, kOptionList, u"Symbol Type", s.paramA == 0 ? u"Square" : s.paramA == 1 ? u"Rectangle" : u"");
      const bool square = s.paramA == 0;
      const int count = square ? ECC200_SQUARE_SIZES : ECC200_RECTANGLE_SIZES;
      // paramE indexes the square or rectangle name table chosen by paramA, and an index outside
      // that table shows an empty cell.
      const WCHAR* size = s.paramE >= 0 && s.paramE < count
                              ? (square ? ecc200SquareNames : ecc200RectangleNames)[s.paramE]
                              : u"";
      AddOptionRow(page, kOptionList, u"Number of Cells", size);
      break;
    }
    default: {
      AddOptionRow(page, kOptionList, u"Code Conversion", QrModelName(s.paramA));
      wsprintfW(text, u"%d", s.paramB);
      AddOptionRow(page, kOptionList, u"Size of module", text);
      static const int kPercent[] = {7, 15, 25, 30};
      text[0] = 0;
      // paramC 48 to 51 picks the percentage by offset: 50 gives kPercent[2], shown as 25%. Any
      // other value shows an empty cell.
      if (s.paramC >= 48 && s.paramC <= 51) wsprintfW(text, u"%d%%", kPercent[s.paramC - 48]);
      AddOptionRow(page, kOptionList, u"Error correction level", text);
      break;
    }
  }
  OnOff(page, u"Hex Input Mode", (s.flags & SYMBOL_SLOT_FLAG_HEX) != 0);
  OnOff(page, u"Add Quiet Zone", (s.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) != 0);
}

void EnableOptionsButton(HWND page) {
  EnableWindow(GetDlgItem(page, kOptionsButton), Send(page, kTypeCombo, CB_GETCURSEL) > 0);
}

// Shows the slot selected in the slot list; `first` selects slot 0 first.
void ShowSlot(HWND page, SheetContext* c, bool first) {
  // The previous busy value is restored rather than cleared, so a call made while the flag is
  // already set leaves it set.
  const bool wasBusy = code2DPageBusy;
  code2DPageBusy = true;
  if (first) SelectComboData(page, kSlotCombo, 0);
  const Code2DSlot& s = c->devmode.code2DSlots[SlotIndex(page)];
  // The slip station's list depends on the resolution chosen on the paper page.
  if (PrinterTypeCode(c->modelDesc) == 8) FillTypes(page, c);
  SetDlgItemTextA(page, kNameEdit, s.name);
  WCHAR text[32] = {0};
  GetDlgItemTextW(page, kSlotCombo, text, 32);
  SetDlgItemTextW(page, kSlotText, text);
  SelectComboData(page, kTypeCombo, s.type);
  EnableOptionsButton(page);
  code2DPageBusy = wasBusy;
}

// Clears rotation and flags and gives each type its starting options; any parameter a branch does
// not set keeps its old value. Data Matrix starts square with module width 3 and size row 0.
// PDF417 and any unlisted type get module width 3 and the fixed style (paramB 1).
void SetTypeDefaults(Code2DSlot* s, int type) {
  s->type = SHORT(type);
  s->rotation = 0;
  s->flags = 0;
  switch (type) {
    case kQrCode: s->paramA = kQrModel2, s->paramB = 3, s->paramC = 48; break;
    case kDataBar: s->paramA = 72, s->paramB = 3; break;
    case kDataMatrix: s->paramA = 0, s->paramB = 3, s->paramC = 0, s->paramD = 0, s->paramE = 0; break;
    default: s->paramA = 3, s->paramB = 1; break;
  }
}

INT_PTR CALLBACK Code2DDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void OpenDialog(HWND page, SheetContext* c) {
  code2DSlotIndex = SlotIndex(page);
  code2DSlotType = int(GetComboData(page, kTypeCombo, 256));
  // The dialog edits only this copy. Cancel returns before the copy-back, so the DEVMODE slot
  // keeps its options. After OK the option list is redrawn from the updated slot, and the sheet is
  // told the page changed.
  code2DWorkSlot = c->devmode.code2DSlots[code2DSlotIndex];
  if (DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(31), page, Code2DDialogProc, reinterpret_cast<LPARAM>(c)) !=
      IDOK)
    return;
  c->devmode.code2DSlots[code2DSlotIndex] = code2DWorkSlot;
  ShowOptions(page, c);
  NotifyPageChanged(page);
}

void PageCommand(HWND page, SheetContext* c, int id, int code) {
  if (id == kNameEdit && code == EN_CHANGE) {
    Code2DSlot& s = c->devmode.code2DSlots[SlotIndex(page)];
    char name[sizeof s.name] = {0};
    GetDlgItemTextA(page, kNameEdit, name, int(sizeof name));
    // The whole buffer is copied and its last byte forced to zero, so the stored name is always
    // terminated.
    std::memcpy(s.name, name, sizeof name);
    s.name[sizeof s.name - 1] = 0;
    MarkChanged(code2DPageBusy, page);
  } else if (id == kTypeCombo && code == CBN_SELCHANGE) {
    Code2DSlot& s = c->devmode.code2DSlots[SlotIndex(page)];
    const LRESULT at = Send(page, kTypeCombo, CB_GETCURSEL);
    // Row 0 stands for no code and sets type -1. Any other row resets the slot to that type's
    // defaults, which drops its previous options.
    if (at > 0) {
      SetTypeDefaults(&s, int(Send(page, kTypeCombo, CB_GETITEMDATA, WPARAM(at))));
    } else {
      s.type = -1;
    }
    ShowOptions(page, c);
    EnableOptionsButton(page);
    MarkChanged(code2DPageBusy, page);
  } else if (id == kOptionsButton && code == BN_CLICKED) {
    OpenDialog(page, c);
  } else if (id == kSlotCombo && code == CBN_SELCHANGE) {
    ShowSlot(page, c, false);
    ShowOptions(page, c);
  }
}

// --- The dialog ------------------------------------------------------------------

// Controls that belong to one type or another, and the ranges each type
// hides (the last row for PDF417 and any other type).
constexpr int kTypeControls[] = {338,  339,  340,  380,  381,  1410, 1411, 1412, 1413, 1414, 1415, 1416,
                                 1417, 1419, 1420, 1421, 1422, 1423, 1424, 1425, 1426, 1427, 1428, 1429};
struct IdRange {
  int first, last;
};
struct HiddenControls {
  int type;
  IdRange ranges[4];
};
// Each row lists the id ranges hidden for one type. The -1 row serves PDF417 and any type without
// a row of its own, and its {0, -1} range is empty. For example, kDataBarCombo (1421) lies in a
// range of every row except DataBar's, so only DataBar shows it.
constexpr HiddenControls kHidden[] = {
    {kQrCode, {{338, 340}, {380, 381}, {1416, 1416}, {1419, 1429}}},
    {kDataBar, {{381, 381}, {1410, 1415}, {1417, 1417}, {1422, 1429}}},
    {kDataMatrix, {{338, 340}, {380, 381}, {1410, 1417}, {1419, 1421}}},
    {-1, {{1410, 1415}, {1417, 1417}, {1419, 1429}, {0, -1}}},
};

// Starts from the -1 row and switches to the row whose type matches. A control that falls in no
// range of that row stays visible.
bool HiddenFor(int type, int id) {
  const HiddenControls* row = &kHidden[3];
  for (const HiddenControls& h : kHidden)
    if (h.type == type) row = &h;
  for (const IdRange& r : row->ranges)
    if (id >= r.first && id <= r.last) return true;
  return false;
}

void FillSizes(HWND dialog, const SheetContext* c, bool rectangle) {
  // Row i is Data Matrix size index i, the same index paramE keeps and Ecc200SizeOf reads. The row
  // count comes from the ECC200 tables.
  FillStrings(dialog, kDmSizeCombo, c, rectangle ? 1461 : 1436, rectangle ? ECC200_RECTANGLE_SIZES : ECC200_SQUARE_SIZES);
}

// Micro QR gets only the first three levels. ReadDialog turns level row r into paramC 48 + r, so
// row 2 becomes 50.
void FillQrLevels(HWND dialog, const SheetContext* c, bool microQr) { FillStrings(dialog, kQrLevelCombo, c, 1427, microQr ? 3 : 4); }

void EnableOk(HWND dialog) {
  if (!code2DDialogBusy) EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

// Fit to paper fixes the module width at 2.
void StyleRule(HWND dialog) {
  // Style item data above 0 means fit to paper. In that case paramA in the work slot becomes 2,
  // the edit and spin show 2, and the width controls are disabled; otherwise those controls are
  // enabled again.
  const bool fit = GetComboData(dialog, kStyleCombo, 0) > 0;
  if (fit) {
    code2DWorkSlot.paramA = 2;
    SetDlgItemInt(dialog, kWidthEdit, 2, TRUE);
    SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETPOS32, 0, 2);
  }
  for (int id : {kWidthEdit, kWidthSpin, kStyleLabel, kWidthLabel}) EnableWindow(GetDlgItem(dialog, id), !fit);
}

// Runs with code2DDialogBusy set. It fills the combos before selecting values, hides the controls
// that belong to other types, and disables OK last, so the dialog opens with nothing to accept
// until the user changes a control.
void InitDialog(HWND dialog, SheetContext* c) {
  const Code2DSlot& s = code2DWorkSlot;
  const int type = code2DSlotType;
  FillStrings(dialog, kStyleCombo, c, 1370, 2);
  FillStrings(dialog, kRotationCombo, c, 1366, 4);
  if (type == kDataBar) {
    FillStrings(dialog, kDataBarCombo, c, 1431, 3);
    // The width spin range is 1 to 6 for DataBar and 2 to 6 for every other type except Data
    // Matrix, which sets none. ReadDialog and the focus-loss clamp use the same bounds.
    SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETRANGE32, 1, 6);
  } else if (type == kDataMatrix) {
    FillStrings(dialog, kShapeCombo, c, 1434, 2);
    FillSizes(dialog, c, s.paramA != 0);
  } else {
    SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETRANGE32, 2, 6);
  }
  Send(dialog, kWidthEdit, EM_LIMITTEXT, 2);
  Send(dialog, kDataEdit, EM_LIMITTEXT, 128);
  WCHAR name[100] = {0};
  SymbolTypeName(c, type, name, 100);
  SetDlgItemTextW(dialog, kTypeName, name);
  FillStrings(dialog, kQrModelCombo, c, 1424, 3);
  FillQrLevels(dialog, c, s.paramA == kMicroQr);

  for (int id : kTypeControls)
    if (HiddenFor(type, id)) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);

  switch (type) {
    case kQrCode:
      SetDlgItemInt(dialog, kQrModuleEdit, UINT(s.paramB), TRUE);
      SelectComboIndex(dialog, kQrModelCombo, s.paramA == kQrModel1 ? 0 : s.paramA == kMicroQr ? 2 : 1);
      // paramC 49 to 51 selects rows 1 to 3; 48 and any other value select row 0.
      SelectComboIndex(dialog, kQrLevelCombo, s.paramC >= 49 && s.paramC <= 51 ? s.paramC - 48 : 0);
      break;
    case kDataBar:
      SetDlgItemInt(dialog, kWidthEdit, UINT(s.paramB), TRUE);
      SelectComboIndex(dialog, kDataBarCombo, s.paramA == 73 ? 1 : s.paramA == 76 ? 2 : 0);
      break;
    case kDataMatrix:
      SetDlgItemInt(dialog, kDmModuleEdit, UINT(s.paramB), TRUE);
      SelectComboIndex(dialog, kShapeCombo, s.paramA);
      SelectComboIndex(dialog, kDmSizeCombo, s.paramE);
      break;
    default:
      SetDlgItemInt(dialog, kWidthEdit, UINT(s.paramA), TRUE);
      SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETPOS32, 0, s.paramA);
      SelectComboIndex(dialog, kStyleCombo, s.paramB == 2 ? 1 : 0);
      break;
  }
  SelectComboIndex(dialog, kRotationCombo, s.rotation == 90 ? 1 : s.rotation == 180 ? 2 : s.rotation == 270 ? 3 : 0);
  CheckDlgButton(dialog, kQuietCheck, (s.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kHexCheck, (s.flags & SYMBOL_SLOT_FLAG_HEX) ? BST_CHECKED : BST_UNCHECKED);
  char sample[BARCODE_SAMPLE_CCH] = {0};
  BarcodeSampleText(type, sample);
  // In hexadecimal input the sample is shown as hex pairs, in a buffer twice the sample's size
  // plus room for the terminator.
  if (s.flags & SYMBOL_SLOT_FLAG_HEX) {
    char hex[2 * BARCODE_SAMPLE_CCH + 1] = {0};
    BytesToHexPairs(hex, sizeof hex, reinterpret_cast<const BYTE*>(sample));
    SetDlgItemTextA(dialog, kDataEdit, hex);
  } else {
    SetDlgItemTextA(dialog, kDataEdit, sample);
  }
  StyleRule(dialog);
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  c->initialising = 0;
}

// Writes the controls back into code2DWorkSlot, clamping each number to its type's range; a
// non-numeric edit falls back before the clamp.
void ReadDialog(HWND dialog) {
  if (code2DDialogBusy) return;
  Code2DSlot& s = code2DWorkSlot;
  switch (code2DSlotType) {
    case kQrCode: {
      s.paramB = SHORT(Clamp(EditInt(dialog, kQrModuleEdit, 3), 1, 16));
      const LRESULT model = Send(dialog, kQrModelCombo, CB_GETCURSEL);
      s.paramA = model == 0 ? kQrModel1 : model == 2 ? kMicroQr : kQrModel2;
      const LRESULT level = Send(dialog, kQrLevelCombo, CB_GETCURSEL);
      s.paramC = SHORT(level >= 1 && level <= 3 ? 48 + level : 48);
      break;
    }
    case kDataBar: {
      s.paramB = SHORT(Clamp(EditInt(dialog, kWidthEdit, 1), 1, 6));
      const LRESULT kind = Send(dialog, kDataBarCombo, CB_GETCURSEL);
      s.paramA = kind == 1 ? 73 : kind == 2 ? 76 : 72;
      break;
    }
    case kDataMatrix: {
      // The fallback 1 lies below this range, so an empty module edit becomes 2. The rows and
      // columns of the chosen size are kept in paramD and paramC.
      s.paramB = SHORT(Clamp(EditInt(dialog, kDmModuleEdit, 1), 2, 16));
      s.paramA = SHORT(GetComboData(dialog, kShapeCombo, 0));
      s.paramE = SHORT(GetComboData(dialog, kDmSizeCombo, 0));
      const Ecc200Size size = Ecc200SizeOf(s.paramA, s.paramE);
      s.paramD = size.rows;
      s.paramC = size.columns;
      break;
    }
    default:
      s.paramA = SHORT(Clamp(EditInt(dialog, kWidthEdit, 1), 2, 6));
      s.paramB = GetComboData(dialog, kStyleCombo, 0) == 1 ? 2 : 1;
      break;
  }
  static const SHORT kAngles[] = {0, 90, 180, 270};
  const LRESULT r = GetComboData(dialog, kRotationCombo, 0);
  s.rotation = r >= 0 && r < 4 ? kAngles[r] : 0;
  // Only the hex and quiet-zone bits are rebuilt; any other flag bits are kept.
  s.flags = WORD(s.flags & ~(SYMBOL_SLOT_FLAG_HEX | SYMBOL_SLOT_FLAG_QUIET_ZONE));
  if (IsDlgButtonChecked(dialog, kQuietCheck) == BST_CHECKED) s.flags |= SYMBOL_SLOT_FLAG_QUIET_ZONE;
  if (IsDlgButtonChecked(dialog, kHexCheck) == BST_CHECKED) s.flags |= SYMBOL_SLOT_FLAG_HEX;
}

// A Data Matrix test print must fit the chosen size: the typed text (in
// hexadecimal input, the digits as typed) against its capacity.
bool TestDataFits(HWND dialog) {
  char text[260] = {0};
  GetDlgItemTextA(dialog, kDataEdit, text, int(sizeof text));
  int length = 0;
  bool numeric = true;
  for (; text[length] != 0; ++length) numeric = numeric && text[length] >= '0' && text[length] <= '9';
  const Ecc200Size size = Ecc200SizeOf(code2DWorkSlot.paramA, code2DWorkSlot.paramE);
  const Ecc200Capacity capacity = Ecc200CapacityOf(code2DWorkSlot.paramA, size.rows, size.columns);
  // All-digit text is checked against the numeric capacity and any other text against the
  // character capacity. Empty text counts as numeric with length 0 and fits, and a negative limit
  // skips the check. If the size held 10 digits, an 11-digit text would be refused.
  const int limit = numeric ? capacity.digits : capacity.characters;
  if (limit < 0 || length <= limit) return true;
  WCHAR message[80] = {0};
  wsprintfW(message, numeric ? u"Max Test Data Numeric is %d digits" : u"Max Test Data Alphanumeric is %d characters",
            limit);
  ShowMessage(dialog, 1, 0, message);
  return false;
}

// Reads the controls into the work slot and places it in the DEVMODE slot only while
// TestPrintSample runs, then restores the slot's own options, so a test print does not commit
// options that Cancel would discard.
void TestPrint(HWND dialog, SheetContext* c) {
  ReadDialog(dialog);
  if (code2DSlotType == kDataMatrix && !TestDataFits(dialog)) return;
  Code2DSlot& slot = c->devmode.code2DSlots[code2DSlotIndex];
  const Code2DSlot own = slot;
  slot = code2DWorkSlot;
  TestPrintSample(dialog, kTestPrintKind, kDataEdit, LPARAM(code2DSlotIndex));
  slot = own;
}

void DialogCommand(HWND dialog, SheetContext* c, int id, int code) {
  switch (id) {
    case kWidthEdit:
      if (code == EN_CHANGE) EnableOk(dialog);
      // Leaving the width edit clamps it to the current type's range, and also clamps both module
      // edits to the bounds ReadDialog uses.
      if (code == EN_KILLFOCUS) {
        if (code2DSlotType == kDataBar) ClampEditInt(dialog, kWidthEdit, 1, 6);
        else ClampEditInt(dialog, kWidthEdit, 2, 6);
        ClampEditInt(dialog, kDmModuleEdit, 2, 16);
        ClampEditInt(dialog, kQrModuleEdit, 1, 16);
      }
      break;
    case kDmModuleEdit:
      if (code == EN_CHANGE) EnableOk(dialog);
      if (code == EN_KILLFOCUS) {
        ClampEditInt(dialog, kDmModuleEdit, 2, 16);
        ClampEditInt(dialog, kQrModuleEdit, 1, 16);
      }
      break;
    case kQrModuleEdit:
      if (code == EN_CHANGE) EnableOk(dialog);
      if (code == EN_KILLFOCUS) ClampEditInt(dialog, kQrModuleEdit, 1, 16);
      break;
    case kDataEdit:
      if (code == EN_CHANGE) EnableOk(dialog);
      break;
    case kStyleCombo:
    case kQrLevelCombo:
    case kDataBarCombo:
    case kDmSizeCombo:
      if (code != CBN_SELCHANGE) break;
      StyleRule(dialog);
      EnableOk(dialog);
      break;
    case kQrModelCombo:
      if (code != CBN_SELCHANGE) break;
      // Micro QR (row 2) gets three levels and the other models four. Row 0 is selected because
      // the previous row may not exist in the new list.
      FillQrLevels(dialog, c, Send(dialog, kQrModelCombo, CB_GETCURSEL) == 2);
      SelectComboIndex(dialog, kQrLevelCombo, 0);
      StyleRule(dialog);
      EnableOk(dialog);
      break;
    case kShapeCombo:
      if (code != CBN_SELCHANGE) break;
      // The square and rectangle tables list different sizes, so the size list is refilled and row
      // 0 selected.
      FillSizes(dialog, c, Send(dialog, kShapeCombo, CB_GETCURSEL) != 0);
      SelectComboIndex(dialog, kDmSizeCombo, 0);
      StyleRule(dialog);
      EnableOk(dialog);
      break;
    case kRotationCombo:
      if (code != CBN_SELCHANGE) break;
      if (GetComboData(dialog, kRotationCombo, 0) != 0) EnableExtendedModeOnce(dialog);
      EnableOk(dialog);
      break;
    case kHexCheck:
      if (code == BN_CLICKED) EnableOk(dialog);
      break;
    case kQuietCheck:
      if (code != BN_CLICKED) break;
      if (IsDlgButtonChecked(dialog, kQuietCheck) == BST_CHECKED) EnableExtendedModeOnce(dialog);
      EnableOk(dialog);
      break;
    case kTestPrint:
      if (code == BN_CLICKED) TestPrint(dialog, c);
      break;
    case IDOK:
      if (code != BN_CLICKED) break;
      ReadDialog(dialog);
      EndDialog(dialog, IDOK);
      break;
    case IDCANCEL:
      if (code == BN_CLICKED) EndDialog(dialog, IDCANCEL);
      break;
  }
}

INT_PTR CALLBACK Code2DDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      auto* c = reinterpret_cast<SheetContext*>(lParam);
      if (c == nullptr) return 0;
      // Notifications raised while InitDialog sets control text reach DialogCommand during this
      // call; with the flag set, they cannot enable OK.
      code2DDialogBusy = true;
      InitDialog(dialog, c);
      code2DDialogBusy = false;
      return 0;
    }
    // From here on, ReadDialog and EnableOk ignore notifications raised while the controls are
    // destroyed.
    case WM_DESTROY: code2DDialogBusy = true; return 0;
    case WM_VSCROLL: return SpinEditScroll(dialog, wParam, reinterpret_cast<HWND>(lParam));
    case WM_COMMAND:
      if (SheetContext* c = PageContext(dialog)) DialogCommand(dialog, c, LOWORD(wParam), HIWORD(wParam));
      return 0;
  }
  return 0;
}

// --- The page's frame -------------------------------------------------------------

void FillPage(HWND page, SheetContext* c) {
  // Each slot row carries its slot number as item data, which SlotIndex reads back.
  for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
    WCHAR text[32] = {0};
    wsprintfW(text, u"2D-Code%d", i + 1);
    const LRESULT at = Send(page, kSlotCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at >= 0) Send(page, kSlotCombo, CB_SETITEMDATA, WPARAM(at), i);
  }
  FillTypes(page, c);
  Send(page, kNameEdit, EM_LIMITTEXT, 31);
  AddOptionColumns(page, kOptionList, 150, 300);
}

// At set-up and on every activation: slot 0 again.
void ShowPage(HWND page, SheetContext* c) {
  ShowSlot(page, c, true);
  ShowOptions(page, c);
}

// Names and types are in the DEVMODE already; options come through the dialog.
void ReadPage(HWND, SheetContext*, bool) {}
void DrawPage(HWND, SheetContext*, const DRAWITEMSTRUCT*) {}

// DocumentPageProc drives the page through these callbacks and the page-busy flag. ReadPage and
// DrawPage do nothing for this page.
const DocumentPage kPage{PAGE_2D_CODES, &code2DPageBusy, FillPage, ShowPage, ReadPage, PageCommand, DrawPage};

}  // namespace

INT_PTR CALLBACK Code2DPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPageProc(kPage, page, message, wParam, lParam);
}
