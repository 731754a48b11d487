// The compiled driver data file: one block of a 552-byte header, section nodes
// each followed by its items, the name area and a trailer. In memory the links
// are pointers; in the .XPB cache they are offsets from the block's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

#define MODEL_DESC_MAGIC 0xCCCCCCCCu
#define MODEL_DESC_FORMAT 1u
#define MODEL_DESC_COMPILED 0x1u  // loadFlags: compiled by this load, not read from the cache
#define MODEL_DESC_NONE (reinterpret_cast<ModelDesc*>(static_cast<intptr_t>(-1)))

// Section ids of the keyword table (there are no sections 5 and 6).
enum ModelSectionId : DWORD {
  SECTION_DRIVER = 1,
  SECTION_DEVICE = 2,
  SECTION_PAPER_X = 3,
  SECTION_PAPER_X_LOP = 4,
  SECTION_PAPER_Y = 7,
  SECTION_SCALING = 8,
  SECTION_PAPER = 9,
  SECTION_MORVEN_PAPER = 10,
  SECTION_PIXEL = 11,
  SECTION_RESOLUTION = 12,
  SECTION_SOURCE = 13,
  SECTION_DITHER = 14,
  SECTION_WM_POS = 15,
  SECTION_BARCODE = 16,
  SECTION_FONT = 17,
  SECTION_SUBST_FONT = 18,
  SECTION_LOG_SIZE = 19,
  SECTION_PRINTER_MODEL = 20,
  SECTION_FONT_SIZE = 21,
  SECTION_DUAL_SIDE = 22,
  SECTION_RESPONSE_CMD = 23,
  SECTION_PRINTER_TYPE = 24,
};

struct ModelDesc {
  DWORD magic;
  DWORD totalSize;  // trailer included; equals the cache file's size
  DWORD formatVersion;
  DWORD loadFlags;
  DWORD sectionCount;
  DWORD reserved20;
  ULONGLONG firstSection;  // ModelSection*
  WCHAR dataFilePath[260];
};
static_assert(sizeof(ModelDesc) == 552);
static_assert(offsetof(ModelDesc, totalSize) == 4 && offsetof(ModelDesc, loadFlags) == 12);
static_assert(offsetof(ModelDesc, sectionCount) == 16 && offsetof(ModelDesc, firstSection) == 24);
static_assert(offsetof(ModelDesc, dataFilePath) == 32);

struct ModelSection {
  ULONGLONG next;  // ModelSection*
  ULONGLONG name;  // const WCHAR*
  WORD id;
  WORD itemCount;
  WORD defaultItem;
  WORD reserved22;
  ULONGLONG firstItem;  // ModelItem*
};
static_assert(sizeof(ModelSection) == 32);
static_assert(offsetof(ModelSection, id) == 16 && offsetof(ModelSection, defaultItem) == 20);
static_assert(offsetof(ModelSection, firstItem) == 24);

// The 16-byte header of every item record.
struct ModelItem {
  ULONGLONG next;  // ModelItem*
  ULONGLONG name;  // const WCHAR*
};
static_assert(sizeof(ModelItem) == 16);

// "driver": #2 default settings flags, #1, #3, #4.
struct DriverRecord {
  ModelItem item;
  LONG flags;
  LONG value1;
  LONG value3;
  WORD value4;
  WORD reserved30;
};
static_assert(sizeof(DriverRecord) == 32 && offsetof(DriverRecord, value4) == 28);

// "device": #1 model code, #2 colour device, #3 … #7, #8 … #11 (#11 orientation).
struct DeviceRecord {
  ModelItem item;
  WORD modelCode;
  WORD value2;
  LONG values3to7[5];  // #5 and #7: top and bottom margins of user papers (0.1 mm)
  WORD values8to10[3];
  WORD orientation;
};
static_assert(sizeof(DeviceRecord) == 48);
static_assert(offsetof(DeviceRecord, values3to7) == 20 && offsetof(DeviceRecord, values8to10) == 40);
static_assert(offsetof(DeviceRecord, orientation) == 46);

