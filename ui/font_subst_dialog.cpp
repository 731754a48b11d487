// The font substitution dialog (template 13): the TrueType fonts installed on
// the system, each mapped to one of the printer's device fonts or to none. OK
// stores the map as the printer data "TTFontSubTable" (each substituted
// font's name, a 0 and the device-font id; a 0 ends it), which the graphics
// driver reads for every PDEV, and keeps "substitute all" in the settings.
#include <cstring>

#include "dialog_helpers.h"
#include "wformat.h"
#include "wstr.h"

namespace {

constexpr int kFontList = 294, kSubstituteAll = 295, kFontName = 305, kDeviceFonts = 308;
constexpr int kListTabStop = 120;  // dialog units
constexpr int kDeviceFontNameChars = 262;
// A list line: the font's full name, a TAB and its substitute's name.
constexpr int kItemChars = LF_FULLFACESIZE + 1 + kDeviceFontNameChars;

WCHAR kTableSizeValue[] = u"TTFontSubTableSize";
WCHAR kTableValue[] = u"TTFontSubTable";

// One per list line; substituteIndex is the line's entry in combo 308 (entry
// 0 stands for no substitution).
struct FontListRecord {
  LOGFONTW font;
  LONGLONG substituteIndex;
};

// The state of check box 295; one dialog at a time per process.
bool fontSubstituteAll = false;

struct Enumeration {
  HWND list;
  HDC dc;
};

// The line's font name: its text up to the TAB.
void ItemName(HWND list, int index, WCHAR (&name)[kItemChars]) {
  name[0] = 0;
  if (SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0) >= kItemChars) return;
  SendMessageW(list, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(name));
  for (WCHAR* p = name; *p; ++p) {
    if (*p == u'\t') {
      *p = 0;
      break;
    }
  }
}

