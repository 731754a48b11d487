// The device sheet's pages and the utility dialogs they open: what they share
// with each other and what their tests reach.
#pragma once

#include "dialog_helpers.h"

// The settings tree's children, in the order of the context's settingsTree.
enum SettingsChild {
  CHILD_COLOUR_PAPER = 0,  // template 14
  CHILD_PAPER_MODE = 1,    // template 15, printer-type code 2
  CHILD_TRUETYPE = 2,      // template 16
  CHILD_TYPE3_OPTION = 3,  // template 32, printer-type code 3
  SETTINGS_CHILD_COUNT = 4,
};
struct SettingsTreeEntry {
  HWND child;
  HTREEITEM item;  // NULL: the child has no place in the tree
};

#define COMMAND_LINE_CCH 416  // a character command line, at most 415 characters
#define COMMAND_PART_AT 10    // where a line's command begins

// Module state, one set per process.
extern int selectedChild;          // the settings child shown, or -1
extern int lastColourPaperIndex;   // 0 one colour, 1 two colours
extern char commandLine[COMMAND_LINE_CCH];

// "<name>:<value>", cut to 99 characters.
void MakeItemLabel(HMODULE resources, UINT nameId, UINT valueId, WCHAR label[100]);
// Whether the printer's port side allows the colour-paper switch now: no job
// queued and a non-zero answer to the switch's printer-data name.
BOOL ColourPaperSwitchAllowed(const SheetContext* context, BOOL toTwoColours);

// The line of character code c (0x20-0x7F) for its stored command.
void MakeCommandLine(char line[COMMAND_LINE_CCH], int c, const char* command);
// Whether a command (hexadecimal digits, no blanks) holds one of the data
// file's response sequences, compared as bytes at byte boundaries.
BOOL HoldsResponseSequence(const ModelDesc* desc, const char* command);

// Gives an edit the hexadecimal pair editing of the command edit dialog;
// DetachHexCommandEdit restores its own procedure.
void AttachHexCommandEdit(HWND edit);
void DetachHexCommandEdit(HWND edit);

INT_PTR CALLBACK SettingsChildDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK LogSettingsDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK CharCommandTableDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK CommandEditDlgProc(HWND, UINT, WPARAM, LPARAM);

// Reads the stored settings block for a dialog that writes it at once: NULL,
// after error box 1390, when a stored block cannot be read whole.
SettingsBlock* ReadStoredSettingsForSave(HWND dialog, const SheetContext* context);
// Writes it and frees it; 0, after error box 1390, when the write failed.
BOOL SaveStoredSettings(HWND dialog, const SheetContext* context, SettingsBlock* stored);
