// The working object of one open property sheet (and of one DEVMODE query
// without a user interface), the table of the sheets' pages, and the entries
// that make and end them.
#pragma once

#include <commctrl.h>

#include "barcode_binding.h"
#include "ui_module.h"

#define SHEET_PAGE_SLOTS 12

// Page indexes under which pages record their windows.
enum SheetPageIndex {
  PAGE_OPTIONS = 0,
  PAGE_PAPER = 1,
  PAGE_DITHER = 3,
  PAGE_OPTIONS_TREE = 4,
  PAGE_BARCODES = 5,
  PAGE_2D_CODES = 6,
  PAGE_VERSION = 7,
  PAGE_SETTINGS_TREE = 8,
  PAGE_DEVICE_FONTS = 9,
  PAGE_UTILITIES = 10,
};

// Lives on its own heap with everything it owns; self and selfEnd point at it
// so that a stale or foreign pointer handed back by the host is refused.
struct SheetContext {
  SheetContext* self;
  HANDLE heap;
  SettingsBlock settings;
  DWORD mayChange;
  HANDLE printer;
  PFNCOMPROPSHEET pfnComPropSheet;
  HANDLE hComPropSheet;
  PrivateDevmode devmode;
  DWORD fMode;
  LPWSTR driverName;
  LPWSTR printerName;
  ModelDesc* modelDesc;
  HMODULE resourceLibrary;
  LPWSTR helpPath;
  PrivateDevmode* pDevmode;
  HANDLE pageHandles[SHEET_PAGE_SLOTS];
  HWND pageWindows[SHEET_PAGE_SLOTS];
  DWORD initialising;
  CustomPaperList customPapers;
  void* settingsTree;
  BarcodeBinding barcode;
  SheetContext* selfEnd;
};

// A context that the host handed back, or NULL when it is none of ours.
SheetContext* CheckedContext(ULONG_PTR userData);

SheetContext* CreateSheetContext(HANDLE printer, const DEVMODEW* callerDevmode, BOOL withPrivate);
BOOL DestroySheetContext(SheetContext* context);
BOOL UserMayChangeSettings();

// The sheets' pages: rows {kind, title id, template id, procedure}, ended by kind 0.
#define PAGE_KIND_DOCUMENT 1
#define PAGE_KIND_DEVICE 4
struct PageTableRow {
  int kind;
  UINT titleId;
  UINT templateId;
  DLGPROC procedure;
};
extern const PageTableRow PageTable[];
BOOL AddPropertyPages(SheetContext* context, BOOL deviceSheet);

// The page procedures (one file each as the pages are built).
INT_PTR CALLBACK SettingsTreePageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK DeviceFontsPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK UtilitiesPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK VersionPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK OptionsPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK PaperPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK OptionsTreePageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK DitherPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK BarcodePageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK Code2DPageProc(HWND, UINT, WPARAM, LPARAM);