bool SameNameNoCase(LPCWSTR a, LPCWSTR b) {
  for (;; ++a, ++b) {
    WCHAR x = *a, y = *b;
    if (x >= u'a' && x <= u'z') x = WCHAR(x - 32);
    if (y >= u'a' && y <= u'z') y = WCHAR(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

FontListRecord* RecordOf(HWND list, int index) {
  const LRESULT data = SendMessageW(list, LB_GETITEMDATA, WPARAM(index), 0);
  return data == LB_ERR ? nullptr : reinterpret_cast<FontListRecord*>(data);
}

// Every face of one family, under its full name, once.
int CALLBACK AddTrueTypeFontProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM lParam) {
  if ((type & TRUETYPE_FONTTYPE) == 0) return 1;
  const auto* e = reinterpret_cast<const Enumeration*>(lParam);
  // The enumeration hands the LOGFONTW within its ENUMLOGFONTEXW.
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  WCHAR name[LF_FULLFACESIZE + 1] = {};
  std::memcpy(name, full->elfFullName, sizeof full->elfFullName);
  const int count = int(SendMessageW(e->list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    WCHAR listed[kItemChars];
    ItemName(e->list, i, listed);
    if (SameNameNoCase(listed, name)) return 1;
  }
  auto* record = static_cast<FontListRecord*>(GlobalAlloc(GPTR, sizeof(FontListRecord)));
  if (record == nullptr) return 0;
  record->font = *font;
  const LRESULT at = SendMessageW(e->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  if (at < 0) {
    GlobalFree(record);
    return 0;
  }
  SendMessageW(e->list, LB_SETITEMDATA, WPARAM(at), reinterpret_cast<LPARAM>(record));
  return 1;
}

// Each TrueType family not made for Japanese alone, face by face.
int CALLBACK EnumTrueTypeFaceProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM lParam) {
  if ((type & TRUETYPE_FONTTYPE) == 0 || font->lfCharSet == SHIFTJIS_CHARSET) return 1;
  const auto* e = reinterpret_cast<const Enumeration*>(lParam);
  return EnumFontsW(e->dc, font->lfFaceName, AddTrueTypeFontProc, lParam);
}

void FillDeviceFonts(HWND dialog, const SheetContext* c) {
  const bool slipStation = PrinterTypeCode(c->modelDesc) == 8 && c->devmode.dm.dmYResolution == 72;
  const int count = SectionItemCount(c->modelDesc, SECTION_SUBST_FONT);
  const ModelItem* item = FindSection(c->modelDesc, SECTION_SUBST_FONT);
  for (int i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    const auto* font = reinterpret_cast<const WordsRecord*>(item);
    WCHAR name[kDeviceFontNameChars] = {};
    LoadStringW(c->resourceLibrary, font->values[2], name, kDeviceFontNameChars);
    // The slip station prints no 2D codes.
    if (slipStation && name[0] == u'2' && name[1] == u'D') continue;
    const LRESULT at = SendDlgItemMessageW(dialog, kDeviceFonts, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (at >= 0) SendDlgItemMessageW(dialog, kDeviceFonts, CB_SETITEMDATA, WPARAM(at), LPARAM(font->values[0]));
  }
}

// Line `index` shows combo entry `entry` as its substitute.
void SetFontSubstitute(HWND dialog, int index, int entry) {
  HWND list = GetDlgItem(dialog, kFontList);
  FontListRecord* record = RecordOf(list, index);
  if (record == nullptr) return;
  WCHAR name[kItemChars], substitute[kDeviceFontNameChars] = {};
  ItemName(list, index, name);
  if (SendDlgItemMessageW(dialog, kDeviceFonts, CB_GETLBTEXTLEN, WPARAM(entry), 0) < kDeviceFontNameChars)
    SendDlgItemMessageW(dialog, kDeviceFonts, CB_GETLBTEXT, WPARAM(entry), reinterpret_cast<LPARAM>(substitute));
  WCHAR line[kItemChars + kDeviceFontNameChars];
  wsprintfW(line, u"%s\t%s", name, substitute);
  const bool selected = SendMessageW(list, LB_GETCURSEL, 0, 0) == index;
  SendMessageW(list, LB_DELETESTRING, WPARAM(index), 0);
  SendMessageW(list, LB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(line));
  SendMessageW(list, LB_SETITEMDATA, WPARAM(index), reinterpret_cast<LPARAM>(record));
  if (selected) SendMessageW(list, LB_SETCURSEL, WPARAM(index), 0);
  record->substituteIndex = entry;
}

// The id that follows a name in a stored table of `chars` characters, or 0;
// entries are read only within what was stored.
WCHAR StoredSubstitute(const WCHAR* table, size_t chars, LPCWSTR name) {
  size_t at = 0;
  while (at < chars && table[at] != 0) {
    const size_t start = at;
    while (at < chars && table[at] != 0) ++at;
    if (at + 1 >= chars) return 0;  // an entry cut short
    const WCHAR id = table[at + 1];
    if (at - start == kolv::WStrLen(name) && std::memcmp(table + start, name, (at - start) * sizeof(WCHAR)) == 0)
      return id;
    at += 2;
  }
  return 0;
}

// Every line takes its substitute from the stored table; without one, none.
void ApplyStoredSubstitutes(HWND dialog, HANDLE printer) {
  DWORD type = 0, size = 0, needed = 0;
  WCHAR* table = nullptr;
  size_t chars = 0;
  if (GetPrinterDataW(printer, kTableSizeValue, &type, reinterpret_cast<LPBYTE>(&size), sizeof size, &needed) ==
          ERROR_SUCCESS &&
      needed == sizeof size && size > 0) {
    table = static_cast<WCHAR*>(GlobalAlloc(GPTR, size));
    if (table != nullptr) {
      if (GetPrinterDataW(printer, kTableValue, &type, reinterpret_cast<LPBYTE>(table), size, &needed) ==
          ERROR_SUCCESS) {
        chars = std::min<DWORD>(needed, size) / sizeof(WCHAR);
      }
    }
  }
  HWND list = GetDlgItem(dialog, kFontList);
  const int count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    WCHAR name[kItemChars];
    ItemName(list, i, name);
    const WCHAR id = table != nullptr ? StoredSubstitute(table, chars, name) : 0;
    SetFontSubstitute(dialog, i, FindComboData(dialog, kDeviceFonts, LRESULT(id)));
  }
  if (table != nullptr) GlobalFree(table);
}

void ShowFontName(HWND dialog, int index) {
  WCHAR name[kItemChars];
  ItemName(GetDlgItem(dialog, kFontList), index, name);
  SetDlgItemTextW(dialog, kFontName, name);
}

void ShowSelectedFont(HWND dialog) {
  HWND list = GetDlgItem(dialog, kFontList);
  LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (index < 0) index = 0;
  const FontListRecord* record = RecordOf(list, int(index));
  SelectComboIndex(dialog, kDeviceFonts, record != nullptr ? int(record->substituteIndex) : 0);
  ShowFontName(dialog, int(index));
}

// The combo's entry becomes the substitute of the selected line, or of
// every line while all fonts are substituted alike.
void ApplyComboSubstitute(HWND dialog) {
  HWND list = GetDlgItem(dialog, kFontList);
  LRESULT entry = SendDlgItemMessageW(dialog, kDeviceFonts, CB_GETCURSEL, 0, 0);
  if (entry < 0) entry = 0;
  if (!fontSubstituteAll) {
    LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
    SetFontSubstitute(dialog, index < 0 ? 0 : int(index), int(entry));
    return;
  }
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  ShowWindow(list, SW_HIDE);
  const int count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) SetFontSubstitute(dialog, i, int(entry));
  if (selected >= 0) SendMessageW(list, LB_SETCURSEL, WPARAM(selected), 0);
  ShowWindow(list, SW_SHOW);
}

// The table of every substituted line; NULL when the memory cannot be had.
WCHAR* BuildFontSubTable(HWND dialog, DWORD* bytes) {
  HWND list = GetDlgItem(dialog, kFontList);
  const int count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  auto stored = [&](int i) -> LRESULT {
    const FontListRecord* record = RecordOf(list, i);
    if (record == nullptr || record->substituteIndex == 0) return 0;
    const LRESULT id = SendDlgItemMessageW(dialog, kDeviceFonts, CB_GETITEMDATA, WPARAM(record->substituteIndex), 0);
    return id > 0 ? id : 0;
  };
  size_t chars = 1;
  for (int i = 0; i < count; ++i) {
    if (stored(i) == 0) continue;
    WCHAR name[kItemChars];
    ItemName(list, i, name);
    chars += kolv::WStrLen(name) + 2;
  }
  *bytes = DWORD(chars * sizeof(WCHAR));
  auto* table = static_cast<WCHAR*>(GlobalAlloc(GPTR, *bytes));
  if (table == nullptr) return nullptr;
  WCHAR* at = table;
  for (int i = 0; i < count; ++i) {
    const LRESULT id = stored(i);
    if (id == 0) continue;
    WCHAR name[kItemChars];
    ItemName(list, i, name);
    const size_t length = kolv::WStrLen(name);
    std::memcpy(at, name, length * sizeof(WCHAR));
    at += length;
    *at++ = 0;
    *at++ = WCHAR(id);
  }
  *at = 0;
  return table;
}

void FreeFontRecords(HWND dialog) {
  HWND list = GetDlgItem(dialog, kFontList);
  const int count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    if (FontListRecord* record = RecordOf(list, i)) GlobalFree(record);
    SendMessageW(list, LB_SETITEMDATA, WPARAM(i), 0);
  }
}

void InitFontDialog(HWND dialog, SheetContext* c) {
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  HWND list = GetDlgItem(dialog, kFontList);
  INT tabStop = kListTabStop;
  SendMessageW(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
  if (c == nullptr) return;
  if (HDC dc = GetDC(dialog)) {
    Enumeration e{list, dc};
    EnumFontsW(dc, nullptr, EnumTrueTypeFaceProc, reinterpret_cast<LPARAM>(&e));
    ReleaseDC(dialog, dc);
  }
  FillDeviceFonts(dialog, c);
  ApplyStoredSubstitutes(dialog, c->printer);
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  ShowSelectedFont(dialog);
  fontSubstituteAll = (c->settings.flags & SETTINGS_TT_SUBSTITUTE_ALL) != 0;
  CheckDlgButton(dialog, kSubstituteAll, fontSubstituteAll ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(list, !fontSubstituteAll);
  c->initialising = 0;
}

// OK: the flag goes into the sheet's settings and the table to the printer.
// FALSE (the dialog stays) when the table cannot be built.
bool StoreFontTable(HWND dialog, SheetContext* c) {
  if (fontSubstituteAll) {
    c->settings.flags |= SETTINGS_TT_SUBSTITUTE_ALL;
  } else {
    c->settings.flags &= ~SETTINGS_TT_SUBSTITUTE_ALL;
  }
  DWORD bytes = 0;
  WCHAR* table = BuildFontSubTable(dialog, &bytes);
  if (table == nullptr) return false;
  if (SetPrinterDataW(c->printer, kTableSizeValue, REG_DWORD, reinterpret_cast<LPBYTE>(&bytes), sizeof bytes) ==
      ERROR_SUCCESS) {
    SetPrinterDataW(c->printer, kTableValue, REG_BINARY, reinterpret_cast<LPBYTE>(table), bytes);
  }
  GlobalFree(table);
  return true;
}

}  // namespace

INT_PTR CALLBACK FontSubstitutionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitFontDialog(dialog, reinterpret_cast<SheetContext*>(lParam));
      return 0;
    case WM_COMMAND: {
      SheetContext* c = PageContext(dialog);
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == kFontList && code == LBN_SELCHANGE) {
        ShowSelectedFont(dialog);
      } else if (id == kDeviceFonts && code == CBN_SELCHANGE) {
        ApplyComboSubstitute(dialog);
      } else if (id == kSubstituteAll && code == BN_CLICKED) {
        fontSubstituteAll = IsDlgButtonChecked(dialog, kSubstituteAll) == BST_CHECKED;
        if (fontSubstituteAll) ApplyComboSubstitute(dialog);
        EnableWindow(GetDlgItem(dialog, kFontList), !fontSubstituteAll);
      } else if (id == IDOK || id == IDCANCEL) {
        if (id == IDOK && c != nullptr && !StoreFontTable(dialog, c)) return 0;
        FreeFontRecords(dialog);
        EndDialog(dialog, id);
      }
      return 0;
    }
  }
  return 0;
}
