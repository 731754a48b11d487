// The custom paper dialog (template 12): the printer's user-defined papers,
// added, replaced and deleted within the data file's width and length
// limits. Every change is written to the printer data "CustomPaper" at once,
// whatever becomes of the sheet; OK makes the selected paper the job's.
#include <winmath.h>

#include <cstring>

#include "dialog_helpers.h"
#include "wformat.h"
#include "wstr.h"

namespace {

// kNameEdit is the same id that LimitNameLength in the control helpers reads.
constexpr int kPaperList = 249, kNameEdit = PAPER_NAME_EDIT_ID, kWidthCombo = 256, kWidthUnit = 258;
constexpr int kLengthEdit = 260, kLengthSpin = 261, kLengthUnit = 262, kDelete = 263, kAdd = 264;
constexpr int kReceiptRadio = 396, kSlipRadio = 397, kSlipWidthEdit = 399, kSlipWidthUnit = 400;
constexpr int kSlipWidthRange = 401, kSlipLengthEdit = 403, kSlipLengthUnit = 404, kSlipLengthRange = 405;
constexpr int kReceiptWidthRange = 406, kReceiptLengthRange = 407;
constexpr int kDualStation = 8;      // the printer type with a slip station
// Used both as the edits' EM_LIMITTEXT and as the most digits a length may have.
constexpr int kLengthChars = 6;
constexpr UINT kNewPaperName = 1353, kMsgNameTaken = 1357, kMsgReplace = 1356, kMsgNotStored = 1390;
constexpr UINT kUnitInch = 10150, kUnitMm = 10151;
constexpr COLORREF kTemplateGray = RGB(169, 169, 169), kWhite = RGB(255, 255, 255);

// An inclusive low..high pair. A missing data-file record gives {0, 0}.
struct Range {
  LONG low = 0, high = 0;
};

// Module state, set at WM_INITDIALOG: one dialog at a time per process.
bool paperUnitsInch = false;
// List entry 0 points at this record. It is never linked into customPapers, and NameTaken treats
// its name as taken.
CustomPaperRecord newPaperTemplate;
// Set in InitCustomPaperDialog. The slip ranges are only filled for the dual-station printer.
Range lengthRange, slipWidthRange, slipLengthRange;
// While this is set, WM_COMMAND acts on nothing but Cancel and the spin update. This keeps the
// EN_CHANGE sent by SetDlgItemText from running the validators.
bool paperDialogBusy = false;  // set while the dialog fills its controls

bool DualStation(const SheetContext* c) { return PrinterTypeCode(c->modelDesc) == kDualStation; }

const WordsRecord* ReceiptWidths(const SheetContext* c) {
  return WidthLimits(c->modelDesc, PrinterTypeOf(PrinterTypeCode(c->modelDesc))->widthSection);
}

// values[0] is the low limit and values[1] the high; DefaultOf reads values[2].
Range RangeOf(const WordsRecord* r) { return r != nullptr ? Range{r->values[0], r->values[1]} : Range{}; }
LONG DefaultOf(const WordsRecord* r) { return r != nullptr ? r->values[2] : 0; }

// Values are kept in 0.1 mm and shown in 0.1 mm or 0.01 inch.
LONG Shown(LONG value) { return paperUnitsInch ? MulDiv(value, 100, 254) : value; }
// MulDiv rounds each way, so a round trip can drift: 2000 is shown as 787 (7.87) and reads back as
// 1999.
LONG Stored(LONG shown) { return paperUnitsInch ? MulDiv(shown, 254, 100) : shown; }
int ShownKind() { return paperUnitsInch ? FIXED_HUNDREDTHS : FIXED_TENTHS; }
int ShownDecimals() { return paperUnitsInch ? 2 : 1; }

void SetLength(HWND dialog, int id, LONG value) { SetFixedPointText(dialog, id, Shown(value), ShownKind()); }
LONG ReadLength(HWND dialog, int id) { return Stored(ParseFixedPoint(dialog, id, ShownDecimals())); }
// For example, with range {580, 800}, 900 becomes 800 and 100 becomes 580.
LONG Clamp(LONG v, Range r) { return v > r.high ? r.high : v < r.low ? r.low : v; }

// With no selection, entry 0, the template, is used. A null return means the entry has no record
// data.
CustomPaperRecord* SelectedRecord(HWND dialog, int* index = nullptr) {
  LRESULT at = SendDlgItemMessageW(dialog, kPaperList, LB_GETCURSEL, 0, 0);
  if (at < 0) at = 0;
  if (index != nullptr) *index = int(at);
  const LRESULT data = SendDlgItemMessageW(dialog, kPaperList, LB_GETITEMDATA, WPARAM(at), 0);
  return data == LB_ERR || data == 0 ? nullptr : reinterpret_cast<CustomPaperRecord*>(data);
}

// The record pointer is stored as item data at the index LB_ADDSTRING returns. The list text is
// the record's name at that moment.
void AddPaperListItem(HWND dialog, CustomPaperRecord* record) {
  const LRESULT at = SendDlgItemMessageW(dialog, kPaperList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(record->name));
  if (at >= 0) SendDlgItemMessageW(dialog, kPaperList, LB_SETITEMDATA, WPARAM(at), reinterpret_cast<LPARAM>(record));
}

// "[min/max]" of a width range, "[min - max]" of a length range, in the
// current unit.
void FormatPaperRange(Range r, bool length, WCHAR (&text)[64]) {
  // Inch example: a range of 580..800 is shown as 228..315, giving "[2.28/3.15]". The same range
  // in mm gives "[58.0/80.0]".
  const LONG low = Shown(r.low), high = Shown(r.high);
  if (paperUnitsInch) {
    wsprintfW(text, length ? u"[%d.%02d - %d.%02d]" : u"[%d.%02d/%d.%02d]", low / 100, low % 100, high / 100,
              high % 100);
  } else {
    wsprintfW(text, length ? u"[%d.%d - %d.%d]" : u"[%d.%d/%d.%d]", low / 10, low % 10, high / 10, high % 10);
  }
}

// "%s %s" of the unit and the range, or the dual-station printer's
// "Acceptable width %s" / "Acceptable height %s".
void ShowRange(HWND dialog, int id, LPCWSTR unit, Range r, bool length) {
  WCHAR range[64], text[128];
  FormatPaperRange(r, length, range);
  if (unit != nullptr) {
    wsprintfW(text, u"%s %s", unit, range);
  } else {
    wsprintfW(text, length ? u"Acceptable height %s" : u"Acceptable width %s", range);
  }
  SetDlgItemTextW(dialog, id, text);
}

void ShowPaperRanges(HWND dialog, const SheetContext* c) {
  WCHAR unit[18] = {};
  // On other printers each unit label also carries its range. On the dual-station printer the unit
  // labels hold only the unit, and four separate labels hold the ranges.
  LoadStringW(c->resourceLibrary, paperUnitsInch ? kUnitInch : kUnitMm, unit, 18);
  const Range widths = RangeOf(ReceiptWidths(c));
  if (!DualStation(c)) {
    ShowRange(dialog, kWidthUnit, unit, widths, false);
    ShowRange(dialog, kLengthUnit, unit, lengthRange, true);
    return;
  }
  for (int id : {kWidthUnit, kLengthUnit, kSlipWidthUnit, kSlipLengthUnit}) SetDlgItemTextW(dialog, id, unit);
  ShowRange(dialog, kReceiptWidthRange, nullptr, widths, false);
  ShowRange(dialog, kReceiptLengthRange, nullptr, lengthRange, true);
  ShowRange(dialog, kSlipWidthRange, nullptr, slipWidthRange, false);
  ShowRange(dialog, kSlipLengthRange, nullptr, slipLengthRange, true);
}

void EnableSlipControls(HWND dialog, bool slip) {
  // The receipt controls and the slip edits are enabled opposite to each other, so only one
  // station's values can be edited at a time.
  for (int id : {kWidthCombo, kLengthEdit, kLengthSpin}) EnableWindow(GetDlgItem(dialog, id), !slip);
  for (int id : {kSlipWidthEdit, kSlipLengthEdit}) EnableWindow(GetDlgItem(dialog, id), slip);
}

void UpdatePaperButtons(HWND dialog, const SheetContext* c) {
  const LRESULT at = SendDlgItemMessageW(dialog, kPaperList, LB_GETCURSEL, 0, 0);
  // Entry 0 is the template, so only a stored paper counts as chosen. LB_ERR (-1) also counts as
  // not chosen.
  const bool chosen = at > 0;
  // Delete needs both a stored paper and permission; Add needs only permission.
  EnableWindow(GetDlgItem(dialog, kDelete), chosen && c->mayChange);
  EnableWindow(GetDlgItem(dialog, IDOK), chosen);
  EnableWindow(GetDlgItem(dialog, kAdd), c->mayChange != 0);
}

void ShowSelectedPaper(HWND dialog, const SheetContext* c) {
  const CustomPaperRecord* r = SelectedRecord(dialog);
  if (r == nullptr) return;
  paperDialogBusy = true;
  SetDlgItemTextW(dialog, kNameEdit, r->name);
  // The template and records on other printers show as receipt papers. A receipt width that is
  // neither combo value makes SelectComboData fall back to the first entry, the low limit.
  const bool slip = DualStation(c) && r->slip == 1;
  if (slip) {
    SetLength(dialog, kSlipWidthEdit, r->width);
    SetLength(dialog, kSlipLengthEdit, r->length);
  } else {
    SelectComboData(dialog, kWidthCombo, LRESULT(r->width));
    SetLength(dialog, kLengthEdit, r->length);
  }
  if (DualStation(c)) {
    CheckRadioButton(dialog, kReceiptRadio, kSlipRadio, slip ? kSlipRadio : kReceiptRadio);
    EnableSlipControls(dialog, slip);
  }
  paperDialogBusy = false;
}

// The context is stored before the null check. With no context, the controls stay unfilled and
// WM_COMMAND later acts only on Cancel.
void InitCustomPaperDialog(HWND dialog, SheetContext* c) {
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  if (c == nullptr) return;
  paperDialogBusy = true;
  // Must be set before any length is formatted or any range is shown below.
  paperUnitsInch = c->devmode.unitsInch == 1;
  const auto* lengths = reinterpret_cast<const WordsRecord*>(FindSection(c->modelDesc, SECTION_PAPER_Y));
  const WordsRecord* widths = ReceiptWidths(c);
  lengthRange = RangeOf(lengths);

  // Reset on every open, so a dialog never carries the previous one's template.
  newPaperTemplate = CustomPaperRecord{};
  LoadStringW(c->resourceLibrary, kNewPaperName, newPaperTemplate.name, CUSTOM_PAPER_NAME_CCH);
  newPaperTemplate.width = DefaultOf(widths);
  newPaperTemplate.length = DefaultOf(lengths);
  newPaperTemplate.paperCode = USER_PAPER_SIZE;
  // Added first, so it sits at entry 0, where DrawPaperItem, UpdatePaperButtons and DeletePaper
  // expect it. Stored papers follow in list order.
  AddPaperListItem(dialog, &newPaperTemplate);
  for (CustomPaperRecord* r = c->customPapers.first; r != nullptr; r = r->next) AddPaperListItem(dialog, r);

  if (DualStation(c)) {
    WORD slipWidths[3] = {};
    SlipWidthLimits(c->modelDesc, slipWidths);
    // slipWidths[2] is the slip default width, shown in the slip width edit.
    slipWidthRange = Range{slipWidths[0], slipWidths[1]};
    slipLengthRange = lengthRange;
    CheckRadioButton(dialog, kReceiptRadio, kSlipRadio, kReceiptRadio);
    SetLength(dialog, kSlipWidthEdit, slipWidths[2]);
    SetLength(dialog, kSlipLengthEdit, DefaultOf(lengths));
    EnableSlipControls(dialog, false);
  } else {
    // Only the dual-station printer has a slip side.
    for (int id : {kReceiptRadio, kSlipRadio, kSlipWidthEdit, kSlipLengthEdit}) EnableWindow(GetDlgItem(dialog, id), FALSE);
  }
  ShowPaperRanges(dialog, c);

  const Range w = RangeOf(widths);
  // The width combo holds just two entries, the low and high receipt widths, each with its stored
  // 0.1 mm value as item data.
  for (LONG value : {w.low, w.high}) {
    WCHAR text[16] = {};
    FormatFixedPoint(Shown(value), ShownKind(), text);
    const LRESULT at = SendDlgItemMessageW(dialog, kWidthCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at >= 0) SendDlgItemMessageW(dialog, kWidthCombo, CB_SETITEMDATA, WPARAM(at), LPARAM(value));
  }
  // A default equal to neither end selects the first entry, the low width.
  SelectComboData(dialog, kWidthCombo, LRESULT(DefaultOf(widths)));

  SendDlgItemMessageW(dialog, kLengthEdit, EM_LIMITTEXT, kLengthChars, 0);
  SendDlgItemMessageW(dialog, kSlipWidthEdit, EM_LIMITTEXT, kLengthChars, 0);
  SendDlgItemMessageW(dialog, kSlipLengthEdit, EM_LIMITTEXT, kLengthChars, 0);
  // One character is kept back for the terminator.
  SendDlgItemMessageW(dialog, kNameEdit, EM_LIMITTEXT, CUSTOM_PAPER_NAME_CCH - 1, 0);

  SelectListIndex(dialog, kPaperList, 0);
  // Cleared before ShowSelectedPaper, which sets and clears the flag itself.
  paperDialogBusy = false;
  ShowSelectedPaper(dialog, c);
  UpdatePaperButtons(dialog, c);
  c->initialising = 0;
}

// What the controls say, as a record's name, width, length and slip.
void ReadPaperControls(HWND dialog, const SheetContext* c, CustomPaperRecord* out) {
  GetDlgItemTextW(dialog, kNameEdit, out->name, CUSTOM_PAPER_NAME_CCH);
  if (DualStation(c) && IsDlgButtonChecked(dialog, kSlipRadio) == BST_CHECKED) {
    // Slip values are clamped into the slip ranges.
    out->width = Clamp(ReadLength(dialog, kSlipWidthEdit), slipWidthRange);
    out->length = Clamp(ReadLength(dialog, kSlipLengthEdit), slipLengthRange);
    out->slip = 1;
    return;
  }
  // The receipt width needs no clamp because the combo only offers the range ends. With nothing
  // selected, the low end is used.
  out->width = LONG(GetComboData(dialog, kWidthCombo, LRESULT(RangeOf(ReceiptWidths(c)).low)));
  out->length = Clamp(ReadLength(dialog, kLengthEdit), lengthRange);
  out->slip = 0;
}

// An empty name counts as blank too.
bool Blank(LPCWSTR name) {
  for (; *name; ++name)
    if (*name != u' ') return false;
  return true;
}

// Exact comparison, so case matters and "A4" and "a4" are different names.
bool SameName(LPCWSTR a, LPCWSTR b) {
  const size_t n = kolv::WStrLen(a);
  return n == kolv::WStrLen(b) && std::memcmp(a, b, n * sizeof(WCHAR)) == 0;
}

// A name the printer's own papers or the template carry, or none at all.
bool NameTaken(const SheetContext* c, LPCWSTR name) {
  // Names already in the custom list are not taken here; StorePaper treats them as a replacement.
  if (Blank(name) || SameName(name, newPaperTemplate.name)) return true;
  const DWORD list = PaperListSection(PrinterTypeCode(c->modelDesc));
  const int count = SectionItemCount(c->modelDesc, list);
  const ModelItem* item = FindSection(c->modelDesc, list);
  for (int i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    if (SameName(name, ModelItemName(item))) return true;
  }
  return false;
}

// Returns the lowest free code from CUSTOM_PAPER_FIRST_CODE upward. If FIRST and FIRST+2 are in
// use, it returns FIRST+1.
WORD FreePaperCode(const CustomPaperList& list) {
  for (WORD code = CUSTOM_PAPER_FIRST_CODE;; ++code) {
    bool used = false;
    for (const CustomPaperRecord* r = list.first; r != nullptr && !used; r = r->next) used = r->paperCode == code;
    if (!used) return code;
  }
}

// The list to the printer, with full access when the user has it; a write
// that fails is told, as the paper then lives in this sheet only.
void StorePaperList(HWND dialog, SheetContext* c) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  // When the printer cannot be opened with full access, the write goes through the sheet's own
  // handle.
  const bool opened = c->printerName != nullptr && OpenPrinterW(c->printerName, &printer, &defaults);
  if (!WriteCustomPaperList(opened ? printer : c->printer, &c->customPapers)) ShowMessage(dialog, 0, kMsgNotStored, nullptr);
  if (opened) ClosePrinter(printer);
  // The parent is notified even when the write failed.
  NotifyPageChanged(GetParent(dialog));
}

