// The document sheet's barcode page and its slot dialog: the eight linear
// barcodes an application prints through the "Barcode%d" fonts, each with a
// type from the data file and the options of that type, and a sample of the
// symbol the barcode library makes for it.
#include <winmath.h>

#include <cstring>

#include "document_page.h"

namespace {

// Page controls (template 10).
constexpr int kHeightPoints = 318, kName = 319, kType = 320, kOptions = 321, kOptionList = 322, kSlot = 323,
              kSlotText = 324, kHeightLabel = 1418;
// Slot dialog controls (template 30).
constexpr int kTextFont = 316, kRotation = 317, kWidth = 326, kWidthSpin = 327, kHeight = 328, kHeightSpin = 329,
              kHeightShown = 330, kHex = 331, kQuietZone = 332, kTestData = 333, kTestPrint = 334,
              kTextPosition = 335, kTypeName = 336, kUnitLabel = 382;
// Resource id of the slot dialog, loaded from resourceLibrary.
constexpr UINT kSlotDialogTemplate = 30;
// Each value is the first id of a run of consecutive strings. InitSlotDialog loads four position
// texts, two font texts and one rotation text from them.
constexpr UINT kFirstPositionText = 1360, kFirstFontText = 1364, kRotationText = 1366,
               kInchText = 10150, kMillimetreText = 10151;
// Passed to FillSymbolTypeCombo so that only linear types are listed.
constexpr WORD kLinearKind = 1;
constexpr int kTestPrintBarcode = 10;
// kNameCch is the name buffer's size in chars, terminator included; kDataCch is the test-data
// edit's limit.
constexpr int kNameCch = 32, kDataCch = 128;

// Defaults a slot takes whenever a type is chosen.
constexpr SHORT kDefaultWidth = 3, kDefaultHeight = 162;

// Module state: one sheet per process.
int barcodeSlotIndex = 0;
// The type combo's item data when the dialog opened. It names the dialog's type and selects its
// sample text.
int barcodeSlotType = 0;
// True when the DEVMODE's unitsInch is 1; it switches the sample height from millimetres to
// inches.
bool barcodeUnitsInch = false;
// Working copy of the slot being edited. It is written back to the DEVMODE only when the dialog
// ends with OK.
BarcodeSlot barcodeWorkSlot{};
// Set while the dialog fills its controls and while it is destroyed. During those times,
// notifications neither enable OK nor read the controls.
bool barcodeDialogBusy = false;
// Handed to kPage and MarkChanged. It is set around slot switches so that refilling the controls
// does not count as an edit.
bool barcodePageBusy = false;

void AddComboEntry(HWND window, int id, LPCWSTR text, LRESULT data) {
  // CB_ADDSTRING returns a negative value on failure; only a real index gets the item data.
  const LRESULT at = SendDlgItemMessageW(window, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (at >= 0) SendDlgItemMessageW(window, id, CB_SETITEMDATA, WPARAM(at), data);
}

// Entries of consecutive strings, item data 0, 1, ...
void AddStringEntries(HWND window, int id, HMODULE resources, UINT firstText, int count) {
  for (int i = 0; i < count; ++i) {
    // The buffer is zeroed, so a string that cannot be loaded still produces an entry with its
    // index as data.
    WCHAR text[100] = {0};
    LoadStringW(resources, firstText + UINT(i), text, 100);
    AddComboEntry(window, id, text, i);
  }
}

int ComboSelection(HWND window, int id) { return int(SendDlgItemMessageW(window, id, CB_GETCURSEL, 0, 0)); }

BarcodeSlot* SelectedSlot(HWND page, SheetContext* c) {
  const LRESULT index = GetComboData(page, kSlot, 0);
  // An index outside the slot array falls back to slot 0.
  return &c->devmode.barcodeSlots[index >= 0 && index < SYMBOL_SLOT_COUNT ? index : 0];
}

void SetEnabled(HWND window, int id, bool enabled) { EnableWindow(GetDlgItem(window, id), enabled ? TRUE : FALSE); }

// --- The page -----------------------------------------------------------------

void FillPage(HWND page, SheetContext* c) {
  SendDlgItemMessageW(page, kSlot, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
    WCHAR text[16];
    // Entries read Barcode1, Barcode2, and so on, with item data 0, 1, ... serving as slot
    // indexes.
    wsprintfW(text, u"Barcode%d", i + 1);
    AddComboEntry(page, kSlot, text, i);
  }
  FillSymbolTypeCombo(page, kType, c, kLinearKind, FALSE);
  // One char less than the buffer, so the typed text plus its terminator fits the name.
  SendDlgItemMessageW(page, kName, EM_LIMITTEXT, kNameCch - 1, 0);
  AddOptionColumns(page, kOptionList, 100, 150);
}

// Options is enabled only while a type past the first entry is selected; index 0 and no selection
// (-1) disable it.
void SetOptionsButton(HWND page) { SetEnabled(page, kOptions, ComboSelection(page, kType) > 0); }

void ShowSlot(HWND page, SheetContext* c) {
  const BarcodeSlot* slot = SelectedSlot(page, c);
  char name[kNameCch] = {0};
  // At most kNameCch-1 bytes go into the zeroed buffer, so the shown name is terminated even when
  // the stored one fills every byte.
  std::memcpy(name, slot->name, kNameCch - 1);
  SetDlgItemTextA(page, kName, name);
  WCHAR entry[64] = {0};
  const LRESULT at = SendDlgItemMessageW(page, kSlot, CB_GETCURSEL, 0, 0);
  // The entry's text is copied only if it fits the 64-char buffer; otherwise the label is set
  // empty.
  if (at >= 0 && SendDlgItemMessageW(page, kSlot, CB_GETLBTEXTLEN, WPARAM(at), 0) < 64)
    SendDlgItemMessageW(page, kSlot, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(entry));
  SetDlgItemTextW(page, kSlotText, entry);
  SelectComboData(page, kType, slot->type);
  SetOptionsButton(page);
}

void FillOptionList(HWND page, SheetContext* c) {
  HWND list = GetDlgItem(page, kOptionList);
  ListView_DeleteAllItems(list);
  // With no type chosen, the list stays empty and the height text is cleared.
  if (ComboSelection(page, kType) <= 0) {
    SetDlgItemTextW(page, kHeightPoints, u"");
    return;
  }
  const BarcodeSlot* slot = SelectedSlot(page, c);
  static const char16_t* const kPositions[] = {u"Do not Print", u"Above", u"Below", u"Above&Below"};
  WCHAR text[32];
  wsprintfW(text, u"%d Dots", slot->moduleWidth);
  AddOptionRow(page, kOptionList, u"Element Width", text);
  ShowSampleHeight(page, kHeightPoints, kHeightLabel, BarcodeSample(&c->barcode, &c->settings, nullptr, slot));
  wsprintfW(text, u"%d Dots", slot->height);
  AddOptionRow(page, kOptionList, u"Element Height", text);
  // A text position outside 0..3, or a font other than 0 or 1, shows an empty value instead of a
  // table entry.
  const bool knownPosition = slot->textPosition >= 0 && slot->textPosition <= 3;
  AddOptionRow(page, kOptionList, u"HRI Position", knownPosition ? kPositions[slot->textPosition] : u"");
  AddOptionRow(page, kOptionList, u"HRI Font", slot->textFont == 1 ? u"FontB" : slot->textFont == 0 ? u"FontA" : u"");
  // Cleared first, so the row is empty if RotationName writes nothing for this angle.
  text[0] = 0;
  RotationName(slot->rotation, text);
  AddOptionRow(page, kOptionList, u"Rotation", text);
  AddOptionRow(page, kOptionList, u"Hex Input Mode", (slot->flags & SYMBOL_SLOT_FLAG_HEX) ? u"On" : u"Off");
  AddOptionRow(page, kOptionList, u"Add Quiet Zone", (slot->flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) ? u"On" : u"Off");
}

void ShowPage(HWND page, SheetContext* c) {
  // The page starts on the first slot every time it is shown.
  SelectComboData(page, kSlot, 0);
  ShowSlot(page, c);
  FillOptionList(page, c);
}

void TypeChosen(HWND page, SheetContext* c) {
  BarcodeSlot* slot = SelectedSlot(page, c);
  // Choosing a type resets every option to the defaults, e.g. width 3 dots and height 162.
  // Choosing the first entry only sets type -1 and leaves the options as they were.
  if (ComboSelection(page, kType) > 0) {
    slot->type = SHORT(GetComboData(page, kType, -1));
    slot->moduleWidth = kDefaultWidth;
    slot->height = kDefaultHeight;
    slot->textPosition = 0;
    slot->textFont = 0;
    slot->rotation = 0;
    slot->flags = 0;
  } else {
    slot->type = -1;
  }
  FillOptionList(page, c);
  SetOptionsButton(page);
}

INT_PTR CALLBACK BarcodeSlotDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void OpenSlotDialog(HWND page, SheetContext* c) {
  // The dialog works from these globals, so the slot index, type and units are captured before it
  // opens.
  barcodeSlotIndex = int(GetComboData(page, kSlot, 0));
  if (barcodeSlotIndex < 0 || barcodeSlotIndex >= SYMBOL_SLOT_COUNT) barcodeSlotIndex = 0;
  barcodeSlotType = int(GetComboData(page, kType, -1));
  // Editing happens on a copy, so Cancel leaves the DEVMODE slot untouched.
  barcodeWorkSlot = c->devmode.barcodeSlots[barcodeSlotIndex];
  barcodeUnitsInch = c->devmode.unitsInch == 1;
  if (DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(kSlotDialogTemplate), page, BarcodeSlotDlgProc,
                      reinterpret_cast<LPARAM>(c)) != IDOK)
    return;
  // Reached only on OK. The working copy, as ReadSlotDialog last read it, replaces the slot.
  c->devmode.barcodeSlots[barcodeSlotIndex] = barcodeWorkSlot;
  FillOptionList(page, c);
  NotifyPageChanged(page);
}

void PageCommand(HWND page, SheetContext* c, int id, int code) {
  if (id == kName && code == EN_CHANGE) {
    char name[kNameCch] = {0};
    GetDlgItemTextA(page, kName, name, kNameCch);
    // All kNameCch bytes are copied, so the rest of the stored name after the terminator is zeroed
    // too.
    std::memcpy(SelectedSlot(page, c)->name, name, kNameCch);
    MarkChanged(barcodePageBusy, page);
  } else if (id == kType && code == CBN_SELCHANGE) {
    TypeChosen(page, c);
    MarkChanged(barcodePageBusy, page);
  } else if (id == kOptions && code == BN_CLICKED) {
    OpenSlotDialog(page, c);
  } else if (id == kSlot && code == CBN_SELCHANGE) {
    // Showing another slot puts its name into the edit: that is no change.
    const bool wasBusy = barcodePageBusy;
    barcodePageBusy = true;
    ShowSlot(page, c);
    FillOptionList(page, c);
    // The earlier value is restored rather than false, so a busy state set further out is kept.
    barcodePageBusy = wasBusy;
  }
}

// Slot edits go into the DEVMODE as they are made: nothing to read on leaving.
void ReadPage(HWND, SheetContext*, bool) {}
void DrawNothing(HWND, SheetContext*, const DRAWITEMSTRUCT*) {}

// Binds the page's handlers for DocumentPageProc; BarcodePageProc forwards every message through
// it.
const DocumentPage kPage{PAGE_BARCODES, &barcodePageBusy, FillPage, ShowPage, ReadPage, PageCommand, DrawNothing};

// --- The slot dialog ------------------------------------------------------------

void EnableOk(HWND dialog) {
  // InitSlotDialog disables OK at its end, so OK stays disabled until a user edit arrives here.
  if (!barcodeDialogBusy) SetEnabled(dialog, IDOK, true);
}

// The font combo is enabled only when the position combo's data is above 0.
void SetTextFontState(HWND dialog) { SetEnabled(dialog, kTextFont, GetComboData(dialog, kTextPosition, 0) > 0); }

// Maps 90, 180 and 270 to combo indexes 1 to 3; every other angle, 0 included, maps to 0.
int RotationIndex(int angle) { return angle == 90 ? 1 : angle == 180 ? 2 : angle == 270 ? 3 : 0; }

void ReadSlotDialog(HWND dialog) {
  if (barcodeDialogBusy) return;
  BarcodeSlot& w = barcodeWorkSlot;
  BOOL ok = FALSE;
  int width = int(GetDlgItemInt(dialog, kWidth, &ok, TRUE));
  // An unreadable width becomes 1 and is then clamped into 2..6, so an empty edit gives 2 and 9
  // gives 6.
  if (!ok) width = 1;
  w.moduleWidth = SHORT(width > 6 ? 6 : width < 2 ? 2 : width);
  const int height = int(GetDlgItemInt(dialog, kHeight, &ok, TRUE));
  // Height is taken as read; an unreadable value becomes 1.
  w.height = SHORT(ok ? height : 1);
  w.textPosition = SHORT(GetComboData(dialog, kTextPosition, 0));
  w.textFont = SHORT(GetComboData(dialog, kTextFont, 0));
  static const SHORT kAngles[4] = {0, 90, 180, 270};
  const LRESULT r = GetComboData(dialog, kRotation, 0);
  // Item data 1 to 3 become 90, 180 and 270 degrees; any other value gives 0.
  w.rotation = r >= 1 && r <= 3 ? kAngles[r] : 0;
  // Flag bits other than hex and quiet zone are kept; those two are rebuilt from the check boxes.
  WORD flags = WORD(w.flags & ~(SYMBOL_SLOT_FLAG_HEX | SYMBOL_SLOT_FLAG_QUIET_ZONE));
  if (IsDlgButtonChecked(dialog, kQuietZone) == BST_CHECKED) flags |= SYMBOL_SLOT_FLAG_QUIET_ZONE;
  if (IsDlgButtonChecked(dialog, kHex) == BST_CHECKED) flags |= SYMBOL_SLOT_FLAG_HEX;
  w.flags = flags;
}

// Runs with the working copy in the DEVMODE's slot, which is put back after:
// the sample and the test print see the options as edited, the DEVMODE keeps
// them only on OK.
template <typename Fn>
auto WithWorkingSlot(SheetContext* c, Fn fn) {
  BarcodeSlot& slot = c->devmode.barcodeSlots[barcodeSlotIndex];
  // The DEVMODE's own slot is put back after fn, so only OpenSlotDialog changes it, and only on
  // OK.
  const BarcodeSlot own = slot;
  slot = barcodeWorkSlot;
  const auto result = fn(&slot);
  slot = own;
  return result;
}

// The sample symbol's height in millimetres or inches, at 8 dots per millimetre.
void ShowSampleHeight(HWND dialog, SheetContext* c) {
  const int rows =
      WithWorkingSlot(c, [c](const BarcodeSlot* slot) { return BarcodeSample(&c->barcode, &c->settings, nullptr, slot); });
  WCHAR text[32] = {0};
  // A negative row count leaves the field empty.
  if (rows >= 0) {
    // 8 dots per mm is 203.2 dots per inch, hence rows*2540/2032 tenths of a mm. Example: 162 rows
    // give 202, shown as 20.2.
    const int tenthsMm = rows * 2540 / 2032;
    if (barcodeUnitsInch) {
      // MulDiv rounds: 202 tenths of a mm give 20200/254 = 79.5, which rounds to 80 and is shown
      // as 0.80.
      const int hundredthsInch = MulDiv(tenthsMm, 100, 254);
      wsprintfW(text, u"%d.%02d", hundredthsInch / 100, hundredthsInch % 100);
    } else {
      wsprintfW(text, u"%d.%d", tenthsMm / 10, tenthsMm % 10);
    }
  }
  SetDlgItemTextW(dialog, kHeightShown, text);
}

void ShowTypeName(HWND dialog, SheetContext* c) {
  WCHAR name[100] = {0};
  // Uses the type captured when the dialog opened, not the working slot's type.
  SymbolTypeName(c, barcodeSlotType, name, 100);
  SetDlgItemTextW(dialog, kTypeName, name);
}

void InitSlotDialog(HWND dialog, SheetContext* c) {
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  // Busy through the whole fill: setting the edits sends EN_CHANGE, and those notifications must
  // not enable OK or read the controls.
  barcodeDialogBusy = true;
  AddStringEntries(dialog, kTextPosition, c->resourceLibrary, kFirstPositionText, 4);
  AddStringEntries(dialog, kTextFont, c->resourceLibrary, kFirstFontText, 2);
  AddStringEntries(dialog, kRotation, c->resourceLibrary, kRotationText, 1);
  // UDM_SETRANGE takes the upper limit in the low word, so width runs 2..6 and height 1..255.
  SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETRANGE, 0, MAKELONG(6, 2));
  SendDlgItemMessageW(dialog, kHeightSpin, UDM_SETRANGE, 0, MAKELONG(255, 1));
  // Two and three digits are enough for the upper limits 6 and 255.
  SendDlgItemMessageW(dialog, kWidth, EM_LIMITTEXT, 2, 0);
  SendDlgItemMessageW(dialog, kHeight, EM_LIMITTEXT, 3, 0);
  SendDlgItemMessageW(dialog, kTestData, EM_LIMITTEXT, kDataCch, 0);
  WCHAR unit[32] = {0};
  LoadStringW(c->resourceLibrary, barcodeUnitsInch ? kInchText : kMillimetreText, unit, 32);
  SetDlgItemTextW(dialog, kUnitLabel, unit);
  ShowTypeName(dialog, c);

