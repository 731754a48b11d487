// The helpers every page and dialog of the interface shares: page plumbing to
// the sheet's context and host, combo/list/radio helpers, edit validators,
// fixed-point lengths, the spin handler, message boxes, hexadecimal command
// text, rotation names and the resource library's pictures.
#pragma once

#include <commctrl.h>
#include <wingdi.h>

#include "sheet_context.h"

// Page plumbing.
void InitPropertyPage(HWND page, const PROPSHEETPAGEW* psp, int pageIndex);
// The window's context (its DWLP_USER), or NULL.
SheetContext* PageContext(HWND window);
BOOL IsPageInitialising(HWND window);
void NotifyPageChanged(HWND page);
void ApplyPageChanges(HWND page);

// Combo boxes, list boxes and radio groups, by control id.
#define PAPER_COMBO_ID 240
int FillPaperCombo(HWND window, HMODULE resources, const ModelItem* firstPaper, int count);
int SelectComboIndex(HWND window, int id, int index);
int FindComboData(HWND window, int id, LRESULT value);
int SelectComboData(HWND window, int id, LRESULT value);
LRESULT GetComboData(HWND window, int id, LRESULT fallback);
int SelectListIndex(HWND window, int id, int index);
LRESULT GetListData(HWND window, int id);
int SelectListData(HWND window, int id, LRESULT value);
int DeleteListItem(HWND window, int id, int index);
int CheckedRadioIndex(HWND window, int first, int last);

// The slot pages of barcodes and 2D codes. The type list: entry 0 string 1359
// (item data 256, no code), then each "barcode" item of the kind (1 linear,
// 2 2D code) under its name string, item data its type code; with
// withoutPdf417 an entry named exactly "PDF417" is left out. Its entry count.
int FillSymbolTypeCombo(HWND window, int id, const SheetContext* c, int kind, BOOL withoutPdf417);
// The name string of the first "barcode" item of the type code (empty for none).
void SymbolTypeName(const SheetContext* c, int type, WCHAR* text, int cch);
// A report list view's two left-aligned columns "Option" and "Setting", and
// one row of them.
void AddOptionColumns(HWND window, int id, int optionWidth, int settingWidth);
void AddOptionRow(HWND window, int id, LPCWSTR option, LPCWSTR setting);
// A sample symbol's height in points ("%d.%d" at 203.2 dots per inch) in the
// static, it and its label shown; both hidden for a refused sample (dots < 0).
void ShowSampleHeight(HWND window, int id, int labelId, int dots);

// Edit controls.
#define PAPER_NAME_EDIT_ID 251
BOOL AcceptDigitsOnly(HWND window, int id);
BOOL AcceptDecimalText(HWND window, int id, int maxDigits);
BOOL ClampEditInt(HWND window, int id, LONG min, LONG max);
BOOL LimitNameLength(HWND window);
void FocusAndSelectAll(HWND window, int id);

// Fixed point: kind 1 tenths ("%ld.%ld"), kind 2 hundredths ("%ld.%.2ld").
#define FIXED_TENTHS 1
#define FIXED_HUNDREDTHS 2
void FormatFixedPoint(LONG value, int kind, WCHAR text[16]);
void SetFixedPointText(HWND window, int id, LONG value, int kind);
// The edit's text scaled by 10^decimals; 0 for text that is not a number.
LONG ParseFixedPoint(HWND window, int id, int decimals);

// WM_VSCROLL of the three spins paired with edits; 0 for any other spin.
BOOL SpinEditScroll(HWND window, WPARAM code, HWND spin);
// Gives one of those spins its range and the position of the value its edit
// shows, so that its next step starts from what the user sees.
void RangeSpinToEdit(HWND window, int spinId);

// Message boxes: kind 0 error, 1 warning, 2 question (OK/Cancel), 3 information.
int ShowMessage(HWND window, int kind, UINT textId, LPCWSTR text);

// Hexadecimal command text. Each writes at most `capacity` bytes or
// characters, terminator included.
int HexPairsToBytes(BYTE* bytes, size_t capacity, const char* text);
int BytesToHexPairs(char* text, size_t capacity, const BYTE* bytes);
int StripBlanks(char* text);    // at most 399 characters
int StripBlanksW(WCHAR* text);  // at most 401 characters
int SpaceHexPairs(char* text, size_t capacity);
int SpaceHexPairsW(WCHAR* text, size_t capacity);

void RotationName(int angle, WCHAR text[16]);
void EnableExtendedModeOnce(HWND window);
// The picture stretched onto the DC at (0, 0) to the rectangle's right and
// bottom; answers {0, 0, picture width, picture height}.
RECT DrawResourceBitmap(HDC dc, HMODULE resources, UINT bitmapId, const RECT* rect);

// The sample print of a slot dialog or device page (kinds 10, 11, 2, 18): the
// fourth argument is the slot index (10, 11) or the font item, a
// const ModelItem* (2, 18). 1 when the sample printed.
int TestPrintSample(HWND window, int kind, int dataControlId, LPARAM slotOrItem);

// The font substitution (template 13) and custom paper (template 12) dialogs,
// run by DialogBoxParamW with the SheetContext as the parameter.
INT_PTR CALLBACK FontSubstitutionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CustomPaperDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