// Order matters: the name check, then the replace confirmation or a new record, then the field
// copy and the write to the printer. An early return leaves the list and the printer data
// unchanged.
void StorePaper(HWND dialog, SheetContext* c) {
  CustomPaperRecord read{};
  ReadPaperControls(dialog, c, &read);
  if (NameTaken(c, read.name)) {
    ShowMessage(dialog, 0, kMsgNameTaken, nullptr);
    FocusAndSelectAll(dialog, kNameEdit);
    return;
  }
  CustomPaperRecord* record = nullptr;
  for (CustomPaperRecord* r = c->customPapers.first; r != nullptr && record == nullptr; r = r->next)
    if (SameName(r->name, read.name)) record = r;
  if (record != nullptr) {
    // Only IDOK from the confirmation replaces the existing record; any other answer returns focus
    // to the name.
    if (ShowMessage(dialog, 2, kMsgReplace, nullptr) != IDOK) {
      FocusAndSelectAll(dialog, kNameEdit);
      return;
    }
  } else {
    // GPTR memory is zeroed. If allocation fails, the function returns without a message.
    record = static_cast<CustomPaperRecord*>(GlobalAlloc(GPTR, sizeof(CustomPaperRecord)));
    if (record == nullptr) return;
    record->paperCode = FreePaperCode(c->customPapers);
    CustomPaperRecord** link = &c->customPapers.first;
    while (*link != nullptr) link = &(*link)->next;
    *link = record;
    ++c->customPapers.count;
    // The name is copied before the list entry is added because the entry's text is taken from the
    // record.
    std::memcpy(record->name, read.name, sizeof record->name);
    AddPaperListItem(dialog, record);
    // Selects the last entry, where LB_ADDSTRING puts the new record in a list that does not sort.
    SelectListIndex(dialog, kPaperList, int(SendDlgItemMessageW(dialog, kPaperList, LB_GETCOUNT, 0, 0)) - 1);
    UpdatePaperButtons(dialog, c);
  }
  std::memcpy(record->name, read.name, sizeof record->name);
  record->width = read.width;
  record->length = read.length;
  record->slip = read.slip;
  std::memset(record->reserved72, 0, sizeof record->reserved72);
  StorePaperList(dialog, c);
}