  const BarcodeSlot& w = barcodeWorkSlot;
  SetDlgItemInt(dialog, kWidth, UINT(w.moduleWidth), TRUE);
  SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETPOS, 0, MAKELONG(w.moduleWidth, 0));
  SetDlgItemInt(dialog, kHeight, UINT(w.height), TRUE);
  SendDlgItemMessageW(dialog, kHeightSpin, UDM_SETPOS, 0, MAKELONG(w.height, 0));
  SelectComboData(dialog, kTextPosition, w.textPosition);
  SelectComboData(dialog, kTextFont, w.textFont);
  SelectComboIndex(dialog, kRotation, RotationIndex(w.rotation));
  CheckDlgButton(dialog, kQuietZone, (w.flags & SYMBOL_SLOT_FLAG_QUIET_ZONE) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kHex, (w.flags & SYMBOL_SLOT_FLAG_HEX) ? BST_CHECKED : BST_UNCHECKED);
  char sample[BARCODE_SAMPLE_CCH] = {0};
  BarcodeSampleText(barcodeSlotType, sample);
  // In hex mode the sample is shown as hex pairs, so that buffer is twice the sample size plus a
  // terminator.
  if (w.flags & SYMBOL_SLOT_FLAG_HEX) {
    char hex[2 * BARCODE_SAMPLE_CCH + 1] = {0};
    BytesToHexPairs(hex, sizeof hex, reinterpret_cast<const BYTE*>(sample));
    SetDlgItemTextA(dialog, kTestData, hex);
  } else {
    SetDlgItemTextA(dialog, kTestData, sample);
  }
  ShowSampleHeight(dialog, c);
  SetTextFontState(dialog);

  // OK starts disabled; only an edit made after this point enables it.
  SetEnabled(dialog, IDOK, false);
  c->initialising = 0;
  barcodeDialogBusy = false;
}

