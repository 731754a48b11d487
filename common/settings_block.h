// The per-printer settings record kept in the printer data "PrinterData", the
// printer-type table that selects folders, paper lists and width limits, and
// the readers of the stored block.
#pragma once

#include <cstddef>

#include "model_desc.h"
#include "windows.h"
#include "winspool.h"

#define SETTINGS_BLOCK_SIZE 26808u
#define SETTINGS_BLOCK_VERSION 785u
#define SETTINGS_PAPER_SLOTS 10
#define CHAR_COMMAND_COUNT 96  // one per character 0x20-0x7F
#define CHAR_COMMAND_CCH 257
#define SETTINGS_NONE (reinterpret_cast<SettingsBlock*>(static_cast<intptr_t>(-1)))

// flags
#define SETTINGS_NO_JOURNAL 0x1u
#define SETTINGS_FULL_PAGE_BAND 0x2u
#define SETTINGS_USER_MEMORY_BANDS 0x4u
#define SETTINGS_TWO_COLOR_PAPER 0x8u
#define SETTINGS_PAPER_MODES 0x10u
#define SETTINGS_TT_SUBSTITUTION 0x20u
#define SETTINGS_TT_SUBSTITUTE_ALL 0x80u
#define SETTINGS_COMMAND_0x100 0x100u

// One data-file paper copied into the settings. Bytes 0-79 are the 80-byte
// paper item; its two link words mean nothing once stored and are kept zero.
struct SettingsPaperSlot {
  BYTE paper[80];
  DWORD present;
  DWORD reserved84;
};
static_assert(sizeof(SettingsPaperSlot) == 88);

struct SettingsBlock {
  DWORD size;  // 26808
  DWORD header1;
  DWORD version;      // 785
  DWORD descVersion;  // formatVersion of the ModelDesc it was built from
  DWORD flags;
  WORD reserved20;
  WORD driverValue0;  // "driver" #1
  WORD driverValue2;  // "driver" #3
  WORD reserved26;
  LONG widthMin;  // 0.1 mm
  LONG lengthMin;
  LONG widthMax;
  LONG lengthMax;
  WORD deviceValue2;  // "device" #3
  WORD reserved46;
  LONG deviceValues[4];  // "device" #4 ... #7
  BYTE reserved64[8];
  LONG colorHeader[3];  // 2, 5, 0
  // A COLORINFO, LDECI4 values: red, green, blue, cyan, magenta, yellow and
  // alignment white (x, y, Y each), three gammas, six dye corrections.
  LONG colorInfo[30];
  BYTE reserved204[4];
  SettingsPaperSlot paperSlots[SETTINGS_PAPER_SLOTS];
  WORD logLevelMask;
  WORD logFileCount;
  WORD fontSizeOption;
  WCHAR logFolder[260];  // ends in a backslash
  char charCommands[CHAR_COMMAND_COUNT][CHAR_COMMAND_CCH];  // the CharCommandTable
  WCHAR modelName[260];
  WORD printerType;
};
static_assert(sizeof(SettingsBlock) == SETTINGS_BLOCK_SIZE);
static_assert(offsetof(SettingsBlock, header1) == 4 && offsetof(SettingsBlock, version) == 8);
static_assert(offsetof(SettingsBlock, descVersion) == 12 && offsetof(SettingsBlock, flags) == 16);
static_assert(offsetof(SettingsBlock, driverValue0) == 22 && offsetof(SettingsBlock, driverValue2) == 24);
static_assert(offsetof(SettingsBlock, widthMin) == 28 && offsetof(SettingsBlock, lengthMin) == 32);
static_assert(offsetof(SettingsBlock, widthMax) == 36 && offsetof(SettingsBlock, lengthMax) == 40);
static_assert(offsetof(SettingsBlock, deviceValue2) == 44 && offsetof(SettingsBlock, deviceValues) == 48);
static_assert(offsetof(SettingsBlock, colorHeader) == 72 && offsetof(SettingsBlock, colorInfo) == 84);
static_assert(offsetof(SettingsBlock, paperSlots) == 208 && offsetof(SettingsBlock, logLevelMask) == 1088);
static_assert(offsetof(SettingsBlock, logFileCount) == 1090 && offsetof(SettingsBlock, fontSizeOption) == 1092);
static_assert(offsetof(SettingsBlock, logFolder) == 1094 && offsetof(SettingsBlock, charCommands) == 1614);
static_assert(offsetof(SettingsBlock, modelName) == 26286 && offsetof(SettingsBlock, printerType) == 26806);

// The printer-type table.
struct PrinterTypeInfo {
  WORD code;  // 0: the row for every code the table does not list
  LPCWSTR modelName;
  LPCWSTR vendorFolder;
  LPCWSTR modelFolder;
  DWORD paperList;     // SECTION_PAPER or SECTION_MORVEN_PAPER
  DWORD widthSection;  // 3, 4, or 5 for the dual-station printer
};
const PrinterTypeInfo* PrinterTypeOf(WORD printerType);
// "printertype" #1 of a description, 0 when it has none.
WORD PrinterTypeCode(const ModelDesc* desc);
// The paper list of a printer type: 10 for 4, 5, 7, 9, 10, else 9.
DWORD PaperListSection(WORD printerType);
// The width limits {minimum, maximum, default user size}. Sections 5 and 6
// (the dual-station printer's receipt and slip widths) cannot be defined in a
// data file; "paperX" stands in for them.
const WordsRecord* WidthLimits(const ModelDesc* desc, DWORD widthSection);
// The dual-station printer's slip widths {minimum, maximum, default}: section
// 6 when a description has it, else "paperX" widened to the printer's own
// slip papers (a custom slip may be as wide as they are; the first of them
// gives the default). False when there is neither.
bool SlipWidthLimits(const ModelDesc* desc, WORD limits[3]);

// Builds the default log folders of a printer type under the drive of the
// Windows directory (each folder created, an existing one is no failure) and
// writes "<drive>ProgramData\<vendor>\<model>\logs\" into folder (260 WCHARs).
void MakeDefaultLogFolder(WORD printerType, LPWSTR folder);

// Where ReadSettingsBlock's answer came from.
enum SettingsSource {
  SETTINGS_FROM_STORE = 0,   // the stored block, read whole
  SETTINGS_NONE_STORED = 1,  // neither value is stored: the defaults
  SETTINGS_UNREADABLE = 2,   // a stored block that cannot be read whole: the defaults
};
// The stored block (exactly 26808 bytes), else the defaults when a description
// is given, else NULL. GlobalAlloc'd; the caller frees it with GlobalFree.
SettingsBlock* ReadSettingsBlock(HANDLE printer, const ModelDesc* desc, SettingsSource* source = nullptr);
// The defaults of a description; creates the default log folders on the way.
SettingsBlock* DefaultSettingsBlock(HANDLE printer, const ModelDesc* desc);
// PRINTER_INFO_2W of a printer, GlobalAlloc'd, or NULL.
PRINTER_INFO_2W* GetPrinterInfo2(HANDLE printer);
