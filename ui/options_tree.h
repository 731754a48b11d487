// The document sheet's printer options tree (template 8) and the child
// dialogs shown under it: what the page file and the children file share.
#pragma once

#include "dialog_helpers.h"

// Places of the tree: 0-14 have a child dialog, 15-19 are groups, 20 is the
// root; 4 stays empty.
enum OptionsPlace {
  PLACE_TRIM = 0,
  PLACE_EXTENDED = 1,
  PLACE_UNITS = 2,
  PLACE_CUT_FEED = 3,
  PLACE_FIRST_COMMAND = 5,
  PLACE_LAST_COMMAND = 8,
  PLACE_FIRST_LOGO = 9,
  PLACE_LAST_LOGO = 14,
  PLACE_LAST_CHILD = 14,
  PLACE_ROOT = 20,
  OPTIONS_PLACES = 21,
};

struct OptionsPlaceEntry {
  HWND child;
  HTREEITEM item;
};

#define CUT_FEED_USER_DEFINED 7
#define COMMAND_DIGITS_MAX 128  // hexadecimal digits of one user command

// Module state, one set per process.
extern OptionsPlaceEntry* optionsChildTable;  // OPTIONS_PLACES entries, or NULL
extern bool treePageBusy;
extern int feedEditColumn;  // the event of the cut/feed dialog, 0-3
extern bool feedEditFeed, feedEditCut;
extern LONG feedEditLength;  // 0.1 mm

inline bool IsCommandPlace(int place) { return place >= PLACE_FIRST_COMMAND && place <= PLACE_LAST_COMMAND; }
inline bool IsLogoPlace(int place) { return place >= PLACE_FIRST_LOGO && place <= PLACE_LAST_LOGO; }
inline HWND PlaceChild(int place) {
  return optionsChildTable != nullptr && place >= 0 && place <= PLACE_LAST_CHILD ? optionsChildTable[place].child : nullptr;
}
// The place (0-14) whose child this is, or -1.
int PlaceOfChild(HWND child);
// The dual-station printer has a slip station with commands and trimming of its own.
inline bool DualStation(const SheetContext* c) { return c->settings.printerType == 8; }

// The list index (0-7) of a cut/feed code; any other code is user-defined.
int CutFeedIndex(WORD code);
WORD CutFeedCodeOf(int index);
WORD CutFeedSourceOf(int index);
// Refills list 296: indexes 4-7 only while the paper mode is 3 or 4.
void FillCutFeedList(HWND child, const SheetContext* c);

// One place's child into the DEVMODE, then its tree text.
void ApplyPlace(SheetContext* c, int place);
void SetPlaceText(const SheetContext* c, int place);
void LogoEnableRule(HWND child, LRESULT alignment);
// Switching extended mode off: TRUE when nothing needs it or the user agreed
// to reset what does.
BOOL ExtendedModeConflictCheck(HWND child, SheetContext* c);

// The hexadecimal filter of the command edits 287 and 411.
void AttachHexDigitsFilter(HWND edit);
void DetachHexDigitsFilter(HWND edit);

INT_PTR CALLBACK OptionsChildDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK UserCutFeedDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK CutFeedEventDlgProc(HWND, UINT, WPARAM, LPARAM);
