// Device items to printer commands: resident-font text, barcodes and 2D codes
// from the job's slots, and the control fonts.
#pragma once

#include "cmnd_pdev.h"

// Slot types of the barcode and 2D-code slots.
enum : int {
  SLOT_UPC_A = 0,
  SLOT_UPC_E = 1,
  SLOT_EAN13 = 2,
  SLOT_EAN8 = 3,
  SLOT_CODE39 = 4,
  SLOT_ITF = 5,
  SLOT_CODABAR = 6,
  SLOT_CODE93 = 7,
  SLOT_CODE128 = 8,
  SLOT_QR = 9,
  SLOT_PDF417 = 10,
  SLOT_DATABAR = 11,
  SLOT_DATA_MATRIX = 12,
  SLOT_TYPE_COUNT = 13,
};

// The data limits of a slot type and its GS k system (0 where none).
struct SlotLimits {
  int minimum;
  int maximum;
  BYTE system;
};
extern const SlotLimits kSlotLimits[SLOT_TYPE_COUNT];

// Nonzero when the item was printed.
WORD PrintItem(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes);
WORD PrintTextItem(CmndExtPdev* ext, const BandItem* item, const BYTE* bytes, DWORD length);
// slot: the slot's words (type at byte 32, the parameters at 38-44).
WORD PrintCodeItem(CmndExtPdev* ext, int slotType, const BYTE* slot, const BandItem* item, const BYTE* bytes,
                   DWORD length);
WORD PrintControlItem(CmndExtPdev* ext, int type, const BandItem* item, const BYTE* bytes, DWORD length);

// Code 128 data as symbol values (model codes 9 and 10). output holds
// capacity bytes; data that would not fit is cut between characters. 1 or 0.
WORD Code128Convert(const BYTE* text, DWORD length, BYTE* output, DWORD capacity, DWORD* outputLength);
// Backslash escapes: \xNN a byte, \\ a backslash; output holds length bytes.
void EscapeDecode(const BYTE* text, DWORD length, BYTE* output, DWORD* outputLength);
// Two hexadecimal digits as a byte; 0 when either is no hexadecimal digit.
WORD HexPair(const BYTE* pair, BYTE* output);
// Code 128 data as "{" code-set text (the other model codes): the data with
// its code set chosen and changed where it must, cut between characters to
// capacity bytes. 0 when a byte has no Code 128 character.
WORD Code128Braces(const BYTE* text, DWORD length, BYTE* output, DWORD capacity, DWORD* outputLength);