// Three-word records: width and length limits {minimum, maximum, default user
// size}, "source" and "dither" {#1, DEVMODE value, string id}, single words.
struct WordsRecord {
  ModelItem item;
  WORD values[3];
  WORD reserved22;
};
static_assert(sizeof(WordsRecord) == 24 && offsetof(WordsRecord, values) == 16);

struct PaperRecord {
  ModelItem item;
  WORD value1;
  WORD paperCode;  // the DEVMODE paper size
  WORD nameId;     // resource-library string of the paper's name
  WORD reserved22;
  DWORD flags;  // bit 0: #16 non-zero, bit 1: #17 non-zero
  LONG width;   // 0.1 mm
  LONG length;
  LONG marginLeft;
  LONG marginTop;
  LONG marginRight;
  LONG marginBottom;
  LONG printableWidthDots;
  LONG printableLengthDots;
  LONG value12;
  LONG value13;
  LONG lineWidthDots[2];
  BYTE slip;  // 1 = slip-station paper; the converter leaves it 0
  BYTE reserved77[3];
};
static_assert(sizeof(PaperRecord) == 80);
static_assert(offsetof(PaperRecord, paperCode) == 18 && offsetof(PaperRecord, flags) == 24);
static_assert(offsetof(PaperRecord, width) == 28 && offsetof(PaperRecord, printableWidthDots) == 52);
static_assert(offsetof(PaperRecord, lineWidthDots) == 68 && offsetof(PaperRecord, slip) == 76);

// "pixel" (#1 colour mode, #2 DEVMODE colour, #4 bits per pixel), "resolution"
// (#4 x dpi, #5 y dpi) and "font" (#1 id, #3 string id, #4 family, #5, #6
// width and height multipliers).
struct PixelRecord {
  ModelItem item;
  WORD values[3];
  WORD reserved22;
  WORD value4;
  WORD value5;
  WORD value6;  // "font" only
  WORD reserved30;
};
static_assert(sizeof(PixelRecord) == 32);
static_assert(offsetof(PixelRecord, value4) == 24 && offsetof(PixelRecord, value6) == 28);

// "barcode": #1, #2 type code, #3 string id, #4 kind (1 linear, 2 2D code).
struct BarcodeRecord {
  ModelItem item;
  WORD values[3];
  WORD reserved22;
  WORD kind;
  WORD reserved26[3];
};
static_assert(sizeof(BarcodeRecord) == 32 && offsetof(BarcodeRecord, kind) == 24);

// Links of a block in memory.
inline ModelSection* ModelFirstSection(const ModelDesc* desc) {
  return reinterpret_cast<ModelSection*>(static_cast<uintptr_t>(desc->firstSection));
}
inline ModelSection* ModelNextSection(const ModelSection* section) {
  return reinterpret_cast<ModelSection*>(static_cast<uintptr_t>(section->next));
}
inline ModelItem* ModelFirstItem(const ModelSection* section) {
  return reinterpret_cast<ModelItem*>(static_cast<uintptr_t>(section->firstItem));
}
inline ModelItem* ModelNextItem(const ModelItem* item) {
  return reinterpret_cast<ModelItem*>(static_cast<uintptr_t>(item->next));
}
inline const WCHAR* ModelSectionName(const ModelSection* section) {
  return reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(section->name));
}
inline const WCHAR* ModelItemName(const ModelItem* item) {
  return reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(item->name));
}

// Loading. Every function answers 0 or NULL on failure and nothing else; the
// caller frees a returned block with GlobalFree.
ModelDesc* LoadModelDesc(LPCWSTR dataFilePath);
ModelDesc* LoadOrBuildXpb(LPCWSTR dataFilePath);
BOOL CheckModelDesc(LPCWSTR dataFilePath);
ModelDesc* CompileDescription(LPCWSTR dataFilePath);
void RelocateModelDesc(ModelDesc* desc);
// The cache path: the data file's extension replaced by "XPB" (out holds MAX_PATH).
BOOL MakeCachePath(LPWSTR cachePath, LPCWSTR dataFilePath);

// Lookups by section id; a NULL or MODEL_DESC_NONE description answers none.
ModelItem* FindSection(const ModelDesc* desc, DWORD id);
WORD SectionItemCount(const ModelDesc* desc, DWORD id);
ModelItem* DefaultSectionItem(const ModelDesc* desc, DWORD id);
