// The data limits of each slot type, after trailing blanks are dropped, and
// the barcode system of GS k that prints it.
#include "device_items.h"

const SlotLimits kSlotLimits[SLOT_TYPE_COUNT] = {
    {11, 12, 0x41},   // UPC-A
    {11, 12, 0x42},   // UPC-E
    {12, 13, 0x43},   // EAN-13
    {7, 8, 0x44},     // EAN-8
    {1, 255, 0x45},   // Code 39
    {2, 254, 0x46},   // ITF
    {1, 255, 0x47},   // Codabar
    {1, 255, 0x48},   // Code 93
    {2, 255, 0x49},   // Code 128
    {1, 7089, 0},     // QR Code
    {1, 255, 0x4B},   // PDF417 (GS k on model codes 9 and 10)
    {1, 255, 0},      // GS1 DataBar
    {1, 255, 0},      // Data Matrix
};
