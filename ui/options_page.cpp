// The document sheet's options page: copies and collation, colour paper,
// paper mode, the stamp and partial-cut options, and the resolution shown.
#include "document_page.h"

namespace {

// Control IDs of the options page template; the four paper-mode buttons 218-221 must stay
// consecutive because Show enables them in one loop over that range and CheckRadioButton takes
// them as a group.
constexpr int kCopiesEdit = 206, kCollate = 207, kStamp = 208, kResolution203 = 211, kMonoPaper = 212,
              kTwoColourPaper = 213, kPaperMode1 = 218, kPaperMode2 = 219, kPaperMode3 = 220, kPaperMode4 = 221,
              kCopiesSpin = 275, kPreview = 276, kRestore = 355, kResolution180 = 394, kPartialCut = 413;
// Highest copy count: it is the spin range, the clamp on focus loss, and the bound Read applies;
// three digits in the edit matches it.
constexpr int kMaxCopies = 999;

// True only while Restore reloads the controls through Show, so the EN_CHANGE notifications this
// causes do not mark the sheet changed or redraw twice; the same flag is handed to the page table.
bool optionsPageBusy = false;

// Printer type 5 shows the 180 dpi button and hides the 203 dpi one; any other type does the
// reverse. The shown button is checked and disabled, so it reports the resolution without offering
// a choice.
void Fill(HWND page, SheetContext* c) {
  SendDlgItemMessageW(page, kCopiesSpin, UDM_SETRANGE32, 1, kMaxCopies);
  SendDlgItemMessageW(page, kCopiesEdit, EM_LIMITTEXT, 3, 0);
  // Only the resolution of this printer is shown, and it is not a choice.
  const bool m4z = c->settings.printerType == 5;
  const int shown = m4z ? kResolution180 : kResolution203, hidden = m4z ? kResolution203 : kResolution180;
  CheckDlgButton(page, shown, BST_CHECKED);
  EnableWindow(GetDlgItem(page, shown), FALSE);
  ShowWindow(GetDlgItem(page, hidden), SW_HIDE);
}

// Collation means something only for more than one copy.
void CollateRule(HWND page) {
  // The copy count is read unsigned; text that is not a number leaves readable FALSE and is
  // treated like a single copy.
  BOOL readable = FALSE;
  const UINT copies = GetDlgItemInt(page, kCopiesEdit, &readable, FALSE);
  const bool several = readable && copies > 1;
  if (!several) CheckDlgButton(page, kCollate, BST_UNCHECKED);
  EnableWindow(GetDlgItem(page, kCollate), several);
}

void Show(HWND page, SheetContext* c) {
  const PrivateDevmode& d = c->devmode;
  const bool twoColour = (c->settings.flags & SETTINGS_TWO_COLOR_PAPER) != 0;
  EnableWindow(GetDlgItem(page, kMonoPaper), twoColour);
  EnableWindow(GetDlgItem(page, kTwoColourPaper), twoColour);
  // Mono is selected unless the printer supports two-colour paper and the DEVMODE already asks for
  // colour mode 3.
  CheckRadioButton(page, kMonoPaper, kTwoColourPaper, twoColour && d.colorMode == 3 ? kTwoColourPaper : kMonoPaper);

  SetDlgItemInt(page, kCopiesEdit, UINT(d.dm.u.s.dmCopies), FALSE);
  CheckDlgButton(page, kCollate, d.dm.dmCollate ? BST_CHECKED : BST_UNCHECKED);

  const bool modes = (c->settings.flags & SETTINGS_PAPER_MODES) != 0;
  int mode = kPaperMode1;
  if (modes) {
    // DEVMODE paper modes map 1, 2, 4 to buttons 1, 2, 3 and every other value to button 4;
    // Command reverses this, so button 4 writes 3.
    mode = d.paperMode == 1   ? kPaperMode1
           : d.paperMode == 2 ? kPaperMode2
           : d.paperMode == 4 ? kPaperMode3
                              : kPaperMode4;
  }
  for (int id = kPaperMode1; id <= kPaperMode4; ++id) EnableWindow(GetDlgItem(page, id), modes);
  CheckRadioButton(page, kPaperMode1, kPaperMode4, mode);

  CheckDlgButton(page, kStamp, (d.flagsB & DMB_KEEP_PAGES) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, kPartialCut, (d.flagsB & DMB_PARTIAL_CUT) ? BST_CHECKED : BST_UNCHECKED);
  // Runs after the collate box is set from the DEVMODE, so a stored copy count of 1 clears and
  // disables it again.
  CollateRule(page);
  Redraw(page, kPreview);
}

void SetFlag(DWORD* flags, DWORD bit, bool on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }

void Read(HWND page, SheetContext* c, bool) {
  PrivateDevmode& d = c->devmode;
  // Print quality comes from the printer type, not from any control: type 5 gets 180, type 8 gets
  // 139 at a 72 dpi vertical resolution or 203 otherwise, type 9 keeps 202 if already set, and the
  // rest get 203.
  short& quality = d.dm.u.s.dmPrintQuality;
  switch (c->settings.printerType) {
    case 5: quality = 180; break;
    case 8: quality = d.dm.dmYResolution == 72 ? 139 : 203; break;  // 72 dpi: the slip station
    case 9: quality = quality == 202 ? 202 : 203; break;
    default: quality = 203; break;
  }
  d.colorMode = IsDlgButtonChecked(page, kTwoColourPaper) == BST_CHECKED ? 3 : 1;
  BOOL readable = FALSE;
  // The count is clamped into 1-999: empty or non-numeric text gives 1, 0 gives 1, and 1500 gives
  // 999.
  LONG copies = LONG(GetDlgItemInt(page, kCopiesEdit, &readable, FALSE));
  if (!readable) copies = 1;
  d.dm.u.s.dmCopies = short(copies < 1 ? 1 : copies > kMaxCopies ? kMaxCopies : copies);
  d.dm.dmCollate = IsDlgButtonChecked(page, kCollate) == BST_CHECKED ? 1 : 0;
  SetFlag(&d.flagsB, DMB_KEEP_PAGES, IsDlgButtonChecked(page, kStamp) == BST_CHECKED);
  SetFlag(&d.flagsB, DMB_PARTIAL_CUT, IsDlgButtonChecked(page, kPartialCut) == BST_CHECKED);
}

void Command(HWND page, SheetContext* c, int id, int code) {
  switch (id) {
    case kCopiesEdit:
      if (code == EN_CHANGE) {
        // Text rejected by the digit filter stops here, before the collation rule or any change
        // notification.
        if (!AcceptDigitsOnly(page, kCopiesEdit)) return;
        CollateRule(page);
        if (!optionsPageBusy) {
          NotifyPageChanged(page);
          Redraw(page, kPreview);
        }
      } else if (code == EN_KILLFOCUS) {
        ClampEditInt(page, kCopiesEdit, 1, kMaxCopies);
      }
      return;
    case kCollate:
    case kStamp:
    case kPartialCut:
      if (code != BN_CLICKED) return;
      Redraw(page, kPreview);
      break;
    case kResolution203:
    case kMonoPaper:
    case kTwoColourPaper:
    case kResolution180:
      if (code != BN_CLICKED) return;
      break;
    case kPaperMode1:
    case kPaperMode2:
    case kPaperMode3:
    case kPaperMode4:
      if (code != BN_CLICKED) return;
      // Button 3 stores paper mode 4 and button 4 stores 3, mirroring the mapping in Show.
      c->devmode.paperMode = id == kPaperMode1 ? 1 : id == kPaperMode2 ? 2 : id == kPaperMode3 ? 4 : 3;
      break;
    case kRestore:
      if (code != BN_CLICKED) return;
      // Set around Show so the edit changes it triggers are not reported as user edits.
      optionsPageBusy = true;
      Show(page, c);
      optionsPageBusy = false;
      break;
    default: return;
  }
  // Reached by every handled button click, including the resolution and paper-colour buttons that
  // store nothing here; Read collects their state later.
  MarkChanged(optionsPageBusy, page);
}

// 61 neither, 62 the stamp alone, 63 collated alone, 64 both.
void Draw(HWND page, SheetContext* c, const DRAWITEMSTRUCT* dis) {
  if (dis->CtlID != UINT(kPreview)) return;
  // Stamp checked, collate not: 63 + 1 - 2 = 62; both unchecked: 63 + 0 - 2 = 61.
  const UINT id = 63 + (IsDlgButtonChecked(page, kStamp) == BST_CHECKED ? 1 : 0) -
                  (IsDlgButtonChecked(page, kCollate) == BST_CHECKED ? 0 : 2);
  DrawResourceBitmap(dis->hDC, c->resourceLibrary, id, &dis->rcItem);
}

// Binds the handlers and the busy flag into the table through which DocumentPageProc dispatches
// this page's messages.
const DocumentPage kPage{PAGE_OPTIONS, &optionsPageBusy, Fill, Show, Read, Command, Draw};

}  // namespace

INT_PTR CALLBACK OptionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPageProc(kPage, page, message, wParam, lParam);
}
