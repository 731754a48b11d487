// The device sheet's fonts page (template 2): the printer's resident fonts
// with their sizes in points for the font-size option, a sample print of
// one, and the option itself.
#include <winmath.h>

#include "device_pages.h"

namespace {

// Set while the page fills or re-shows its controls, and from WM_DESTROY on, so that clicks
// arriving then do not call NotifyPageChanged; one flag serves every fonts page in the process.
bool fontsBusy = false;

// Each line's item data is the font's ModelItem pointer, which the sample print reads back through
// GetListData; the loop ends at the section's count or at a null item, whichever comes first.
void FillFontList(HWND page, const SheetContext* c) {
  const int tabStop = 120;
  SendDlgItemMessageW(page, 373, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
  SendDlgItemMessageW(page, 373, LB_RESETCONTENT, 0, 0);
  const PrivateDevmode& dm = c->devmode;
  int h = 28;
  // The height factor is 28 unless font-size option 1 is chosen; then it is 24, or 7 for model
  // code 8 at 72 dots vertical.
  if (c->settings.fontSizeOption == 1) h = dm.modelCode == 8 && dm.dm.dmYResolution == 72 ? 7 : 24;
  const int count = SectionItemCount(c->modelDesc, SECTION_FONT);
  const ModelItem* item = FindSection(c->modelDesc, SECTION_FONT);
  for (int i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* font = reinterpret_cast<const PixelRecord*>(item);
    WCHAR name[64] = {0}, line[100];
    LoadStringW(c->resourceLibrary, font->values[2], name, 64);
    // Size in tenths of a point: h times the record's sixth value, scaled by 720 over the print
    // quality; for example h 24, value 1, quality 203 gives MulDiv(24, 720, 203) = 85.
    const int b = MulDiv(h * font->value6, 720, dm.dm.u.s.dmPrintQuality);
    // 85 prints as "8.5"; the tab stop of 120 set above lines the sizes up in a column after the
    // names.
    wsprintfW(line, u"%s\t%d.%d", name, b / 10, b % 10);
    const LRESULT at = SendDlgItemMessageW(page, 373, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    if (at >= 0) SendDlgItemMessageW(page, 373, LB_SETITEMDATA, WPARAM(at), reinterpret_cast<LPARAM>(item));
  }
  SelectListIndex(page, 373, 0);
  // Without leave to change, every control is disabled, including the list, the sample text edit
  // 333 and the print button 334.
  if (c->mayChange == 0) {
    for (int id : {383, 384, 385, 386, 387, 388, 373, 333, 334, 371, 372}) EnableWindow(GetDlgItem(page, id), FALSE);
  }
}

void ShowOption(HWND page, const SheetContext* c) {
  // Option 1 checks radio 371 and option 2 checks radio 372.
  CheckRadioButton(page, 371, 372, 370 + c->settings.fontSizeOption);
}

void ReadOption(HWND page, SheetContext* c) {
  // Nothing is read until WM_INITDIALOG has shown the stored option and cleared initialising.
  if (c->initialising) return;
  // Adding 1 to the checked radio's index maps it back into ShowOption's numbering.
  c->settings.fontSizeOption = WORD(CheckedRadioIndex(page, 371, 372) + 1);
}

}  // namespace

INT_PTR CALLBACK DeviceFontsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      fontsBusy = true;
      InitPropertyPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), PAGE_DEVICE_FONTS);
      SheetContext* c = PageContext(page);
      if (c == nullptr) return 0;
      SendDlgItemMessageW(page, 333, EM_LIMITTEXT, 128, 0);
      const WORD type = c->settings.printerType;
      // Printer types 5 and 7 to 10 hide radio 372; type 1 keeps both radios but disables them.
      if (type == 5 || type == 7 || type == 8 || type == 9 || type == 10) ShowWindow(GetDlgItem(page, 372), SW_HIDE);
      if (type == 1) {
        EnableWindow(GetDlgItem(page, 371), FALSE);
        EnableWindow(GetDlgItem(page, 372), FALSE);
      }
      FillFontList(page, c);
      ShowOption(page, c);
      // Cleared only after the controls show the settings, so that ReadOption and change marking
      // start from a filled page.
      c->initialising = 0;
      fontsBusy = false;
      return 0;
    }
    case WM_COMMAND: {
      SheetContext* c = PageContext(page);
      if (c == nullptr) return 0;
      const int id = LOWORD(wParam);
      // Prints the text of edit 333 in the font of the selected list line (sample kind 2).
      if (id == 334 && HIWORD(wParam) == BN_CLICKED) {
        TestPrintSample(page, 2, 333, GetListData(page, 373));
      } else if ((id == 355 || id == 371 || id == 372) && HIWORD(wParam) == BN_CLICKED && !IsPageInitialising(page)) {
        if (id == 355) ShowOption(page, c);
        if (!fontsBusy) NotifyPageChanged(page);
      }
      return 0;
    }
    case WM_NOTIFY: {
      SheetContext* c = PageContext(page);
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (c == nullptr || hdr == nullptr) return 0;
      switch (hdr->code) {
        // Re-showing the option is filling, not a user change, so busy covers it.
        case PSN_SETACTIVE:
          fontsBusy = true;
          ShowOption(page, c);
          fontsBusy = false;
          return 0;
        case PSN_KILLACTIVE: ReadOption(page, c); return 0;
        // The list is refilled from the settings as they stand before ReadOption stores the
        // checked radio.
        case PSN_APPLY:
          FillFontList(page, c);
          ReadOption(page, c);
          ApplyPageChanges(page);
          NotifyPageChanged(page);
          return 0;
      }
      return 0;
    }
    case WM_DESTROY: fontsBusy = true; return 0;
  }
  return 0;
}