void DeletePaper(HWND dialog, SheetContext* c) {
  int index = 0;
  CustomPaperRecord* record = SelectedRecord(dialog, &index);
  // Index 0 is the template and is never deleted.
  if (index < 1 || record == nullptr) return;
  for (CustomPaperRecord** link = &c->customPapers.first; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      --c->customPapers.count;
      break;
    }
  }
  GlobalFree(record);
  const int left = DeleteListItem(dialog, kPaperList, index);
  // Keeps the same position, or the new last entry: deleting entry 2 of 3 leaves 2 entries and
  // selects entry 1.
  SelectListIndex(dialog, kPaperList, index < left ? index : left - 1);
  ShowSelectedPaper(dialog, c);
  UpdatePaperButtons(dialog, c);
  StorePaperList(dialog, c);
}

// A typed length leaves within its range; text that is no length leaves as
// the minimum.
void ClampLengthEdit(HWND dialog, int id) {
  // The range is chosen from the edit's id, and any id other than the two named falls to the slip
  // length range.
  const Range r = id == kLengthEdit ? lengthRange : id == kSlipWidthEdit ? slipWidthRange : slipLengthRange;
  WCHAR text[16] = {};
  GetDlgItemTextW(dialog, id, text, 16);
  int digits = 0, dots = 0;
  bool acceptable = text[0] != 0;
  for (const WCHAR* p = text; *p && acceptable; ++p) {
    if (*p >= u'0' && *p <= u'9') ++digits;
    else if (*p == u'.') ++dots;
    else acceptable = false;
  }
  // Text is acceptable when it is non-empty, has only digits and at most one point, and has 1 to 6
  // digits. For example, "12.34" passes and "abc" becomes the minimum.
  acceptable = acceptable && dots <= 1 && digits >= 1 && digits <= kLengthChars;
  const LONG shown = ParseFixedPoint(dialog, id, ShownDecimals());
  // The busy flag keeps the EN_CHANGE from SetLength from running AcceptDecimalText on the value
  // just written.
  paperDialogBusy = true;
  // The comparison is made in shown units, so it is the clamped value, converted, that gets
  // written.
  if (!acceptable || shown < Shown(r.low)) {
    SetLength(dialog, id, r.low);
  } else if (shown > Shown(r.high)) {
    SetLength(dialog, id, r.high);
  }
  paperDialogBusy = false;
}