void TestPrint(HWND dialog, SheetContext* c) {
  // Width, flags and combos are read only on a height change, on OK, or here, so the test print
  // first picks up every current edit.
  ReadSlotDialog(dialog);
  WithWorkingSlot(c, [dialog](const BarcodeSlot*) {
    return TestPrintSample(dialog, kTestPrintBarcode, kTestData, barcodeSlotIndex);
  });
}

void SlotDialogCommand(HWND dialog, SheetContext* c, int id, int code) {
  switch (id) {
    case kWidth:
      // ClampEditInt with 2 and 6 runs only when the edit loses focus; ReadSlotDialog clamps width
      // on its own.
      if (code == EN_CHANGE) EnableOk(dialog);
      else if (code == EN_KILLFOCUS) ClampEditInt(dialog, kWidth, 2, 6);
      break;
    case kHeight:
      if (code == EN_CHANGE && !barcodeDialogBusy) {
        // On every height change, ClampEditInt with 1 and 255 runs before the dialog is read and
        // the sample height is recomputed.
        ClampEditInt(dialog, kHeight, 1, 255);
        ReadSlotDialog(dialog);
        ShowSampleHeight(dialog, c);
        EnableOk(dialog);
      }
      break;
    case kTextPosition:
      if (code == CBN_SELCHANGE) {
        SetTextFontState(dialog);
        EnableOk(dialog);
      }
      break;
    case kTextFont:
      if (code == CBN_SELCHANGE) EnableOk(dialog);
      break;
    case kRotation:
      if (code == CBN_SELCHANGE) {
        // A rotation entry with data other than 0, or a checked quiet zone, calls
        // EnableExtendedModeOnce before OK is enabled.
        if (GetComboData(dialog, kRotation, 0) != 0) EnableExtendedModeOnce(dialog);
        EnableOk(dialog);
      }
      break;
    case kHex:
      if (code == BN_CLICKED) EnableOk(dialog);
      break;
    case kQuietZone:
      if (code == BN_CLICKED) {
        if (IsDlgButtonChecked(dialog, kQuietZone) == BST_CHECKED) EnableExtendedModeOnce(dialog);
        EnableOk(dialog);
      }
      break;
    case kTestData:
      if (code == EN_CHANGE) EnableOk(dialog);
      break;
    case kTestPrint:
      if (code == BN_CLICKED) TestPrint(dialog, c);
      break;
    case IDOK:
      if (code == BN_CLICKED) {
        ReadSlotDialog(dialog);
        EndDialog(dialog, IDOK);
      }
      break;
    case IDCANCEL:
      // Cancel does not read the controls, and OpenSlotDialog drops the working copy.
      if (code == BN_CLICKED) EndDialog(dialog, IDCANCEL);
      break;
  }
}

INT_PTR CALLBACK BarcodeSlotDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* c = reinterpret_cast<SheetContext*>(lParam);
      if (c != nullptr) InitSlotDialog(dialog, c);
      return TRUE;
    }
    // Setting busy makes notifications sent during teardown do nothing. InitSlotDialog clears the
    // flag again the next time the dialog opens.
    case WM_DESTROY: barcodeDialogBusy = true; return FALSE;
    case WM_COMMAND:
      // Commands are ignored when no context is found, yet they are still reported as handled.
      if (SheetContext* c = PageContext(dialog)) SlotDialogCommand(dialog, c, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// The exported page procedure; all of its behaviour comes from kPage through DocumentPageProc.
INT_PTR CALLBACK BarcodePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPageProc(kPage, page, message, wParam, lParam);
}
