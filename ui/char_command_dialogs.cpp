// The character command table (template 18) and the command edit dialog
// (template 19): the bytes the printer receives for each character of the
// "Control A" font, one line a character, saved at once into the stored
// settings block.
#include <algorithm>
#include <cstring>

#include "device_pages.h"

// Shows each character's command as a text line built by MakeCommandLine, lets the user edit a
// line in a second dialog or clear its command, and writes only the touched lines into the stored
// settings block on OK. Each list line carries item data 0 when loaded and 1 once changed, and
// SaveTable reads that mark. commandLine is the one buffer the two dialogs share: EditLine loads
// the selected line into it, CommandEditDlgProc reads the character, code and command columns from
// it and writes the typed command back, and EditLine returns it to the list only on IDOK.
char commandLine[COMMAND_LINE_CCH];

namespace {

constexpr int kFirstChar = 0x20;
constexpr int kStoredCch = CHAR_COMMAND_CCH - 1;  // digits an entry holds

// The list holds wide text; lines are narrow, and only ASCII belongs in them.
void Widen(const char* narrow, WCHAR* wide, size_t cch) {
  size_t i = 0;
  for (; i + 1 < cch && narrow[i] != 0; ++i) wide[i] = WCHAR(static_cast<unsigned char>(narrow[i]));
  wide[i] = 0;
}
void Narrow(const WCHAR* wide, char* narrow, size_t cch) {
  size_t i = 0;
  for (; i + 1 < cch && wide[i] != 0; ++i) narrow[i] = wide[i] < 0x80 ? char(wide[i]) : '?';
  narrow[i] = 0;
}

// Line i of list 233 as narrow text; empty when it cannot be read.
void ReadLine(HWND dlg, int index, char line[COMMAND_LINE_CCH]) {
  line[0] = 0;
  // LB_GETTEXTLEN gives LB_ERR for an index outside the list, and a text too long for the local
  // buffer is refused here because LB_GETTEXT takes no size; both cases leave the line empty.
  const LRESULT length = SendDlgItemMessageW(dlg, 233, LB_GETTEXTLEN, WPARAM(index), 0);
  if (length < 0 || length >= COMMAND_LINE_CCH) return;
  WCHAR wide[COMMAND_LINE_CCH] = {0};
  if (SendDlgItemMessageW(dlg, 233, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(wide)) < 0) return;
  Narrow(wide, line, COMMAND_LINE_CCH);
}

// A list box cannot change a string in place, so the line is deleted and a new one inserted at the
// same index; the item data then marks it (1 for changed), and the line is selected again.
void PutLine(HWND dlg, int index, const char* line, LPARAM data) {
  WCHAR wide[COMMAND_LINE_CCH];
  Widen(line, wide, COMMAND_LINE_CCH);
  SendDlgItemMessageW(dlg, 233, LB_DELETESTRING, WPARAM(index), 0);
  const LRESULT at = SendDlgItemMessageW(dlg, 233, LB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(wide));
  if (at < 0) return;
  SendDlgItemMessageW(dlg, 233, LB_SETITEMDATA, WPARAM(at), data);
  SelectListIndex(dlg, 233, int(at));
}

int SelectedLine(HWND dlg) {
  const LRESULT selected = SendDlgItemMessageW(dlg, 233, LB_GETCURSEL, 0, 0);
  return selected < 0 ? 0 : int(selected);
}

// An empty read means the line could not be fetched, and no dialog opens. On IDOK the edited
// commandLine replaces the old line and is marked changed.
void EditLine(HWND dlg, SheetContext* c) {
  const int index = SelectedLine(dlg);
  ReadLine(dlg, index, commandLine);
  if (commandLine[0] == 0) return;
  if (DialogBoxParamW(c->resourceLibrary, MAKEINTRESOURCEW(19), dlg, CommandEditDlgProc, reinterpret_cast<LPARAM>(c)) ==
      IDOK)
    PutLine(dlg, index, commandLine, 1);
}

// Keeps the first COMMAND_PART_AT places, the character and code columns, and drops the command,
// then marks the line changed so that SaveTable stores an empty, all-zero entry for it.
void ClearLine(HWND dlg) {
  const int index = SelectedLine(dlg);
  char line[COMMAND_LINE_CCH];
  ReadLine(dlg, index, line);
  if (std::strlen(line) > COMMAND_PART_AT) line[COMMAND_PART_AT] = 0;
  PutLine(dlg, index, line, 1);
}

// The command part of a changed line, blanks removed, as an entry holds it.
void EntryOf(const char* line, char entry[CHAR_COMMAND_CCH]) {
  char command[COMMAND_LINE_CCH] = {0};
  if (std::strlen(line) > COMMAND_PART_AT) std::strcpy(command, line + COMMAND_PART_AT);
  StripBlanks(command);
  std::memset(entry, 0, CHAR_COMMAND_CCH);
  // The entry is zeroed first and receives at most kStoredCch characters, so a longer command is
  // cut and the entry stays terminated; a command part "1B 40" is stored as "1B40".
  std::memcpy(entry, command, std::min(std::strlen(command), size_t(kStoredCch)));
}

BOOL SaveTable(HWND dlg, SheetContext* c) {
  SettingsBlock* stored = ReadStoredSettingsForSave(dlg, c);
  if (stored == nullptr) return FALSE;
  bool changed[CHAR_COMMAND_COUNT] = {};
  for (int i = 0; i < CHAR_COMMAND_COUNT; ++i) {
    // Only lines marked 1 by PutLine are written; the others keep the entry already in the stored
    // block. An index past the list's end gives LB_ERR and is skipped as well.
    if (SendDlgItemMessageW(dlg, 233, LB_GETITEMDATA, WPARAM(i), 0) != 1) continue;
    char line[COMMAND_LINE_CCH];
    ReadLine(dlg, i, line);
    EntryOf(line, stored->charCommands[i]);
    changed[i] = true;
  }
  char entries[CHAR_COMMAND_COUNT][CHAR_COMMAND_CCH];
  std::memcpy(entries, stored->charCommands, sizeof entries);
  // The sheet's copy follows only what reached the printer data.
  if (!SaveStoredSettings(dlg, c, stored)) return FALSE;
  for (int i = 0; i < CHAR_COMMAND_COUNT; ++i)
    if (changed[i]) std::memcpy(c->settings.charCommands[i], entries[i], CHAR_COMMAND_CCH);
  return TRUE;
}

}  // namespace