void DrawPaperItem(const DRAWITEMSTRUCT* d) {
  // itemID is -1 when an empty list draws only its focus.
  if (d->itemID == UINT(-1)) return;
  const bool isTemplate = d->itemID == 0, selected = (d->itemState & ODS_SELECTED) != 0;
  // The template is drawn gray: gray text when not selected, and a gray highlight when selected.
  const COLORREF back = selected ? (isTemplate ? kTemplateGray : GetSysColor(COLOR_HIGHLIGHT)) : kWhite;
  const COLORREF fore = selected ? kWhite : isTemplate ? kTemplateGray : GetSysColor(COLOR_WINDOWTEXT);
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(d->hDC, &d->rcItem, brush);
  DeleteObject(brush);
  WCHAR text[CUSTOM_PAPER_NAME_CCH + 1] = {};
  // Text is only fetched when it fits the buffer; a longer item is drawn blank.
  if (SendMessageW(d->hwndItem, LB_GETTEXTLEN, d->itemID, 0) <= CUSTOM_PAPER_NAME_CCH)
    SendMessageW(d->hwndItem, LB_GETTEXT, d->itemID, reinterpret_cast<LPARAM>(text));
  const int length = int(kolv::WStrLen(text));
  SIZE extent{};
  GetTextExtentPoint32W(d->hDC, text, length, &extent);
  SetTextColor(d->hDC, fore);
  SetBkMode(d->hDC, TRANSPARENT);
  // Centres the text: a row from 0 to 20 with text 16 high gives y = 2.
  const int y = d->rcItem.top + (d->rcItem.bottom - d->rcItem.top - extent.cy) / 2;
  ExtTextOutW(d->hDC, d->rcItem.left + 2, y, ETO_CLIPPED, &d->rcItem, text, UINT(length), nullptr);
  if (isTemplate) {
    // The template stands apart from the papers under it.
    HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(d->hDC, pen);
    MoveToEx(d->hDC, d->rcItem.left, d->rcItem.bottom - 2, nullptr);
    LineTo(d->hDC, d->rcItem.right, d->rcItem.bottom - 2);
    SelectObject(d->hDC, old);
    DeleteObject(pen);
  }
}

}  // namespace

