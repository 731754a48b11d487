// The binding of the barcode library, loaded by a name derived from the
// caller's own module, and the filling of its requests from a slot.
#pragma once

#include "barcode.h"
#include "private_devmode.h"
#include "settings_block.h"
#include "windows.h"

#define BARCODE_SAMPLE_CCH 128

// Both NULL when unbound. The owner unloads with FreeLibrary(module).
struct BarcodeBinding {
  HMODULE module;
  PFN_BarcodeBlock barcodeBlock;
};

// Binds <folder of modulePath>\<first 7 characters of its file name>BRCD.DLL.
BOOL LoadBarcodeLibrary(BarcodeBinding* binding, LPCWSTR modulePath);
// The request for data in a slot of the given kind (0-8 linear, 9-12 2D).
// Data beyond the request's 7089 bytes is cut.
void FillBarcodeRequest(const SettingsBlock* settings, LPVOID ignored, const BarcodeSlot* slot, int kind,
                        const BYTE* data, int length, BarcodeRequest* request);
void FillBarcodeRequest(const SettingsBlock* settings, LPVOID ignored, const Code2DSlot* slot, int kind,
                        const BYTE* data, int length, BarcodeRequest* request);
// The sample text of a kind (out holds 128 characters); its length, 0 for an
// unknown kind.
int BarcodeSampleText(int kind, char* out);
// The height in rows of a slot's sample symbol, or -1.
int BarcodeSample(const BarcodeBinding* binding, const SettingsBlock* settings, LPVOID ignored,
                  const BarcodeSlot* slot);
int BarcodeSample(const BarcodeBinding* binding, const SettingsBlock* settings, LPVOID ignored,
                  const Code2DSlot* slot);
