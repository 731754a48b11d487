// The log settings dialog (template 17, from the utilities page): how many
// log files the language monitor keeps, where, and at which level. Saved at
// once into the stored settings block, so the sheet's other unsaved changes
// stay out of the printer data.
#include <fileapi.h>
#include <shlobj.h>

#include <algorithm>

#include "device_pages.h"

namespace {

// Set while Show fills the controls, so that the change notifications this raises do not enable
// button 225.
bool logBusy = false;

void EnableFolderControls(HWND dlg) {
  // The folder combo, edit and browse button (228, 229, 230) are greyed while radio 377 is
  // checked, the choice that Save treats as logging off.
  const BOOL on = IsDlgButtonChecked(dlg, 377) != BST_CHECKED;
  for (int id : {228, 229, 230}) EnableWindow(GetDlgItem(dlg, id), on);
}

void Changed(HWND dlg) {
  if (!logBusy) EnableWindow(GetDlgItem(dlg, 225), TRUE);
}

void Show(HWND dlg, const SheetContext* c) {
  // Each log-size item adds its resource text to combo 228, with values[1] as the item data;
  // SelectComboData later picks the entry by that data.
  const int count = SectionItemCount(c->modelDesc, SECTION_LOG_SIZE);
  const ModelItem* item = FindSection(c->modelDesc, SECTION_LOG_SIZE);
  for (int i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* size = reinterpret_cast<const WordsRecord*>(item);
    WCHAR name[30] = {0};
    LoadStringW(c->resourceLibrary, size->values[2], name, 30);
    const LRESULT at = SendDlgItemMessageW(dlg, 228, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (at >= 0) SendDlgItemMessageW(dlg, 228, CB_SETITEMDATA, WPARAM(at), LPARAM(size->values[1]));
  }
  SendDlgItemMessageW(dlg, 229, EM_LIMITTEXT, MAX_PATH - 1, 0);
  SetDlgItemTextW(dlg, 229, c->settings.logFolder);
  const WORD level = c->settings.logLevelMask;
  // A mask of 31 checks 375 and 63 checks 376. Any other value checks 377, so a stored mask such
  // as 15 is saved back as 0.
  CheckRadioButton(dlg, 375, 377, level == 31 ? 375 : level == 63 ? 376 : 377);
  SelectComboData(dlg, 228, LRESULT(c->settings.logFileCount));
  EnableFolderControls(dlg);
  EnableWindow(GetDlgItem(dlg, 225), FALSE);
}

void Browse(HWND dlg) {
  WCHAR display[MAX_PATH] = {0}, path[MAX_PATH] = {0};
  BROWSEINFOW bi{};
  bi.hwndOwner = dlg;
  bi.pszDisplayName = display;
  bi.lpszTitle = u"Select Folder";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
  if (chosen == nullptr) return;
  if (SHGetPathFromIDListW(chosen, path)) {
    path[MAX_PATH - 1] = 0;
    SetDlgItemTextW(dlg, 229, path);
    Changed(dlg);
  }
  // The item list is freed whether or not a file-system path came out of it.
  CoTaskMemFree(chosen);
}

// Button 225 and OK. FALSE: refused, the dialog stays.
BOOL Save(HWND dlg, SheetContext* c) {
  WCHAR folder[MAX_PATH] = {0};
  GetDlgItemTextW(dlg, 229, folder, MAX_PATH);
  const bool loggingOff = IsDlgButtonChecked(dlg, 377) == BST_CHECKED;
  const DWORD attributes = GetFileAttributesW(folder);
  // The folder must exist as a directory only while logging is on; with 377 checked, any text in
  // 229 is accepted.
  if (!loggingOff && (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    ShowMessage(dlg, 0, 1400, nullptr);
    return FALSE;
  }
  const WORD count = WORD(GetComboData(dlg, 228, 2));
  const WORD level = IsDlgButtonChecked(dlg, 375) == BST_CHECKED   ? 31
                     : IsDlgButtonChecked(dlg, 376) == BST_CHECKED ? 63
                                                                   : 0;
  // The block is read fresh from the printer, so only the log fields change and the sheet's other
  // edits are not written.
  SettingsBlock* stored = ReadStoredSettingsForSave(dlg, c);
  if (stored == nullptr) return FALSE;
  auto set = [&](SettingsBlock* s) {
    s->logFileCount = count;
    s->logLevelMask = level;
    // All MAX_PATH characters are copied, the zeros after the terminator included.
    std::copy(folder, folder + MAX_PATH, s->logFolder);
  };
  set(stored);
  // The sheet's copy follows only what reached the printer data.
  if (!SaveStoredSettings(dlg, c, stored)) return FALSE;
  set(&c->settings);
  return TRUE;
}

}  // namespace

INT_PTR CALLBACK LogSettingsDlgProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // The context passed at creation is stored in DWLP_USER before PageContext is asked for it.
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      const SheetContext* c = PageContext(dlg);
      if (c == nullptr) return TRUE;
      logBusy = true;
      Show(dlg, c);
      logBusy = false;
      return TRUE;
    }
    case WM_COMMAND: {
      SheetContext* c = PageContext(dlg);
      if (c == nullptr) return FALSE;
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      switch (id) {
        case 228:
          if (code == CBN_SELCHANGE) Changed(dlg);
          return TRUE;
        case 229:
          if (code == EN_CHANGE) Changed(dlg);
          return TRUE;
        case 230:
          if (code == BN_CLICKED) Browse(dlg);
          return TRUE;
        case 375:
        case 376:
        case 377:
          if (code != BN_CLICKED) return TRUE;
          // Picking 375 sets the count combo to 2 and 376 sets it to 10; 377 leaves the count as
          // it is.
          if (id == 375) SelectComboData(dlg, 228, 2);
          if (id == 376) SelectComboData(dlg, 228, 10);
          EnableFolderControls(dlg);
          Changed(dlg);
          return TRUE;
        case 225:
          // Greyed again only after a successful save; a refused save leaves 225 enabled so it can
          // be tried again.
          if (code == BN_CLICKED && Save(dlg, c)) EnableWindow(GetDlgItem(dlg, 225), FALSE);
          return TRUE;
        case IDOK:
          // OK closes only once the save succeeds. Cancel does not undo what button 225 already
          // wrote.
          if (Save(dlg, c)) EndDialog(dlg, IDOK);
          return TRUE;
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// The caller owns the returned block; nullptr comes back, with message 1390 shown, when no block
// could be read or the read fell back to SETTINGS_UNREADABLE.
SettingsBlock* ReadStoredSettingsForSave(HWND dialog, const SheetContext* c) {
  SettingsSource source = SETTINGS_UNREADABLE;
  SettingsBlock* stored = ReadSettingsBlock(c->printer, c->modelDesc, &source);
  if (stored != nullptr && source != SETTINGS_UNREADABLE) return stored;
  // Defaults written over a block that cannot be read would lose it.
  if (stored != nullptr) GlobalFree(stored);
  ShowMessage(dialog, 0, 1390, nullptr);
  return nullptr;
}

BOOL SaveStoredSettings(HWND dialog, const SheetContext* c, SettingsBlock* stored) {
  // The block is freed whether or not the write succeeded, so Save fills its own copy only after
  // this returns TRUE.
  const BOOL written = WriteSettingsBlock(c->printer, stored);
  GlobalFree(stored);
  if (!written) ShowMessage(dialog, 0, 1390, nullptr);
  return written;
}