INT_PTR CALLBACK CustomPaperDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitCustomPaperDialog(dialog, reinterpret_cast<SheetContext*>(lParam));
      // Returning 0 from WM_INITDIALOG tells the dialog manager not to set the default focus.
      return 0;
    case WM_DRAWITEM:
      if (wParam == kPaperList) DrawPaperItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 0;
    case WM_VSCROLL:
      SpinEditScroll(dialog, wParam, reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_COMMAND: {
      SheetContext* c = PageContext(dialog);
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      // Filling shows lengths too: the spin follows every value shown.
      if (id == kLengthEdit && code == EN_CHANGE && c != nullptr) RangeSpinToEdit(dialog, kLengthSpin);
      // Cancel is honoured even while filling or without a context.
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if (c == nullptr || paperDialogBusy) {
        // nothing to act on while the dialog fills itself
      } else if (id == IDOK) {
        int index = 0;
        // Only a stored paper is accepted, and its code becomes the job's paper. OK with the
        // template selected leaves the dialog open.
        if (const CustomPaperRecord* r = SelectedRecord(dialog, &index); r != nullptr && index > 0) {
          c->devmode.paperCode = r->paperCode;
          EndDialog(dialog, IDOK);
        }
      } else if (id == kPaperList && code == LBN_SELCHANGE) {
        ShowSelectedPaper(dialog, c);
        UpdatePaperButtons(dialog, c);
      } else if ((id == kReceiptRadio || id == kSlipRadio) && code == BN_CLICKED) {
        // Switching the station only changes which controls are enabled. The record changes only
        // on Add.
        EnableSlipControls(dialog, id == kSlipRadio);
      } else if (id == kAdd && code == BN_CLICKED) {
        StorePaper(dialog, c);
      } else if (id == kDelete && code == BN_CLICKED) {
        DeletePaper(dialog, c);
      } else if (id == kNameEdit && code == EN_CHANGE) {
        LimitNameLength(dialog);
      } else if ((id == kLengthEdit || id == kSlipWidthEdit || id == kSlipLengthEdit) && code == EN_CHANGE) {
        AcceptDecimalText(dialog, id, kLengthChars);
      } else if ((id == kLengthEdit || id == kSlipWidthEdit || id == kSlipLengthEdit) && code == EN_KILLFOCUS) {
        // Clamping waits until the edit loses focus, so partial input such as "5" can be typed on
        // the way to "58.0".
        ClampLengthEdit(dialog, id);
      }
      return 0;
    }
  }
  return 0;
}