// Builds one list line: the character in column 0 (0x7F shown as a space), its code as two
// uppercase hex digits in columns 5 and 6, blanks up to COMMAND_PART_AT, then the command. For c =
// 0x41 this gives 'A' in column 0 and "41" in columns 5 and 6. The zeroed buffer terminates the
// line.
void MakeCommandLine(char line[COMMAND_LINE_CCH], int c, const char* command) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::memset(line, 0, COMMAND_LINE_CCH);
  std::memcpy(line, "          ", COMMAND_PART_AT);
  line[0] = c == 0x7F ? ' ' : char(c);
  line[5] = kDigits[(c >> 4) & 15];
  line[6] = kDigits[c & 15];
  // A stored entry need not end inside its field: it is cut there.
  size_t n = 0;
  while (n < size_t(kStoredCch) && command[n] != 0) ++n;
  std::memcpy(line + COMMAND_PART_AT, command, n);
  SpaceHexPairs(line + COMMAND_PART_AT, COMMAND_LINE_CCH - COMMAND_PART_AT);
}

// Returns TRUE when the bytes named by any item of the model's response-command section occur
// anywhere in the command's bytes. The command and each item name are both read as hex digit
// pairs. The walk stops after SectionItemCount items or at a null item.
BOOL HoldsResponseSequence(const ModelDesc* desc, const char* command) {
  BYTE bytes[COMMAND_LINE_CCH];
  const int length = HexPairsToBytes(bytes, sizeof bytes, command);
  const int count = SectionItemCount(desc, SECTION_RESPONSE_CMD);
  const ModelItem* item = FindSection(desc, SECTION_RESPONSE_CMD);
  for (int i = 0; i < count && item != nullptr; ++i, item = ModelNextItem(item)) {
    char name[COMMAND_LINE_CCH] = {0};
    if (const WCHAR* wide = ModelItemName(item)) Narrow(wide, name, sizeof name);
    // std::search finds an empty pattern at the start of any non-empty command, so an item with no
    // name is skipped.
    if (name[0] == 0) continue;
    BYTE sequence[COMMAND_LINE_CCH];
    const int n = HexPairsToBytes(sequence, sizeof sequence, name);
    if (std::search(bytes, bytes + length, sequence, sequence + n) != bytes + length) return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK CharCommandTableDlgProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      const SheetContext* c = PageContext(dlg);
      if (c == nullptr) return TRUE;
      for (int i = 0; i < CHAR_COMMAND_COUNT; ++i) {
        char line[COMMAND_LINE_CCH];
        WCHAR wide[COMMAND_LINE_CCH];
        MakeCommandLine(line, kFirstChar + i, c->settings.charCommands[i]);
        Widen(line, wide, COMMAND_LINE_CCH);
        const LRESULT at = SendDlgItemMessageW(dlg, 233, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
        if (at >= 0) SendDlgItemMessageW(dlg, 233, LB_SETITEMDATA, WPARAM(at), 0);
      }
      SelectListIndex(dlg, 233, 0);
      return TRUE;
    }
    case WM_COMMAND: {
      SheetContext* c = PageContext(dlg);
      if (c == nullptr) return FALSE;
      switch (LOWORD(wParam)) {
        case 233:
          if (HIWORD(wParam) == LBN_DBLCLK) EditLine(dlg, c);
          return TRUE;
        case 231: EditLine(dlg, c); return TRUE;
        case 232: ClearLine(dlg); return TRUE;
        case 334:
          TestPrintSample(dlg, 18, 233, reinterpret_cast<LPARAM>(FindSection(c->modelDesc, SECTION_FONT)));
          return TRUE;
        case IDOK:
          // When saving fails the table stays open, so the edits in the list are kept.
          if (SaveTable(dlg, c)) EndDialog(dlg, IDOK);
          return TRUE;
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK CommandEditDlgProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      // An "&" would mark a mnemonic and not show.
      char character[3] = {commandLine[0], 0, 0};
      if (character[0] == '&') character[1] = '&';
      const char code[3] = {commandLine[5], commandLine[6], 0};
      SetDlgItemTextA(dlg, 235, character);
      SetDlgItemTextA(dlg, 236, code);
      HWND edit = GetDlgItem(dlg, 237);
      SendMessageW(edit, EM_LIMITTEXT, 390, 0);
      SetDlgItemTextA(dlg, 237, std::strlen(commandLine) > COMMAND_PART_AT ? commandLine + COMMAND_PART_AT : "");
      AttachHexCommandEdit(edit);
      SetFocus(edit);
      return FALSE;
    }
    case WM_COMMAND: {
      const SheetContext* c = PageContext(dlg);
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      if (LOWORD(wParam) != IDOK || c == nullptr) return FALSE;
      char text[400] = {0}, digits[400];
      GetDlgItemTextA(dlg, 237, text, 400);
      // The command part is overwritten before the checks. After a refusal followed by Cancel,
      // EditLine does not read commandLine back, so the list keeps its old line.
      std::memset(commandLine + COMMAND_PART_AT, 0, COMMAND_LINE_CCH - COMMAND_PART_AT);
      std::memcpy(commandLine + COMMAND_PART_AT, text, std::strlen(text));  // at most 399 of the 405 places
      std::strcpy(digits, text);
      // Blanks are removed only for the checks, and commandLine keeps the text as typed. For
      // example, "1B 4" counts three digits and is refused.
      const int n = StripBlanks(digits);
      int refusal = 0;
      if (n % 2 != 0) {
        ShowMessage(dlg, 0, 1372, nullptr);
        refusal = 1;
      } else if (HoldsResponseSequence(c->modelDesc, digits) && ShowMessage(dlg, 2, 1375, nullptr) != IDOK) {
        refusal = 1;
      }
      if (refusal != 0) {
        // On a refusal the whole text is selected and the dialog stays open for a correction.
        SendDlgItemMessageW(dlg, 237, EM_SETSEL, 0, -1);
        return TRUE;
      }
      EndDialog(dlg, IDOK);
      return TRUE;
    }
    case WM_DESTROY: DetachHexCommandEdit(GetDlgItem(dlg, 237)); return FALSE;
  }
  return FALSE;
}
